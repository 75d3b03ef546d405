#pragma once

#include "base/Cancellation.h"
#include "release/Release.h"

namespace nv
{
/** Asks the release service for the newest approved release of the edition for this platform
    and returns it verified: signed by the release key, naming productId (edition) and
    currentPlatformId, well formed, and current now. Nothing is cached; every failure of the
    transport and of the verification passes through unchanged, and Cancelled soon after the
    cancellation is requested. */
Release fetchLatestRelease (const juce::String& edition, const Cancellation& cancellation = Cancellation());
} // namespace nv
