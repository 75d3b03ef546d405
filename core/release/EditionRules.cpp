#include "release/EditionRules.h"

#include "base/Failure.h"
#include "release/InstalledRelease.h"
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

/** When neither edition's receipt verifies (a rotation dropped the key that signed both), one of
    them must be repaired first. The versions their payloads claim, which nothing vouches for,
    only ever refuse: the edition whose release is not older than the other's claim goes first,
    so a forged claim can hold one edition back, never both. */
bool mayRepairBesideAnUnverifiedReceipt (const Release& release, const Installation& installation)
{
    if (sharedPluginUseOf (installation, release.edition) != SharedPluginUse::unknown)
        return false;

    const auto claimed = claimedVersionOf (installation, otherEdition (release.edition));
    return claimed.isEmpty() || compareVersions (release.version, claimed) >= 0;
}
} // namespace

void refuseDowngrade (const Release& release, const Installation& installation)
{
    const auto other = otherEdition (release.edition);
    requireThat (! isOlderThanInstalled (release.version, installation, release.edition),
                 "A newer edition is already installed. Downgrades are blocked.");
    requireThat (sharedPluginUseOf (installation, other) != SharedPluginUse::unknown
                     || mayRepairBesideAnUnverifiedReceipt (release, installation),
                 unrepairedOtherEditionMessage (other));
    requireThat (! isOlderThanInstalled (release.version, installation, other),
                 "The other edition uses a newer shared Rovenna. Downgrade blocked.");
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
