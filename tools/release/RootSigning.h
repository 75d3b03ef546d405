#pragma once

#include "release/TrustRoot.h"

#include <juce_core/juce_core.h>

namespace nv::vendor
{
/** The root document of the root's version, expiry, threshold and keys, with no signature yet:
    the signed text as one JSON string, so that its bytes are signed exactly as they travel.
    Throws nv::Failure unless it reads back as a root document. */
juce::String unsignedRootDocument (const TrustRoot& root);

/** The document with the signature of the seed's key added, named by the key's id. Throws
    nv::Failure when the text is not a root document, or that key signed it already. */
juce::String addRootSignature (const juce::String& document, const juce::MemoryBlock& seed);

/** What changes from one root to the next. Keys are public keys as 64 lowercase hexadecimal
    characters. */
struct RootChanges
{
    juce::StringArray addRootKeys, removeRootKeys;
    /** 0 keeps the threshold. */
    int threshold = 0;
    /** New release keys; release keys retired (they stay trusted for receipts); keys removed
        from the release and retired keys, trusted for nothing any more. */
    juce::StringArray addReleaseKeys, retireReleaseKeys, removeKeys;
    juce::int64 expires = 0;
};

/** The unsigned document of the root after current, with the changes made. Throws nv::Failure
    when a change names a key it cannot apply to, or the result is no root document. */
juce::String nextRootDocument (const TrustRoot& current, const RootChanges& changes);

/** One line about the root: its version, expiry, and the ids of its root keys (with the
    threshold), release keys and retired keys. */
juce::String describeRoot (const TrustRoot& root);
} // namespace nv::vendor
