#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "release/Release.h"

namespace nv
{
/** Asks the installation's release service for the newest approved release of the edition for
    this platform and returns it verified: signed by the installation's release key, naming
    productId (edition) and currentPlatformId, well formed, and current by its clock. Nothing is cached; every failure of the
    transport and of the verification passes through unchanged, and Cancelled soon after the
    cancellation is requested. */
Release fetchLatestRelease (const Installation& installation, const juce::String& edition,
                            const Cancellation& cancellation = Cancellation());
} // namespace nv
