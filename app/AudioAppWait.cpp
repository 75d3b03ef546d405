#include "AudioAppWait.h"

#include "install/InstallRun.h"
#include "platform/HostEnvironment.h"

#include <thread>

namespace nv
{
namespace
{
constexpr int lookEveryMs = 500, cancelCheckEveryMs = 50;

juce::String namesOf (const std::vector<juce::String>& apps)
{
    juce::String names;

    for (size_t i = 0; i < apps.size(); ++i)
        names << (i == 0 ? "" : (i + 1 == apps.size() ? " and " : ", ")) << apps[i];

    return names;
}
} // namespace

juce::String waitingForAudioAppsLine (const std::vector<juce::String>& apps, const juce::String& what)
{
    return "Waiting for " + namesOf (apps) + " to quit. " + what + " goes on by itself once "
           + (apps.size() == 1 ? "it has" : "they have") + "; Cancel stops waiting.";
}

void waitUntilNoAudioAppRuns (const Installation& installation, const juce::String& what,
                              const ProgressCallback& progress, Cancellation& cancellation)
{
    std::vector<juce::String> waitedFor;

    for (auto apps = runningAudioApps (installation); ! apps.empty(); apps = runningAudioApps (installation))
    {
        if (apps != waitedFor && progress)
            progress (waitingForAudioAppsLine (apps, what));

        waitedFor = apps;

        for (int waited = 0; waited < lookEveryMs; waited += cancelCheckEveryMs)
        {
            cancellation.throwIfRequested();
            std::this_thread::sleep_for (std::chrono::milliseconds (cancelCheckEveryMs));
        }
    }

    cancellation.throwIfRequested();
}

Installed installOnceAudioAppsQuit (const Installation& installation, const Release& release,
                                    const ProgressCallback& progress, Cancellation& cancellation)
{
    for (;;)
    {
        try
        {
            return runInstall (installation, release, progress, cancellation);
        }
        catch (const Failure& failure)
        {
            if (failure.reason != Failure::Reason::audioAppsRunning || cancellation.hasCommitBegun())
                throw;

            if (progress)
                progress (juce::String::fromUTF8 (failure.what()));
        }

        waitUntilNoAudioAppRuns (installation, "The install", progress, cancellation);
    }
}
} // namespace nv
