#include "base/Failure.h"
#include "fixtures/Eventually.h"
#include "fixtures/FailureOf.h"
#include "fixtures/Scratch.h"
#include "platform/HostEnvironment.h"
#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace
{
using nv::test::ScratchFolder;

TEST (AudioHostName, MatchesHostNamesAndTheirVariants)
{
    struct Row
    {
        const char* name;
        bool host;
    };

    // clang-format off
    for (const auto& row : { Row { "Ableton Live 12 Suite", true }, Row { "Cubase14", true },
                             Row { "bitwigaudioengine-x64", true }, Row { "Live", true }, Row { "FL64", true },
                             Row { "REAPER", true }, Row { "Studio One 6", true }, Row { "logic pro", true },
                             Row { "Pro Tools", true }, Row { "MIXCRAFT", true }, Row { "reaper-host", true },
                             Row { "livestream", false }, Row { "reaperhelper", false }, Row { "cubasis", false },
                             Row { "reaper_bridge", false }, Row { "reaper.bin", false }, Row { "", false },
                             Row { "logic", false }, Row { "my reaper", false }, Row { "ardour8", true },
                             Row { "Mixbus10", true }, Row { "Mixbus32C-10", true }, Row { "Renoise", true },
                             Row { "Audacity", true }, Row { "WaveLab Pro 12", true }, Row { "WaveLabPro11", true },
                             Row { "Dorico5", true }, Row { "GigPerformer5", true }, Row { "Gig Performer 4", true },
                             Row { "Cantabile", true }, Row { "Vienna Ensemble Pro", true },
                             Row { "Vienna Ensemble Pro Server", true }, Row { "Samplitude", true },
                             Row { "SONAR", true }, Row { "Tracktion7", true }, Row { "Digital Performer", true },
                             Row { "Sound Forge Pro 16", true }, Row { "Maschine 2", true },
                             Row { "Komplete Kontrol", true }, Row { "Carla", true }, Row { "MuLab", true },
                             Row { "n-Track", true }, Row { "zrythm", true }, Row { "lmms", true },
                             Row { "qtractor", true }, Row { "Adobe Audition", true }, Row { "MuseScore4", true },
                             Row { "element", false }, Row { "LUNA", false }, Row { "acid", false },
                             Row { "forge", false }, Row { "audacityhelper", false }, Row { "sonarqube", false },
                             Row { "carlaue4", false }, Row { "Komplete", false } })
        // clang-format on
        EXPECT_EQ (nv::isAudioHostName (row.name), row.host) << row.name;
}

/** Copies of a harmless program, started under the names of audio hosts and of other programs,
    and killed and reaped when the object goes, so that no zombie keeps a host's name. */
class RunningPrograms
{
public:
    void start (const juce::String& executableName)
    {
        const auto copy = folder / executableName;

        if (! copy.existsAsFile())
        {
            ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (copy));
            ASSERT_TRUE (copy.setExecutePermission (true));
        }

        const auto path = copy.getFullPathName().toStdString();
        const char* argv[] = { path.c_str(), "60", nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
        pids.push_back (pid);

        // posix_spawn returns while the child may still be inside its exec: its command line is
        // empty until the exec is done, and its short name already the new one, cut at 15
        // characters. The list is read once every child shows its command line.
        const auto commandLine = juce::File ("/proc/" + juce::String (pid) + "/cmdline");
        ASSERT_TRUE (nv::test::eventually ([&] { return commandLine.loadFileAsString().isNotEmpty(); }));
    }

    ~RunningPrograms()
    {
        for (const auto pid : pids)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

private:
    ScratchFolder folder;
    std::vector<pid_t> pids;
};

/** An installation that lists the system's running processes. */
nv::Installation listingTheSystemsProcesses()
{
    nv::Installation installation;
    installation.runningProcesses = nv::platform::runningProcessNames;
    return installation;
}

TEST (RunningAudioApps, NamesEachRunningHostOnceInProcessOrderAsPeopleKnowIt)
{
    nv::Installation installation;
    installation.runningProcesses = []
    {
        return std::vector<juce::String> { "init",
                                           "Cubase14.exe",
                                           "REAPER.exe",
                                           "REAPER.exe",
                                           "reaper.exe",
                                           "livestream.exe",
                                           "Ableton Live 12 Suite.exe",
                                           "My.Host.exe",
                                           "bitwigstudio",
                                           "bitwigaudioengine-x64.exe",
                                           "Live.exe",
                                           "FL64.exe",
                                           "Mixbus32C-10.exe",
                                           "Vienna Ensemble Pro Server.exe" };
    };
    EXPECT_EQ (nv::runningAudioApps (installation),
               (std::vector<juce::String> { "Cubase", "REAPER", "Ableton Live", "Bitwig Studio", "FL Studio",
                                            "Mixbus32C", "Vienna Ensemble Pro" }));
    EXPECT_EQ (nv::findRunningAudioApps (installation),
               "Cubase, REAPER, Ableton Live, Bitwig Studio, FL Studio, Mixbus32C, Vienna Ensemble Pro");

    installation.runningProcesses = [] { return std::vector<juce::String> { "init", "livestream.exe" }; };
    EXPECT_EQ (nv::runningAudioApps (installation), std::vector<juce::String>());
    EXPECT_EQ (nv::findRunningAudioApps (installation), "");
    EXPECT_EQ (nv::test::failureOf ([&] { nv::refuseWhileAudioAppsRun (installation); }), "no failure");

    installation.runningProcesses = [] { return std::vector<juce::String> { "Cubase14.exe", "REAPER" }; };
    EXPECT_EQ (nv::test::failureOf ([&] { nv::refuseWhileAudioAppsRun (installation); }),
               "Save your session and quit these audio apps first: Cubase, REAPER");

    try
    {
        nv::refuseWhileAudioAppsRun (installation);
    }
    catch (const nv::Failure& failure)
    {
        EXPECT_EQ (failure.reason, nv::Failure::Reason::audioAppsRunning);
    }
}

// The system's list, as the programs read it: hosts started under a Windows executable's name, as
// under Wine, count by that name.
TEST (RunningAudioApps, FindsRealProcessesByTheirExecutableNames)
{
    RunningPrograms programs;

    for (const char* name : { "Cubase14.exe", "REAPER.exe", "livestream.exe", "Ableton Live 12 Suite.exe" })
        programs.start (name);

    EXPECT_EQ (nv::findRunningAudioApps (listingTheSystemsProcesses()), "Cubase, REAPER, Ableton Live");
}

TEST (RunningAudioApps, IsEmptyTextWhenNoHostRuns)
{
    // This machine runs no audio host of its own; any found here would be the tests' leftovers.
    EXPECT_EQ (nv::findRunningAudioApps (listingTheSystemsProcesses()), "");
}
} // namespace
