#pragma once

#include "base/Installation.h"
#include "release/SignedRelease.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nv
{
/** The edition's receipt in the installer state folder: lower-case edition + "-release.json". */
juce::File receiptFile (const juce::File& stateFolder, const juce::String& edition);

/** The folder of the copies of the edition's packages kept for going back one release, in the
    installer state folder: "kept/" + lower-case edition. */
juce::File keptCopiesFolder (const juce::File& stateFolder, const juce::String& edition);

/** The text of a stored receipt as it was before it was written (its CR LF pairs read back as
    line feeds, which is what writing it again stores byte for byte); empty text when no file of
    that name exists. Throws "Cannot read installer receipt: " + the file's path when the file
    exists but cannot be read whole, or is larger than any receipt the installer writes. */
juce::String readStoredReceipt (const juce::File& receipt);

/** What the edition's receipt says, as far as it is trusted. */
struct ReceiptReading
{
    /** Empty unless the receipt verifies. */
    juce::String version, sha256;
    /** The id of the key that signed it, when it verifies. */
    juce::String signingKey;
    /** Why a receipt that is there does not count; empty when it counts or there is none. */
    juce::String distrust;
    /** The release the receipt holds, when it verifies. */
    std::optional<Release> release;
};

/** Reads the edition's receipt in the installation's state folder as readInstalledRelease does,
    and says which key signed it, or why it does not count. Whatever stands at the receipt's name
    is a receipt, as hasReceipt says: a folder there does not count, because "Cannot read
    installer receipt: " + its path. */
ReceiptReading readReceipt (const Installation& installation, const juce::String& edition);

/** The version of the edition's receipt in the installation's state folder (lower-case edition +
    "-release.json"), verified on every read, without its expiry, by a release or retired key of
    the newest root the installation trusts; empty text when there is no receipt or it does not verify, so a damaged or forged
    receipt never counts. Reads only; any thread. */
juce::String readInstalledRelease (const Installation& installation, const juce::String& edition);
} // namespace nv
