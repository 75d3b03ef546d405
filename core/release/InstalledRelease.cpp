#include "release/InstalledRelease.h"

#include "base/Failure.h"
#include "platform/FileRead.h"
#include "platform/HostEnvironment.h"
#include "release/SignedRelease.h"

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

    const auto read = platform::readWholeFile (receipt, maxReceiptBytes);
    requireThat (read.error.isEmpty() && ! read.tooLarge,
                 "Cannot read installer receipt: " + receipt.getFullPathName());
    const auto& bytes = read.bytes;

    // Each CR LF pair back to a line feed, in one pass.
    const auto* data = static_cast<const char*> (bytes.getData());
    juce::MemoryOutputStream text (bytes.getSize());

    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (data[i] != '\r' || i + 1 == bytes.getSize() || data[i + 1] != '\n')
            text.writeByte (data[i]);

    return text.toUTF8();
}

juce::String readInstalledRelease (const Installation& installation, const juce::String& edition)
{
    // No other edition text verifies; checking it first also keeps the text out of the path.
    if (! isKnownEdition (edition))
        return {};

    const auto receipt = receiptFile (installation.stateFolder, edition);

    if (! receipt.existsAsFile())
        return {};

    try
    {
        return verifySignedRelease (readStoredReceipt (receipt), edition, currentPlatformId(), Expiry::ignored(),
                                    installation.releasePublicKey)
            .version;
    }
    catch (...)
    {
        // Unreadable, damaged or forged, even out of memory: not a release this installer made.
        return {};
    }
}
} // namespace nv
