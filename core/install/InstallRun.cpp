#include "install/InstallRun.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "package/PackageStaging.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/PackageDownload.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"
#include "transaction/InstallCommit.h"
#include "transaction/StagingFolder.h"

namespace nv
{
namespace
{
/** The signed metadata must still verify, and be current, now: a lookup and its install may lie
    far apart, and a download takes time. */
void requireStillSignedAndCurrent (const Installation& installation, const Release& release)
{
    const auto root = currentTrustRoot (installation);
    verifySignedRelease (release.signedMetadata, release.edition, release.platform,
                         Expiry::checkedAt (installation.now()), root);
    refuseUnderExpiredRoot (release, installation, root);
}
} // namespace

Installed runInstall (const Installation& installation, const Release& release, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit)
{
    requireStillSignedAndCurrent (installation, release);
    refuseWhileAudioAppsRun (installation);
    // Decided again under the installer lock by the commit; here it spares a download.
    refuseDowngrade (release, installation);

    const auto& stateFolder = installation.stateFolder;

    // A folder the install cannot write would fail it only after the whole download.
    requireWritableFolder (stateFolder);

    for (const auto& [format, folder] : installation.pluginRoots)
        requireWritableFolder (folder);

    const auto package = downloadPackage (installation.service, release, progress, cancellation);
    requireStillSignedAndCurrent (installation, release);

    createUnlinkedFolder (stateFolder, "Cannot create installer folder.");

    const StagingFolder staging (stateFolder);

    progress ("Verifying signed package and plugin files...");
    verifyAndStagePackage (package, release, staging.get(), BinaryCheck::windowsX64, progress, cancellation);
    cancellation.beginCommit();

    if (beforeCommit)
        beforeCommit();

    commitInstall (installation, release, staging.get(), progress, [&] { refuseWhileAudioAppsRun (installation); });
    return { release.edition, release.version };
}
} // namespace nv
