/*
 * Copies a stream or a whole folder tree to places where nothing exists yet, and reports failure
 * as text in the result. Both copyIntoNewFile and copyFile hand a read function to copyChunks,
 * which owns the new file and the chunk loop. copyTree makes the top folder, takes the complete
 * listing from listTree and then replays it in order, so a source that cannot be walked to its end
 * fails before any entry is copied.
 */
#include "platform/FileCopy.h"

#include "platform/FileSystem.h"

#include <algorithm>

namespace nv::platform
{
namespace
{
constexpr int copyChunkBytes = 1 << 16;

/** Writes into a new file at target what read gives, chunk by chunk, until it gives nothing or
    byteLimit bytes are written: read (buffer, size, error) returns how many bytes it put in the
    buffer, 0 at the end, or less on an error, which it describes in error. */
template <typename Read>
FileCopy copyChunks (Read read, juce::int64 byteLimit, const juce::File& target)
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
        // The smaller of a chunk and what is left of the limit, compared in 64 bits before the
        // cast to int. With a limit of 70000 the first request is 65536 bytes and the second 4464.
        const auto got =
            read (chunk.get(), (int) std::min ((juce::int64) copyChunkBytes, byteLimit - copy.bytes), copy.error);

        if (got <= 0)
            break;

        copy.error = file.write (chunk, (size_t) got);
        // A chunk counts only when it was taken whole; after a short write the file may hold more
        // bytes than this says.
        copy.bytes += copy.error.isEmpty() ? got : 0;
    }

    // The close runs whether or not the loop failed, but its error is kept only when there is no
    // earlier one to report.
    if (const auto closed = file.close(); copy.error.isEmpty())
        copy.error = closed;

    return copy;
}

juce::String copyFile (const juce::File& from, const juce::File& to)
{
    FileReader in (from);

    if (in.failure().isNotEmpty())
        return in.failure();

    const auto size = in.size();
    // The limit is one byte past the size found at opening, so growth shows: a 10-byte source that
    // gained bytes yields 11, which fails the size comparison below.
    const auto copy = copyChunks (
        [&] (char* buffer, int bytes, juce::String& error)
        {
            const auto got = in.read (buffer, (size_t) bytes);

            if (got < 0)
                error = in.failure();

            return got;
        },
        size + 1, to);

    if (copy.error.isNotEmpty())
        return copy.error;

    if (copy.bytes != size || to.getSize() != size)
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

        // Added before the recursion, which gives the parent-first order copyTree needs to create
        // each folder ahead of its contents.
        listing.entries.push_back ({ file, entry.kind == EntryKind::folder });

        if (entry.kind == EntryKind::folder)
            listInto (listing, file);

        // Stops every level on the way up, so a later sibling cannot overwrite the error from
        // deeper down.
        if (listing.error.isNotEmpty())
            return;
    }
}
} // namespace

FileCopy copyIntoNewFile (juce::InputStream& in, juce::int64 byteLimit, const juce::File& target)
{
    return copyChunks ([&] (char* buffer, int bytes, juce::String&) { return (juce::int64) in.read (buffer, bytes); },
                       byteLimit, target);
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
