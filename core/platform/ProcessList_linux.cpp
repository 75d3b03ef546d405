/*
 * Walks the numeric folders of /proc and names each process from its command line, or from its
 * comm file when that gives nothing. Both readers return empty text when their file cannot be
 * opened, so a process that cannot be read drops out of the list instead of failing the walk; a
 * /proc that cannot be opened fails the whole call.
 */
#include "platform/ProcessList.h"

#include "base/Failure.h"

#include <dirent.h>

#include <fstream>
#include <memory>

namespace nv::platform
{
namespace
{
// unique_ptr does not call its deleter for a null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser
{
    void operator() (DIR* dir) const { closedir (dir); }
};

bool isProcessId (const char* name)
{
    // An empty name would otherwise pass the loop below and count as a number.
    if (*name == 0)
        return false;

    for (; *name != 0; ++name)
        if (*name < '0' || *name > '9')
            return false;

    return true;
}

/** argv[0] up to its terminating NUL; empty for kernel threads and for a vanished process. */
std::string readFirstArgument (const std::string& processFolder)
{
    std::ifstream in (processFolder + "/cmdline", std::ios::binary);
    std::string argument;
    std::getline (in, argument, '\0');
    return argument;
}

std::string readCommName (const std::string& processFolder)
{
    std::ifstream in (processFolder + "/comm");
    std::string name;
    std::getline (in, name);
    return name;
}

juce::String lastPathComponent (const std::string& path)
{
    const auto name = juce::String::fromUTF8 (path.data(), (int) path.size());
    // lastIndexOfChar gives -1 for an absent separator, so a bare name starts at 0 and stays
    // whole. In C:\Apps/REAPER.exe the separators stand at 2 and 7, and the name starts at 8.
    return name.substring (juce::jmax (name.lastIndexOfChar ('/'), name.lastIndexOfChar ('\\')) + 1);
}
} // namespace

std::vector<juce::String> runningProcessNames()
{
    const std::unique_ptr<DIR, DirCloser> proc (opendir ("/proc"));
    requireThat (proc != nullptr, "Cannot check running audio apps.");

    std::vector<juce::String> names;

    while (const auto* entry = readdir (proc.get()))
    {
        if (! isProcessId (entry->d_name))
            continue;

        // A process that ends during the walk leaves nothing to read and is skipped.
        const std::string folder = std::string ("/proc/") + entry->d_name;
        auto executable = readFirstArgument (folder);

        if (executable.empty())
            executable = readCommName (folder);

        if (! executable.empty())
            names.push_back (lastPathComponent (executable));
    }

    return names;
}
} // namespace nv::platform
