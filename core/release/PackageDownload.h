#pragma once

#include "base/Installation.h"
#include "release/Release.h"
#include "release/ServiceTransport.h"

namespace nv
{
/** The largest package archive accepted, in bytes (80 MiB). */
constexpr juce::int64 maxPackageBytes = 83886080;

/** Downloads the release's package archive from the service into memory: the current Free package by a GET, the
    Premium package of the release's version by a POST. Guarantees only status 200, at most
    maxPackageBytes and, where the signed payload gives the package's size, at least that many
    bytes ("Download interrupted. Check your internet connection and try again.", to try again
    later, for fewer); whether the bytes are the signed package is proven later, by their digest.
    Progress receives the transport's "Downloading / " reports; throws Cancelled soon after the
    cancellation is requested. */
juce::MemoryBlock downloadPackage (const ServiceEndpoint& service, const Release& release, ProgressCallback progress,
                                   const Cancellation& cancellation = Cancellation());
} // namespace nv
