#pragma once

namespace nv
{
// The values the programs are built with: thisMachine() alone reads them, and the rest of the
// core takes them from the Installation it is given.

/** Origin of the vendor's release service, such as https://releases.example.com. */
extern const char* const serviceOrigin;

/** The vendor's Ed25519 release public key as 64 lowercase hexadecimal characters. */
extern const char* const releasePublicKey;

/** The text of the first root document of the vendor's chain of keys; empty when the build
    names none and trusts releasePublicKey alone. */
extern const char* const trustedRoot;

/** Empty in the product, which trusts the system's certificate authorities. A test build names a
    PEM file of the only authorities its release service's certificate may chain to, so that TLS
    is tested with every check on; only the Linux transport can take such a file. */
extern const char* const trustedAuthorities;
} // namespace nv
