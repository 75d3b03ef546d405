#pragma once

#include "base/Cancellation.h"
#include "base/InstallRoots.h"
#include "base/Installation.h"
#include "base/Progress.h"
#include "package/PackageStaging.h"
#include "release/PackageIndex.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** How many bytes of the package a staging of changes fetched, of its size. */
struct FetchedShare
{
    juce::int64 fetched, size;
};

/** Stages the release as verifyAndStagePackage does, fetching by range only those files of its
    package that differ from the installed bundles. It fetches the end of the package and checks
    its central directory against the signed digest and the rules of the archive's layout and
    directory; fetches the manifest and the checksum list and checks the list against its signed
    digest and both against the release; then copies each installed bundle file whose bytes its
    record names into stagingFolder, hashed as it is copied, and fetches the entries of the others,
    runs of them in one request where little lies between, each entry's local header checked
    against the directory before its data is inflated and checked against its record. Every rule
    of a whole package's staging holds, and the same checks end it. Reports status lines, the
    download's measure and the files staged; throws Cancelled once the cancellation is
    requested. Throws, beside staging's failures, "The package's directory is not the signed
    one.", "The package's checksum list is not the signed one.", "Most of the package changed."
    when the files to fetch come near the package's size, and what receivePart throws; the caller
    then stages the whole package instead, in a staging folder of its own. */
FetchedShare verifyAndStageChanges (const ServiceEndpoint& service, const PackageIndex& index, const Release& release,
                                    const InstallRoots& installedRoots, const juce::File& stagingFolder,
                                    BinaryCheck binaryCheck, const ProgressCallback& progress,
                                    const Cancellation& cancellation);
} // namespace nv
