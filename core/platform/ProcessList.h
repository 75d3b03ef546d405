#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace nv::platform
{
/** The executable file names of all running processes, in the system's listing order, such as
    REAPER.exe. On Linux the name is the last component of a process's argv[0], split at '/' and
    '\\' so that a Windows host under Wine counts by its .exe name, or its comm name when argv is
    empty. Throws "Cannot check running audio apps." when the list cannot be read. */
std::vector<juce::String> runningProcessNames();
} // namespace nv::platform
