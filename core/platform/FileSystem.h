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

/** Renames a file or folder within one folder, once. Returns empty text on success, otherwise
    the system's description of the error. The rename never replaces an existing destination
    (RENAME_NOREPLACE on Linux, MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows), so
    nothing can slip in between a caller's check and the rename. */
juce::String renameEntry (const juce::File& from, const juce::File& to);

/** Flushes a folder's entries to the disk, so that a rename inside it survives a power loss.
    Returns false when the folder cannot be opened or flushed. */
bool syncFolder (const juce::File& folder);
} // namespace nv::platform
