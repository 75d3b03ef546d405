#include "install/InstallRun.h"

#include "base/Failure.h"
#include "install/KeptRelease.h"
#include "install/StagedInstall.h"
#include "package/DeltaStaging.h"
#include "package/PackageIndex.h"
#include "package/TrustedRelease.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/SignedRelease.h"
#include "service/PackageDownload.h"
#include "service/PackageRanges.h"
#include "service/PartialDownload.h"
#include "service/ServiceClient.h"
#include "service/UpdateCheck.h"
#include "transaction/InstallerLock.h"
#include "transaction/StagingFolder.h"

namespace nv
{
namespace
{
/** The open download names no version, so a release published between the lookup and the
    download arrives in place of the one looked up: cut short by its signed size, or not the
    signed package. A package fetched by its name is no longer there once no offer makes it (a
    404, or whatever else the service answers then). When the service signs another release now,
    chosen as the lookup chose the release, the install ends as a download of a release no
    longer offered ends, and not as one whose package was forged or missing; otherwise the
    failure stands. A cancellation meanwhile ends the install as cancelled. */
void refuseWhenTheReleaseChanged (const Installation& installation, const Release& release, const Failure& failure,
                                  const Cancellation& cancellation)
{
    if (downloadRouteOf (release.edition) != DownloadRoute::open || failure.kind == Failure::Kind::cancelled)
        return;

    const bool byName =
        mayDifferFromTheOpenDownload (release) && packagePathIn (signedPayloadOf (release)).isNotEmpty();

    if (! byName && failure.reason != Failure::Reason::downloadInterrupted
        && failure.reason != Failure::Reason::packageNotSigned)
        return;

    try
    {
        const auto current = fetchLatestRelease (installation, release.edition, release.choice, cancellation);

        if (current.version == release.version && current.sha256 == release.sha256)
            return;
    }
    catch (const Failure& lookup)
    {
        if (lookup.kind == Failure::Kind::cancelled)
            throw;

        return;
    }

    throw Failure (releaseChanged, Failure::Kind::refused, Failure::Reason::releaseChanged);
}

/** Downloads the release's whole package into package and stages it. */
std::unique_ptr<StagingFolder> stageWholePackage (const Installation& installation, const TrustedRelease& trusted,
                                                  juce::MemoryBlock& package, const ProgressCallback& progress,
                                                  const Cancellation& cancellation)
{
    const auto& release = trusted.release;

    try
    {
        package = downloadPackage ({ installation.service, cancellation, progress }, release, trusted.packageSize,
                                   installation.stateFolder);
    }
    catch (const Failure& failure)
    {
        refuseWhenTheReleaseChanged (installation, release, failure, cancellation);
        throw;
    }

    requireStillCurrent (installation, trusted);

    try
    {
        return stagePackage (installation, release, package, progress, cancellation);
    }
    catch (const Failure& failure)
    {
        refuseWhenTheReleaseChanged (installation, release, failure, cancellation);
        throw;
    }
}

/** Stages the release from the files of its package that differ from those installed, where its
    signed payload lets them be fetched alone and either edition is installed. Nothing where it
    cannot, or where what the service sent disagrees: the log then says why, and the whole
    package is downloaded. Throws what staging the whole package would meet as well. */
std::unique_ptr<StagingFolder> stageChangedFiles (const Installation& installation, const TrustedRelease& trusted,
                                                  const ProgressCallback& progress, const Cancellation& cancellation)
{
    const auto& release = trusted.release;
    const auto& index = trusted.index;

    if (! index.has_value()
        || (readInstalledRelease (installation, release.edition).isEmpty()
            && readInstalledRelease (installation, otherEdition (release.edition)).isEmpty()))
        return nullptr;

    auto staging = std::make_unique<StagingFolder> (installation.stateFolder);
    progress ("Verifying signed package and plugin files...");
    const auto staged = verifyAndStageChanges (packageRangesOf ({ installation.service, cancellation, {} }, *index),
                                               *index, release, installation.pluginRoots, staging->get(),
                                               BinaryCheck::windowsX64, progress, cancellation);

    if (staged.whole != WholePackageReason::none)
    {
        progress ("Downloading the whole package: " + staged.because);
        return nullptr;
    }

    progress ({ ChangedFilesFetched { staged.fetched, staged.size },
                "Fetched " + juce::String (staged.fetched) + " of " + juce::String (staged.size)
                    + " bytes of the package: only the files that changed." });
    requireStillCurrent (installation, trusted);
    // What a cut download of the whole package kept is of no use any more.
    PartialDownload (installation.stateFolder, release.sha256).discard();
    return staging;
}
/** Stages the release, from the changed files where it can and else from the whole package,
    then commits it after beforeCommit and keeps its copies. */
Installed stageAndCommit (const Installation& installation, const TrustedRelease& trusted,
                          const ProgressCallback& progress, Cancellation& cancellation,
                          const std::function<void()>& beforeCommit)
{
    const auto& release = trusted.release;
    juce::MemoryBlock package;
    auto staging = stageChangedFiles (installation, trusted, progress, cancellation);

    if (staging == nullptr)
        staging = stageWholePackage (installation, trusted, package, progress, cancellation);

    const auto replaced = commitStaged (installation, release, *staging, progress, cancellation, beforeCommit);
    keepInstalledRelease (installation, release, package, replaced, progress);
    return { release.edition, release.version };
}
} // namespace

Installed runInstall (const Installation& installation, const Release& offered, ProgressCallback progress,
                      Cancellation& cancellation, const std::function<void()>& beforeCommit)
{
    const auto trusted = trustRelease (installation, offered);
    const auto& release = trusted.release;
    refuseWhileAudioAppsRun (installation);
    // The commit takes the lock only after the download, which may take minutes.
    refuseWhileAnotherInstallationRuns (installation.lockName);
    // Decided again under the installer lock by the commit; here it spares a download.
    refuseDowngrade (release, installation);
    prepareFoldersFor (installation);

    return stageAndCommit (installation, trusted, progress, cancellation, beforeCommit);
}

Installed runInstallReplacing (const Installation& installation, const Release& offered, ProgressCallback progress,
                               Cancellation& cancellation, const std::function<void()>& removeOther)
{
    const auto trusted = trustRelease (installation, offered);
    refuseWhileAudioAppsRun (installation);
    refuseWhileAnotherInstallationRuns (installation.lockName);
    prepareFoldersFor (installation);
    return stageAndCommit (installation, trusted, progress, cancellation, removeOther);
}
} // namespace nv
