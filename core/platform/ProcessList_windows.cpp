#include "platform/ProcessList.h"

#include "base/Failure.h"

#include <windows.h>
#include <tlhelp32.h>

namespace nv::platform
{
namespace
{
struct SnapshotHandle
{
    HANDLE handle;
    ~SnapshotHandle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
    }
};
} // namespace

std::vector<juce::String> runningProcessNames()
{
    const SnapshotHandle snapshot { CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0) };
    requireThat (snapshot.handle != INVALID_HANDLE_VALUE, "Cannot check running audio apps.");

    std::vector<juce::String> names;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);

    for (auto found = Process32FirstW (snapshot.handle, &entry); found;
         found = Process32NextW (snapshot.handle, &entry))
        names.push_back (juce::String (entry.szExeFile));

    return names;
}
} // namespace nv::platform
