#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** SHA-256 of a file's bytes, read in one pass. Throws "Cannot read " + the file's name. */
juce::String fileSha256Hex (const juce::File& file);
} // namespace nv
