#pragma once

#include "package/PackageLimits.h"
#include "release/Release.h"
#include "service/ServiceClient.h"

namespace nv
{
/** Downloads the release's package archive from the service into memory: the current Free
    package by a GET, the Premium package of the release's version by a POST. A Free release
    that the open download may not send (mayDifferFromTheOpenDownload: a rollout's, a beta
    channel's) is fetched by a GET of the path its payload signs (packagePathIn) where it signs
    one, in every other way as the open download is. Guarantees only
    status 200, at most maxPackageBytes and, where the signed size is not 0 (the size the
    release's payload signs, packageSizeIn), exactly that many bytes: more end it at once with
    packageNotSigned, and that many are taken however the connection ended after them; a body
    that stops short (cut, stalled, or closed early) continues from the byte it reached, by a range request under
    the answer's validator, at most three times, and a service that cannot continue it gets one
    fresh start; after that, "Download interrupted. Check your internet connection and try
    again.", to try again later. Bytes joined from more than one answer are proven against the
    signed digest here; one mismatch downloads the package whole once more, a second ends with
    packageNotSigned. Otherwise whether the bytes are the signed package is proven later, by their
    digest.
    With a state folder given, the bytes of a download that does not end whole (a cut, a
    failure, Cancel, a crash) stay there, and the next download of the same signed package
    continues from them; see PartialDownload.
    The client's progress receives the transport's "Downloading / " reports, measured against the
    signed size where there is one, and "Resuming the download at " + megabytes held + " of " + the signed
    size's + " MB" before each continuation; throws Cancelled soon after the cancellation is
    requested. */
juce::MemoryBlock downloadPackage (const ServiceClient& client, const Release& release, juce::int64 signedSize,
                                   const juce::File& stateFolder = juce::File());
} // namespace nv
