#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"
#include "release/ReleaseChoice.h"

namespace nv
{
/** The edition the window opens on: the one edition whose receipt counts, where only one does;
    otherwise, with both installed or neither, the firstEdition. Reads only. */
juce::String editionToStartOn (const Installation& installation);

/** The check the window makes when it opens. Reports "Checking for updates...", recovers at
    start (recoverAtStart), fetches the newest release of the edition as the choice says and
    reports its signingKeyLine and foundReleaseLine; when the recovery waited for an audio
    application and the journal is still there, reports interruptedInstallLine last. A stop ends
    it with cancelledAfter the recovery; any other failure passes through unchanged. */
Release checkAtStart (const Installation& installation, const juce::String& edition, const ReleaseChoice& choice,
                      const ProgressCallback& progress, const Cancellation& cancellation);
} // namespace nv
