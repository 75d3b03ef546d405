#include "package/Digest.h"

#include "base/Failure.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace nv
{
namespace
{
constexpr int readBufferBytes = 1 << 18;

/** One SHA-256 computation through libcrypto, which uses the processor's SHA instructions where
    it has them: about four times libsodium's speed here, and digests are a large share of
    staging a package. */
class Sha256
{
public:
    Sha256() : context (EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }

    void add (const void* data, size_t size) { EVP_DigestUpdate (context.get(), data, size); }

    juce::String hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex (context.get(), digest, &length);
        return juce::String::toHexString (digest, (int) length, 0);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context;
};
} // namespace

juce::String sha256Hex (const void* data, size_t size)
{
    Sha256 digest;
    digest.add (data, size);
    return digest.hex();
}

juce::String fileSha256Hex (const juce::File& file)
{
    juce::FileInputStream in (file);
    requireThat (in.openedOk(), "Cannot read " + file.getFileName());

    Sha256 digest;
    juce::HeapBlock<char> buffer (readBufferBytes);

    for (int count; (count = in.read (buffer, readBufferBytes)) > 0;)
        digest.add (buffer, (size_t) count);

    requireThat (in.getStatus().wasOk(), "Cannot read " + file.getFileName());
    return digest.hex();
}
} // namespace nv
