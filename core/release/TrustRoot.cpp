#include "release/TrustRoot.h"

#include "base/Failure.h"
#include "base/Hex.h"
#include "base/StandardJson.h"
#include "platform/Sha256.h"
#include "release/Ed25519.h"

#include <limits>
#include <set>

namespace nv
{
namespace
{
constexpr int keyIdLength = 16;

/** Thrown inside the reader; each caller puts its own words around the rule broken. */
const char* const notARoot = "not a valid root document";

bool isWholeNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

juce::StringArray keyList (const juce::var& value)
{
    requireThat (value.isArray(), notARoot);
    juce::StringArray keys;

    for (const auto& key : *value.getArray())
    {
        requireThat (key.isString() && isLowerHex (key.toString(), 64) && ! keys.contains (key.toString()), notARoot);
        keys.add (key.toString());
    }

    return keys;
}

juce::MemoryBlock bytesOfHex (const juce::String& hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return bytes;
}

juce::String rootMessage (const juce::String& cause)
{
    return "Release keys not updated: " + cause + ".";
}
} // namespace

juce::String keyIdOf (const juce::String& publicKey)
{
    const auto bytes = bytesOfHex (publicKey);
    platform::Sha256 digest;
    digest.add (bytes.getData(), bytes.getSize());
    return digest.hex().substring (0, keyIdLength);
}

TrustRoot singleKeyRoot (const juce::String& releasePublicKey)
{
    return { 0, 0, 1, { releasePublicKey }, { releasePublicKey }, {}, {} };
}

TrustRoot readRootDocument (const juce::String& text)
{
    requireThat (text.getNumBytesAsUTF8() <= (size_t) maxRootBytes, "larger than 64 KiB");

    const auto document = readJsonDocument (text, notARoot);
    const auto signedText = document.getProperty ("signed", {});
    requireThat (signedText.isString() && document.getProperty ("signatures", {}).isArray(), notARoot);

    const auto body = readJsonDocument (signedText.toString(), notARoot);
    const auto version = body.getProperty ("version", {});
    const auto expires = body.getProperty ("expires", {});
    const auto threshold = body.getProperty ("threshold", {});
    requireThat (body.getProperty ("type", {}) == juce::var ("root") && body.isObject() && isWholeNumber (version)
                     && isWholeNumber (expires) && isWholeNumber (threshold),
                 notARoot);

    TrustRoot root { 0,
                     (juce::int64) expires,
                     0,
                     keyList (body.getProperty ("rootKeys", {})),
                     keyList (body.getProperty ("releaseKeys", {})),
                     keyList (body.getProperty ("retiredKeys", {})),
                     text };
    // Below the largest int, so that the version after it is one too.
    requireThat ((juce::int64) version >= 1 && (juce::int64) version < std::numeric_limits<int>::max()
                     && (juce::int64) threshold >= 1 && (juce::int64) threshold <= root.rootKeys.size(),
                 notARoot);
    root.version = (int) (juce::int64) version;
    root.threshold = (int) (juce::int64) threshold;

    for (const auto& key : root.releaseKeys)
        requireThat (! root.retiredKeys.contains (key), notARoot);

    for (const auto& signature : *document.getProperty ("signatures", {}).getArray())
        requireThat (signature.isObject() && isLowerHex (signature.getProperty ("key", {}).toString(), keyIdLength)
                         && isLowerHex (signature.getProperty ("signature", {}).toString(), 128),
                     notARoot);

    return root;
}

int countRootSignatures (const TrustRoot& root, const juce::StringArray& keys)
{
    const auto document = readJsonDocument (root.document, notARoot);
    const auto signedText = document.getProperty ("signed", {}).toString();
    std::set<juce::String> signers;

    for (const auto& signature : *document.getProperty ("signatures", {}).getArray())
    {
        const auto id = signature.getProperty ("key", {}).toString();

        for (const auto& key : keys)
        {
            if (keyIdOf (key) != id)
                continue;

            const auto signatureBytes = bytesOfHex (signature.getProperty ("signature", {}).toString());
            const auto keyBytes = bytesOfHex (key);

            if (isValidEd25519Signature (static_cast<const uint8_t*> (signatureBytes.getData()), signedText.toRawUTF8(),
                                         signedText.getNumBytesAsUTF8(),
                                         static_cast<const uint8_t*> (keyBytes.getData())))
                signers.insert (key);
        }
    }

    return (int) signers.size();
}

TrustRoot readSelfSignedRoot (const juce::String& text)
{
    try
    {
        auto root = readRootDocument (text);

        if (countRootSignatures (root, root.rootKeys) >= root.threshold)
            return root;
    }
    catch (const Failure&)
    {}

    throw Failure ("Invalid trust root.");
}

TrustRoot acceptNextRoot (const TrustRoot& current, const juce::String& text)
{
    const auto expected = current.version + 1;
    const auto name = "root " + juce::String (expected);

    const auto next = [&]
    {
        try
        {
            return readRootDocument (text);
        }
        catch (const Failure& broken)
        {
            throw Failure (rootMessage (name + " is " + broken.what()));
        }
    }();

    requireThat (next.version == expected,
                 rootMessage ("the service offered root " + juce::String (next.version) + " as " + name));
    requireThat (countRootSignatures (next, current.rootKeys) >= current.threshold,
                 rootMessage (name + " is not signed by enough keys of root " + juce::String (current.version)));
    requireThat (countRootSignatures (next, next.rootKeys) >= next.threshold,
                 rootMessage (name + " is not signed by enough of its own keys"));
    return next;
}

bool hasExpired (const TrustRoot& root, juce::int64 now)
{
    return root.version > 0 && now >= root.expires;
}

juce::String expiredRootMessage (const TrustRoot& root)
{
    return "The release keys this installer trusts (root " + juce::String (root.version)
           + ") have expired: the release service may be holding newer keys back, or this computer's clock is far "
             "off. Nothing can be installed until they are renewed.";
}
} // namespace nv
