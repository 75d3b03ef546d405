#include "platform/FileCopy.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <filesystem>

namespace nv::platform
{
namespace
{
namespace fs = std::filesystem;

constexpr int copyChunkBytes = 1 << 16;

fs::path nativePath (const juce::File& file)
{
    return fs::u8path (file.getFullPathName().toRawUTF8());
}

juce::File fileAt (const fs::path& path)
{
    return juce::File (juce::String (juce::CharPointer_UTF8 (path.u8string().c_str())));
}

juce::String copyFile (const juce::File& from, const juce::File& to)
{
    juce::FileInputStream in (from);

    if (! in.openedOk())
        return in.getStatus().getErrorMessage();

    const auto size = from.getSize();
    const auto copy = copyIntoNewFile (in, size + 1, to);

    if (copy.error.isNotEmpty())
        return copy.error;

    if (! in.isExhausted() || copy.bytes != size || to.getSize() != size)
        return "The copy of " + from.getFullPathName() + " is incomplete.";

    return {};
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
    std::error_code error;
    fs::recursive_directory_iterator walk (nativePath (folder), error);

    for (const fs::recursive_directory_iterator end; ! error && walk != end; walk.increment (error))
    {
        const auto status = walk->symlink_status (error);

        if (error)
            break;

        const auto file = fileAt (walk->path());

        if (! fs::is_directory (status) && ! fs::is_regular_file (status))
        {
            listing.error = "Not a file or folder: " + file.getFullPathName();
            return listing;
        }

        listing.entries.push_back ({ file, fs::is_directory (status) });
    }

    if (error)
        listing.error = juce::String (error.message());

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
        const auto target = to.getChildFile (entry.file.getRelativePathFrom (from));
        const auto error = entry.isFolder ? createNewFolder (target) : copyFile (entry.file, target);

        if (error.isNotEmpty())
            return error;
    }

    return {};
}
} // namespace nv::platform
