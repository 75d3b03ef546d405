#include "install/StartupRecovery.h"

#include "platform/HostEnvironment.h"

namespace nv
{
std::optional<RecoveryOutcome> recoverUnlessAudioAppsRun (const Installation& installation)
{
    if (findRunningAudioApps (installation).isNotEmpty())
        return std::nullopt;

    return lockAndRecover (installation);
}

std::optional<RecoveryOutcome> recoverAtStart (const Installation& installation, const ProgressCallback& progress)
{
    const auto recovery = recoverUnlessAudioAppsRun (installation);

    if (const auto report = recoveryReport (recovery))
        progress (*report);

    return recovery;
}

juce::String recoveryOutcomeLine (RecoveryOutcome outcome)
{
    switch (outcome)
    {
    case RecoveryOutcome::rolledBack:
        return "Rolled back an interrupted installation.";
    case RecoveryOutcome::finished:
        return "Finished an interrupted installation.";
    case RecoveryOutcome::nothingToRecover:
        break;
    }

    return "No interrupted installation to recover.";
}

std::optional<juce::String> recoveryReport (const std::optional<RecoveryOutcome>& recovery)
{
    if (! recovery.has_value() || *recovery == RecoveryOutcome::nothingToRecover)
        return std::nullopt;

    return recoveryOutcomeLine (*recovery);
}

Cancelled cancelledAfter (const std::optional<RecoveryOutcome>& recovery)
{
    if (! recoveryReport (recovery).has_value())
        return {};

    return Cancelled (juce::String ("Cancelled after ")
                      + (*recovery == RecoveryOutcome::rolledBack ? "rolling back" : "finishing")
                      + " an interrupted installation. Nothing else was changed.");
}
} // namespace nv
