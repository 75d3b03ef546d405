#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nv::vendor
{
/** A package archive offered to installers, named by its identity. */
struct PublishedPackage
{
    juce::String edition, version, platform, sha256;
    juce::File file;
};

/** The identity a file's name gives, as package names it (Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip),
    with no digest; nothing for a link, or for any other name. */
std::optional<PublishedPackage> packageNamedBy (const juce::File& file);

/** The newest package per edition and platform among the regular files in folder whose names
    are package names, with their digests. Links and other names are skipped. */
std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder);
} // namespace nv::vendor
