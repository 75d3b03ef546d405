#include "release/InstalledRelease.h"

#include "base/Failure.h"
#include "files/DestinationSafety.h"
#include "platform/HostEnvironment.h"
#include "release/SignedRelease.h"
#include "release/TrustChain.h"

namespace nv
{
juce::File receiptFile (const juce::File& stateFolder, const juce::String& edition)
{
    return stateFolder.getChildFile (edition.toLowerCase() + "-release.json");
}

juce::String readStoredReceipt (const juce::File& receipt)
{
    if (! receipt.existsAsFile())
        return {};

    const auto text = readStateFile (receipt, maxEnvelopeBytes);
    requireThat (text.has_value(), "Cannot read installer receipt: " + receipt.getFullPathName());
    return *text;
}

juce::File keptCopiesFolder (const juce::File& stateFolder, const juce::String& edition)
{
    return stateFolder.getChildFile ("kept").getChildFile (edition.toLowerCase());
}

ReceiptReading readReceipt (const Installation& installation, const juce::String& edition)
{
    // No other edition text verifies; checking it first also keeps the text out of the path.
    if (! isKnownEdition (edition))
        return {};

    const auto receipt = receiptFile (installation.stateFolder, edition);
    const auto unreadable = "Cannot read installer receipt: " + receipt.getFullPathName();

    // Whatever stands at the receipt's name was put there for this edition, as hasReceipt says:
    // a folder there is a receipt that cannot be read.
    if (! receipt.exists())
        return {};

    if (! receipt.existsAsFile())
        return { {}, {}, {}, unreadable, std::nullopt };

    try
    {
        const auto release = verifySignedRelease (readStoredReceipt (receipt), edition, currentPlatformId(),
                                                  Expiry::ignored(), currentTrustRoot (installation));
        return { release.version, release.sha256, release.signingKey, {}, release };
    }
    catch (const Failure& failure)
    {
        return { {}, {}, {}, failure.what(), std::nullopt };
    }
    catch (...)
    {
        // Even out of memory: not a release this installer made.
        return { {}, {}, {}, unreadable, std::nullopt };
    }
}

juce::String readInstalledRelease (const Installation& installation, const juce::String& edition)
{
    return readReceipt (installation, edition).version;
}
} // namespace nv
