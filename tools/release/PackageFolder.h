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
    /** What the vendor says of it in the files beside it, with every version of its edition and
        platform that the folder marks withdrawn. */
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

/** The same by the name alone, whatever the file is: a link or a pipe too. */
std::optional<PublishedPackage> packageOfName (const juce::File& file);

/** What a folder offers to publish, found by the names of its entries alone: no package is read. */
struct PackageCandidates
{
    /** Every entry under a package name that is not withdrawn, whatever the entry is, each with
        its controls, or the problem that keeps them from being read. */
    std::vector<PublishedPackage> packages;
    /** A line for each .zip not named as a release. */
    juce::StringArray problems;
};

/** The candidates of a folder. A name that begins with "." or does not end in ".zip" is a file
    still being copied in (NAME.zip.part, rsync's .NAME.zip.XXXXXX) or the vendor's own, and is
    passed over. Throws nv::Failure when the folder cannot be listed. */
PackageCandidates findPackageCandidates (const juce::File& folder);

/** The bytes of a package file, read once. The entry must be a regular file, which lstat tells
    before anything opens it, and which the descriptor, opened without following a link and
    without waiting for a writer, proves again: a pipe or a device under a package name is never
    read, so it can never block. Throws nv::Failure naming the file when it is a link, no regular
    file, larger than installers download, cannot be read, or changes size while it is read. */
juce::MemoryBlock readPackageFile (const juce::File& file);

/** Every regular file of the folder that findPackageCandidates finds, with its digest and index
    digests read: what a service that signs as it answers offers. Links and other entries are
    skipped. Throws nv::Failure on a package that cannot be read or whose controls cannot. */
std::vector<PublishedPackage> findPublishedPackages (const juce::File& folder);
} // namespace nv::vendor
