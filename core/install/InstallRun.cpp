#include "install/InstallRun.h"

#include "base/Failure.h"
#include "package/DestinationSafety.h"
#include "package/PackageStaging.h"
#include "release/BuildConstants.h"
#include "release/HostEnvironment.h"
#include "release/InstalledRelease.h"
#include "release/PackageDownload.h"
#include "release/SignedRelease.h"
#include "release/Version.h"
#include "transaction/InstallCommit.h"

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

bool isOlderThanInstalled (const juce::String& version, const juce::String& edition)
{
    const auto installed = readInstalledRelease (edition);
    return installed.isNotEmpty() && compareVersions (version, installed) < 0;
}
} // namespace

juce::String runInstall (const Release& release, ProgressCallback progress, Cancellation& cancellation)
{
    requireStillSignedAndCurrent (release);
    refuseWhileAudioAppsRun();
    requireThat (! isOlderThanInstalled (release.version, release.edition),
                 "A newer edition is already installed. Downgrades are blocked.");
    requireThat (! isOlderThanInstalled (release.version, otherEdition (release.edition)),
                 "The other edition uses a newer shared Rovenna. Downgrade blocked.");

    // A folder the install cannot write would fail it only after the whole download.
    requireWritableFolder (installerStateFolder());

    for (const auto& [format, folder] : pluginInstallRoots())
        requireWritableFolder (folder);

    const auto package = downloadPackage (release, progress, cancellation);
    requireStillSignedAndCurrent (release);

    const auto stateFolder = installerStateFolder();
    createUnlinkedFolder (stateFolder, "Cannot create installer folder.");

    const auto staging = stateFolder.getChildFile ("stage-" + juce::Uuid().toString());
    const juce::ScopeGuard removeStaging { [&] { staging.deleteRecursively (false); } };

    progress ("Verifying signed package and plugin files...");
    verifyAndStagePackage (package, release, staging, BinaryCheck::windowsX64, progress, cancellation);
    cancellation.beginCommit();
    commitInstall (release, staging, stateFolder, pluginInstallRoots(), progress, refuseWhileAudioAppsRun);
    return "Installed " + release.version + " / " + release.edition + ". Reopen your DAW and rescan plugins if needed.";
}
} // namespace nv
