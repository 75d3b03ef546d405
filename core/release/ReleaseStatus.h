#pragma once

#include "release/Release.h"

namespace nv
{
/** "Available: " + version + " / " + edition: what the window's start-up check found. */
juce::String foundReleaseLine (const Release& release);

/** foundReleaseLine, then ". Installed by this installer: " + the
    installed version + "." when there is one, else ". Ready to install.". */
juce::String availableReleaseLine (const Release& release, const juce::String& installedVersion);

/** "Installed: " + the installed version, or "Not yet managed by this installer". */
juce::String installedEditionLine (const juce::String& installedVersion);
} // namespace nv
