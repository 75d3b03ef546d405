#pragma once

namespace nv
{
/** Origin of the vendor's release service, such as https://releases.example.com. */
extern const char* const serviceOrigin;

/** The vendor's Ed25519 release public key as 64 lowercase hexadecimal characters. */
extern const char* const releasePublicKey;
} // namespace nv
