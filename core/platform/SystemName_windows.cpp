#include "platform/SystemName.h"

#include <windows.h>

namespace nv::platform
{
juce::String operatingSystemName()
{
    const auto name = juce::SystemStats::getOperatingSystemName();
    // GetVersionEx answers as the program's manifest lets it; ntdll tells the system's own build.
    using RtlGetVersion = LONG (WINAPI*) (PRTL_OSVERSIONINFOW);
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    // GetProcAddress gives every export one type; a cast through void (*)() says the real one.
    const auto getVersion =
        ntdll != nullptr
            ? reinterpret_cast<RtlGetVersion> (reinterpret_cast<void (*)()> (GetProcAddress (ntdll, "RtlGetVersion")))
            : nullptr;
    RTL_OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof (version);

    if (getVersion == nullptr || getVersion (&version) != 0)
        return name;

    return name + " (build " + juce::String ((juce::int64) version.dwBuildNumber) + ")";
}
} // namespace nv::platform
