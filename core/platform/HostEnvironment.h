#pragma once

#include "base/Installation.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nv
{

/** "windows-x64": the platform every release of this build must name. */
juce::String currentPlatformId();

/** True when a process base name (its executable name before the last dot) is an audio host:
    case-insensitively equal to a known host name, or that name followed by a space, a '-' or
    a digit. livestream and reaper_bridge are not hosts. */
bool isAudioHostName (juce::String name);

/** The audio hosts among the installation's running processes by the names people know them by
    ("Ableton Live" for Live.exe and for Ableton Live 12 Suite.exe, "FL Studio" for FL64.exe,
    "Bitwig Studio" for bitwigaudioengine-x64.exe, "REAPER"), each once, in the order of the
    process list; empty when none runs. Throws "Cannot check running audio apps.". */
std::vector<juce::String> runningAudioApps (const Installation& installation);

/** runningAudioApps joined by ", "; empty text when none runs. */
juce::String findRunningAudioApps (const Installation& installation);

/** Throws "Save your session and quit these audio apps first: " + findRunningAudioApps when any
    runs (Failure::Reason::audioAppsRunning): nothing may change under a host's open session. */
void refuseWhileAudioAppsRun (const Installation& installation);
} // namespace nv
