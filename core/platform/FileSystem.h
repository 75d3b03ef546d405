#pragma once

#include <juce_core/juce_core.h>

namespace nv::platform
{
/** True when the path itself, not followed, is a symbolic link. A path that cannot be queried
    (one that does not exist) is no link. On Windows this is a reparse point tagged as a
    symbolic link; junctions are not reported here. */
bool isSymbolicLink (const juce::String& path);

/** True when the path carries a reparse point (junctions, mount points, symbolic links and
    every other kind). Linux has no reparse points: there the answer is always false, and
    isSymbolicLink is the whole link test. */
bool hasReparsePoint (const juce::String& path);

/** Renames a file or folder, once. Returns empty text on success, otherwise the system's
    description of the error. The rename never replaces an existing destination
    (RENAME_NOREPLACE on Linux, MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows), so
    nothing can slip in between a caller's check and the rename. */
juce::String renameEntry (const juce::File& from, const juce::File& to);

/** Puts a file in place of another in one step: the target holds either its old content or
    the new file's, never neither. Returns empty text on success, otherwise the system's
    description of the error; on failure both files are as they were. */
juce::String replaceFile (const juce::File& from, const juce::File& to);

/** Flushes a file's data, or a folder's entries, to the disk, so that what was written or
    renamed there survives a power loss. Returns false when it cannot be opened or flushed. */
bool syncToDisk (const juce::File& fileOrFolder);

/** The outcome of flushing a whole file system. */
enum class VolumeSync
{
    flushed,
    failed,
    /** The system does not let this process flush the whole volume here: sync each file. */
    refused
};

/** Flushes everything written to the file system that holds the folder (syncfs on Linux; the
    volume's buffers on Windows, which needs administrator rights): one disk round trip for any
    number of files. */
VolumeSync syncFileSystem (const juce::File& folder);

/** Deletes a file, or a folder with everything in it, without following links (a link met
    inside is removed itself). On Windows read-only attributes are cleared first, which the
    system's delete would otherwise refuse. True when nothing is left at the path. */
bool deleteTree (const juce::File& path);
} // namespace nv::platform
