#include "release/SignedRelease.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "base/StandardJson.h"
#include "release/Ed25519.h"
#include "release/Version.h"

#include <algorithm>

namespace nv
{
namespace
{
constexpr auto notProven = Failure::Reason::releaseNotProven;

juce::String textMember (const juce::var& object, const char* name)
{
    return object.getProperty (name, {}).toString();
}
} // namespace

juce::var parseServiceJson (const juce::String& text)
{
    return readJsonDocument (text, "Invalid service metadata.", Failure::Reason::unreadableAnswer);
}

juce::String untrustedKeyMessage (const juce::String& keyId)
{
    return "Update signed by a key this installer no longer trusts: " + keyId + ".";
}

Release verifySignedRelease (const juce::String& envelope, const juce::String& edition, const juce::String& platform,
                             Expiry expiry, const TrustRoot& root)
{
    requireThat (envelope.getNumBytesAsUTF8() <= (size_t) maxEnvelopeBytes, "Update metadata is too large.",
                 Failure::Kind::refused, Failure::Reason::unreadableAnswer);

    const auto document = parseServiceJson (envelope);
    const auto payloadText = textMember (document, "payload");
    const auto signatureText = textMember (document, "signature");
    const auto namedKey = document.getProperty ("key", {});

    requireThat (isLowerHex (signatureText, 128) && (namedKey.isVoid() || isLowerHex (namedKey.toString(), 16)),
                 "Invalid update signature.", Failure::Kind::refused, notProven);

    auto trusted = root.releaseKeys;

    if (! expiry.checked)
        trusted.addArray (root.retiredKeys);

    juce::StringArray candidates;

    for (const auto& key : trusted)
        if (namedKey.isVoid() || keyIdOf (key) == namedKey.toString())
            candidates.add (key);

    requireThat (! candidates.isEmpty(),
                 namedKey.isVoid() ? juce::String ("Update signature verification failed.")
                                   : untrustedKeyMessage (namedKey.toString()),
                 Failure::Kind::refused, notProven);

    juce::MemoryBlock signature;
    signature.loadFromHexString (signatureText);
    juce::String signingKey;

    for (const auto& candidate : candidates)
    {
        requireThat (isLowerHex (candidate, 64), "Invalid update signature.", Failure::Kind::refused, notProven);
        juce::MemoryBlock key;
        key.loadFromHexString (candidate);

        if (isValidEd25519Signature (static_cast<const uint8_t*> (signature.getData()), payloadText.toRawUTF8(),
                                     payloadText.getNumBytesAsUTF8(), static_cast<const uint8_t*> (key.getData())))
        {
            signingKey = keyIdOf (candidate);
            break;
        }
    }

    requireThat (signingKey.isNotEmpty(), "Update signature verification failed.", Failure::Kind::refused, notProven);

    const auto payload = parseServiceJson (payloadText);
    Release release { textMember (payload, "version"),
                      textMember (payload, "sha256"),
                      edition,
                      platform,
                      envelope,
                      signingKey,
                      root.version };

    requireThat (isKnownEdition (edition), "Invalid edition.");
    requireThat (platformWithId (platform) != nullptr, "Unsupported platform.");
    requireThat (textMember (payload, "product") == productId (edition) && textMember (payload, "platform") == platform,
                 "Update is for another product or platform.", Failure::Kind::refused, notProven);
    requireThat (parseVersion (release.version.toStdString()).valid && isLowerHex (release.sha256, 64),
                 "Invalid release identity.", Failure::Kind::refused, notProven);

    if (expiry.checked)
        requireUnexpiredAt (signedExpiryIn (payload), expiry.now);

    return release;
}

juce::var signedPayloadOf (const Release& release)
{
    return parseServiceJson (parseServiceJson (release.signedMetadata).getProperty ("payload", {}).toString());
}

juce::int64 signedExpiryIn (const juce::var& payload)
{
    // Only an integer marks an end: a double such as 1e300 has no 64-bit value to compare.
    const auto expires = payload.getProperty ("expires", 0);
    return expires.isInt() || expires.isInt64() ? (juce::int64) expires : 0;
}

void requireUnexpiredAt (juce::int64 expires, juce::int64 now)
{
    // A service that stopped renewing its envelopes meets every installer this way, and renewal,
    // or a clock set right, lets the same request succeed: the script's retry is the answer.
    requireThat (now < expires && expires <= now + maxEnvelopeValiditySeconds,
                 "Update metadata expired. Check your clock and try again.", Failure::Kind::later);
}
} // namespace nv
