#pragma once

#include "release/Release.h"

namespace nv
{
/** The release manifest, directly inside the package's root folder. */
constexpr const char* manifestFileName = "manifest.json";

/** The checksum list of every bundle file, directly inside the package's root folder. */
constexpr const char* checksumListFileName = "BUNDLE-SHA256SUMS.txt";

/** The bundles a package of this release identity must hold, relative to its root folder, in
    order: the main plug-in's and the shared plug-in's VST3 bundles, then, for
    "macos-universal" only, their AU bundles. */
juce::StringArray expectedBundlePaths (const juce::String& edition, const juce::String& version,
                                       const juce::String& platform);

/** One line of the checksum list, without its line end: the digest, two spaces, the path. */
juce::String checksumRecord (const juce::String& sha256, const juce::String& relativePath);
} // namespace nv
