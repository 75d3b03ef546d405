#include "release/EditionRules.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/SignedRelease.h"
#include "release/Version.h"

namespace nv
{
namespace
{
bool isOlderThanInstalled (const juce::String& version, const Installation& installation, const juce::String& edition)
{
    const auto installed = readInstalledRelease (installation, edition);
    return installed.isNotEmpty() && compareVersions (version, installed) < 0;
}

/** Whether the release's own signed payload lists the version of the edition's counting
    receipt as withdrawn: the vendor sends installers on it back to this release. A payload that
    cannot be read withdraws nothing. */
bool withdrawsTheInstalledRelease (const Release& release, const Installation& installation)
{
    const auto installed = readInstalledRelease (installation, release.edition);

    try
    {
        return installed.isNotEmpty() && withdrawnVersionsIn (signedPayloadOf (release)).contains (installed);
    }
    catch (const Failure&)
    {
        return false;
    }
}

/** The version a receipt's payload names, signed or not; empty where it names none that parses. */
juce::String claimedVersionOf (const Installation& installation, const juce::String& edition)
{
    try
    {
        const auto envelope = parseServiceJson (readStoredReceipt (receiptFile (installation.stateFolder, edition)));
        const auto version =
            parseServiceJson (envelope.getProperty ("payload", {}).toString()).getProperty ("version", {}).toString();
        return parseVersion (version.toStdString()).valid ? version : juce::String();
    }
    catch (const Failure&)
    {
        return {};
    }
}

/** Whether the release repairs what the edition's receipt names: the version that receipt names,
    verified or not, or any release where it names none that can be read, as a receipt that
    counts as none. Only while the shared plug-in is in place may it stay: a repair cannot put
    back the other edition's newer one. */
bool repairsBesideTheOtherEditionsSharedPlugin (const Release& release, const Installation& installation)
{
    if (! hasReceipt (installation, release.edition))
        return false;

    const auto claimed = claimedVersionOf (installation, release.edition);

    if (claimed.isNotEmpty() && claimed != release.version)
        return false;

    for (const auto& [format, folder] : installation.pluginRoots)
        if (! folder.getChildFile (sharedPluginDisplayName (release) + bundleExtension (format)).isDirectory())
            return false;

    return true;
}

/** Beside the other edition's receipt that does not verify, the version its payload claims is
    what that edition may need of Rovenna: an install not older than it goes on. Nothing vouches
    for the claim, but whoever could forge it could as well delete the receipt, which protects
    nothing then. A claim that cannot be read tells nothing: only an edition whose own receipt
    does not verify either goes on then, so that one of two such editions can be repaired first. */
bool mayInstallBesideAnUnverifiedReceipt (const Release& release, const Installation& installation)
{
    const auto claimed = claimedVersionOf (installation, otherEdition (release.edition));

    if (claimed.isNotEmpty())
        return compareVersions (release.version, claimed) >= 0;

    return sharedPluginUseOf (installation, release.edition) == SharedPluginUse::unknown;
}
} // namespace

void refuseDowngrade (const Release& release, const Installation& installation, const juce::String& goingBackFrom)
{
    const auto other = otherEdition (release.edition);
    const auto goesBack =
        goingBackFrom.isNotEmpty() && readInstalledRelease (installation, release.edition) == goingBackFrom;
    requireThat (goesBack || ! isOlderThanInstalled (release.version, installation, release.edition)
                     || withdrawsTheInstalledRelease (release, installation),
                 "A newer edition is already installed. Downgrades are blocked.", Failure::Kind::refused,
                 Failure::Reason::newerInstalled);
    requireThat (sharedPluginUseOf (installation, other) != SharedPluginUse::unknown
                     || mayInstallBesideAnUnverifiedReceipt (release, installation),
                 unrepairedOtherEditionMessage (other));
    requireThat (! keepsTheOtherEditionsSharedPlugin (release, installation)
                     || repairsBesideTheOtherEditionsSharedPlugin (release, installation),
                 "The other edition uses a newer shared Rovenna. Downgrade blocked.", Failure::Kind::refused,
                 Failure::Reason::sharedPluginNewer);
}

juce::String unrepairedOtherEditionMessage (const juce::String& edition)
{
    return "The " + productName (edition) + " receipt does not count, so the Rovenna it needs cannot be told. Repair "
           + edition + " first: choose " + edition + " and click \"Install / Update\", or run norvane-installer-cli "
           + "install " + edition + " --repair.";
}

void refuseUnderExpiredRoot (const Release& release, const Installation& installation, const TrustRoot& root)
{
    if (! hasExpired (root, installation.now()))
        return;

    const auto receipt = readReceipt (installation, release.edition);
    // A receipt that is absent or does not verify has empty fields, so it matches no release that
    // carries a version and a digest.
    requireThat (receipt.version == release.version && receipt.sha256 == release.sha256, expiredRootMessage (root));
}

Release releaseToInstall (const Release& release, const Installation& installation, const TrustRoot& root)
{
    refuseUnderExpiredRoot (release, installation, root);

    if (! hasExpired (root, installation.now()))
        return release;

    auto receipt = readReceipt (installation, release.edition).release;
    requireThat (receipt.has_value(), expiredRootMessage (root));
    return std::move (*receipt);
}

bool keepsTheOtherEditionsSharedPlugin (const Release& release, const Installation& installation)
{
    return isOlderThanInstalled (release.version, installation, otherEdition (release.edition));
}

bool hasReceipt (const Installation& installation, const juce::String& edition)
{
    // Whatever stands at the receipt's name, a file or not, was put there for this edition.
    return isKnownEdition (edition) && receiptFile (installation.stateFolder, edition).exists();
}

SharedPluginUse sharedPluginUseOf (const Installation& installation, const juce::String& edition)
{
    if (! hasReceipt (installation, edition))
        return SharedPluginUse::none;

    const auto version = readInstalledRelease (installation, edition);

    if (version.isEmpty())
        return SharedPluginUse::unknown;

    return isBetaVersion (version) ? SharedPluginUse::beta : SharedPluginUse::stable;
}
} // namespace nv
