#include "install/InstallRun.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "package/DeltaStaging.h"
#include "package/PackageIndex.h"
#include "package/PackageStaging.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/PackageDownload.h"
#include "release/PartialDownload.h"
#include "release/ServiceTransport.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"
#include "release/UpdateCheck.h"
#include "transaction/InstallCommit.h"
#include "transaction/StagingFolder.h"

namespace nv
{
namespace
{
/** The signed metadata must still verify, and be current, now: a lookup and its install may lie
    far apart, and a download takes time. Returns the release to install, as releaseToInstall
    says. */
Release requireStillSignedAndCurrent (const Installation& installation, const Release& release)
{
    const auto root = currentTrustRoot (installation);
    verifySignedRelease (release.signedMetadata, release.edition, release.platform,
                         Expiry::checkedAt (installation.now()), root);
    return releaseToInstall (release, installation, root);
}

/** The open download names no version, so a release published between the lookup and the
    download arrives in place of the one looked up: cut short by its signed size, or not the
    signed package. When the service signs another release now, the install ends as a download
    of a release no longer offered ends, and not as one whose package was forged; otherwise the
    failure stands. A cancellation meanwhile ends the install as cancelled. */
void refuseWhenTheReleaseChanged (const Installation& installation, const Release& release, const Failure& failure,
                                  const Cancellation& cancellation)
{
    const std::string message = failure.what();

    if (downloadRouteOf (release.edition) != DownloadRoute::open
        || (message != downloadInterrupted && message != packageNotSigned))
        return;

    try
    {
        const auto current = fetchLatestRelease (installation, release.edition, cancellation);

        if (current.version == release.version && current.sha256 == release.sha256)
            return;
    }
    catch (const Failure& lookup)
    {
        if (lookup.kind == Failure::Kind::cancelled)
            throw;

        return;
    }

    throw Failure (releaseChanged);
}

/** What an install stages: the release looked up, whose envelope must stay signed and current,
    and the release it lets be installed (releaseToInstall), whose payload the staging follows. */
struct Installing
{
    const Release& offered;
    const Release& release;
};

/** Downloads the release's whole package and stages it. */
std::unique_ptr<StagingFolder> stageWholePackage (const Installation& installation, const Installing& installing,
                                                  const ProgressCallback& progress, const Cancellation& cancellation)
{
    const auto& release = installing.release;
    juce::MemoryBlock package;

    try
    {
        package = downloadPackage (installation.service, release, progress, cancellation, installation.stateFolder);
    }
    catch (const Failure& failure)
    {
        refuseWhenTheReleaseChanged (installation, release, failure, cancellation);
        throw;
    }

    requireStillSignedAndCurrent (installation, installing.offered);

    auto staging = std::make_unique<StagingFolder> (installation.stateFolder);

    progress ("Verifying signed package and plugin files...");
    try
    {
        verifyAndStagePackage (package, release, staging->get(), BinaryCheck::windowsX64, progress, cancellation);
    }
    catch (const Failure& failure)
    {
        refuseWhenTheReleaseChanged (installation, release, failure, cancellation);
        throw;
    }

    return staging;
}

/** Stages the release from the files of its package that differ from those installed, where its
    signed payload lets them be fetched alone and either edition is installed. Nothing where it
    cannot, or where what the service sent disagrees: the log then says why, and the whole
    package is downloaded. Throws what staging the whole package would meet as well. */
std::unique_ptr<StagingFolder> stageChangedFiles (const Installation& installation, const Installing& installing,
                                                  const ProgressCallback& progress, const Cancellation& cancellation)
{
    const auto& release = installing.release;
    const auto index = signedPackageIndex (release);

    if (! index.has_value()
        || (readInstalledRelease (installation, release.edition).isEmpty()
            && readInstalledRelease (installation, otherEdition (release.edition)).isEmpty()))
        return nullptr;

    auto staging = std::make_unique<StagingFolder> (installation.stateFolder);
    progress ("Verifying signed package and plugin files...");
    const auto staged = verifyAndStageChanges (installation.service, *index, release, installation.pluginRoots,
                                               staging->get(), BinaryCheck::windowsX64, progress, cancellation);

    if (staged.wholeBecause.isNotEmpty())
    {
        progress ("Downloading the whole package: " + staged.wholeBecause);
        return nullptr;
    }

    progress ("Fetched " + juce::String (staged.fetched) + " of " + juce::String (staged.size)
              + " bytes of the package: only the files that changed.");
    requireStillSignedAndCurrent (installation, installing.offered);
    // What a cut download of the whole package kept is of no use any more.
    PartialDownload (installation.stateFolder, release.sha256).discard();
    return staging;
}
} // namespace

Installed runInstall (const Installation& installation, const Release& offered, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit)
{
    const auto release = requireStillSignedAndCurrent (installation, offered);
    refuseWhileAudioAppsRun (installation);
    // Decided again under the installer lock by the commit; here it spares a download.
    refuseDowngrade (release, installation);

    const auto& stateFolder = installation.stateFolder;

    // A folder the install cannot write would fail it only after the whole download.
    requireWritableFolder (stateFolder);

    for (const auto& [format, folder] : installation.pluginRoots)
        requireWritableFolder (folder);

    // The state folder keeps what a download that does not end whole received.
    createUnlinkedFolder (stateFolder, "Cannot create installer folder.");

    const Installing installing { offered, release };
    auto staging = stageChangedFiles (installation, installing, progress, cancellation);

    if (staging == nullptr)
        staging = stageWholePackage (installation, installing, progress, cancellation);

    cancellation.beginCommit();

    if (beforeCommit)
        beforeCommit();

    commitInstall (installation, release, staging->get(), progress, [&] { refuseWhileAudioAppsRun (installation); });
    return { release.edition, release.version };
}
} // namespace nv
