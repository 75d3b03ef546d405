#pragma once

#include <juce_core/juce_core.h>

#include "package/PackageIndex.h"
#include "release/ReleaseControls.h"

#include <optional>

namespace nv::vendor
{
/** A secret key file holds the 32-byte Ed25519 seed as 64 lowercase hexadecimal characters and
    a line feed. Throws nv::Failure when the file is missing or malformed. */
juce::MemoryBlock readSecretKeySeed (const juce::File& keyFile);

/** The public key of a seed as 64 lowercase hexadecimal characters: the value of
    NV_RELEASE_PUBLIC_KEY for an installer that trusts this key. */
juce::String publicKeyHex (const juce::MemoryBlock& seed);

/** The Ed25519 signature of the text's exact UTF-8 bytes, in lowercase hexadecimal. */
juce::String signatureHex (const juce::MemoryBlock& seed, const juce::String& payloadText);

/** The payload text of a release: product, platform, version, sha256, the package's size in
    bytes when one is given (above 0), and expires, on one line. The size lets an installer tell
    a download cut short from a package that is not the signed one; installers that do not know
    it ignore it. With the size and the digests of the package's index, also the path that
    answers ranges of the package by GET (packageRangeRoute + its file name), directorySha256 and
    checksumsSha256: an installer then fetches only the files that changed. Then the controls
    that are given: notes, rolloutStart and rolloutPeriod, withdrawn. */
juce::String releasePayload (const juce::String& edition, const juce::String& version, const juce::String& platform,
                             const juce::String& sha256, juce::int64 expires, juce::int64 size = 0,
                             const std::optional<IndexDigests>& index = std::nullopt,
                             const ReleaseControls& controls = {});

/** A signed release envelope: the payload text as a JSON string, the id of the key that signed
    it (installers before the chain of keys ignore it) and its signature. */
juce::String signedEnvelope (const juce::String& payloadText, const juce::String& keyId, const juce::String& signature);

/** Checks a release identity and its digest the way the installer does, and signs it, naming
    the key, with the package's size and index and the release's controls when they are given:
    the envelope the installer accepts until expires while a root it trusts lists the key as a
    release key. Throws nv::Failure on a malformed identity, a negative size or controls that
    releaseControlsProblem refuses. */
juce::String signRelease (const juce::MemoryBlock& seed, const juce::String& edition, const juce::String& version,
                          const juce::String& platform, const juce::String& sha256, juce::int64 expires,
                          juce::int64 size = 0, const std::optional<IndexDigests>& index = std::nullopt,
                          const ReleaseControls& controls = {});

/** The answer to an update check while a newer release rolls out: the envelope of the release
    every installer may take, with the rollout's envelope, whole and signed on its own, as its
    "rollout" member, outside the signed payload. Installers that know no rollout take the
    release the answer itself signs; the others take the rollout's once their turn has come. */
juce::String withRollout (const juce::String& envelope, const juce::String& rolloutEnvelope);

/** Throws nv::Failure unless edition, version and platform are ones the installer accepts. */
void requireValidIdentity (const juce::String& edition, const juce::String& version, const juce::String& platform);
} // namespace nv::vendor
