#include "release/PackageDownload.h"

#include "release/BuildConstants.h"

namespace nv
{
namespace
{
constexpr int timeoutMs = 30000;
/** Long enough for a slow but working line: the whole limit at 64 KiB a second, and a minute
    more (22 minutes in all). */
constexpr int deadlineMs = (int) (maxPackageBytes / 65536 * 1000 + 60000);
} // namespace

juce::MemoryBlock downloadPackage (const Release& release, ProgressCallback progress, const Cancellation& cancellation)
{
    const auto platform = platformDownloadValue (release.platform);
    const juce::String origin (serviceOrigin);

    if (release.edition == "Free")
        return callReleaseService (juce::URL (origin + "/api/download/tessary-free?platform=" + platform),
                                   HttpMethod::get, maxPackageBytes, timeoutMs, deadlineMs, std::move (progress),
                                   cancellation);

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("platform", platform);
    request->setProperty ("version", release.version);

    const auto url = juce::URL (origin + "/api/tessary/installer/download")
                         .withPOSTData (juce::JSON::toString (juce::var (request.release()), false, 15));
    return callReleaseService (url, HttpMethod::post, maxPackageBytes, timeoutMs, deadlineMs, std::move (progress),
                               cancellation);
}
} // namespace nv
