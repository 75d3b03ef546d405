/*
 * Runs one SHA-256 computation through CNG: the constructor opens the algorithm and creates a hash
 * on it, add feeds that hash, and hex finishes it.
 */
#include "platform/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <new>

namespace nv::platform
{
struct Sha256::State
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    // Runs also when the Sha256 constructor throws, because state is complete by then, so either
    // handle may still be null. The hash goes before the provider it was created from.
    ~State()
    {
        if (hash != nullptr)
            BCryptDestroyHash (hash);

        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider (algorithm, 0);
    }
};

Sha256::Sha256() : state (std::make_unique<State>())
{
    if (! BCRYPT_SUCCESS (BCryptOpenAlgorithmProvider (&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        || ! BCRYPT_SUCCESS (BCryptCreateHash (state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add (const void* data, size_t size)
{
    // CNG takes at most 4 GiB - 1 bytes a call.
    auto* bytes = static_cast<const UCHAR*> (data);

    while (size > 0)
    {
        // Limited before the cast, which would otherwise drop the high bits: 5 GiB goes as
        // 4294967295 bytes, then 1073741825.
        const auto count = (ULONG) std::min<size_t> (size, std::numeric_limits<ULONG>::max());
        BCryptHashData (state->hash, const_cast<UCHAR*> (bytes), count, 0);
        bytes += count;
        size -= count;
    }
}

juce::String Sha256::hex()
{
    UCHAR digest[32];
    BCryptFinishHash (state->hash, digest, sizeof (digest), 0);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}
} // namespace nv::platform
