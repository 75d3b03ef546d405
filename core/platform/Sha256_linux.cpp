/*
 * Runs one SHA-256 computation in an OpenSSL digest context: the constructor starts it, add feeds
 * it, and hex ends it, after which the context takes no more data.
 */
#include "platform/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace nv::platform
{
struct Sha256::State
{
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context { EVP_MD_CTX_new(), &EVP_MD_CTX_free };
};

Sha256::Sha256() : state (std::make_unique<State>())
{
    if (state->context == nullptr || EVP_DigestInit_ex (state->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add (const void* data, size_t size)
{
    EVP_DigestUpdate (state->context.get(), data, size);
}

juce::String Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex (state->context.get(), digest, &length);
    // Group size 0 puts no spaces between the bytes, so 32 bytes give 64 characters.
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace nv::platform
