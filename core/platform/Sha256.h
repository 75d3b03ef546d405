#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace nv::platform
{
/** One SHA-256 computation, fed in pieces, through the system's fastest implementation: on
    Linux libcrypto, which uses the processor's SHA instructions where it has them (about four
    times libsodium's speed here); on Windows the system's CNG, so that the program carries no
    crypto library of its own for it. Throws std::bad_alloc when the system cannot start one. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    void add (const void* data, size_t size);

    /** The digest of everything added, as 64 lowercase hexadecimal characters. Call once. */
    juce::String hex();

private:
    struct State;
    std::unique_ptr<State> state;
    JUCE_DECLARE_NON_COPYABLE (Sha256)
};
} // namespace nv::platform
