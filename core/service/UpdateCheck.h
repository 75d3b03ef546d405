#pragma once

#include "base/Cancellation.h"
#include "base/Installation.h"
#include "release/Release.h"
#include "release/ReleaseChoice.h"

namespace nv
{
/** What a lookup of stable releases is refused with when the service answers a beta. */
constexpr const char* betaNotAskedFor =
    "The release service offered a beta, which this installer takes only when betas are chosen.";

/** Brings the installation's chain of keys up to date (updateTrustRoot), then asks its release
    service for the newest approved release of the edition for this platform (with "channel":
    "beta" after the product and the platform where the choice is the beta channel, for betas as
    well) and returns it verified: signed by a release key of the newest root, naming productId
    (edition) and currentPlatformId, well formed, and current by its clock, and on the stable
    channel no beta (betaNotAskedFor; a beta rollout there is passed over). Where the answer
    carries a rollout beside its own release, releaseTakenFrom says which of the two is taken;
    the release's signedMetadata is the envelope of the one taken (for the answer's own, the
    answer), so that it verifies again as any other. It is refused under an expired root unless
    it repairs what is installed (refuseUnderExpiredRoot), and keeps the choice it was looked up
    with. Nothing is cached; every failure of the transport and of the verification passes
    through unchanged, and Cancelled soon after the cancellation is requested. */
Release fetchLatestRelease (const Installation& installation, const juce::String& edition,
                            const ReleaseChoice& choice = {}, const Cancellation& cancellation = Cancellation());
} // namespace nv
