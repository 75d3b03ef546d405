#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace nv::platform
{
/** What copyIntoNewFile wrote, and why it stopped short. */
struct FileCopy
{
    /** The bytes written. */
    juce::int64 bytes = 0;
    /** Empty when the copy reached the stream's end or the limit; otherwise the system's
        description of the error. */
    juce::String error;
    /** True when the error came before anything was written: no new file could be made. */
    bool notCreated = false;
};

/** Creates a file where nothing is, as createNewFile does, and writes into it what the stream
    gives until the stream ends or byteLimit bytes are written. Each chunk of up to 64 KiB goes
    straight to the system, with no buffer between, and must be taken whole: a failed or short
    write ends the copy there, as a failure, instead of passing for success. Nothing is flushed
    to the disk. What was written stays on failure, for the caller to remove. */
FileCopy copyIntoNewFile (juce::InputStream& in, juce::int64 byteLimit, const juce::File& target);

/** One file or folder of a tree. */
struct TreeEntry
{
    juce::File file;
    bool isFolder = false;
};

/** Every file and folder below a folder, or why not all of them could be read. */
struct TreeListing
{
    /** Each folder comes before what it holds. */
    std::vector<TreeEntry> entries;
    /** Empty when the whole tree was read and holds only files and folders; otherwise what
        stopped the walk: a folder that cannot be read, or a link or other entry, which the
        installer never makes. */
    juce::String error;
};

/** Walks the tree below the folder without following links. Every folder that cannot be read
    fails the walk (JUCE's directory iterator ends early instead, as if the folder were empty,
    and a copy would then lack files without any failure). */
TreeListing listTree (const juce::File& folder);

/** Copies the tree at from to a new folder at to, each file and folder created where nothing is
    (createNewFolder, copyIntoNewFile): where the file system takes two names as one (an 8.3
    short name on Windows, which may stand for a long name copied before it), the copy fails
    rather than merging one into the other. Each copy must end with as many bytes as its source.
    Returns empty text on success, otherwise what failed; what was copied stays, for the caller
    to remove. Nothing is flushed to the disk. */
[[nodiscard]] juce::String copyTree (const juce::File& from, const juce::File& to);
} // namespace nv::platform
