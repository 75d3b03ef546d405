#include "ReleaseSigning.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "base/Hex.h"
#include "package/PackageIndex.h"
#include "release/TrustRoot.h"
#include "release/Version.h"

#include <sodium.h>

namespace nv::vendor
{
namespace
{
/** The 64-byte secret key libsodium signs with, derived from the seed. */
juce::HeapBlock<unsigned char> expandSeed (const juce::MemoryBlock& seed, unsigned char* publicKey)
{
    requireThat (sodium_init() >= 0 && seed.getSize() == crypto_sign_SEEDBYTES, "The release key cannot be used.");
    juce::HeapBlock<unsigned char> secretKey (crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair (publicKey, secretKey, static_cast<const unsigned char*> (seed.getData()));
    return secretKey;
}
} // namespace

juce::MemoryBlock readSecretKeySeed (const juce::File& keyFile)
{
    const auto text = keyFile.loadFileAsString().trimEnd();
    requireThat (isLowerHex (text, 64), "Not a release key file: " + keyFile.getFullPathName());
    juce::MemoryBlock seed;
    seed.loadFromHexString (text);
    return seed;
}

juce::String publicKeyHex (const juce::MemoryBlock& seed)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    const auto secretKey = expandSeed (seed, publicKey);
    sodium_memzero (secretKey, crypto_sign_SECRETKEYBYTES);
    return juce::String::toHexString (publicKey, (int) sizeof (publicKey), 0);
}

juce::String signatureHex (const juce::MemoryBlock& seed, const juce::String& payloadText)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    const auto secretKey = expandSeed (seed, publicKey);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached (signature, nullptr, reinterpret_cast<const unsigned char*> (payloadText.toRawUTF8()),
                          payloadText.getNumBytesAsUTF8(), secretKey);
    sodium_memzero (secretKey, crypto_sign_SECRETKEYBYTES);
    return juce::String::toHexString (signature, (int) sizeof (signature), 0);
}

juce::String releasePayload (const juce::String& edition, const juce::String& version, const juce::String& platform,
                             const juce::String& sha256, juce::int64 expires, juce::int64 size,
                             const std::optional<IndexDigests>& index, const ReleaseControls& controls)
{
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("product", productId (edition));
    payload->setProperty ("platform", platform);
    payload->setProperty ("version", version);
    payload->setProperty ("sha256", sha256);

    if (size > 0)
        payload->setProperty ("size", size);

    if (size > 0 && index.has_value())
    {
        payload->setProperty ("packagePath", packageRangeRoute + packageFileName (edition, version, platform));
        payload->setProperty ("directorySha256", index->directorySha256);
        payload->setProperty ("checksumsSha256", index->checksumsSha256);
    }

    payload->setProperty ("expires", expires);

    if (controls.notes.isNotEmpty())
        payload->setProperty ("notes", controls.notes);

    if (controls.rolloutPeriod > 0)
    {
        payload->setProperty ("rolloutStart", controls.rolloutStart);
        payload->setProperty ("rolloutPeriod", controls.rolloutPeriod);
    }

    if (! controls.withdrawn.isEmpty())
    {
        juce::Array<juce::var> versions;

        for (const auto& withdrawn : controls.withdrawn)
            versions.add (withdrawn);

        payload->setProperty ("withdrawn", versions);
    }

    return juce::JSON::toString (juce::var (payload.release()), true);
}

juce::String signedEnvelope (const juce::String& payloadText, const juce::String& keyId, const juce::String& signature)
{
    auto envelope = std::make_unique<juce::DynamicObject>();
    envelope->setProperty ("payload", payloadText);
    envelope->setProperty ("key", keyId);
    envelope->setProperty ("signature", signature);
    return juce::JSON::toString (juce::var (envelope.release()));
}

void requireValidIdentity (const juce::String& edition, const juce::String& version, const juce::String& platform)
{
    requireThat (isKnownEdition (edition), "The edition must be Free or Premium.");
    requireThat (parseVersion (version.toStdString()).valid, "The version must read like 1.4.0 or 2.0.0-beta.3.");
    requireThat (platformWithId (platform) != nullptr, "The platform must be windows-x64 or macos-universal.");
}

juce::String signRelease (const juce::MemoryBlock& seed, const juce::String& edition, const juce::String& version,
                          const juce::String& platform, const juce::String& sha256, juce::int64 expires,
                          juce::int64 size, const std::optional<IndexDigests>& index, const ReleaseControls& controls)
{
    requireValidIdentity (edition, version, platform);
    requireThat (isLowerHex (sha256, 64), "The digest must be 64 lowercase hexadecimal characters.");
    requireThat (size >= 0, "The size must be a number of bytes.");
    const auto problem = releaseControlsProblem (controls);
    requireThat (problem.isEmpty(), problem);

    const auto payload = releasePayload (edition, version, platform, sha256, expires, size, index, controls);
    return signedEnvelope (payload, keyIdOf (publicKeyHex (seed)), signatureHex (seed, payload));
}

juce::String withRollout (const juce::String& envelope, const juce::String& rolloutEnvelope)
{
    // The payload is a string member: written again, its bytes, which the signature covers, stay.
    auto parsed = juce::JSON::parse (envelope);
    auto* object = parsed.getDynamicObject();
    requireThat (object != nullptr, "Not an envelope.");
    object->setProperty ("rollout", rolloutEnvelope);
    return juce::JSON::toString (parsed);
}
} // namespace nv::vendor
