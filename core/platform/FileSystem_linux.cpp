/*
 * Carries out the platform's file-system calls on Linux with plain POSIX and Linux system calls.
 * Opening, reading, writing, flushing, renaming, creating and deleting first ask faultBefore,
 * mostly by way of through, so an injected fault takes the same error path as a real one. Errors
 * travel in errno, which each function turns into text or a bool before another call can overwrite
 * it. NewFile and FileReader own a descriptor for their lifetime, while the free functions close
 * theirs before returning. deleteTree builds on listFolder and calls itself for what each folder
 * holds.
 */
#include "platform/FileSystem.h"

#include "platform/FileFaults.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace nv::platform
{
namespace
{
// Must run straight after the failed call, since a later system call, even a close, may change
// errno.
juce::String errorText()
{
    return juce::String (std::strerror (errno));
}

/** Makes the system call, unless the injector in place fails it: then it sets errno and gives
    what a failed call gives. */
template <typename Call>
auto through (FileCall kind, Call call) -> decltype (call())
{
    // The injector is asked before the call runs, so a faulted call leaves the disk untouched. The
    // -1 becomes the call's own return type, int or ssize_t, and callers need no separate path for
    // it.
    if (const auto fault = faultBefore (kind))
    {
        errno = fault->error;
        return -1;
    }

    return call();
}

// The mode counts only when the flags can create a file (O_CREAT or O_TMPFILE), and the process's
// umask still takes bits away from it.
int openPath (const juce::File& path, int flags, mode_t mode = 0)
{
    return through (FileCall::open, [&] { return open (path.getFullPathName().toRawUTF8(), flags, mode); });
}

int makeFolder (const char* path)
{
    return through (FileCall::makeFolder, [&] { return mkdir (path, 0755); });
}

int deleteFolder (const char* path)
{
    return through (FileCall::deleteFolder, [&] { return rmdir (path); });
}

/** Runs the call, of the kind given, on a descriptor of the path, opened for reading only, and
    closes it. */
template <typename Call>
bool withDescriptor (const juce::File& path, int extraFlags, FileCall kind, Call call)
{
    const int fd = openPath (path, O_RDONLY | O_CLOEXEC | extraFlags);

    if (fd < 0)
        return false;

    // The result is kept first so that the descriptor is closed even when the call failed. A
    // failed close also makes the whole operation false.
    const bool done = through (kind, [&] { return call (fd); }) == 0;
    return close (fd) == 0 && done;
}
} // namespace

bool isSymbolicLink (const juce::String& path)
{
    struct stat info;
    return lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool hasReparsePoint (const juce::String&)
{
    return false;
}

juce::String renameEntry (const juce::File& from, const juce::File& to, const std::function<void()>&)
{
    // Linux has no sharing violations: a file in use never stops a rename.
    if (through (FileCall::move,
                 [&]
                 {
                     // RENAME_NOREPLACE has the kernel check and rename in one step: an occupied
                     // destination gives EEXIST and both entries stay as they were.
                     return renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD,
                                       to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE);
                 })
        == 0)
        return {};

    return errorText();
}

juce::String replaceFile (const juce::File& from, const juce::File& to)
{
    if (through (FileCall::replace,
                 [&] { return rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()); })
        == 0)
        return {};

    return errorText();
}

juce::String createNewFile (const juce::File& file)
{
    const int fd = openPath (file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0 || close (fd) != 0)
        return errorText();

    return {};
}

NewFile::NewFile (const juce::File& target)
{
    const int fd = openPath (target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    handle = fd;

    if (fd < 0)
        error = errorText();
}

NewFile::~NewFile()
{
    // A file not closed by its owner was given up: nobody is left to read the error.
    static_cast<void> (close());
}

juce::String NewFile::write (const void* data, size_t size)
{
    // Asked directly rather than by way of through, because a short-write fault must still reach
    // the system, with its size cut to one byte. A 4096-byte write then returns 1, which differs
    // from 4096 and gives "Short write".
    const auto fault = faultBefore (FileCall::write);

    if (fault && ! fault->shortWrite)
    {
        errno = fault->error;
        return errorText();
    }

    const auto written = ::write ((int) handle, data, fault ? std::min (size, (size_t) 1) : size);

    if (written < 0)
        return errorText();

    return (size_t) written == size ? juce::String() : juce::String ("Short write");
}

juce::String NewFile::sync()
{
    return through (FileCall::sync, [this] { return fsync ((int) handle); }) == 0 ? juce::String() : errorText();
}

juce::String NewFile::close()
{
    // The handle is cleared before the close, so a second call, or the destructor after an
    // explicit close, finds -1 and returns empty text. Linux releases the descriptor even when
    // close reports an error, so closing it again could hit a number already reused.
    const auto fd = (int) std::exchange (handle, -1);
    return fd < 0 || ::close (fd) == 0 ? juce::String() : errorText();
}

FileReader::FileReader (const juce::File& file)
{
    // Opened without waiting for a writer, and read only when it is a regular file: a pipe put at
    // a state file's name would block the read for ever.
    const int fd = openPath (file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    handle = fd;

    // fstat runs only on an open descriptor. On both error branches bytes keeps its -1, so size()
    // never reports a length for a pipe or device.
    if (fd < 0 || fstat (fd, &info) != 0)
        error = errorText();
    else if (! S_ISREG (info.st_mode))
        error = "Not a regular file";
    else
        bytes = info.st_size;
}

FileReader::~FileReader()
{
    if (handle >= 0)
        ::close ((int) handle);
}

juce::int64 FileReader::read (void* data, size_t size)
{
    const auto got = through (FileCall::read, [&] { return ::read ((int) handle, data, size); });

    if (got < 0)
        error = errorText();

    return got;
}

FolderListing listFolder (const juce::File& folder)
{
    FolderListing listing { folder, {}, {} };
    const int fd = openPath (folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream takes over the descriptor and closedir closes it; only when fdopendir
    // fails is it closed here, after the error text is taken.
    DIR* const entries = fd < 0 ? nullptr : fdopendir (fd);

    if (entries == nullptr)
    {
        listing.error = errorText();

        if (fd >= 0)
            close (fd);

        return listing;
    }

    for (;;)
    {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Without this reset an old error would make a complete listing look failed.
        errno = 0;
        const auto* entry = readdir (entries);

        if (entry == nullptr)
        {
            if (errno != 0)
                listing.error = errorText();

            break;
        }

        const std::string_view name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        auto type = entry->d_type;
        struct stat info;

        // Some file systems leave the type to a query of its own.
        if (type == DT_UNKNOWN && fstatat (fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            type = S_ISDIR (info.st_mode) ? DT_DIR : S_ISREG (info.st_mode) ? DT_REG : DT_UNKNOWN;

        // Links, and entries whose type query failed, match neither DT_DIR nor DT_REG and become
        // other, so deleteTree's walk and its callers never take a link for a folder.
        listing.entries.push_back (
            { juce::String (juce::CharPointer_UTF8 (entry->d_name)), type == DT_DIR   ? EntryKind::folder
                                                                     : type == DT_REG ? EntryKind::file
                                                                                      : EntryKind::other });
    }

    closedir (entries);
    return listing;
}

juce::String probeWritable (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toRawUTF8();
    const int fd = openPath (folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);

    if (fd >= 0)
        return close (fd) == 0 ? juce::String() : errorText();

    // These two errors mean that the file system or the kernel has no O_TMPFILE support. Any
    // other, such as EACCES or EROFS, is already the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return errorText();

    // AT_EACCESS checks the effective user and group, the ones open goes by, instead of the real
    // ones.
    return faccessat (AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? juce::String() : errorText();
}

juce::String createNewFolder (const juce::File& folder)
{
    return makeFolder (folder.getFullPathName().toRawUTF8()) == 0 ? juce::String() : errorText();
}

bool syncToDisk (const juce::File& fileOrFolder)
{
    return withDescriptor (fileOrFolder, O_NOFOLLOW, FileCall::sync, fsync);
}

VolumeSync syncFileSystem (const juce::File& folder)
{
    return withDescriptor (folder, O_DIRECTORY, FileCall::syncVolume, syncfs) ? VolumeSync::flushed
                                                                              : VolumeSync::failed;
}

bool deleteEmptyFolder (const juce::File& folder)
{
    // A folder already missing counts as gone. One that still holds something makes rmdir fail,
    // and its contents stay.
    return deleteFolder (folder.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
}

bool deleteTree (const juce::File& path)
{
    const auto native = path.getFullPathName();
    struct stat info;

    // lstat looks at the entry itself, so a link to a folder is unlinked below and its target is
    // never entered.
    if (lstat (native.toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return through (FileCall::deleteFile, [&] { return unlink (native.toRawUTF8()); }) == 0;

    // As far as it can: what cannot go stays, and the folder with it.
    const auto listing = listFolder (path);

    // The listing is complete and its descriptor closed before anything is deleted, so deletions
    // cannot disturb the reading. The children's results are dropped because rmdir refuses a
    // folder that still holds anything, which turns the final result false.
    for (const auto& entry : listing.entries)
        deleteTree (listing.fileOf (entry));

    return deleteFolder (native.toRawUTF8()) == 0;
}
} // namespace nv::platform
