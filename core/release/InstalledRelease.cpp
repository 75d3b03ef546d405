#include "release/InstalledRelease.h"

#include "release/BuildConstants.h"
#include "release/HostEnvironment.h"
#include "release/SignedRelease.h"

namespace nv
{
juce::File receiptFile (const juce::File& stateFolder, const juce::String& edition)
{
    return stateFolder.getChildFile (edition.toLowerCase() + "-release.json");
}

juce::String readInstalledRelease (const juce::String& edition)
{
    const auto stateFolder = installerStateFolder();

    // No other edition text verifies; checking it first also keeps the text out of the path.
    if (edition != "Free" && edition != "Premium")
        return {};

    const auto receipt = receiptFile (stateFolder, edition);

    if (! receipt.existsAsFile())
        return {};

    try
    {
        return verifySignedRelease (receipt.loadFileAsString(), edition, currentPlatformId(), 0, false,
                                    releasePublicKey)
            .version;
    }
    catch (...)
    {
        // Unreadable, damaged or forged, even out of memory: not a release this installer made.
        return {};
    }
}
} // namespace nv
