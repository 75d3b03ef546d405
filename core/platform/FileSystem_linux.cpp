#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform
{
bool isSymbolicLink (const juce::String& path)
{
    struct stat info;
    return lstat (path.toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool hasReparsePoint (const juce::String&)
{
    return false;
}

juce::String renameEntry (const juce::File& from, const juce::File& to)
{
    if (renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(),
                   RENAME_NOREPLACE)
        == 0)
        return {};

    return juce::String (std::strerror (errno));
}

bool syncFolder (const juce::File& folder)
{
    const int fd = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = fsync (fd) == 0;
    close (fd);
    return synced;
}
} // namespace nv::platform
