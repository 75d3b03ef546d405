#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace nv::platform
{
namespace
{
juce::String errorText()
{
    return juce::String (std::strerror (errno));
}

/** Runs the call on a descriptor of the path, opened for reading only, and closes it. */
template <typename Call>
bool withDescriptor (const juce::File& path, int extraFlags, Call call)
{
    const int fd = open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | extraFlags);

    if (fd < 0)
        return false;

    const bool done = call (fd) == 0;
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
    if (renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(),
                   RENAME_NOREPLACE)
        == 0)
        return {};

    return errorText();
}

juce::String replaceFile (const juce::File& from, const juce::File& to)
{
    if (rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return {};

    return errorText();
}

juce::String createNewFile (const juce::File& file)
{
    const int fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0 || close (fd) != 0)
        return errorText();

    return {};
}

NewFile::NewFile (const juce::File& target)
{
    const int fd = open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    handle = fd;

    if (fd < 0)
        error = errorText();
}

NewFile::~NewFile()
{
    close();
}

juce::String NewFile::write (const void* data, size_t size)
{
    const auto written = ::write ((int) handle, data, size);

    if (written < 0)
        return errorText();

    return (size_t) written == size ? juce::String() : juce::String ("Short write");
}

juce::String NewFile::sync()
{
    return fsync ((int) handle) == 0 ? juce::String() : errorText();
}

juce::String NewFile::close()
{
    const auto fd = (int) std::exchange (handle, -1);
    return fd < 0 || ::close (fd) == 0 ? juce::String() : errorText();
}

juce::String probeWritable (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toRawUTF8();
    const int fd = open (path, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);

    if (fd >= 0)
        return close (fd) == 0 ? juce::String() : errorText();

    if (errno != EOPNOTSUPP && errno != EISDIR)
        return errorText();

    return faccessat (AT_FDCWD, path, W_OK, AT_EACCESS) == 0 ? juce::String() : errorText();
}

juce::String createNewFolder (const juce::File& folder)
{
    return mkdir (folder.getFullPathName().toRawUTF8(), 0755) == 0 ? juce::String() : errorText();
}

bool syncToDisk (const juce::File& fileOrFolder)
{
    return withDescriptor (fileOrFolder, O_NOFOLLOW, fsync);
}

VolumeSync syncFileSystem (const juce::File& folder)
{
    return withDescriptor (folder, O_DIRECTORY, syncfs) ? VolumeSync::flushed : VolumeSync::failed;
}

bool deleteEmptyFolder (const juce::File& folder)
{
    return rmdir (folder.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT;
}

bool deleteTree (const juce::File& path)
{
    const auto native = path.getFullPathName();
    struct stat info;

    if (lstat (native.toRawUTF8(), &info) != 0)
        return errno == ENOENT;

    if (! S_ISDIR (info.st_mode))
        return unlink (native.toRawUTF8()) == 0;

    // As far as it can: what cannot go stays, and the folder with it.
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator (native.toStdString(), error))
        deleteTree (juce::File (entry.path().string()));

    return rmdir (native.toRawUTF8()) == 0;
}
} // namespace nv::platform
