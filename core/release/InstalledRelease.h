#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** The edition's receipt in the installer state folder: lower-case edition + "-release.json". */
juce::File receiptFile (const juce::File& stateFolder, const juce::String& edition);

/** The version of the edition's installed receipt (lower-case edition + "-release.json" in the
    installer state folder), verified on every read without its expiry; empty text when there is
    no receipt or it does not verify, so a damaged or forged receipt never counts. Throws only
    "Cannot locate Common Files.". Reads only; any thread. */
juce::String readInstalledRelease (const juce::String& edition);
} // namespace nv
