#pragma once

#include <juce_core/juce_core.h>

namespace nv
{
/** The release manifest, directly inside the package's root folder. */
constexpr const char* manifestFileName = "manifest.json";

/** The checksum list of every bundle file, directly inside the package's root folder. */
constexpr const char* checksumListFileName = "BUNDLE-SHA256SUMS.txt";

/** One line of the checksum list, without its line end: the digest, two spaces, the path. */
juce::String checksumRecord (const juce::String& sha256, const juce::String& relativePath);
} // namespace nv
