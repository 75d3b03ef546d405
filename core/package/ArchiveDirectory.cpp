#include "package/ArchiveDirectory.h"

#include "base/CaseFolding.h"
#include "base/Failure.h"
#include "base/Utf8.h"
#include "package/SafePaths.h"

#include <set>

namespace nv
{
namespace
{
constexpr int textChunkBytes = 4096;

/** The Unix file type, the top four bits of the mode that Unix tools store in the upper half of
    the external attributes: none recorded (a non-Unix tool), a directory or a regular file. */
bool isPlainFileType (juce::uint32 externalAttributes)
{
    const auto type = externalAttributes >> 28;
    return type == 0 || type == 4 || type == 8;
}
} // namespace

ArchiveDirectory readArchiveDirectory (juce::ZipFile& archive, const juce::String& rootName)
{
    const auto count = archive.getNumEntries();
    requireThat (count >= 1 && count <= maxArchiveEntries, "Invalid archive entry count.");

    ArchiveDirectory directory;
    std::set<juce::String> lowerCasePaths;
    juce::int64 total = 0;

    for (int index = 0; index < count; ++index)
    {
        const auto& entry = *archive.getEntry (index);

        // The reader keeps a name's bytes as they are: malformed UTF-8 is no path, and walking it
        // could run past its end.
        requireThat (isWellFormedUtf8 (entry.filename), "Unsafe archive path.");

        const auto path = entry.filename.endsWithChar ('/') ? entry.filename.dropLastCharacters (1) : entry.filename;

        requireThat (isSafeArchivePath (path) && ! entry.isSymbolicLink, "Unsafe archive path.");
        requireThat (isPlainFileType (entry.externalFileAttributes), "Unsupported archive file type.");
        requireThat (lowerCasePaths.insert (foldCase (path)).second, "Duplicate archive path.");
        requireThat (path == rootName || path.startsWith (rootName + "/"), "Unexpected archive root.");
        requireThat ((juce::uint64) entry.uncompressedSize <= (juce::uint64) maxExpandedBytes,
                     "Invalid expanded size.");

        total += entry.uncompressedSize;
        requireThat (total <= maxExpandedBytes, "Archive expands beyond the limit.");
        directory.emplace (path, index);
    }

    return directory;
}

juce::String readArchiveText (juce::ZipFile& archive, int index, juce::int64 maxBytes)
{
    const auto declared = archive.getEntry (index)->uncompressedSize;
    requireThat (declared <= maxBytes, "Archive metadata too large.");

    const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (index));
    requireThat (in != nullptr, "Cannot read archive entry.");

    juce::MemoryBlock bytes;
    char chunk[textChunkBytes];

    for (int got; (got = in->read (chunk, textChunkBytes)) > 0;)
    {
        requireThat ((juce::int64) bytes.getSize() + got <= maxBytes, "Archive metadata too large.");
        bytes.append (chunk, (size_t) got);
    }

    requireThat ((juce::int64) bytes.getSize() == declared, "Truncated archive metadata.");

    // A zero after the bytes keeps the UTF-8 decoder inside the block when the text ends in the
    // middle of a multi-byte sequence.
    const auto size = bytes.getSize();
    bytes.append ("", 1);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) size);
}
} // namespace nv
