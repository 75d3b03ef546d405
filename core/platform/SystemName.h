#pragma once

#include <juce_core/juce_core.h>

namespace nv::platform
{
/** The running operating system as support asks for it: the framework's name of it, followed by
    its build where the system gives one ("Windows 11 (build 22631)"; on Linux the kernel's
    release, "Linux 6.1.0-18-amd64"). Never fails: the name alone when the build cannot be read. */
juce::String operatingSystemName();
} // namespace nv::platform
