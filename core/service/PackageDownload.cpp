#include "service/PackageDownload.h"

#include "base/Failure.h"
#include "platform/Sha256.h"
#include "service/PartialDownload.h"

#include <algorithm>

namespace nv
{
namespace
{
constexpr int deadlineMs = transferDeadlineMs (maxPackageBytes);
/** How many times a cut download continues from the byte it reached. */
constexpr int continuations = 3;
/** How often the bytes received go to the disk while a download runs: a download that ends
    sooner never writes them, and a crash loses at most this much of a slow one. */
constexpr juce::uint32 keepIntervalMs = 2000;

/** The request that downloads the release's package: the current Free package by a GET, the
    Premium package of the release's version by a POST. */
std::pair<juce::URL, HttpMethod> packageRequest (const ServiceEndpoint& service, const Release& release)
{
    const auto platform = platformDownloadValue (release.platform);
    const auto& origin = service.origin;

    if (downloadRouteOf (release.edition) == DownloadRoute::open)
        return { juce::URL (origin + "/api/download/" + productId (release.edition) + "?platform=" + platform),
                 HttpMethod::get };

    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("platform", platform);
    request->setProperty ("version", release.version);

    return { juce::URL (origin + "/api/tessary/installer/download")
                 .withPOSTData (juce::JSON::toString (juce::var (request.release()), false, 15)),
             HttpMethod::post };
}

bool holdsTheSignedPackage (const ReceivedBody& body, const Release& release)
{
    platform::Sha256 digest;
    digest.add (body.block.getData(), (size_t) body.held);
    return digest.hex() == release.sha256;
}
} // namespace

juce::MemoryBlock downloadPackage (const ServiceClient& client, const Release& release, juce::int64 signedSize,
                                   const juce::File& stateFolder)
{
    const auto& service = client.endpoint;
    const auto& progress = client.progress;
    const auto& cancellation = client.cancellation;
    const auto [url, method] = packageRequest (service, release);
    const auto size = signedSize;
    const auto say = [&progress] (const juce::String& line)
    {
        if (progress)
            progress (line);
    };

    // Without a signed size nothing could continue what was kept.
    PartialDownload partial (size > 0 ? stateFolder : juce::File(), release.sha256);
    ReceivedBody body;

    if (size > 0)
        partial.resumeInto (body, size);

    auto lastKept = juce::Time::getMillisecondCounter();
    const auto measure = [&] (const Progress& report)
    {
        // Bytes past the signed size cannot be the signed package, whatever follows them.
        if (size > 0 && report.measure.has_value() && report.measure->done > size)
            throw Failure (packageNotSigned, Failure::Kind::refused, Failure::Reason::packageNotSigned);

        if (progress)
            progress (size > 0 && report.measure.has_value()
                          ? Progress ({ report.measure->step, report.measure->done, size }, report.line)
                          : report);

        if (juce::Time::getMillisecondCounter() - lastKept >= keepIntervalMs)
        {
            partial.keep (body);
            lastKept = juce::Time::getMillisecondCounter();
        }
    };

    const auto resumingAt = [&] (juce::int64 held)
    {
        say ("Resuming the download at " + megabytes (held) + (size > 0 ? " of " + megabytes (size) : juce::String())
             + " MB");
    };

    if (body.held > 0)
        resumingAt (body.held);

    // Bytes joined from more than one answer are proven once whole, before the package is taken.
    bool joined = false;
    bool rangesWork = true, freshStartLeft = true;
    int continuationsLeft = continuations;

    for (;;)
    {
        const bool continuing = body.held > 0 && body.validator.isNotEmpty();
        const auto starts = body.starts;
        BodyEnd end;

        try
        {
            // A Cancel asked for in the last report of a cut answer is met before the next request.
            cancellation.throwIfRequested();
            end = receiveBody ({ service, cancellation, measure },
                               { url, method, maxPackageBytes, service.downloadStallMs, deadlineMs }, body);
        }
        catch (const Failure& failure)
        {
            const bool pastTheSignedSize = failure.reason == Failure::Reason::packageNotSigned;

            if (! pastTheSignedSize)
            {
                partial.keep (body);
                throw;
            }

            partial.discard();

            // Bytes joined across a republished package may run past the size, as they may fail
            // the digest: the whole package once more decides.
            if (! (continuing || joined) || ! std::exchange (freshStartLeft, false))
                throw;

            say ("The resumed download is not the signed package; downloading it whole again.");
            body.validator = {};
            rangesWork = false;
            joined = false;
            continue;
        }

        if (continuing && (end == BodyEnd::misplaced || body.starts != starts))
        {
            // A service that does not continue bodies, or a package replaced meanwhile: once more
            // from the first byte, and no further continuation.
            rangesWork = false;
            freshStartLeft = false;
            joined = false;

            if (end == BodyEnd::misplaced)
            {
                say ("The service did not continue the download; starting it again.");
                body.validator = {};
                continue;
            }
        }
        else if (continuing)
        {
            joined = true;
        }

        if (end == BodyEnd::complete && (size == 0 || body.held == size))
        {
            if (! joined || holdsTheSignedPackage (body, release))
                break;

            partial.discard();

            if (! std::exchange (freshStartLeft, false))
                throw Failure (packageNotSigned, Failure::Kind::refused, Failure::Reason::packageNotSigned);

            say ("The resumed download is not the signed package; downloading it whole again.");
            body.validator = {};
            rangesWork = false;
            joined = false;
            continue;
        }

        // A body that the service ends by closing the connection reads as whole however early it
        // ends; only the signed size tells that it was cut short, and not a package other than
        // the signed one, so that a script tries again.
        partial.keep (body);

        if (rangesWork && body.held > 0 && body.validator.isNotEmpty())
        {
            if (continuationsLeft-- == 0)
                throw Failure (downloadInterrupted, Failure::Kind::later, Failure::Reason::downloadInterrupted);

            resumingAt (body.held);
            continue;
        }

        if (! std::exchange (freshStartLeft, false))
            throw Failure (downloadInterrupted, Failure::Kind::later, Failure::Reason::downloadInterrupted);

        say ("Starting the download again.");
        body.validator = {};
    }

    partial.discard();
    body.block.setSize ((size_t) body.held);
    return std::move (body.block);
}
} // namespace nv
