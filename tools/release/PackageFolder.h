#pragma once

#include <juce_core/juce_core.h>

#include "package/PackageIndex.h"

#include <optional>
#include <vector>

namespace nv::vendor
{
/** A package archive offered to installers, named by its identity. */
struct PublishedPackage
{
    juce::String edition, version, platform, sha256;
    juce::File file;
    /** The digests of its index, which let installers fetch only the files that changed;
        nothing for a file whose archive installers would refuse anyway. */
    std::optional<IndexDigests> index;
};

/** The index digests of a package's bytes, or nothing when its archive breaks a rule. */
std::optional<IndexDigests> indexDigestsOf (const juce::MemoryBlock& bytes, const PublishedPackage& package);

/** The identity a file's name gives, as package names it (Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip),
    with no digest; nothing for a link, or for any other name. */
std::optional<PublishedPackage> packageNamedBy (const juce::File& file);

/** The newest package per edition and platform among the regular files in folder whose names
    are package names, with their digests and index digests. Links and other names are skipped. */
std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder);
} // namespace nv::vendor
