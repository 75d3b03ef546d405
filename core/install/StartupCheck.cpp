#include "install/StartupCheck.h"

#include "install/StartupRecovery.h"
#include "release/ReleaseStatus.h"
#include "service/UpdateCheck.h"
#include "transaction/Recovery.h"

namespace nv
{
Release checkAtStart (const Installation& installation, const ProgressCallback& progress,
                      const Cancellation& cancellation)
{
    progress ("Checking for updates...");
    const auto recovery = recoverAtStart (installation, progress);

    const auto release = [&]
    {
        try
        {
            return fetchLatestRelease (installation, firstEdition, {}, cancellation);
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
