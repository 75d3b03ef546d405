// Times a whole install of a worst-case legal package (about 80 MiB expanding to about 236 MiB)
// from the vendor's release service on loopback, and prints the figures:
//   - the download alone, through downloadPackage, against curl fetching the same answer;
//   - the same work by standard tools: curl, sha256sum, unzip, sha256sum -c, cp -a and sync -f;
//   - a headless install (norvane-installer-cli install Premium, in a process of its own): the time
//     of each phase, read from the moments its status lines appear, its peak resident memory, and
//     its time against the standard tools';
//   - the same install from the view, with the longest time the message thread was kept from
//     handling a message meanwhile.
//   nv-install-benchmark [WORK_FOLDER]          (a folder on the disk to measure; default: the
//                                                system's temporary folder)

#include "InstallerView.h"
#include "WorstCasePackage.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "install/ThisMachine.h"
#include "package/PackageIndex.h"
#include "release/SignedRelease.h"
#include "service/PackageDownload.h"
#include "service/UpdateCheck.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
using nv::bench::secondsSince;
using Clock = std::chrono::steady_clock;

constexpr int downloadRounds = 5;
constexpr double mebibyte = 1048576.0;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

void benchmarkDownload (const juce::File& package)
{
    nv::ServiceEndpoint endpoint;
    endpoint.origin = "http://127.0.0.1:" + juce::String (NV_TEST_SERVICE_PORT);
    const auto installation = nv::test::askingTheServiceAt (endpoint);
    const auto release = nv::fetchLatestRelease (installation, "Premium");
    const auto megabytes = (double) package.getSize() / mebibyte;
    const auto url = "http://127.0.0.1:" + std::to_string (NV_TEST_SERVICE_PORT) + "/api/tessary/installer/download";
    const auto body = "{\"platform\": \"windows\", \"version\": \"" + release.version.toStdString() + "\"}";
    std::vector<double> ours, curls, curlsToMemory;
    const std::string inMemory = "/dev/shm/nv-install-benchmark-download";

    std::printf ("Download of %.1f MiB from the release service on loopback\n", megabytes);

    for (int round = 1; round <= downloadRounds; ++round)
    {
        const auto start = Clock::now();
        const auto bytes =
            nv::downloadPackage ({ installation.service, nv::Cancellation(), [] (const nv::Progress&) {} }, release,
                                 nv::packageSizeIn (nv::signedPayloadOf (release)));
        ours.push_back (megabytes / secondsSince (start));

        if ((juce::int64) bytes.getSize() != package.getSize())
        {
            std::fprintf (stderr, "the download returned %zu bytes\n", bytes.getSize());
            std::exit (1);
        }

        const auto curl = nv::bench::run (
            { "curl", "-sS", "-o", "/dev/null", "-H", "Content-Type: application/json", "--data-binary", body, url });

        if (curl.exitCode != 0)
        {
            std::fprintf (stderr, "curl failed\n");
            std::exit (1);
        }

        curls.push_back (megabytes / curl.seconds);

        // curl -o /dev/null never touches the memory a body needs; a file in tmpfs does.
        const auto curlToMemory = nv::bench::run (
            { "curl", "-sS", "-o", inMemory, "-H", "Content-Type: application/json", "--data-binary", body, url });
        std::remove (inMemory.c_str());
        curlsToMemory.push_back (megabytes / curlToMemory.seconds);

        std::printf ("round %d: downloadPackage %7.1f MiB/s   curl -o /dev/null %7.1f MiB/s   curl -o /dev/shm/... "
                     "%7.1f MiB/s\n",
                     round, ours.back(), curls.back(), curlsToMemory.back());
    }

    std::printf ("median: downloadPackage %.1f MiB/s, curl -o /dev/null %.1f MiB/s, ratio %.2f (goal: at least 0.8); "
                 "curl into tmpfs %.1f MiB/s, ratio %.2f\n\n",
                 median (ours), median (curls), median (ours) / median (curls), median (curlsToMemory),
                 median (ours) / median (curlsToMemory));
}

/** The headless installer's status lines, each with the seconds since its start. */
struct TimedLine
{
    double seconds;
    juce::String line;
};

/** The same work done by standard tools, one after another: the download with curl, its digest,
    the expansion, the check of every file against the package's checksum list, the copy into a
    plug-in folder and a sync of that folder's file system. Returns the whole time. */
double benchmarkPipeline (const juce::File& work)
{
    const auto folder = work.getChildFile ("pipeline");
    const juce::ScopeGuard removeFolder { [&] { folder.deleteRecursively (false); } };
    folder.createDirectory();
    const auto url = "http://127.0.0.1:" + std::to_string (NV_TEST_SERVICE_PORT) + "/api/tessary/installer/download";
    const auto root = folder.getFullPathName().toStdString();

    const std::vector<std::pair<const char*, std::vector<std::string>>> steps {
        { "curl",
          { "curl", "-sS", "-o", root + "/package.zip", "-H", "Content-Type: application/json", "--data-binary",
            "{\"platform\": \"windows\", \"version\": \"2.0.1\"}", url } },
        { "sha256sum", { "sha256sum", root + "/package.zip" } },
        { "unzip", { "unzip", "-q", root + "/package.zip", "-d", root + "/stage" } },
        { "sha256sum -c", { "sh", "-c", "cd " + root + "/stage/* && sha256sum -c --quiet BUNDLE-SHA256SUMS.txt" } },
        { "cp -a", { "sh", "-c", "mkdir " + root + "/VST3 && cp -a " + root + "/stage/*/VST3/. " + root + "/VST3/" } },
        { "sync -f", { "sync", "-f", root + "/VST3" } },
    };

    std::printf ("The same work by standard tools\n");
    double whole = 0;

    for (const auto& [name, command] : steps)
    {
        const auto step = nv::bench::run (command);

        if (step.exitCode != 0)
        {
            std::fprintf (stderr, "%s failed\n", name);
            std::exit (1);
        }

        std::printf ("  %-27s %6.3f s\n", name, step.seconds);
        whole += step.seconds;
    }

    std::printf ("  whole                       %6.3f s\n\n", whole);
    return whole;
}

/** Returns the whole time of the install. */
double benchmarkHeadlessInstall (const juce::File& package)
{
    const nv::test::ScratchCommonFiles common;
    int output[2];

    if (pipe (output) != 0)
        std::exit (1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 1);
    posix_spawn_file_actions_addclose (&actions, output[0]);
    const char* argv[] = { NV_INSTALLER_CLI, "install", "Premium", nullptr };
    pid_t pid = -1;
    const auto start = Clock::now();

    if (posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ) != 0)
        std::exit (1);

    posix_spawn_file_actions_destroy (&actions);
    close (output[1]);

    std::vector<TimedLine> lines;
    auto* stream = fdopen (output[0], "r");
    char buffer[4096];

    while (std::fgets (buffer, sizeof (buffer), stream) != nullptr)
        lines.push_back ({ secondsSince (start), juce::String (buffer).trimEnd() });

    std::fclose (stream);
    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    const auto total = secondsSince (start);

    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        std::fprintf (stderr, "the headless install failed\n");
        std::exit (1);
    }

    const auto when = [&] (const char* prefix)
    {
        for (const auto& timed : lines)
            if (timed.line.startsWith (prefix))
                return timed.seconds;

        return total;
    };

    const auto lookupStart = when ("Checking the signed release feed..."), found = when ("Available: "),
               verifying = when ("Verifying signed package"), installing = when ("Installing / ");
    const auto packageMiB = (double) package.getSize() / mebibyte, peakMiB = usage.ru_maxrss / 1024.0;

    std::printf ("Headless install of Premium 2.0.1 (norvane-installer-cli install Premium)\n");
    std::printf ("  audio apps and recovery     %6.3f s\n", lookupStart);
    std::printf ("  lookup                      %6.3f s\n", found - lookupStart);
    std::printf ("  download                    %6.3f s\n", verifying - found);
    std::printf ("  verification and staging    %6.3f s\n", installing - verifying);
    std::printf ("  commit                      %6.3f s\n", total - installing);
    std::printf ("  whole                       %6.3f s\n", total);
    std::printf ("  peak resident memory %.1f MiB = package %.1f MiB + %.1f MiB (goal: at most + 48 MiB)\n\n", peakMiB,
                 packageMiB, peakMiB - packageMiB);
    return total;
}

/** Installs from the view, with the message loop on this thread, while a probe on another thread
    posts a message every 2 ms and keeps the longest wait before the message thread handled one. */
void benchmarkWindowInstall()
{
    const nv::test::ScratchCommonFiles common;
    const juce::ScopedJuceInitialiser_GUI juce;
    std::atomic<bool> done { false };
    std::atomic<double> longestWaitMs { 0 };
    double installSeconds = 0;

    std::thread driver (
        [&]
        {
            std::unique_ptr<InstallerView> view;
            const auto onMessageThread = [] (std::function<void()> action)
            {
                juce::WaitableEvent finished;
                juce::MessageManager::callAsync (
                    [&]
                    {
                        action();
                        finished.signal();
                    });
                finished.wait();
            };
            const auto idleShowing = [&] (const juce::String& prefix)
            {
                for (;;)
                {
                    bool idle = false;
                    onMessageThread (
                        [&]
                        {
                            const auto* status = dynamic_cast<juce::Label*> (view->findChildWithID ("status"));
                            idle = ! view->isBusy() && status->getText().startsWith (prefix);
                        });
                    if (idle)
                        return;

                    juce::Thread::sleep (5);
                }
            };

            onMessageThread (
                [&] { view = std::make_unique<InstallerView> (nv::thisMachine, InstallerView::StartupCheck::none); });
            onMessageThread ([&]
                             { dynamic_cast<juce::ComboBox*> (view->findChildWithID ("edition"))->setSelectedId (2); });
            idleShowing ("Available: 2.0.1 / Premium");

            std::thread probe (
                [&]
                {
                    while (! done)
                    {
                        const auto posted = Clock::now();
                        juce::WaitableEvent handled;
                        juce::MessageManager::callAsync (
                            [&]
                            {
                                const auto waitMs = secondsSince (posted) * 1000.0;
                                if (waitMs > longestWaitMs)
                                    longestWaitMs = waitMs;
                                handled.signal();
                            });
                        handled.wait();
                        juce::Thread::sleep (2);
                    }
                });

            const auto start = Clock::now();
            onMessageThread ([&] { dynamic_cast<juce::Button*> (view->findChildWithID ("install"))->triggerClick(); });
            idleShowing ("Installed 2.0.1 / Premium");
            installSeconds = secondsSince (start);
            done = true;
            probe.join();
            onMessageThread ([&] { view.reset(); });
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

    juce::MessageManager::getInstance()->runDispatchLoop();
    driver.join();

    std::printf ("Install of Premium 2.0.1 from the view: %.3f s; the message thread waited at most %.1f ms before "
                 "handling a message (goal: at most 50 ms)\n",
                 installSeconds, longestWaitMs.load());
}
} // namespace

int main (int argc, char** argv)
{
    const auto parent = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto work = parent.getNonexistentChildFile ("nv-install-benchmark", "", false);
    work.createDirectory();
    const juce::ScopeGuard removeWork { [&] { work.deleteRecursively (false); } };
    const auto package = nv::bench::offerWorstCasePackage (work);

    if (package == juce::File())
        return 1;

    const nv::test::ReleaseServiceProcess service (package.getParentDirectory());

    if (! service.isListening())
    {
        std::fprintf (stderr, "the release service did not start on port %d\n", NV_TEST_SERVICE_PORT);
        return 1;
    }

    // The programs run before this process holds a package of its own: a program started from a
    // process reports that process's peak memory as its own, if it is higher.
    const auto pipeline = benchmarkPipeline (work);
    const auto install = benchmarkHeadlessInstall (package);
    std::printf ("The headless install took %.2f times the standard tools' time (goal: at most 0.6)\n\n",
                 install / pipeline);
    benchmarkDownload (package);
    benchmarkWindowInstall();
    return 0;
}
