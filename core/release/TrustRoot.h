#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** The largest root document accepted, in UTF-8 bytes. */
constexpr int maxRootBytes = 65536;

/** The name of an Ed25519 public key given as 64 lowercase hexadecimal characters: the first 8
    bytes of the SHA-256 of its 32 bytes, as 16 lowercase hexadecimal characters. Derived from
    the key, so that no name is ever chosen by hand. */
juce::String keyIdOf (const juce::String& publicKey);

/** The keys an installation trusts, as one root document of the chain states them. */
struct TrustRoot
{
    /** 1, 2, 3 and on along the chain; 0 for the one release key of a build that names no root,
        which never rotates and never expires. */
    int version = 0;

    /** Seconds since 1970 from which the root no longer lets a release be installed; unused at
        version 0. */
    juce::int64 expires = 0;

    /** How many of rootKeys must sign this root, and the root that follows it. */
    int threshold = 1;

    /** Public keys as 64 lowercase hexadecimal characters each. Root keys sign roots; release
        keys sign releases now; retired keys signed earlier releases, whose receipts still count. */
    juce::StringArray rootKeys, releaseKeys, retiredKeys;

    /** The root document's text as the vendor published it; empty at version 0. */
    juce::String document;
};

/** The root of a build that names only its release key: version 0, that key alone. */
TrustRoot singleKeyRoot (const juce::String& releasePublicKey);

/** Reads a root document without checking a signature: at most maxRootBytes of standard JSON,
    an object whose "signed" member is a string, the signed text, and whose "signatures" member
    is an array of objects, each naming its "key" by id beside its "signature" in hexadecimal.
    The signed text is an object: "type" "root", "version" (an integer from 1), "expires" (an
    integer), "threshold" (from 1 up to the number of root keys), and "rootKeys", "releaseKeys"
    and "retiredKeys", arrays of distinct public keys, none both a release key and a retired
    one. Other members are ignored. Throws a Failure that says which rule the text breaks. */
TrustRoot readRootDocument (const juce::String& text);

/** How many distinct keys among keys made a valid signature of the root document's signed text. */
int countRootSignatures (const TrustRoot& root, const juce::StringArray& keys);

/** A root that is trusted as it stands, such as the one a build names: readRootDocument, then
    signed by a threshold of its own root keys. Throws "Invalid trust root." otherwise. */
TrustRoot readSelfSignedRoot (const juce::String& text);

/** The root that follows current, read from text: at most maxRootBytes, a root document of the
    version after current's, signed by a threshold of current's root keys and by a threshold of
    its own. Throws "Release keys not updated: " + the cause, naming the version expected. */
TrustRoot acceptNextRoot (const TrustRoot& current, const juce::String& text);

/** Whether the root no longer lets a release be installed at now, in seconds since 1970. A root
    of version 0 never expires. */
bool hasExpired (const TrustRoot& root, juce::int64 now);

/** What an expired root refuses with: the service may be holding newer roots back, or the clock
    is far off. */
juce::String expiredRootMessage (const TrustRoot& root);
} // namespace nv
