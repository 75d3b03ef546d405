#include "install/StartupCheck.h"

#include "install/StartupRecovery.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseStatus.h"
#include "service/UpdateCheck.h"
#include "transaction/Recovery.h"

namespace nv
{
juce::String editionToStartOn (const Installation& installation)
{
    juce::StringArray installed;

    for (const char* edition : editionNames)
        if (readInstalledRelease (installation, edition).isNotEmpty())
            installed.add (edition);

    return installed.size() == 1 ? installed[0] : juce::String (firstEdition);
}

Release checkAtStart (const Installation& installation, const juce::String& edition, const ReleaseChoice& choice,
                      const ProgressCallback& progress, const Cancellation& cancellation)
{
    progress ("Checking for updates...");
    const auto recovery = recoverAtStart (installation, progress);

    const auto release = [&]
    {
        try
        {
            return fetchLatestRelease (installation, edition, choice, cancellation);
        }
        catch (const Cancelled&)
        {
            throw cancelledAfter (recovery);
        }
    }();

    progress (signingKeyLine (release));
    progress (foundReleaseLine (release));

    // The journal waits while an audio application runs; the status line says so.
    if (! recovery.has_value() && hasInterruptedInstall (installation.stateFolder))
        progress (interruptedInstallLine());

    return release;
}
} // namespace nv
