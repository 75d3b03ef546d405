#pragma once

#include "FuzzScratch.h"
#include "base/Failure.h"
#include "package/Digest.h"
#include "package/PackageStaging.h"
#include "platform/FileSystem.h"

namespace nv::fuzz
{
/** Stages a package for a stable Free release whose digest is the package's own, so that every
    input reaches the archive code, into a staging folder that is new for every input and
    removed after it. */
inline void stageAsSigned (const juce::MemoryBlock& package)
{
    static const auto staging = scratchFolder ("nv-fuzz");
    const Release release {
        "1.4.0", sha256Hex (package.getData(), package.getSize()), "Free", "windows-x64", "{\"payload\": \"fuzz\"}", {},
        0
    };
    try
    {
        verifyAndStagePackage (package, release, staging, nv::BinaryCheck::windowsX64);
    }
    catch (const Failure&)
    {}

    platform::deleteTree (staging);
}
} // namespace nv::fuzz
