#include "package/Digest.h"

#include "release/Failure.h"

#include <sodium.h>

namespace nv
{
namespace
{
constexpr int readBufferBytes = 1 << 16;

juce::String finalHex (crypto_hash_sha256_state& state)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}
} // namespace

// libsodium's SHA-256 runs about half as fast again as juce::SHA256 here, and it is already the
// installer's cryptography.
juce::String sha256Hex (const void* data, size_t size)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    crypto_hash_sha256_update (&state, static_cast<const unsigned char*> (data), size);
    return finalHex (state);
}

juce::String fileSha256Hex (const juce::File& file)
{
    juce::FileInputStream in (file);
    requireThat (in.openedOk(), "Cannot read " + file.getFileName());

    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    juce::HeapBlock<unsigned char> buffer (readBufferBytes);

    for (int count; (count = in.read (buffer, readBufferBytes)) > 0;)
        crypto_hash_sha256_update (&state, buffer, (unsigned long long) count);

    requireThat (in.getStatus().wasOk(), "Cannot read " + file.getFileName());
    return finalHex (state);
}
} // namespace nv
