// Downloads the worst-case package (about 80 MiB) from the vendor's release service on loopback,
// through a proxy that cuts the answer, and prints how much of the package a continued download
// fetches again, and its time against a download that nothing cut:
//   - within one run: the answer cut at half the package, and continued from there;
//   - across runs: a run cancelled at half the package, and the next run of the same release.
//   nv-resume-benchmark [WORK_FOLDER]          (default: the system's temporary folder)

#include "WorstCasePackage.h"
#include "fixtures/FaultyDownloads.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestInstallation.h"
#include "package/PackageIndex.h"
#include "release/SignedRelease.h"
#include "service/PackageDownload.h"
#include "service/UpdateCheck.h"

#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;
using nv::bench::secondsSince;
using Kind = nv::test::DownloadFault::Kind;

constexpr double mebibyte = 1048576.0;

struct Fetch
{
    double seconds = 0;
    juce::int64 bytesSent = 0;
    juce::String failure;
};

/** Downloads the Premium package through a proxy with the faults given, keeping what a download
    that does not end whole received in stateFolder; with cancelAt above 0, asks to cancel once
    the download holds that many bytes. */
Fetch fetch (const nv::Installation& installation, const nv::Release& release,
             std::vector<nv::test::DownloadFault> faults, const juce::File& stateFolder, juce::int64 cancelAt = 0)
{
    nv::test::FaultyDownloads proxy (installation.service.origin, std::move (faults));
    auto service = installation.service;
    service.origin = proxy.origin();
    nv::Cancellation cancellation;
    Fetch result;
    const auto start = Clock::now();

    try
    {
        nv::downloadPackage ({ service, cancellation,
                               [&] (const nv::Progress& report)
                               {
                                   if (cancelAt > 0 && report.measure.has_value() && report.measure->done >= cancelAt)
                                       cancellation.request();
                               } },
                             release, nv::packageSizeIn (nv::signedPayloadOf (release)), stateFolder);
    }
    catch (const nv::Failure& failure)
    {
        result.failure = failure.what();
    }

    result.seconds = secondsSince (start);
    result.bytesSent = proxy.packageBytesSent();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    const auto parent = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto work = parent.getNonexistentChildFile ("nv-resume-benchmark", "", false);
    work.createDirectory();
    const juce::ScopeGuard removeWork { [&] { work.deleteRecursively (false); } };
    const auto package = nv::bench::offerWorstCasePackage (work);

    if (package == juce::File())
        return 1;

    const auto state = work.getChildFile ("state");
    state.createDirectory();

    const nv::test::ReleaseServiceProcess service (package.getParentDirectory());

    if (! service.isListening())
    {
        std::fprintf (stderr, "the release service did not start on port %d\n", NV_TEST_SERVICE_PORT);
        return 1;
    }

    nv::ServiceEndpoint endpoint;
    endpoint.origin = service.origin();
    auto installation = nv::test::askingTheServiceAt (endpoint);
    installation.service.downloadStallMs = 1000;
    const auto release = nv::fetchLatestRelease (installation, "Premium");
    const auto size = package.getSize();
    const auto half = size / 2;
    const auto share = [size] (juce::int64 bytes) { return 100.0 * (double) bytes / (double) size; };

    std::printf ("Package: %.1f MiB\n\n", (double) size / mebibyte);

    const auto whole = fetch (installation, release, {}, state);
    std::printf ("uncut: %.2f s, %.1f %% of the package sent\n", whole.seconds, share (whole.bytesSent));

    const auto cut = fetch (installation, release, { { Kind::cut, half } }, state);
    std::printf ("cut at 50 %%, continued in the same run: %.2f s (%.2f of the uncut time), %.1f %% of the package "
                 "sent after the cut (goal: at most 52 %%)%s\n",
                 cut.seconds, cut.seconds / whole.seconds, share (cut.bytesSent - half),
                 cut.failure.isEmpty() ? "" : (" FAILED: " + cut.failure).toRawUTF8());

    const auto cancelled = fetch (installation, release, { { Kind::stall, half } }, state, half);
    const auto next = fetch (installation, release, {}, state);
    std::printf ("cancelled at 50 %% (%s), the next run: %.2f s (%.2f of the uncut time), %.1f %% of the package sent "
                 "(goal: at most 52 %%)%s\n",
                 cancelled.failure.toRawUTF8(), next.seconds, next.seconds / whole.seconds, share (next.bytesSent),
                 next.failure.isEmpty() ? "" : (" FAILED: " + next.failure).toRawUTF8());
    return cut.failure.isEmpty() && next.failure.isEmpty() ? 0 : 1;
}
