#include "release/Rollout.h"

#include "base/Catalogue.h"
#include "base/Failure.h"
#include "release/EditionRules.h"
#include "release/InstalledRelease.h"
#include "release/ReleaseControls.h"
#include "release/RolloutTicket.h"
#include "release/SignedRelease.h"
#include "release/Version.h"

#include <optional>

namespace nv
{
namespace
{
/** The rollout's release and window, where the answer carries one that may be taken. */
struct OfferedRollout
{
    Release release;
    RolloutWindow window;
};

std::optional<OfferedRollout> rolloutIn (const juce::String& answer, const Release& answered,
                                         const Installation& installation, const TrustRoot& root,
                                         const ReleaseChoice& choice, juce::int64 now)
{
    try
    {
        const auto envelope = parseServiceJson (answer).getProperty ("rollout", {});

        if (! envelope.isString())
            return std::nullopt;

        const auto release = verifySignedRelease (envelope.toString(), answered.edition, answered.platform,
                                                  Expiry::checkedAt (now), root);
        refuseUnderExpiredRoot (release, installation, root);

        // The vendor signs betas for the beta channel alone; one that reaches a lookup of stable
        // releases was put there by someone else.
        if (compareVersions (release.version, answered.version) <= 0
            || (choice.channel == ReleaseChannel::stable && isBetaVersion (release.version)))
            return std::nullopt;

        if (const auto window = rolloutWindowIn (signedPayloadOf (release)))
            return OfferedRollout { release, *window };
    }
    catch (const Failure&)
    {
        // Whatever is wrong with it, the answer's own release stands, as for an installer that
        // knows no rollouts.
    }

    return std::nullopt;
}

bool isInItsTurn (const RolloutWindow& window, juce::int64 now, const juce::File& stateFolder)
{
    if (now < window.start)
        return false;

    if (now >= window.start + window.period)
        return true;

    const auto ticket = rolloutTicket (stateFolder);

    if (! ticket.has_value())
        return false;

    // The ticket's fraction of the period, from its upper 32 bits: a period of at most 90 days
    // times 2^32 stays well within 64 bits.
    const auto offset = (juce::int64) (((*ticket >> 32) * (juce::uint64) window.period) >> 32);
    return now >= window.start + offset;
}
} // namespace

Release releaseTakenFrom (const juce::String& answer, const Release& answered, const Installation& installation,
                          const TrustRoot& root, const ReleaseChoice& choice, juce::int64 now)
{
    auto taken = answered;
    const auto rollout = rolloutIn (answer, answered, installation, root, choice, now);

    if (rollout.has_value())
    {
        const auto installed = readInstalledRelease (installation, answered.edition);

        if (choice.rolloutAtOnce
            || (installed.isNotEmpty() && compareVersions (installed, rollout->release.version) >= 0)
            || isInItsTurn (rollout->window, now, installation.stateFolder))
        {
            taken = rollout->release;
            taken.fromRollout = true;
        }
    }

    taken.choice = choice;
    return taken;
}
} // namespace nv
