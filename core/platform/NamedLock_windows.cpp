#include "platform/NamedLock.h"

#include "base/Failure.h"

#include <windows.h>

namespace nv::platform
{
// A named mutex in the machine-wide namespace, created with initial ownership, and otherwise
// waited for a millisecond; an abandoned mutex is taken over. JUCE's InterProcessLock would fall
// back to the namespace of the current logon when "Global\" is refused, and two logons could
// then each hold "the" lock. The installer runs elevated and can always create a global one.
struct NamedLock::Holder
{
    explicit Holder (HANDLE owned) : mutex (owned) {}

    ~Holder()
    {
        ReleaseMutex (mutex);
        CloseHandle (mutex);
    }

    HANDLE mutex;
};

NamedLock::NamedLock() = default;
NamedLock::~NamedLock() = default;

bool NamedLock::tryAcquire (const juce::String& name)
{
    const auto mutex = CreateMutexW (nullptr, TRUE, ("Global\\" + name).toWideCharPointer());
    requireThat (mutex != nullptr, "Cannot create the machine-wide installer lock (error "
                                       + juce::String ((juce::int64) GetLastError()) + ").");

    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        const auto waited = WaitForSingleObject (mutex, 1);

        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        {
            CloseHandle (mutex);
            return false;
        }
    }

    holder = std::make_unique<Holder> (mutex);
    return true;
}

bool NamedLock::isHeld (const juce::String& name)
{
    // A mutex belongs to its thread, which enters it again at once: taking it would not tell
    // this thread's own hold. Its holder keeps it open for as long as it lives, and the system
    // removes it with the last handle, so that it exists at all tells.
    const auto mutex = OpenMutexW (SYNCHRONIZE, FALSE, ("Global\\" + name).toWideCharPointer());

    if (mutex == nullptr)
        return GetLastError() != ERROR_FILE_NOT_FOUND;

    CloseHandle (mutex);
    return true;
}
} // namespace nv::platform
