#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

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

/** Renames a file or folder. Returns empty text on success, otherwise the system's description
    of the error. The rename never replaces an existing destination (RENAME_NOREPLACE on Linux,
    MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows), so nothing can slip in between a
    caller's check and the rename. On Windows a rename refused because something holds a file in
    it open (a sharing or lock violation, access denied) is tried again for about two seconds,
    since scanners and indexers open every new file for a moment; waiting, when given, is called
    once before the first retry. */
[[nodiscard]] juce::String renameEntry (const juce::File& from, const juce::File& to,
                                        const std::function<void()>& waiting = {});

/** Creates an empty file, or a folder, where nothing is: an existing entry fails the call and
    is never opened, so the file system's own rule for which names are one (letter case on
    NTFS, whatever its table) decides, not a comparison of texts. Returns empty text on success,
    otherwise the system's description of the error (O_EXCL and mkdir on Linux, CREATE_NEW and
    CreateDirectoryW on Windows; a link at the path counts as an existing entry). */
[[nodiscard]] juce::String createNewFile (const juce::File& file);
[[nodiscard]] juce::String createNewFolder (const juce::File& folder);

/** Creates the folder and every missing folder above it; a folder already there is success.
    Returns empty text on success, otherwise the system's description of the error (a file in the
    way included). */
[[nodiscard]] juce::String createFolders (const juce::File& folder);

/** A file created where nothing is, as createNewFile does, and written straight to the system
    with no buffer between; closed when the object goes. */
class NewFile
{
public:
    explicit NewFile (const juce::File& target);
    ~NewFile();

    /** Empty text when the file was created; otherwise the system's description of the error. */
    const juce::String& creationError() const { return error; }

    /** Writes the bytes, which the system must take whole. Returns empty text on success,
        otherwise the system's description of the error, or "Short write" when it took fewer. */
    [[nodiscard]] juce::String write (const void* data, size_t size);

    /** Flushes what was written to the disk. Returns empty text on success, otherwise the
        system's description of the error. */
    [[nodiscard]] juce::String sync();

    /** Closes the file. Returns empty text on success, otherwise the system's description of the
        error. */
    [[nodiscard]] juce::String close();

private:
    /** The descriptor on Linux, the HANDLE on Windows; -1 when none is open on either. */
    std::intptr_t handle = -1;
    juce::String error;
    JUCE_DECLARE_NON_COPYABLE (NewFile)
};

/** A file opened for reading, with no buffer between the reads and the system; closed when the
    object goes. An entry that is no regular file (a pipe, a device) is opened without waiting
    and never read: failure() says so. */
class FileReader
{
public:
    explicit FileReader (const juce::File& file);
    ~FileReader();

    /** Empty text while all went well; otherwise the system's description of the error in
        opening the file or in the read that returned -1. */
    const juce::String& failure() const { return error; }

    /** The file's size when it was opened, or -1 when it could not be opened. */
    juce::int64 size() const { return bytes; }

    /** Reads up to size bytes at the current position. Returns how many it read, 0 at the end
        of the file, or -1 on an error, which failure() then describes. */
    juce::int64 read (void* data, size_t size);

private:
    /** The descriptor on Linux, the HANDLE on Windows; -1 when none is open on either. */
    std::intptr_t handle = -1;
    juce::int64 bytes = -1;
    juce::String error;
    JUCE_DECLARE_NON_COPYABLE (FileReader)
};

/** What a folder entry is, the entry itself and not what a link at it names. */
enum class EntryKind
{
    file,
    folder,
    /** A link, a junction or any other reparse point, a device, a pipe: never the installer's. */
    other
};

/** One entry of a folder. */
struct FolderEntry
{
    juce::String name;
    EntryKind kind;
};

/** The path of a folder's entry or of a path below it: the folder's path joined with the relative
    path as it stands. JUCE's getChildFile reads a relative path that begins with "~" as the home
    folder's; this never does. */
juce::File fileIn (const juce::File& folder, const juce::String& relativePath);

/** The entries of a folder, or why they could not be read. */
struct FolderListing
{
    juce::File folder;
    std::vector<FolderEntry> entries;
    /** Empty when the whole folder was read; otherwise the system's description of the error. */
    juce::String error;

    juce::File fileOf (const FolderEntry& entry) const { return fileIn (folder, entry.name); }
};

/** Reads the entries of one folder, in the system's order, without "." and "..". A folder that
    cannot be opened or read fails the listing, rather than reading as empty. */
FolderListing listFolder (const juce::File& folder);

/** Whether a file can be made in the folder, found by making one that no name in the folder
    ever shows, or that goes with the process whatever ends it: an unnamed file (O_TMPFILE) on
    Linux, a file deleted when its handle closes (FILE_FLAG_DELETE_ON_CLOSE) on Windows. Where
    the Linux file system makes no unnamed files, the system's own test of write access answers,
    which knows read-only mounts and access lists. Returns empty text when the folder takes a new
    file, otherwise the system's description of the error. */
[[nodiscard]] juce::String probeWritable (const juce::File& folder);

/** Puts a file in place of another in one step: the target holds either its old content or
    the new file's, never neither. Returns empty text on success, otherwise the system's
    description of the error; on failure both files are as they were. */
[[nodiscard]] juce::String replaceFile (const juce::File& from, const juce::File& to);

/** Flushes a file's data, or a folder's entries, to the disk, so that what was written or
    renamed there survives a power loss. Returns false when it cannot be opened or flushed. */
bool syncToDisk (const juce::File& fileOrFolder);

/** The outcome of flushing a whole file system. */
enum class VolumeSync
{
    flushed,
    /** The disk reported an error: what was written may not be on it. */
    failed,
    /** The system does not flush the whole volume for this process here: sync each file. */
    refused
};

/** Flushes everything written to the file system that holds the folder: one disk round trip for
    any number of files. On Linux that is syncfs, whose failure is the disk's. On Windows it is
    the volume's buffers, which needs administrator rights; any failure there is a refusal, and
    the flush of each file tells whether the disk fails. */
VolumeSync syncFileSystem (const juce::File& folder);

/** Deletes a folder if it is empty, and nothing else. True when the folder is gone. */
bool deleteEmptyFolder (const juce::File& folder);

/** Deletes a file, or a folder with everything in it, without following links (a link met
    inside is removed itself). On Windows read-only attributes are cleared first, which the
    system's delete would otherwise refuse, and a delete refused while a file is in use is tried
    again for about two seconds. True when nothing is left at the path. */
bool deleteTree (const juce::File& path);
} // namespace nv::platform
