#pragma once

#include "base/Installation.h"
#include "release/Release.h"
#include "release/ServiceTransport.h"

namespace nv
{
/** The largest package archive accepted, in bytes (80 MiB). */
constexpr juce::int64 maxPackageBytes = 83886080;

/** How long a transfer of so many bytes may take in all: long enough for a slow but working
    line, the bytes at 64 KiB a second, and a minute more (22 minutes for the largest package). */
constexpr int transferDeadlineMs (juce::int64 bytes)
{
    return (int) (bytes / 65536 * 1000 + 60000);
}

/** What a package that cannot be the signed one ends with, wherever that is found. */
constexpr const char* packageNotSigned = "Downloaded package hash does not match the signed release.";

/** Downloads the release's package archive from the service into memory: the current Free
    package by a GET, the Premium package of the release's version by a POST. Guarantees only
    status 200, at most maxPackageBytes and, where the signed payload gives the package's size,
    exactly that many bytes: more end it at once with packageNotSigned; a body that stops short
    (cut, stalled, or closed early) continues from the byte it reached, by a range request under
    the answer's validator, at most three times, and a service that cannot continue it gets one
    fresh start; after that, "Download interrupted. Check your internet connection and try
    again.", to try again later. Bytes joined from more than one answer are proven against the
    signed digest here; one mismatch downloads the package whole once more, a second ends with
    packageNotSigned. Otherwise whether the bytes are the signed package is proven later, by their
    digest.
    With a state folder given, the bytes of a download that does not end whole (a cut, a
    failure, Cancel, a crash) stay there, and the next download of the same signed package
    continues from them; see PartialDownload.
    Progress receives the transport's "Downloading / " reports, measured against the signed size
    where there is one, and "Resuming the download at " + megabytes held + " of " + the signed
    size's + " MB" before each continuation; throws Cancelled soon after the cancellation is
    requested. */
juce::MemoryBlock downloadPackage (const ServiceEndpoint& service, const Release& release, ProgressCallback progress,
                                   const Cancellation& cancellation = Cancellation(),
                                   const juce::File& stateFolder = juce::File());
} // namespace nv
