#pragma once

#include "base/Cancellation.h"
#include "base/InstallRoots.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "package/PackageIndex.h"
#include "package/PackageStaging.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace nv
{
/** Brings exactly bytes first to last of the package, reporting the download's measure of those
    bytes to the progress given; throws what the source fails with. The staging of changes fetches
    through one, so that it can be handed the service's or bytes held in memory. */
using PackageRanges =
    std::function<juce::MemoryBlock (juce::int64 first, juce::int64 last, const ProgressCallback& progress)>;

/** Why a staging of changes leaves the release to a download of the whole package. */
enum class WholePackageReason
{
    /** None: the release is staged. */
    none,
    /** The package is no larger than its end, which is fetched first. */
    smallPackage,
    /** The files that changed, with what was fetched before, come near the package's size. */
    mostChanged,
    /** What the ranges brought failed a check, or a range could not be brought. */
    disagreement
};

/** What a staging of changes did: staged the release, having fetched so many bytes of the
    package of its size, or found that the whole package must be fetched instead, and why. */
struct StagedChanges
{
    WholePackageReason whole = WholePackageReason::none;
    /** What the log says of the reason: "The package is small enough to fetch whole.", "Most of
        the package changed.", or the first line of the failure that decided a disagreement,
        such as "The package's directory is not the signed one.". Empty when staged. */
    juce::String because;
    juce::int64 fetched = 0, size = 0;
};

/** Stages the release as verifyAndStagePackage does, fetching from the ranges only those files
    of its package that differ from the installed bundles. It fetches the end of the package and checks
    its central directory against the signed digest and the rules of the archive's layout and
    directory; fetches the manifest and the checksum list and checks the list against its signed
    digest and both against the release; then copies each installed bundle file whose bytes its
    record names into stagingFolder, hashed as it is copied, and fetches the entries of the
    others, runs of them in one range where little lies between, each entry's local header
    checked against the directory and its data inflated and checked against its record before
    it is staged. Every rule of a whole package's staging holds, and the same checks end it.
    Whatever the ranges brought that fails a check, a range they could not bring (any failure
    but Cancelled), a package no larger than the end fetched first, and changed files that with what was fetched
    before come near the package's size end it with the reason to fetch the whole
    package instead, in a staging folder of its own; what it throws (a file that cannot be
    written, a bundle rule the proven package breaks) staging the whole package would meet as
    well. Reports status lines, the download's measure and the files staged; throws Cancelled
    once the cancellation is requested. */
StagedChanges verifyAndStageChanges (const PackageRanges& ranges, const PackageIndex& index, const Release& release,
                                     const InstallRoots& installedRoots, const juce::File& stagingFolder,
                                     BinaryCheck binaryCheck, const ProgressCallback& progress,
                                     const Cancellation& cancellation);
} // namespace nv
