#include "platform/FileCopy.h"

#include "platform/FileSystem.h"

#include <algorithm>

namespace nv::platform
{
namespace
{
constexpr int copyChunkBytes = 1 << 16;

juce::String copyFile (const juce::File& from, const juce::File& to)
{
    FileReader in (from);

    if (in.failure().isNotEmpty())
        return in.failure();

    NewFile out (to);

    if (out.creationError().isNotEmpty())
        return out.creationError();

    juce::HeapBlock<char> chunk (copyChunkBytes);
    juce::int64 copied = 0;

    for (;;)
    {
        const auto got = in.read (chunk, copyChunkBytes);

        if (got < 0)
            return in.failure();

        if (got == 0)
            break;

        if (const auto error = out.write (chunk, (size_t) got); error.isNotEmpty())
            return error;

        copied += got;
    }

    if (const auto error = out.close(); error.isNotEmpty())
        return error;

    if (copied != in.size() || to.getSize() != copied)
        return "The copy of " + from.getFullPathName() + " is incomplete.";

    return {};
}

/** Adds what the folder holds to the listing, each folder before its own entries. */
void listInto (TreeListing& listing, const juce::File& folder)
{
    auto entries = listFolder (folder);

    if (entries.error.isNotEmpty())
    {
        listing.error = entries.error;
        return;
    }

    for (const auto& entry : entries.entries)
    {
        const auto file = entries.fileOf (entry);

        if (entry.kind == EntryKind::other)
        {
            listing.error = "Not a file or folder: " + file.getFullPathName();
            return;
        }

        listing.entries.push_back ({ file, entry.kind == EntryKind::folder });

        if (entry.kind == EntryKind::folder)
            listInto (listing, file);

        if (listing.error.isNotEmpty())
            return;
    }
}
} // namespace

FileCopy copyIntoNewFile (juce::InputStream& in, juce::int64 byteLimit, const juce::File& target)
{
    FileCopy copy;
    NewFile file (target);

    if (file.creationError().isNotEmpty())
    {
        copy.error = file.creationError();
        copy.notCreated = true;
        return copy;
    }

    juce::HeapBlock<char> chunk (copyChunkBytes);

    while (copy.bytes < byteLimit && copy.error.isEmpty())
    {
        const auto got = in.read (chunk, (int) std::min ((juce::int64) copyChunkBytes, byteLimit - copy.bytes));

        if (got <= 0)
            break;

        copy.error = file.write (chunk, (size_t) got);
        copy.bytes += copy.error.isEmpty() ? got : 0;
    }

    if (const auto closed = file.close(); copy.error.isEmpty())
        copy.error = closed;

    return copy;
}

TreeListing listTree (const juce::File& folder)
{
    TreeListing listing;
    listInto (listing, folder);
    return listing;
}

juce::String copyTree (const juce::File& from, const juce::File& to)
{
    if (auto error = createNewFolder (to); error.isNotEmpty())
        return error;

    const auto listing = listTree (from);

    if (listing.error.isNotEmpty())
        return listing.error;

    for (const auto& entry : listing.entries)
    {
        const auto target = fileIn (to, entry.file.getRelativePathFrom (from));
        const auto error = entry.isFolder ? createNewFolder (target) : copyFile (entry.file, target);

        if (error.isNotEmpty())
            return error;
    }

    return {};
}
} // namespace nv::platform
