#pragma once

#include "base/Cancellation.h"
#include "base/Progress.h"
#include "transaction/Recovery.h"

#include <optional>

namespace nv
{
/** Finishes or rolls back an interrupted installation of the installation under its installer lock, as the window at
    its start and an install from the command line do first, unless an audio application runs:
    moving bundles back under a running host could break its open session, so the journal then
    waits for the next start or the next install. Returns what the recovery did, or nothing when
    it waited. Throws what findRunningAudioApps and lockAndRecover throw. */
std::optional<RecoveryOutcome> recoverUnlessAudioAppsRun (const Installation& installation);

/** recoverUnlessAudioAppsRun, with the line recoveryReport gives passed to progress when there
    is one: how every run that may change the plug-in folders begins. */
std::optional<RecoveryOutcome> recoverAtStart (const Installation& installation, const ProgressCallback& progress);

/** "Rolled back an interrupted installation.", "Finished an interrupted installation." or "No
    interrupted installation to recover.". */
juce::String recoveryOutcomeLine (RecoveryOutcome outcome);

/** The line that says what a recovery changed, or nothing when it waited or had nothing to do. */
std::optional<juce::String> recoveryReport (const std::optional<RecoveryOutcome>& recovery);

/** How a job that followed a recovery ends when it is stopped. The recovery never looks at a
    stop request, so one made while it ran takes effect only after it: when it changed the
    plug-in folders, the message says so ("Cancelled after rolling back an interrupted
    installation. Nothing else was changed.", or "after finishing"); otherwise it is Cancelled's
    own. */
Cancelled cancelledAfter (const std::optional<RecoveryOutcome>& recovery);
} // namespace nv
