#pragma once

#include <cstddef>
#include <cstdint>

namespace nv
{
/** True when signature (64 bytes) is a valid Ed25519 signature (RFC 8032, SHA-512, no context)
    of the message under publicKey (32 bytes). Small-order and non-canonical keys and signatures
    are refused. */
bool isValidEd25519Signature (const uint8_t* signature, const void* message, size_t size, const uint8_t* publicKey);
} // namespace nv
