/*
 * Takes one snapshot of the system's processes and copies the file name out of each entry. The
 * names describe the moment of the snapshot, so a process that starts or ends during the walk does
 * not change the list.
 */
#include "platform/ProcessList.h"

#include "base/Failure.h"

#include <windows.h>
#include <tlhelp32.h>

namespace nv::platform
{
namespace
{
/** Owns a snapshot of the system's processes, closed once when it goes. */
struct SnapshotHandle
{
    explicit SnapshotHandle (HANDLE owned) : handle (owned) {}
    // A copy would close the same handle a second time.
    SnapshotHandle (const SnapshotHandle&) = delete;
    SnapshotHandle& operator= (const SnapshotHandle&) = delete;

    ~SnapshotHandle()
    {
        // A failed snapshot comes here too, when requireThat throws.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
    }

    const HANDLE handle;
};
} // namespace

std::vector<juce::String> runningProcessNames()
{
    const SnapshotHandle snapshot (CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
    requireThat (snapshot.handle != INVALID_HANDLE_VALUE, "Cannot check running audio apps.");

    std::vector<juce::String> names;
    PROCESSENTRY32W entry {};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof (entry);

    for (auto found = Process32FirstW (snapshot.handle, &entry); found;
         found = Process32NextW (snapshot.handle, &entry))
        names.push_back (juce::String (entry.szExeFile));

    return names;
}
} // namespace nv::platform
