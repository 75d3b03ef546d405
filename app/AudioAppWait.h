#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "install/RunOutcome.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace nv
{
/** "Waiting for " + the apps ("REAPER", "REAPER and Cubase", "REAPER, Cubase and Ableton Live")
    + " to quit. " + what + " goes on by itself once it has" (they have) + "; Cancel stops
    waiting.", what being such as "The install". */
juce::String waitingForAudioAppsLine (const std::vector<juce::String>& apps, const juce::String& what);

/** Returns once no audio app runs, looking at the installation's processes about every half
    second, and posting waitingForAudioAppsLine whenever the apps it waits for change. Returns at
    once when none runs. Throws Cancelled when a stop is asked for while it waits, and "Cannot check
    running audio apps." as runningAudioApps does. */
void waitUntilNoAudioAppRuns (const Installation& installation, const juce::String& what,
                              const ProgressCallback& progress, Cancellation& cancellation);

/** Installs as runInstall does, but an install refused because audio apps run, before its commit
    began, is not the end: the refusal is posted, the install waits until they have quit
    (waitUntilNoAudioAppRuns), and starts again. A refusal by the commit's own last look ends the
    install: from the commit on, Cancel no longer stops the job, so it must not wait. */
Installed installOnceAudioAppsQuit (const Installation& installation, const Release& release,
                                    const ProgressCallback& progress, Cancellation& cancellation);
} // namespace nv
