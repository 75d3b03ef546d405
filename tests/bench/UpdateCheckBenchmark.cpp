// Times the update check against a release service on loopback, end to end and by its parts,
// and prints the figures. The service is the vendor's, run in this process with the tests' key.

#include "ReleaseService.h"
#include "RootSigning.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "platform/HostEnvironment.h"
#include "release/KeptRoots.h"
#include "release/SignedRelease.h"
#include "service/RootWalk.h"
#include "service/ServiceClient.h"
#include "service/UpdateCheck.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace
{
void report (const char* name, int runs, const std::function<void()>& work)
{
    std::vector<double> ms;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (ms.begin(), ms.end());
    std::printf ("%-46s runs %5d   median %9.3f ms   min %9.3f ms   max %9.3f ms\n", name, runs, ms[ms.size() / 2],
                 ms.front(), ms.back());
}
/** Root version of a chain whose one root key and release key is the tests' key, signed by it. */
juce::String testRoot (int version)
{
    const nv::TrustRoot fields {
        version, nv::test::nowSeconds() + 86400, 1, { nv::test::testPublicKey }, { nv::test::testPublicKey }, {}, {}
    };
    return nv::vendor::addRootSignature (nv::vendor::unsignedRootDocument (fields), nv::test::testSeed());
}
} // namespace

int main()
{
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::vendor::ReleaseService service (nv::test::testSeed(), nv::vendor::findPublishedPackages (packages.get()),
                                        false);
    nv::test::ScratchFolder roots;
    service.serveRootsFrom (roots.get());

    if (service.bind ("127.0.0.1", NV_TEST_SERVICE_PORT) < 0)
    {
        std::cerr << "port " << NV_TEST_SERVICE_PORT << " is taken" << std::endl;
        return 1;
    }

    std::thread serving ([&] { service.run(); });
    const auto origin = "http://127.0.0.1:" + juce::String (NV_TEST_SERVICE_PORT);
    const juce::String request = "{\n  \"product\": \"tessary-free\",\n  \"platform\": \"windows-x64\"\n}";
    const auto envelope = nv::callService ({ {}, nv::Cancellation(), {} },
                                           { juce::URL (origin + "/api/tessary/updates").withPOSTData (request),
                                             nv::HttpMethod::post, 65536, 20000, 60000 })
                              .toString();
    const auto now = nv::test::nowSeconds();

    std::printf ("Update check against the release service on %s (%d-byte envelope)\n", origin.toRawUTF8(),
                 (int) envelope.getNumBytesAsUTF8());
    const auto installation = nv::test::installationIn (packages.get());
    report ("fetchLatestRelease, end to end", 30, [&] { nv::fetchLatestRelease (installation, "Free"); });

    // The chain's walk: one request for each new root, and one that finds none.
    nv::test::ScratchFolder state;
    auto chained = nv::test::installationOf (state.get(), packages.get());
    chained.service.origin = origin;
    chained.trustedRoot = testRoot (1);
    report ("fetchLatestRelease, root 1, no new root (+1 GET)", 30, [&] { nv::fetchLatestRelease (chained, "Free"); });

    for (const int newRoots : { 1, nv::maxRootsPerWalk })
    {
        for (int version = 2; version <= 1 + newRoots; ++version)
            nv::test::writeText (roots.get().getChildFile (juce::String (version) + ".json"), testRoot (version));

        const auto name = "fetchLatestRelease, " + juce::String (newRoots) + " new root(s) stored (+"
                          + juce::String (newRoots + 1) + " GET)";
        report (name.toRawUTF8(), 10,
                [&]
                {
                    nv::storedRootFile (state.get()).deleteFile();
                    nv::fetchLatestRelease (chained, "Free");
                });
    }

    report ("callReleaseService (JUCE URL stream, POST)", 30,
            [&]
            {
                nv::callService ({ {}, nv::Cancellation(), {} },
                                 { juce::URL (origin + "/api/tessary/updates").withPOSTData (request),
                                   nv::HttpMethod::post, 65536, 20000, 60000 });
            });
    report ("same POST with cpp-httplib's client", 30,
            [&]
            {
                httplib::Client client ("127.0.0.1", NV_TEST_SERVICE_PORT);
                client.Post ("/api/tessary/updates", request.toStdString(), "application/json");
            });
    report ("verifySignedRelease (size, JSON, Ed25519, checks)", 2000,
            [&]
            {
                nv::verifySignedRelease (envelope, "Free", "windows-x64", nv::Expiry::checkedAt (now),
                                         nv::singleKeyRoot (nv::test::testPublicKey));
            });
    report ("parseServiceJson of the envelope", 2000, [&] { nv::parseServiceJson (envelope); });

    service.stop();
    serving.join();
    return 0;
}
