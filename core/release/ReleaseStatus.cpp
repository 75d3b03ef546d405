#include "release/ReleaseStatus.h"

#include "base/Failure.h"
#include "release/TrustChain.h"

namespace nv
{
juce::String foundReleaseLine (const Release& release)
{
    return "Available: " + release.version + " / " + release.edition;
}

juce::String availableReleaseLine (const Release& release, const juce::String& installedVersion)
{
    const auto ending = installedVersion.isNotEmpty() ? ". Installed by this installer: " + installedVersion + "."
                                                      : juce::String (". Ready to install.");
    return foundReleaseLine (release) + ending;
}

juce::String signingKeyLine (const Release& release)
{
    return "Signed by release key " + release.signingKey + " of root " + juce::String (release.rootVersion) + ".";
}

juce::String trustRootLine (const TrustRoot& root, juce::int64 now)
{
    return "Release keys: root " + juce::String (root.version) + (hasExpired (root, now) ? ", expired" : "");
}

juce::String receiptLine (const juce::String& edition, const ReceiptReading& receipt)
{
    if (receipt.signingKey.isNotEmpty())
        return edition + " receipt signed by release key " + receipt.signingKey + ".";

    return receipt.distrust.isEmpty() ? juce::String() : edition + " receipt does not count: " + receipt.distrust;
}

juce::String installedEditionLine (const juce::String& installedVersion, bool bundlesInPlace)
{
    if (installedVersion.isNotEmpty())
        return "Installed: " + installedVersion;

    return bundlesInPlace ? "Installed, but not by this installer. Installing takes it over." : "Not installed yet";
}

juce::String editionStatusLine (const juce::String& edition, const ReceiptReading& receipt, bool bundlesInPlace)
{
    if (receipt.distrust.isEmpty())
        return installedEditionLine (receipt.version, bundlesInPlace);

    return "Installed, but its receipt does not count (below). Repair it: norvane-installer-cli install " + edition
           + " --repair";
}

juce::String unreadableKeysLine (const juce::String& why)
{
    return "Release keys: " + why
           + ". Nothing can be installed until they read again; uninstall still works. A check for updates "
             "(norvane-installer-cli check Free) fetches damaged roots again from the release service; where it no "
             "longer offers a root this computer kept, support restores or removes that file.";
}

juce::String releaseKeysLine (const Installation& installation)
{
    try
    {
        return trustRootLine (currentTrustRoot (installation), installation.now());
    }
    catch (const Failure& unreadable)
    {
        return unreadableKeysLine (unreadable.what());
    }
}
} // namespace nv
