#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "release/Release.h"

namespace nv
{
/** The check the window makes when it opens. Reports "Checking for updates...", recovers at
    start (recoverAtStart), fetches the newest release of the firstEdition and reports
    its signingKeyLine and foundReleaseLine; when the recovery waited for an audio application and the journal is still
    there, reports interruptedInstallLine last. A stop ends it with cancelledAfter the recovery;
    any other failure passes through unchanged. */
Release checkAtStart (const Installation& installation, const ProgressCallback& progress,
                      const Cancellation& cancellation);
} // namespace nv
