#include "service/PackageDownload.h"

#include "base/Failure.h"
#include "package/PackageIndex.h"
#include "platform/Sha256.h"
#include "release/SignedRelease.h"
#include "service/PartialDownload.h"

#include <algorithm>
#include <tuple>
#include <utility>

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

/** The request that downloads the release's package: the current Free package by a GET, or the
    package by the path its payload signs where the open download may send another; the Premium
    package of the release's version by a POST. */
std::pair<juce::URL, HttpMethod> packageRequest (const ServiceEndpoint& service, const Release& release)
{
    const auto platform = platformDownloadValue (release.platform);
    const auto& origin = service.origin;

    if (downloadRouteOf (release.edition) == DownloadRoute::open)
    {
        if (mayDifferFromTheOpenDownload (release))
            if (const auto path = packagePathIn (signedPayloadOf (release)); path.isNotEmpty())
                return { juce::URL (origin + path), HttpMethod::get };

        return { juce::URL (origin + "/api/download/" + productId (release.edition) + "?platform=" + platform),
                 HttpMethod::get };
    }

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

/** One download of a package, from the bytes an earlier run kept to the whole package: what it
    holds, and what is left of its ways to go on after a cut. */
class PackageFetch
{
public:
    PackageFetch (const ServiceClient& clientToUse, const Release& releaseToFetch, juce::int64 signedSize,
                  const juce::File& stateFolder)
        : client (clientToUse), release (releaseToFetch), size (signedSize),
          // Without a signed size nothing could continue what was kept.
          partial (size > 0 ? stateFolder : juce::File(), release.sha256)
    {
        std::tie (url, method) = packageRequest (client.endpoint, release);
    }

    juce::MemoryBlock run()
    {
        if (size > 0)
            partial.resumeInto (body, size);

        if (body.held > 0)
            resumingAt (body.held);

        while (! tookAnswer())
        {}

        partial.discard();
        body.block.setSize ((size_t) body.held);
        return std::move (body.block);
    }

private:
    /** Asks for the rest of what is held, or for the whole package; true once the package is
        whole, and proven where its bytes were joined. */
    bool tookAnswer()
    {
        const bool continuing = body.held > 0 && body.validator.isNotEmpty();
        const auto starts = body.starts;
        BodyEnd end;

        try
        {
            // A Cancel asked for in the last report of a cut answer is met before the next request.
            client.cancellation.throwIfRequested();
            end = receiveBody ({ client.endpoint, client.cancellation,
                                 [this] (const Progress& report) { measure (report); } },
                               { url, method, maxPackageBytes, client.endpoint.downloadStallMs, deadlineMs }, body);
        }
        catch (const Failure& failure)
        {
            if (! mayStartAgainAfter (failure, continuing))
                throw;

            return false;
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
                startAgain ("The service did not continue the download; starting it again.");
                return false;
            }
        }
        else if (continuing)
        {
            joined = true;
        }

        // Bytes of exactly the signed size are the whole package, however the connection ended
        // after them: an answer that announced more than it held reads as cut once all of it is
        // there, and no continuation could bring a byte more. The digest proves them either way.
        if ((end == BodyEnd::complete && (size == 0 || body.held == size))
            || (end == BodyEnd::interrupted && size > 0 && body.held == size))
            return isProvenWhole();

        // A body that the service ends by closing the connection reads as whole however early it
        // ends; only the signed size tells that it was cut short, and not a package other than
        // the signed one, so that a script tries again.
        partial.keep (body);
        goOnAfterACut();
        return false;
    }

    /** Whether a request that failed may be followed by the whole package once more: only bytes
        past the signed size may be, where they were joined across a republished package, as
        they may fail the digest. What was received otherwise stays for a later run. */
    bool mayStartAgainAfter (const Failure& failure, bool continuing)
    {
        if (failure.reason != Failure::Reason::packageNotSigned)
        {
            partial.keep (body);
            return false;
        }

        partial.discard();

        if (! (continuing || joined) || ! std::exchange (freshStartLeft, false))
            return false;

        wholeAgain();
        return true;
    }

    /** Bytes joined from more than one answer are proven once whole, before the package is
        taken; one mismatch downloads it whole once more. */
    bool isProvenWhole()
    {
        if (! joined || holdsTheSignedPackage (body, release))
            return true;

        partial.discard();

        if (! std::exchange (freshStartLeft, false))
            throw Failure (packageNotSigned, Failure::Kind::refused, Failure::Reason::packageNotSigned);

        wholeAgain();
        return false;
    }

    /** Continues from the byte held while the service continues bodies, at most so many times;
        otherwise starts once more from the first byte. */
    void goOnAfterACut()
    {
        if (rangesWork && body.held > 0 && body.validator.isNotEmpty())
        {
            if (continuationsLeft-- == 0)
                throw Failure (downloadInterrupted, Failure::Kind::later, Failure::Reason::downloadInterrupted);

            resumingAt (body.held);
            return;
        }

        if (! std::exchange (freshStartLeft, false))
            throw Failure (downloadInterrupted, Failure::Kind::later, Failure::Reason::downloadInterrupted);

        startAgain ("Starting the download again.");
    }

    void wholeAgain()
    {
        startAgain ("The resumed download is not the signed package; downloading it whole again.");
        rangesWork = false;
        joined = false;
    }

    void startAgain (const juce::String& line)
    {
        say (line);
        body.validator = {};
    }

    void measure (const Progress& report)
    {
        // Bytes past the signed size cannot be the signed package, whatever follows them.
        if (size > 0 && report.measure.has_value() && report.measure->done > size)
            throw Failure (packageNotSigned, Failure::Kind::refused, Failure::Reason::packageNotSigned);

        if (client.progress)
            client.progress (size > 0 && report.measure.has_value()
                                 ? Progress ({ report.measure->step, report.measure->done, size }, report.line)
                                 : report);

        if (juce::Time::getMillisecondCounter() - lastKept >= keepIntervalMs)
        {
            partial.keep (body);
            lastKept = juce::Time::getMillisecondCounter();
        }
    }

    void resumingAt (juce::int64 held) const
    {
        say ("Resuming the download at " + megabytes (held) + (size > 0 ? " of " + megabytes (size) : juce::String())
             + " MB");
    }

    void say (const juce::String& line) const
    {
        if (client.progress)
            client.progress (line);
    }

    const ServiceClient& client;
    const Release& release;
    const juce::int64 size;
    juce::URL url;
    HttpMethod method = HttpMethod::get;
    PartialDownload partial;
    ReceivedBody body;
    juce::uint32 lastKept = juce::Time::getMillisecondCounter();
    bool joined = false, rangesWork = true, freshStartLeft = true;
    int continuationsLeft = continuations;
};
} // namespace

juce::MemoryBlock downloadPackage (const ServiceClient& client, const Release& release, juce::int64 signedSize,
                                   const juce::File& stateFolder)
{
    return PackageFetch (client, release, signedSize, stateFolder).run();
}
} // namespace nv
