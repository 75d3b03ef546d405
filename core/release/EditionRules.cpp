#include "release/EditionRules.h"

#include "base/Failure.h"
#include "release/InstalledRelease.h"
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
} // namespace

void refuseDowngrade (const Release& release, const Installation& installation)
{
    const auto other = otherEdition (release.edition);
    requireThat (! isOlderThanInstalled (release.version, installation, release.edition),
                 "A newer edition is already installed. Downgrades are blocked.");
    requireThat (sharedPluginUseOf (installation, other) != SharedPluginUse::unknown,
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
