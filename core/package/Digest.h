#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** SHA-256 of bytes in memory, as 64 lowercase hexadecimal characters. */
juce::String sha256Hex (const void* data, size_t size);

/** SHA-256 of a file's bytes, read in one pass, as 64 lowercase hexadecimal characters. Throws
    "Cannot read " + the file's name when it cannot be opened or read. */
juce::String fileSha256Hex (const juce::File& file);
} // namespace nv
