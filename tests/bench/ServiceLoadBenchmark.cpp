// The vendor's two services under load from loopback, in one run: Debian's nginx on a tree that
// norvane-release publish made, and norvane-release serve, both over HTTPS, on the same
// releases. Many clients at once send update checks, then download the Free package; for each
// service and kind of request it prints requests a second, megabytes a second and the slowest
// answer. Usage: nv-service-load-benchmark [CLIENTS] [REQUESTS_PER_CLIENT]

#include "RootSigning.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/NginxSite.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestCertificates.h"
#include "fixtures/TestKey.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

struct Load
{
    const char* name;
    const char* method;
    std::string path, body;
};

struct Figures
{
    int answers = 0, failures = 0;
    double seconds = 0, megabytes = 0, slowestMs = 0;
};

/** Each client its own connection, kept alive, sending its requests one after another. */
Figures measure (int port, const Load& load, int clients, int requestsEach)
{
    std::atomic<int> answers { 0 }, failures { 0 };
    std::atomic<long long> bytes { 0 }, slowestUs { 0 };
    std::vector<std::thread> threads;
    const auto start = Clock::now();

    for (int c = 0; c < clients; ++c)
        threads.emplace_back (
            [&]
            {
                httplib::SSLClient client ("127.0.0.1", port);
                client.set_ca_cert_path (nv::test::testAuthority().getFullPathName().toRawUTF8());
                client.set_keep_alive (true);

                for (int r = 0; r < requestsEach; ++r)
                {
                    const auto sent = Clock::now();
                    const auto answer = std::string (load.method) == "GET"
                                            ? client.Get (load.path)
                                            : client.Post (load.path, load.body, "application/json");
                    const auto tookUs =
                        std::chrono::duration_cast<std::chrono::microseconds> (Clock::now() - sent).count();

                    if (! answer || answer->status != 200)
                    {
                        ++failures;
                        continue;
                    }

                    ++answers;
                    bytes += (long long) answer->body.size();
                    auto slowest = slowestUs.load();

                    while (tookUs > slowest && ! slowestUs.compare_exchange_weak (slowest, tookUs))
                    {}
                }
            });

    for (auto& thread : threads)
        thread.join();

    Figures figures;
    figures.answers = answers;
    figures.failures = failures;
    figures.seconds = std::chrono::duration<double> (Clock::now() - start).count();
    figures.megabytes = (double) bytes / 1e6;
    figures.slowestMs = (double) slowestUs / 1000.0;
    return figures;
}
} // namespace

int main (int argc, char* argv[])
{
    const int clients = argc > 1 ? std::max (1, atoi (argv[1])) : 16;
    const int requestsEach = argc > 2 ? std::max (1, atoi (argv[2])) : 50;
    constexpr int packageSampleBytes = 4 << 20;

    nv::test::ScratchFolder packages, roots, keys, site;
    const auto package =
        nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", packageSampleBytes);
    const auto key = nv::test::writeTestKeyFile (keys.get());
    // Root 1, as installers would hold it: the test key is its one root key and its release key.
    const auto root = nv::vendor::unsignedRootDocument ({ 1,
                                                          nv::test::nowSeconds() + 365 * 86400,
                                                          1,
                                                          { nv::test::testPublicKey },
                                                          { nv::test::testPublicKey },
                                                          {},
                                                          {} });
    nv::test::writeText (roots / "1.json", nv::vendor::addRootSignature (root, nv::test::testSeed()));
    const auto published = nv::test::runProcess (
        { NV_RELEASE_TOOL, "publish", "--key", key.getFullPathName(), "--packages", packages.get().getFullPathName(),
          "--roots", roots.get().getFullPathName(), "--out", site.get().getFullPathName() });

    if (published.exitCode != 0)
    {
        std::fprintf (stderr, "publish failed: %s\n", published.err.toRawUTF8());
        return 1;
    }

    const nv::test::NginxSite nginx (site.get());
    const nv::test::ReleaseServiceProcess serve (packages.get(), nv::test::unusedPort(),
                                                 nv::test::testCertificate ("server"));

    if (! nginx.isListening() || ! serve.isListening())
    {
        std::fprintf (stderr, "a service did not start\n%s\n", nginx.errors().toRawUTF8());
        return 1;
    }

    const Load loads[] = {
        { "update checks", "POST", "/api/tessary/updates",
          "{\n  \"product\": \"tessary-free\",\n  \"platform\": \"windows-x64\"\n}" },
        { "Free downloads", "GET", "/api/download/tessary-free?platform=windows", "" },
    };

    std::printf ("%d clients at once over HTTPS on loopback, %d requests each; the package is %.1f MB\n\n", clients,
                 requestsEach, (double) package.file.getSize() / 1e6);
    std::printf ("%-15s %-7s %10s %10s %12s %9s\n", "requests", "service", "answers", "per second", "MB a second",
                 "slowest");

    for (const auto& load : loads)
    {
        // Downloads move megabytes each: fewer of them tell as much.
        const auto count = std::string (load.method) == "GET" ? std::max (1, requestsEach / 5) : requestsEach;

        for (const auto& [name, port] : { std::pair<const char*, int> { "nginx", juce::URL (nginx.origin()).getPort() },
                                          std::pair<const char*, int> { "serve", serve.port() } })
        {
            const auto figures = measure (port, load, clients, count);
            std::printf ("%-15s %-7s %10d %10.0f %12.1f %7.1f ms%s\n", load.name, name, figures.answers,
                         figures.answers / figures.seconds, figures.megabytes / figures.seconds, figures.slowestMs,
                         figures.failures > 0 ? (" (" + std::to_string (figures.failures) + " failed)").c_str() : "");
        }
    }

    return 0;
}
