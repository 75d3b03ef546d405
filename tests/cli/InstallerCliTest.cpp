#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"
#include "transaction/InstallerLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace
{
using nv::test::runProcess;

nv::test::ProcessResult installerCli (const juce::StringArray& arguments)
{
    juce::StringArray command { NV_INSTALLER_CLI };
    command.addArray (arguments);
    return runProcess (command);
}

void installReceipt (const nv::test::ScratchCommonFiles& common, const juce::String& edition, const juce::String& version)
{
    nv::test::writeText (common.stateFolder().getChildFile (edition.toLowerCase() + "-release.json"),
                         nv::test::releaseEnvelope (edition, version, "windows-x64",
                                                    juce::String::repeatedString ("ab", 32), 1000));
}

TEST (InstallerCli, ChecksTheSignedFeedWithTheWindowsLines)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1");
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    const auto ready = installerCli ({ "check", "Free" });
    EXPECT_EQ (ready.exitCode, 0) << ready.err;
    EXPECT_EQ (ready.out, "Checking the signed release feed...\nAvailable: 1.4.0 / Free. Ready to install.\n");
    EXPECT_EQ (ready.err, "");

    installReceipt (common, "Premium", "2.0.0");
    const auto update = installerCli ({ "check", "Premium" });
    EXPECT_EQ (update.exitCode, 0) << update.err;
    EXPECT_EQ (update.out, "Checking the signed release feed...\n"
                           "Available: 2.0.1 / Premium. Installed by this installer: 2.0.0.\n");
}

TEST (InstallerCli, ShowsWhatThisInstallerInstalled)
{
    nv::test::ScratchCommonFiles common;
    installReceipt (common, "Free", "1.4.0");

    const auto result = installerCli ({ "status" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out, "Free: Installed: 1.4.0\nPremium: Not yet managed by this installer\n");
}

TEST (InstallerCli, ReportsFailuresOnStandardErrorWithExitCodeOne)
{
    nv::test::ScratchCommonFiles common;
    const auto offline = installerCli ({ "check", "Premium" });
    EXPECT_EQ (offline.exitCode, 1);
    EXPECT_EQ (offline.out, "Checking the signed release feed...\n");
    EXPECT_EQ (offline.err, "Cannot connect. Check your internet connection.\n");

    nv::test::ScratchFolder emptyHome;
    nv::test::ScopedEnvironment noCommonFiles ("CommonProgramFiles", std::nullopt);
    nv::test::ScopedEnvironment noPrefix ("WINEPREFIX", std::nullopt);
    nv::test::ScopedEnvironment home ("HOME", emptyHome.get().getFullPathName());
    const auto status = installerCli ({ "status" });
    EXPECT_EQ (status.exitCode, 1);
    EXPECT_EQ (status.out, "");
    EXPECT_EQ (status.err, "Cannot locate Common Files.\n");
}

TEST (InstallerCli, InstallsAnEditionFromTheSignedFeed)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    const auto result = installerCli ({ "install", "Free" });
    EXPECT_EQ (result.exitCode, 0) << result.err;

    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (result.out.trimEnd()))
        if (! line.startsWith ("Downloading / "))
            lines.add (line);

    EXPECT_EQ (lines, juce::StringArray ({ "Checking running audio apps...", "Checking the signed release feed...",
                                           "Available: 1.4.0 / Free. Ready to install.", "Verifying signed package and plugin files...",
                                           "Installing / Tessary Free.vst3", "Installing / Rovenna.vst3",
                                           "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." }));
    EXPECT_TRUE (result.out.contains ("\nDownloading / ")) << "the download's progress is shown";

    EXPECT_TRUE (common.get().getChildFile ("VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3").existsAsFile());
    EXPECT_TRUE (common.get().getChildFile ("VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3").existsAsFile());
    EXPECT_EQ (common.stateFolder().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1)
        << "only the receipt stays: no staging folder, no journal";
    EXPECT_EQ (installerCli ({ "status" }).out, "Free: Installed: 1.4.0\nPremium: Not yet managed by this installer\n");
}

TEST (InstallerCli, RefusesToInstallWhileAnAudioHostRuns)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder scratch;
    const auto host = scratch / "REAPER.exe";
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (host));
    ASSERT_TRUE (host.setExecutePermission (true));

    const char* argv[] = { host.getFullPathName().toRawUTF8(), "60", nullptr };
    pid_t pid = -1;
    ASSERT_EQ (posix_spawn (&pid, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    const juce::ScopeGuard stopHost { [&] { kill (pid, SIGKILL); waitpid (pid, nullptr, 0); } };

    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    const auto result = installerCli ({ "install", "Free" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.err, "Save your session and quit these audio apps first: REAPER\n");
    EXPECT_FALSE (common.get().getChildFile ("VST3").exists());
}

TEST (InstallerCli, RecoversAnInterruptedInstallation)
{
    nv::test::ScratchCommonFiles common;
    const auto journal = common.stateFolder().getChildFile ("transaction.json");
    const auto added = common.get().getChildFile ("VST3/Rovenna.vst3");
    nv::test::writeText (added.getChildFile ("Contents/x86_64-win/Rovenna.vst3"), "new");
    nv::test::writeText (journal, "{\"id\": \"0123456789abcdef0123456789abcdef\", \"committed\": false, \"edition\": \"Free\", "
                                  "\"previousReceipt\": \"\", \"entries\": [{\"format\": \"VST3\", \"bundle\": \"Rovenna.vst3\", \"existed\": false}]}");

    {
        const nv::InstallerLock anotherInstallation;
        const auto refused = installerCli ({ "recover" });
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_EQ (refused.out, "");
        EXPECT_EQ (refused.err, "Another Norvane installation is running.\n");
        EXPECT_TRUE (journal.existsAsFile());
    }

    const auto rolledBack = installerCli ({ "recover" });
    EXPECT_EQ (rolledBack.exitCode, 0) << rolledBack.err;
    EXPECT_EQ (rolledBack.out, "Rolled back an interrupted installation.\n");
    EXPECT_FALSE (added.exists());
    EXPECT_FALSE (journal.exists());

    const auto nothing = installerCli ({ "recover" });
    EXPECT_EQ (nothing.out, "No interrupted installation to recover.\n");

    nv::test::writeText (journal, "{\"id\": \"0123\", \"entries\": []}");
    const auto manual = installerCli ({ "recover" });
    EXPECT_EQ (manual.exitCode, 1);
    EXPECT_EQ (manual.err, "Installer journal needs manual recovery.\n");
}

TEST (InstallerCli, RefusesUsageErrorsWithExitCodeTwoAndSaysWhatWasWrong)
{
    const std::vector<std::pair<juce::StringArray, juce::String>> usageErrors {
        { {}, "no command given" },
        { { "check" }, "check needs an edition: Free or Premium" },
        { { "check", "free" }, "unknown edition \"free\": use Free or Premium, as written here" },
        { { "check", "Premium", "now" }, "check takes one edition, not \"Premium now\"" },
        { { "status", "Free" }, "status takes no arguments" },
        { { "recover", "now" }, "recover takes no arguments" },
        { { "install" }, "install needs an edition: Free or Premium" },
        { { "uninstall", "Free" }, "unknown command \"uninstall\"" },
    };

    for (const auto& [arguments, what] : usageErrors)
    {
        const auto result = installerCli (arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.out, "");
        EXPECT_TRUE (result.err.startsWith ("norvane-installer-cli: " + what + "\nusage: norvane-installer-cli")) << result.err;
    }

    const auto help = installerCli ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("usage: norvane-installer-cli")) << help.out;
    EXPECT_EQ (help.err, "");
}
} // namespace
