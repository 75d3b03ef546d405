#include "install/GoBackRun.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "install/ChannelChoice.h"
#include "install/KeptRelease.h"
#include "install/StagedInstall.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"
#include "service/UpdateCheck.h"
#include "transaction/InstallerLock.h"

namespace nv
{
namespace
{
juce::String noneKeptMessage (const juce::String& edition)
{
    return "No earlier release of " + productName (edition) + " is kept to go back to.";
}

/** Throws as when none is kept unless the edition's going-back copy is still the release given:
    a lookup may have brought a newer root, under which the key that signed the kept receipt no
    longer counts, as after a leak. */
void refuseUnlessStillKept (const Installation& installation, const Release& kept)
{
    const auto now = keptPreviousRelease (installation, kept.edition);
    requireThat (now.has_value() && now->release.version == kept.version && now->release.sha256 == kept.sha256,
                 noneKeptMessage (kept.edition));
}

/** Throws unless the vendor's current release of the edition, looked up now, leaves the kept
    release standing: a release withdrawn after it was kept must not come back from the copy. */
void refuseWhenWithdrawn (const Installation& installation, const Release& kept, const Cancellation& cancellation)
{
    const auto name = productName (kept.edition) + " " + kept.version;
    juce::StringArray withdrawn;

    try
    {
        const auto current =
            fetchLatestRelease (installation, kept.edition, channelChosenBy (installation, kept.edition), cancellation);
        withdrawn = withdrawnVersionsIn (signedPayloadOf (current));
    }
    catch (const Failure& lookup)
    {
        if (lookup.kind == Failure::Kind::cancelled)
            throw;

        throw Failure ("Going back needs Norvane's release service to confirm that " + name
                           + " was not withdrawn: " + juce::String (juce::CharPointer_UTF8 (lookup.what())),
                       lookup.kind, lookup.reason);
    }

    requireThat (! withdrawn.contains (kept.version),
                 name + " was withdrawn by Norvane, so the installer does not go back to it.");
}
} // namespace

Installed runGoBack (const Installation& installation, const juce::String& edition, ProgressCallback progress,
                     Cancellation& cancellation, const std::function<void()>& beforeCommit)
{
    const auto kept = keptPreviousRelease (installation, edition);
    requireThat (kept.has_value(), noneKeptMessage (edition));
    const auto& release = kept->release;

    refuseWhileAudioAppsRun (installation);
    refuseWhileAnotherInstallationRuns (installation.lockName);
    const auto goingBackFrom = readInstalledRelease (installation, edition);
    // Decided again under the installer lock by the commit; here it spares the lookup.
    refuseDowngrade (release, installation, goingBackFrom);
    refuseWhenWithdrawn (installation, release, cancellation);
    refuseUnlessStillKept (installation, release);
    // Under keys that have expired only a repair installs, and the kept release is none.
    refuseUnderExpiredRoot (release, installation, currentTrustRoot (installation));
    prepareFoldersFor (installation);

    const auto package = readKeptPackage (installation, *kept);
    const auto staging = stagePackage (installation, release, package, progress, cancellation);
    commitStaged (installation, release, *staging, progress, cancellation, beforeCommit, goingBackFrom);
    keepAfterGoingBack (installation, release, progress);
    return { release.edition, release.version };
}
} // namespace nv
