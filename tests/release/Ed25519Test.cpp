/*
 * Checks Ed25519 verification with published test vectors, first by calling the verifier directly
 * and then through the signed release envelope. Both tests draw on one table of hex text. The
 * direct test decodes a whole row and damages one part at a time, while the envelope test decodes
 * only the message and hands the key and signature on as hex.
 */
#include "ReleaseSigning.h"
#include "base/Failure.h"
#include "release/Ed25519.h"
#include "release/SignedRelease.h"

#include <gtest/gtest.h>

namespace
{
struct Vector
{
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector rfc8032[] = {
    { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b" },
    { "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
      "b00d291612bb0c00" },
    { "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
      "c027beceea1ec40a" },
};

juce::MemoryBlock bytes (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

// Only the message travels with its length. The signature and key go in as bare pointers, so they
// must hold the full 64 and 32 bytes that Ed25519 reads.
bool verifies (const juce::MemoryBlock& signature, const juce::MemoryBlock& message, const juce::MemoryBlock& key)
{
    return nv::isValidEd25519Signature (static_cast<const uint8_t*> (signature.getData()), message.getData(),
                                        message.getSize(), static_cast<const uint8_t*> (key.getData()));
}

TEST (Ed25519, AcceptsRfc8032VectorsAndRefusesAnyChangedByte)
{
    for (const auto& vector : rfc8032)
    {
        const auto key = bytes (vector.publicKey), message = bytes (vector.message),
                   signature = bytes (vector.signature);
        EXPECT_TRUE (verifies (signature, message, key)) << vector.signature;

        // The pointers also tell which argument to replace: the damaged copy stands in for one
        // block while the other two stay intact, so each refusal has a single cause.
        for (auto* block : { &signature, &key, &message })
        {
            // The first vector's message is empty and has no byte to change.
            if (block->isEmpty())
                continue;

            auto changed = *block;
            // Flipping the lowest bit always gives a different byte; the message 72 becomes 73.
            changed[0] = (char) (changed[0] ^ 1);
            EXPECT_FALSE (verifies (block == &signature ? changed : signature, block == &message ? changed : message,
                                    block == &key ? changed : key));
        }

        // An added byte must be refused too, which also covers the empty message skipped above.
        auto longer = message;
        longer.append ("x", 1);
        EXPECT_FALSE (verifies (signature, longer, key));
    }
}

// Vectors 1 and 2 carry text payloads (empty, "r"): the envelope check gets past the signature
// and stops at the payload, which is no JSON object.
TEST (Ed25519, Rfc8032VectorsPassTheEnvelopeSignatureCheck)
{
    // The third message, af 82, is left out because it is not valid UTF-8 and could not pass
    // through a string unchanged.
    for (int i = 0; i < 2; ++i)
    {
        const auto payload = bytes (rfc8032[i].message).toString();
        const auto envelope =
            nv::vendor::signedEnvelope (payload, nv::keyIdOf (rfc8032[i].publicKey), rfc8032[i].signature);

        try
        {
            nv::verifySignedRelease (envelope, "Free", "windows-x64", nv::Expiry::ignored(),
                                     nv::singleKeyRoot (rfc8032[i].publicKey));
            FAIL() << "an envelope with payload '" << payload << "' verified";
        }
        catch (const nv::Failure& failure)
        {
            EXPECT_STREQ (failure.what(), "Invalid service metadata.");
        }
    }
}
} // namespace
