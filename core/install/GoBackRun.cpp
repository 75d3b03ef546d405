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
#include "service/UpdateCheck.h"

namespace nv
{
namespace
{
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
    requireThat (kept.has_value(), "No earlier release of " + productName (edition) + " is kept to go back to.");
    const auto& release = kept->release;

    refuseWhileAudioAppsRun (installation);
    const auto goingBackFrom = readInstalledRelease (installation, edition);
    // Decided again under the installer lock by the commit; here it spares the lookup.
    refuseDowngrade (release, installation, goingBackFrom);
    refuseWhenWithdrawn (installation, release, cancellation);
    prepareFoldersFor (installation);

    const auto package = readKeptPackage (installation, *kept);
    const auto staging = stagePackage (installation, release, package, progress, cancellation);
    commitStaged (installation, release, *staging, progress, cancellation, beforeCommit, goingBackFrom);
    keepAfterGoingBack (installation, release, progress);
    return { release.edition, release.version };
}
} // namespace nv
