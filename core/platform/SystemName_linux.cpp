#include "platform/SystemName.h"

#include <sys/utsname.h>

namespace nv::platform
{
juce::String operatingSystemName()
{
    const auto name = juce::SystemStats::getOperatingSystemName();
    utsname system {};

    if (uname (&system) != 0)
        return name;

    return name + " " + juce::String::fromUTF8 (system.release);
}
} // namespace nv::platform
