#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"
#include "release/ReleaseChoice.h"

namespace nv
{
/** A lookup's answer: the newest signed release of the edition, and the version of it this
    installer installed (empty text when none). */
struct ReleaseLookup
{
    Release release;
    juce::String installedVersion;
};

/** Looks up the newest signed release of the edition for the installation as the window and the
    command line do:
    reports "Checking the signed release feed...", fetches and verifies the release, reads the
    installed version, then reports the signingKeyLine, and the line availableReleaseLine gives
    for both. The choice is fetchLatestRelease's. Throws what fetchLatestRelease throws. */
ReleaseLookup lookUpRelease (const Installation& installation, const juce::String& edition,
                             const ProgressCallback& progress, const Cancellation& cancellation,
                             const ReleaseChoice& choice = {});
} // namespace nv
