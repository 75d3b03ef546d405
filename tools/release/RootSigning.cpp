#include "RootSigning.h"

#include "ReleaseSigning.h"
#include "base/Failure.h"
#include "base/Hex.h"

namespace nv::vendor
{
namespace
{
juce::var keyArray (const juce::StringArray& keys)
{
    juce::Array<juce::var> array;

    for (const auto& key : keys)
        array.add (key);

    return array;
}

juce::String idList (const juce::StringArray& keys)
{
    if (keys.isEmpty())
        return "none";

    juce::StringArray ids;

    for (const auto& key : keys)
        ids.add (keyIdOf (key));

    return ids.joinIntoString (", ");
}

void requireKeys (const juce::StringArray& keys)
{
    for (const auto& key : keys)
        requireThat (isLowerHex (key, 64), "Not a public key (64 lowercase hexadecimal characters): " + key);
}

/** Removes each key, which must be in the list. */
void removeEach (juce::StringArray& list, const juce::StringArray& keys, const char* listName)
{
    for (const auto& key : keys)
    {
        requireThat (list.contains (key), "Key " + keyIdOf (key) + " is not among the " + listName + ".");
        list.removeString (key);
    }
}
} // namespace

juce::String unsignedRootDocument (const TrustRoot& root)
{
    for (const auto* keys : { &root.rootKeys, &root.releaseKeys, &root.retiredKeys })
        requireKeys (*keys);

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("type", "root");
    body->setProperty ("version", root.version);
    body->setProperty ("expires", root.expires);
    body->setProperty ("threshold", root.threshold);
    body->setProperty ("rootKeys", keyArray (root.rootKeys));
    body->setProperty ("releaseKeys", keyArray (root.releaseKeys));
    body->setProperty ("retiredKeys", keyArray (root.retiredKeys));

    auto document = std::make_unique<juce::DynamicObject>();
    document->setProperty ("signed", juce::JSON::toString (juce::var (body.release()), true));
    document->setProperty ("signatures", juce::Array<juce::var>());
    const auto text = juce::JSON::toString (juce::var (document.release()), true);

    try
    {
        readRootDocument (text);
    }
    catch (const Failure& broken)
    {
        throw Failure ("The root would be " + juce::String (broken.what())
                       + ": versions start at 1, the threshold is at least 1 and at most the number of root keys, "
                         "and no key is both a release key and a retired one.");
    }

    return text;
}

juce::String addRootSignature (const juce::String& document, const juce::MemoryBlock& seed)
{
    const auto root = readRootDocument (document);
    const auto keyId = keyIdOf (publicKeyHex (seed));
    auto parsed = juce::JSON::parse (document);
    auto* signatures = parsed["signatures"].getArray();

    for (const auto& signature : *signatures)
        requireThat (signature["key"].toString() != keyId, "Key " + keyId + " has signed this root already.");

    auto signature = std::make_unique<juce::DynamicObject>();
    signature->setProperty ("key", keyId);
    signature->setProperty ("signature", signatureHex (seed, parsed["signed"].toString()));
    signatures->add (juce::var (signature.release()));
    return juce::JSON::toString (parsed, true);
}

juce::String nextRootDocument (const TrustRoot& current, const RootChanges& changes)
{
    for (const auto* keys : { &changes.addRootKeys, &changes.removeRootKeys, &changes.addReleaseKeys,
                              &changes.retireReleaseKeys, &changes.removeKeys })
        requireKeys (*keys);

    auto next = current;
    next.version = current.version + 1;
    next.expires = changes.expires;
    next.document = {};

    removeEach (next.rootKeys, changes.removeRootKeys, "root keys");
    next.rootKeys.addArray (changes.addRootKeys);
    removeEach (next.releaseKeys, changes.retireReleaseKeys, "release keys");
    next.retiredKeys.addArray (changes.retireReleaseKeys);
    next.releaseKeys.addArray (changes.addReleaseKeys);

    for (const auto& key : changes.removeKeys)
    {
        requireThat (next.releaseKeys.contains (key) || next.retiredKeys.contains (key),
                     "Key " + keyIdOf (key) + " is neither a release key nor a retired one.");
        next.releaseKeys.removeString (key);
        next.retiredKeys.removeString (key);
    }

    if (changes.threshold > 0)
        next.threshold = changes.threshold;

    return unsignedRootDocument (next);
}

juce::String describeRoot (const TrustRoot& root)
{
    return "root " + juce::String (root.version) + ", expires " + juce::Time (root.expires * 1000).toISO8601 (true)
           + "; root keys (" + juce::String (root.threshold) + " of " + juce::String (root.rootKeys.size())
           + " sign): " + idList (root.rootKeys) + "; release keys: " + idList (root.releaseKeys)
           + "; retired keys: " + idList (root.retiredKeys);
}
} // namespace nv::vendor
