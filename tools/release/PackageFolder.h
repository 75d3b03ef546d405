#pragma once

#include <juce_core/juce_core.h>

#include "package/PackageIndex.h"
#include "release/ReleaseControls.h"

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
    /** What the vendor says of it in the files beside it (releaseControlsBeside), with every
        version of its edition and platform that the folder marks withdrawn. */
    ReleaseControls controls;
    /** Why the files beside it cannot be read; empty when they can. */
    juce::String problem;
};

/** What the vendor writes beside a package NAME (its file name) to control its release: NAME +
    releaseNotesSuffix holds its notes, NAME + rolloutSuffix its rollout ("2027-01-05T10:00:00Z
    7": a start and a length in days), and a file NAME + withdrawnSuffix withdraws it, whether or
    not the package is still there. */
constexpr const char* releaseNotesSuffix = ".notes";
constexpr const char* rolloutSuffix = ".rollout";
constexpr const char* withdrawnSuffix = ".withdrawn";

/** The index digests of a package's bytes, or nothing when its archive breaks a rule. */
std::optional<IndexDigests> indexDigestsOf (const juce::MemoryBlock& bytes, const PublishedPackage& package);

/** The identity a file's name gives, as package names it (Norvane-Tessary-Free-1.4.0-Windows-x64-STABLE.zip),
    with no digest; nothing for a link, or for any other name. */
std::optional<PublishedPackage> packageNamedBy (const juce::File& file);

/** Every package of the folder that is not withdrawn: the regular files whose names are package
    names, each with its controls (or the problem that keeps them from being read), but no digest
    yet. Links, other names and files that are still being copied in under another name are
    skipped. */
std::vector<PublishedPackage> packagesIn (const juce::File& folder);

/** Reads the package's bytes once for its digest and its index digests; throws nv::Failure when
    they cannot be read. */
void readDigests (PublishedPackage& package);

/** packagesIn with the digests of each read: what a service that signs as it answers offers.
    Throws nv::Failure on a package that cannot be read or whose controls cannot. */
std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder);
} // namespace nv::vendor
