#pragma once

#include "base/Installation.h"

#include <juce_core/juce_core.h>

namespace nv
{

/** "windows-x64": the platform every release of this build must name. */
juce::String currentPlatformId();

/** True when a process base name (its executable name before the last dot) is an audio host:
    case-insensitively equal to a known host name, or that name followed by a space, a '-' or
    a digit. livestream and reaper_bridge are not hosts. */
bool isAudioHostName (juce::String name);

/** The base names of the audio hosts among the installation's running processes, each once, in
    process-list order, joined by ", "; empty text when none runs. Throws "Cannot check running
    audio apps.". */
juce::String findRunningAudioApps (const Installation& installation);

/** Throws "Save your session and quit these audio apps first: " + the running audio hosts when
    any runs: nothing may change under a host's open session. */
void refuseWhileAudioAppsRun (const Installation& installation);
} // namespace nv
