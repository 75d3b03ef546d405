/*
 * Decides which release each edition and platform is offered on each channel, and signs the
 * answer. offersAt groups the packages and builds the offers through offerOf, offerFor picks one
 * for a request, and answerOf turns it into envelopes. Time comes in only as an argument. Offers
 * hold copies of their packages, but offerFor returns a pointer into the caller's vector, which
 * must outlive it.
 */
#include "ReleaseOffer.h"

#include "ReleaseSigning.h"
#include "base/Catalogue.h"
#include "release/Version.h"

#include <algorithm>

namespace nv::vendor
{
namespace
{
bool rollsOutAt (const PublishedPackage& package, juce::int64 now)
{
    // A period of 0 means no rollout, and the end is exclusive: start 1000 and period 86400 give
    // true up to 87399. A start still ahead also counts as rolling out.
    return package.controls.rolloutPeriod > 0 && now < package.controls.rolloutStart + package.controls.rolloutPeriod;
}

/** The offer of releases ordered newest first, all of one edition and platform. */
std::optional<Offer> offerOf (const std::vector<const PublishedPackage*>& newestFirst, const juce::String& channel,
                              juce::int64 now)
{
    if (newestFirst.empty())
        return std::nullopt;

    const auto& newest = *newestFirst.front();

    // Only the newest release's rollout is looked at. With 1.2 rolling out over 1.1 and 1.0, the
    // offer is 1.1 with 1.2 as its rollout; a lone 1.2 is offered outright.
    if (rollsOutAt (newest, now) && newestFirst.size() > 1)
        return Offer { channel, *newestFirst[1], newest };

    return Offer { channel, newest, std::nullopt };
}

bool sameOffer (const Offer& a, const Offer& b)
{
    // The channel is left out, as the offers compared always differ in it.
    return a.release.file == b.release.file && a.rollout.has_value() == b.rollout.has_value()
           && (! a.rollout.has_value() || a.rollout->file == b.rollout->file);
}
} // namespace

std::vector<Offer> offersAt (const std::vector<PublishedPackage>& packages, juce::int64 now)
{
    std::vector<const PublishedPackage*> sorted;

    for (const auto& package : packages)
        sorted.push_back (&package);

    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const auto* a, const auto* b)
                      {
                          if (a->edition != b->edition)
                              return a->edition < b->edition;

                          if (a->platform != b->platform)
                              return a->platform < b->platform;

                          // Newest first within a group, which offerOf relies on; equal versions
                          // keep their given order.
                          return compareVersions (a->version, b->version) > 0;
                      });

    std::vector<Offer> offers;

    for (auto first = sorted.begin(); first != sorted.end();)
    {
        // The search starts at first, which matches itself, so each group has at least one package
        // and the loop advances.
        const auto last = std::find_if (first, sorted.end(),
                                        [&] (const auto* p) {
                                            return p->edition != (*first)->edition || p->platform != (*first)->platform;
                                        });
        const std::vector<const PublishedPackage*> all (first, last);
        std::vector<const PublishedPackage*> stable;
        std::copy_if (all.begin(), all.end(), std::back_inserter (stable),
                      [] (const auto* p) { return ! isBetaVersion (p->version); });

        const auto stableOffer = offerOf (stable, stableChannel, now);
        const auto betaOffer = offerOf (all, betaChannel, now);

        if (stableOffer)
            offers.push_back (*stableOffer);

        // A beta offer equal to the stable one is dropped, and offerFor then falls back to the
        // stable one.
        if (betaOffer && ! (stableOffer && sameOffer (*stableOffer, *betaOffer)))
            offers.push_back (*betaOffer);

        first = last;
    }

    return offers;
}

const Offer* offerFor (const std::vector<Offer>& offers, const juce::String& edition, const juce::String& platform,
                       const juce::String& channel)
{
    const Offer* found = nullptr;

    for (const auto& offer : offers)
        if (offer.release.edition == edition && offer.release.platform == platform)
        {
            if (offer.channel == channel)
                return &offer;

            // Kept only as a fallback: the search goes on, since the channel's own offer may
            // follow.
            if (offer.channel == stableChannel)
                found = &offer;
        }

    return found;
}

juce::String answerOf (const Offer& offer, const juce::MemoryBlock& seed, juce::int64 expires)
{
    const auto envelopeOf = [&] (const PublishedPackage& package)
    {
        return signRelease (seed, package.edition, package.version, package.platform, package.sha256, expires,
                            package.file.getSize(), package.index, package.controls);
    };

    // Both envelopes share one seed and one expiry, so neither outlasts the other.
    const auto envelope = envelopeOf (offer.release);
    return offer.rollout ? withRollout (envelope, envelopeOf (*offer.rollout)) : envelope;
}
} // namespace nv::vendor
