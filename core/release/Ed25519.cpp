#include "release/Ed25519.h"

#include <sodium.h>

namespace nv
{
bool isValidEd25519Signature (const uint8_t* signature, const void* message, size_t size, const uint8_t* publicKey)
{
    // sodium_init is idempotent and thread-safe; it fails only when the system offers no
    // source of randomness, and then nothing is accepted.
    if (sodium_init() < 0)
        return false;

    return crypto_sign_verify_detached (signature, static_cast<const unsigned char*> (message), size, publicKey) == 0;
}
} // namespace nv
