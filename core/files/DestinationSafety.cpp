#include "files/DestinationSafety.h"

#include "base/Failure.h"
#include "platform/FileRead.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace nv
{
namespace
{
/** The path without its last component and the separators before it. A root ("/", or a drive
    such as "C:\") is its own parent. */
juce::String parentPath (const juce::String& path)
{
    const auto separator = juce::File::getSeparatorChar();
    const auto last = path.lastIndexOfChar (separator);

    if (last < 0)
        return path;

    auto parent = path.substring (0, last);

    while (parent.endsWithChar (separator))
        parent = parent.dropLastCharacters (1);

    if (parent.isEmpty() || (parent.length() == 2 && parent[1] == ':'))
        return path.substring (0, parent.length() + 1);

    return parent;
}
} // namespace

void rejectLinkedDestination (const juce::File& destination)
{
    auto path = destination.getFullPathName();

    if (path.isEmpty())
        return;

    for (;;)
    {
        requireThat (! platform::isSymbolicLink (path), "A destination contains a symbolic link: " + path);
        requireThat (! platform::hasReparsePoint (path), "A destination contains a junction or reparse point.");

        const auto parent = parentPath (path);

        if (parent == path)
            return;

        path = parent;
    }
}

void createUnlinkedFolder (const juce::File& folder, const juce::String& message)
{
    rejectLinkedDestination (folder);
    requireThat (platform::createFolders (folder).isEmpty(), message);
    rejectLinkedDestination (folder);
}

void requireWritableFolder (const juce::File& folder)
{
    rejectLinkedDestination (folder);

    // Asking the system for permissions would miss what only a write shows: an ACL on Windows,
    // a read-only mount, a path blocked by a file.
    auto existing = folder;

    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    requireThat (existing.isDirectory() && platform::probeWritable (existing).isEmpty(),
                 "Cannot write to " + folder.getFullPathName() + ". Run the installer as administrator.");
}

juce::String replaceWithText (const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    bytes.writeText (text, false, false, "\r\n");
    return replaceWithBytes (file, bytes.getData(), bytes.getDataSize());
}

juce::String replaceWithBytes (const juce::File& file, const void* data, size_t size)
{
    // The temporary file must hold every byte, flushed to the disk, before it replaces the
    // target in one rename: a short write (a full disk) moved into place would be a torn file.
    const auto temporary = file.getSiblingFile (stateFileTemporaryPrefix + juce::Uuid().toString());
    platform::NewFile out (temporary);
    auto error = out.creationError();

    // A package is written in pieces, so that no one call of the system's is asked for all of it.
    constexpr size_t piece = 4 << 20;

    size_t done = 0;

    while (error.isEmpty() && done < size)
    {
        error = out.write (static_cast<const char*> (data) + done, std::min (piece, size - done));
        done += piece;
    }

    if (error.isEmpty())
        error = out.sync();

    if (error.isEmpty())
        error = out.close();

    if (error.isEmpty())
        error = platform::replaceFile (temporary, file);

    if (error.isNotEmpty())
    {
        // The first error is the one to report; the temporary file goes whatever its close says.
        static_cast<void> (out.close());
        platform::deleteTree (temporary);
    }

    return error;
}

std::optional<juce::String> readStateFile (const juce::File& file, juce::int64 maxTextBytes)
{
    // Every byte of the text may have been a line feed, each written as CR LF.
    const auto read = platform::readWholeFile (file, 2 * maxTextBytes);

    if (! read.error.isEmpty() || read.tooLarge)
        return std::nullopt;

    // Each CR LF pair back to a line feed, in one pass.
    const auto& bytes = read.bytes;
    const auto* data = static_cast<const char*> (bytes.getData());
    juce::MemoryOutputStream text (bytes.getSize());

    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (data[i] != '\r' || i + 1 == bytes.getSize() || data[i + 1] != '\n')
            text.writeByte (data[i]);

    return text.toUTF8();
}

void writeStateFile (const juce::File& file, const juce::String& text)
{
    rejectLinkedDestination (file);
    requireThat (replaceWithText (file, text).isEmpty() && platform::syncToDisk (file.getParentDirectory()),
                 "Cannot write installer state.", Failure::Kind::refused, Failure::Reason::notWritten);
}

void writeStateBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    rejectLinkedDestination (file);
    requireThat (replaceWithBytes (file, bytes.getData(), bytes.getSize()).isEmpty()
                     && platform::syncToDisk (file.getParentDirectory()),
                 "Cannot write installer state.", Failure::Kind::refused, Failure::Reason::notWritten);
}

juce::int64 stateFileSize (const juce::String& text)
{
    // A line feed is written as CR LF unless a CR already stands before it.
    juce::int64 size = (juce::int64) text.getNumBytesAsUTF8();
    juce::juce_wchar previous = 0;

    for (auto c : text)
    {
        if (c == '\n' && previous != '\r')
            ++size;

        previous = c;
    }

    return size;
}

void moveIntoPlace (const juce::File& from, const juce::File& to, const ProgressCallback& note)
{
    rejectLinkedDestination (from);
    rejectLinkedDestination (to);
    requireThat (! to.exists(), "Update destination is occupied: " + to.getFileName());

    const auto error = platform::renameEntry (from, to,
                                              [&]
                                              {
                                                  if (note)
                                                      note (from.getFileName() + " is in use, trying again...");
                                              });
    requireThat (error.isEmpty(), "Could not move " + from.getFileName() + ": " + error);
}
} // namespace nv
