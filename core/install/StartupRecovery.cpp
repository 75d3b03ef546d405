#include "install/StartupRecovery.h"

#include "release/HostEnvironment.h"

namespace nv
{
std::optional<RecoveryOutcome> recoverUnlessAudioAppsRun()
{
    if (findRunningAudioApps().isNotEmpty())
        return std::nullopt;

    return lockAndRecover (installerStateFolder(), pluginInstallRoots());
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
} // namespace nv
