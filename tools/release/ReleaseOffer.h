#pragma once

#include "PackageFolder.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace nv::vendor
{
/** The channel of an update check that names none: stable releases alone. */
constexpr const char* stableChannel = "stable";

/** The channel of an update check whose "channel" member names it: betas too. Any other name
    reads as the stable channel, so that an installer that names a channel this service does not
    know still gets a stable release. */
constexpr const char* betaChannel = "beta";

/** What an update check of one edition and platform on one channel is answered with at one
    moment: the release every installer may take, and the newer release that rolls out meanwhile,
    which each installer takes once its turn has come. */
struct Offer
{
    juce::String channel;
    PublishedPackage release;
    std::optional<PublishedPackage> rollout;
};

/** The offers of the packages (as findPackageCandidates lists them, withdrawn ones left out) at now, in
    seconds since 1970: on the stable channel, for each edition and platform with a stable
    release, the newest stable release; on the beta channel, where it differs, the newest
    release of all. While the newest release's rollout has not reached its end and an older
    release is there to offer on that channel, the offer is that older release, with the newest
    as its rollout. */
std::vector<Offer> offersAt (const std::vector<PublishedPackage>& packages, juce::int64 now);

/** The offer an update check on the channel gets: the channel's own, or the stable one where
    the channel has none of its own; nothing when the edition and platform have neither. */
const Offer* offerFor (const std::vector<Offer>& offers, const juce::String& edition, const juce::String& platform,
                       const juce::String& channel);

/** The answer to an update check that the offer gets: its release's envelope, signed with the
    seed, valid until expires, with the rollout's envelope nested when it has one (withRollout).
    The packages' digests must have been read. */
juce::String answerOf (const Offer& offer, const juce::MemoryBlock& seed, juce::int64 expires);
} // namespace nv::vendor
