#include "package/Digest.h"

#include "base/Failure.h"

#include <sodium.h>

namespace nv
{
namespace
{
constexpr int readBufferBytes = 1 << 16;
} // namespace

// libsodium's SHA-256 runs about half as fast again as juce::SHA256 here, and it is already the
// installer's cryptography.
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

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}
} // namespace nv
