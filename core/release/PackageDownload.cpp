#include "release/PackageDownload.h"

#include "base/Failure.h"
#include "release/SignedRelease.h"

#include <algorithm>

namespace nv
{
namespace
{
constexpr int timeoutMs = 30000;
/** Long enough for a slow but working line: the whole limit at 64 KiB a second, and a minute
    more (22 minutes in all). */
constexpr int deadlineMs = (int) (maxPackageBytes / 65536 * 1000 + 60000);

/** The package's size in bytes as the signed payload gives it, or 0 where it gives none, as in
    envelopes signed before sizes were. The release verified when it was made, so its payload is
    the vendor's own. */
juce::int64 signedPackageSize (const Release& release)
{
    const auto envelope = parseServiceJson (release.signedMetadata);
    const auto size = parseServiceJson (envelope.getProperty ("payload", {}).toString()).getProperty ("size", {});
    return size.isInt() || size.isInt64() ? std::max ((juce::int64) size, (juce::int64) 0) : 0;
}

juce::MemoryBlock fetchPackage (const ServiceEndpoint& service, const Release& release, ProgressCallback progress,
                                const Cancellation& cancellation)
{
    const auto platform = platformDownloadValue (release.platform);
    const auto& origin = service.origin;

    if (downloadRouteOf (release.edition) == DownloadRoute::open)
        return callReleaseService (juce::URL (origin + "/api/download/" + productId (release.edition)
                                              + "?platform=" + platform),
                                   service.trustedAuthorities, HttpMethod::get, maxPackageBytes, timeoutMs, deadlineMs,
                                   std::move (progress), cancellation);

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("platform", platform);
    request->setProperty ("version", release.version);

    const auto url = juce::URL (origin + "/api/tessary/installer/download")
                         .withPOSTData (juce::JSON::toString (juce::var (request.release()), false, 15));
    return callReleaseService (url, service.trustedAuthorities, HttpMethod::post, maxPackageBytes, timeoutMs,
                               deadlineMs, std::move (progress), cancellation);
}
} // namespace

juce::MemoryBlock downloadPackage (const ServiceEndpoint& service, const Release& release, ProgressCallback progress,
                                   const Cancellation& cancellation)
{
    auto package = fetchPackage (service, release, std::move (progress), cancellation);

    // A body that the service ends by closing the connection reads as whole however early it
    // ends; only the signed size tells that it was cut short, and not a package other than the
    // signed one, so that a script tries again.
    requireThat ((juce::int64) package.getSize() >= signedPackageSize (release), downloadInterrupted,
                 Failure::Kind::later);
    return package;
}
} // namespace nv
