#pragma once

#include "transaction/Recovery.h"

#include <optional>

namespace nv
{
/** Finishes or rolls back an interrupted installation under the installer lock, as the window at
    its start and an install from the command line do first, unless an audio application runs:
    moving bundles back under a running host could break its open session, so the journal then
    waits for the next start or the next install. Returns what the recovery did, or nothing when
    it waited. Throws what findRunningAudioApps and lockAndRecover throw. */
std::optional<RecoveryOutcome> recoverUnlessAudioAppsRun();

/** "Rolled back an interrupted installation.", "Finished an interrupted installation." or "No
    interrupted installation to recover.". */
juce::String recoveryOutcomeLine (RecoveryOutcome outcome);
} // namespace nv
