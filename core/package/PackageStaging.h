#pragma once

#include "base/Cancellation.h"
#include "base/Progress.h"
#include "package/PackageLimits.h"
#include "package/PluginBinary.h"
#include "release/Release.h"

#include <juce_core/juce_core.h>

namespace nv
{
/** Proves that the package is the release's signed one, then expands exactly the release's
    expected bundles into stagingFolder, which must not exist yet and is created here. The
    package is read in place, never copied. Every bundle file must carry a checksum record and
    match it; every checksum record inside a bundle must have its file; with BinaryCheck::windowsX64,
    every bundle's binary must be a Windows x64 executable. On success stagingFolder holds those
    bundles and "signed-release.json" (the release's signed envelope), and nothing else.
    The files are inflated, hashed and written on as many threads as the machine has cores.
    Reports the files staged of the files to stage after each file, on the calling thread.
    Throws the failure that staging the files one after another would meet first, with the
    message shown to the user, or Cancelled once the cancellation is requested, beginning no
    file after that; a staged file or folder that could not be made or written is
    Failure::Reason::notWritten, the disk's fault and not the package's. A failure leaves
    stagingFolder, maybe holding part of a bundle, for the caller to remove. */
void verifyAndStagePackage (const juce::MemoryBlock& package, const Release& release, const juce::File& stagingFolder,
                            BinaryCheck binaryCheck, const ProgressCallback& progress = {},
                            const Cancellation& cancellation = Cancellation());
} // namespace nv
