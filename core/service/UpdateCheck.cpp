#include "service/UpdateCheck.h"

#include "base/Failure.h"
#include "platform/HostEnvironment.h"
#include "release/EditionRules.h"
#include "release/Rollout.h"
#include "release/SignedRelease.h"
#include "service/RootWalk.h"
#include "service/ServiceClient.h"

namespace nv
{
namespace
{
constexpr juce::int64 answerByteLimit = 65536;
constexpr int timeoutMs = 20000;
/** However slowly an answer of at most 64 KiB comes, the check ends within a minute. */
constexpr int deadlineMs = 60000;
} // namespace

Release fetchLatestRelease (const Installation& installation, const juce::String& edition, const ReleaseChoice& choice,
                            const Cancellation& cancellation)
{
    const auto root = updateTrustRoot (installation, cancellation);

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("product", productId (edition));
    request->setProperty ("platform", currentPlatformId());

    // Services that know no channels ignore it; the stable channel is what every installer
    // asked for before there were others, and is asked for as it always was.
    if (choice.channel == ReleaseChannel::beta)
        request->setProperty ("channel", "beta");

    const auto url = juce::URL (installation.service.origin + "/api/tessary/updates")
                         .withPOSTData (juce::JSON::toString (juce::var (request.release()), false, 15));
    const auto answer = callService ({ installation.service, cancellation, {} },
                                     { url, HttpMethod::post, answerByteLimit, timeoutMs, deadlineMs });

    const auto text = textOfAnswer (answer);
    requireThat (text.has_value(), "Invalid service metadata.", Failure::Kind::refused,
                 Failure::Reason::unreadableAnswer);

    const auto now = installation.now();
    const auto answered = verifySignedRelease (*text, edition, currentPlatformId(), Expiry::checkedAt (now), root);
    // Betas are signed for those who ask for them: a beta in answer to a lookup of stable
    // releases would put this machine on a beta it never chose, and keep it there.
    requireThat (choice.channel == ReleaseChannel::beta || ! isBetaVersion (answered.version), betaNotAskedFor);
    // Under an expired root a rollout's release may be the one a repair brings back.
    const auto release = releaseTakenFrom (*text, answered, installation, root, choice, now);
    refuseUnderExpiredRoot (release, installation, root);
    return release;
}
} // namespace nv
