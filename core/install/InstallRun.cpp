#include "install/InstallRun.h"

#include "base/Failure.h"
#include "package/DestinationSafety.h"
#include "package/PackageStaging.h"
#include "release/BuildConstants.h"
#include "release/EditionRules.h"
#include "release/HostEnvironment.h"
#include "release/PackageDownload.h"
#include "release/SignedRelease.h"
#include "transaction/InstallCommit.h"
#include "transaction/StagingFolder.h"

namespace nv
{
namespace
{
/** The signed metadata must still verify, and be current, now: a lookup and its install may lie
    far apart, and a download takes time. */
void requireStillSignedAndCurrent (const Release& release)
{
    verifySignedRelease (release.signedMetadata, release.edition, release.platform,
                         Expiry::checkedAt (juce::Time::currentTimeMillis() / 1000), releasePublicKey);
}
} // namespace

juce::String runInstall (const Release& release, ProgressCallback progress, Cancellation& cancellation,
                         const std::function<void()>& beforeCommit)
{
    requireStillSignedAndCurrent (release);
    refuseWhileAudioAppsRun();
    // Decided again under the installer lock by the commit; here it spares a download.
    refuseDowngrade (release, installerStateFolder());

    // A folder the install cannot write would fail it only after the whole download.
    requireWritableFolder (installerStateFolder());

    for (const auto& [format, folder] : pluginInstallRoots())
        requireWritableFolder (folder);

    const auto package = downloadPackage (release, progress, cancellation);
    requireStillSignedAndCurrent (release);

    const auto stateFolder = installerStateFolder();
    createUnlinkedFolder (stateFolder, "Cannot create installer folder.");

    const StagingFolder staging (stateFolder);

    progress ("Verifying signed package and plugin files...");
    verifyAndStagePackage (package, release, staging.get(), BinaryCheck::windowsX64, progress, cancellation);
    cancellation.beginCommit();

    if (beforeCommit)
        beforeCommit();

    commitInstall (release, staging.get(), stateFolder, pluginInstallRoots(), progress, refuseWhileAudioAppsRun);
    return "Installed " + release.version + " / " + release.edition + ". Reopen your DAW and rescan plugins if needed.";
}
} // namespace nv
