/*
 * Tests how audio hosts are recognised by name, how they are found among running processes, and
 * how the Common Files folder is located. The process tests start real children from copies of a
 * system program and read /proc, so they need a Linux system. The folder tests steer the lookup
 * with environment overrides that last for one scope each.
 */
#include "base/Failure.h"
#include "fixtures/Eventually.h"
#include "fixtures/Scratch.h"
#include "release/HostEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace
{
using nv::test::ScopedEnvironment;
using nv::test::ScratchFolder;

// The rows pin down the matching: letter case is ignored, and the host's name must come first and
// may be followed by digits, a space or a hyphen. A further letter, an underscore or a dot makes
// it another name, so "FL64" and "reaper-host" match but "reaperhelper", "reaper_bridge" and "my
// reaper" do not.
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
                             Row { "logic", false }, Row { "my reaper", false } })
        // clang-format on
        EXPECT_EQ (nv::isAudioHostName (row.name), row.host) << row.name;
}

/** Copies of a harmless program, started under the names of audio hosts and of other programs,
    and killed and reaped when the object goes, so that no zombie keeps a host's name. */
class RunningPrograms
{
public:
    // A failed ASSERT here returns from this method only; the calling test goes on with the
    // programs started so far.
    void start (const juce::String& executableName)
    {
        const auto copy = folder / executableName;

        // A name started twice runs from the same copy, since the first process is still executing
        // that file.
        if (! copy.existsAsFile())
        {
            ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (copy));
            ASSERT_TRUE (copy.setExecutePermission (true));
        }

        const auto path = copy.getFullPathName().toStdString();
        // The child gets its full path as its first argument, and sleeps 60 seconds, so it ends by
        // itself even if it is never killed.
        const char* argv[] = { path.c_str(), "60", nullptr };
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
        // Recorded before the wait below, so that the destructor also ends a child whose command
        // line never shows up.
        pids.push_back (pid);

        // posix_spawn returns while the child may still be inside its exec: its command line is
        // empty until the exec is done, and its short name already the new one, cut at 15
        // characters. The list is read once every child shows its command line.
        const auto commandLine = juce::File ("/proc/" + juce::String (pid) + "/cmdline");
        ASSERT_TRUE (nv::test::eventually ([&] { return commandLine.loadFileAsString().isNotEmpty(); }));
    }

    // This body runs before the members are destroyed, so every child has ended before the folder
    // holding its executable goes.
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

// Eight programs give five names. The second "REAPER.exe" is a duplicate, while "reaper.exe"
// counts separately because its case differs; "livestream" and "My.Host" are no hosts. The ".exe"
// ending is dropped where there is one. "Ableton Live 12 Suite" is longer than the 15 characters
// of a short process name, so its full text shows that the command line was used.
TEST (RunningAudioApps, NamesEachRunningHostOnceInProcessOrderAndInItsOwnCase)
{
    RunningPrograms programs;

    for (const char* name : { "Cubase14.exe", "REAPER.exe", "REAPER.exe", "reaper.exe", "livestream.exe",
                              "Ableton Live 12 Suite.exe", "My.Host.exe", "bitwigstudio" })
        programs.start (name);

    EXPECT_EQ (nv::findRunningAudioApps(), "Cubase14, REAPER, reaper, Ableton Live 12 Suite, bitwigstudio");
}

TEST (RunningAudioApps, IsEmptyTextWhenNoHostRuns)
{
    // This machine runs no audio host of its own; any found here would be the tests' leftovers.
    EXPECT_EQ (nv::findRunningAudioApps(), "");
}

// The blocks go through the sources in order of preference: an absolute CommonProgramFiles, then
// WINEPREFIX, then .wine in the home folder.
TEST (CommonFiles, ComesFromTheEnvironmentOrTheWinePrefix)
{
    ScratchFolder home, prefix;
    // Only drive_c is created in each prefix; the expected Common Files paths below it do not
    // exist and are still returned.
    ASSERT_TRUE ((prefix / "drive_c").createDirectory().wasOk());
    ASSERT_TRUE ((home / ".wine/drive_c").createDirectory().wasOk());

    {
        ScopedEnvironment common ("CommonProgramFiles", juce::String ("/srv/Common Files"));
        EXPECT_EQ (nv::installerStateFolder().getFullPathName(), "/srv/Common Files/Norvane/Installer");
        const auto roots = nv::pluginInstallRoots();
        ASSERT_EQ (roots.size(), 1u);
        EXPECT_EQ (roots.at ("VST3").getFullPathName(), "/srv/Common Files/VST3");
    }
    {
        // A relative path is passed over in favour of the Wine prefix, as it would otherwise
        // depend on the current directory.
        ScopedEnvironment common ("CommonProgramFiles", juce::String ("relative/Common Files"));
        ScopedEnvironment winePrefix ("WINEPREFIX", prefix.get().getFullPathName());
        EXPECT_EQ (nv::installerStateFolder(), prefix / "drive_c/Program Files/Common Files/Norvane/Installer");
    }
    {
        ScopedEnvironment common ("CommonProgramFiles", std::nullopt);
        ScopedEnvironment winePrefix ("WINEPREFIX", std::nullopt);
        ScopedEnvironment homeFolder ("HOME", home.get().getFullPathName());
        EXPECT_EQ (nv::pluginInstallRoots().at ("VST3"), home / ".wine/drive_c/Program Files/Common Files/VST3");
    }
}

TEST (CommonFiles, FailsWithoutEnvironmentOrWinePrefix)
{
    ScratchFolder emptyHome;
    ScopedEnvironment common ("CommonProgramFiles", std::nullopt);
    ScopedEnvironment homeFolder ("HOME", emptyHome.get().getFullPathName());

    // Runs once without WINEPREFIX, where the empty home has no .wine to fall back on, and once
    // with a prefix folder that was never created, so setting the variable alone is not enough.
    for (const std::optional<juce::String>& prefix :
         { std::optional<juce::String>(), std::optional<juce::String> ((emptyHome / "no-prefix").getFullPathName()) })
    {
        ScopedEnvironment winePrefix ("WINEPREFIX", prefix);

        try
        {
            nv::installerStateFolder();
            FAIL() << "Common Files found without any source";
        }
        catch (const nv::Failure& failure)
        {
            EXPECT_STREQ (failure.what(), "Cannot locate Common Files.");
        }

        // The plug-in roots must fail in the same situation, not come back as an empty map.
        EXPECT_THROW (nv::pluginInstallRoots(), nv::Failure);
    }
}
} // namespace
