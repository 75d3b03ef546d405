#pragma once

#include <juce_core/juce_core.h>

namespace nv::vendor
{
/** Writes the package archive of a release identity to outFile and returns its SHA-256: the
    root folder packageBaseName, "manifest.json", "BUNDLE-SHA256SUMS.txt" over every bundle file,
    and the expected bundles, taken from bundlesFolder (for example "Tessary Free.vst3" and
    "Rovenna.vst3" for a stable Free release), under "VST3/". Throws nv::Failure when a bundle is
    missing or empty, holds a link or a path the installer would refuse, or the file cannot be
    written. */
juce::String buildPackage (const juce::String& edition, const juce::String& version, const juce::String& platform,
                           const juce::File& bundlesFolder, const juce::File& outFile);
} // namespace nv::vendor
