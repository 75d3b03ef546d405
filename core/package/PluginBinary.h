#pragma once

#include "package/PackageLimits.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** Whether staging checks that each bundle's binary is a Windows x64 executable. */
enum class BinaryCheck
{
    windowsX64,
    /** For packages of test bundles that carry no executable. */
    none
};

/** Checks that a staged bundle's binary, "Contents/x86_64-win/" + the bundle folder's name, is
    a Windows executable for x64: "MZ", a PE header offset at 60 between 64 and maxPeOffset, and
    there "PE\0\0" followed by the machine type 0x8664. Reads twelve bytes at most. Throws
    "Unsupported plugin format." for any format but "VST3", "Plugin PE header missing.",
    "Invalid PE offset." or "Plugin is not Windows x64.". */
void checkPluginBinary (const juce::File& bundle, const juce::String& format);
} // namespace nv
