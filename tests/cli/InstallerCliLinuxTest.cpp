// The CLI's tests that need what only the Linux test machine offers: a pseudo-terminal, a signal,
// a release service over TLS in the test, and Common Files found through the environment.

#include "fixtures/Eventually.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/StartedProcess.h"
#include "fixtures/TestCertificates.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
using nv::test::runProcess;

// One that will not pass later, with exit code 1.
TEST (InstallerCli, FailsWithExitCodeOneWhereThereAreNoCommonFiles)
{
    nv::test::ScratchFolder emptyHome;
    nv::test::ScopedEnvironment noCommonFiles ("CommonProgramFiles", std::nullopt);
    nv::test::ScopedEnvironment noPrefix ("WINEPREFIX", std::nullopt);
    nv::test::ScopedEnvironment home ("HOME", emptyHome.get().getFullPathName());
    const auto status = runProcess ({ NV_INSTALLER_CLI, "status" });
    EXPECT_EQ (status.exitCode, 1);
    EXPECT_EQ (status.out, "");
    EXPECT_EQ (status.err, "Cannot locate Common Files.\n");
}

// On a terminal the download's lines redraw one line in place; the line after them must start
// on a line of its own.
TEST (InstallerCli, EndsTheRedrawnDownloadLineOnATerminal)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    // script runs the installer with a pseudo-terminal as its output, and copies what it wrote.
    const auto result = runProcess (
        { "/usr/bin/script", "-qec", juce::String (NV_INSTALLER_CLI).quoted() + " install Free", "/dev/null" });
    EXPECT_EQ (result.exitCode, 0) << result.out;
    EXPECT_TRUE (result.out.contains ("\rDownloading / ")) << "the download redraws its line";
    EXPECT_TRUE (result.out.contains (" MB\r\nVerifying signed package and plugin files...\r\n")) << result.out;
}

// Ctrl+C stops a download with nothing changed. A recovery before it never looks at the
// request: when it changed the plug-in folders, the message says so.
TEST (InstallerCli, CtrlCInADownloadEndsWithExitCode130AndSaysWhatChanged)
{
    // clang-format off
    const struct
    {
        bool interrupted; const char* recovered; const char* message;
    } rows[] = {
        { false, "", "Cancelled. Nothing was changed.\n" },
        { true, "Rolled back an interrupted installation.\n", "Cancelled after rolling back an interrupted installation. Nothing else was changed.\n" },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        nv::test::ScratchCommonFiles common;

        if (row.interrupted)
            nv::test::leaveInterruptedInstall (common);

        const nv::test::OfferedPackages packages ({ { "Free", "1.4.0", 400000 } });
        nv::test::ProxiedReleaseService service (packages.get());
        ASSERT_TRUE (service.isListening());
        service.holdDownloadsAfter (65536);

        nv::test::StartedProcess cli ({ NV_INSTALLER_CLI, "install", "Free" });
        ASSERT_TRUE (nv::test::eventually ([&] { return service.hasRequest ("/api/download/tessary-free"); }));
        cli.sendSignal (SIGINT);

        EXPECT_EQ (cli.waitForExit (30000), std::optional<int> (130));
        EXPECT_EQ (cli.err(), row.message);
        EXPECT_TRUE (cli.out().startsWith ("Checking running audio apps...\n" + juce::String (row.recovered)
                                           + "Checking the signed release feed...\n"))
            << cli.out();
        EXPECT_EQ (common.get().getChildFile ("VST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (common.stateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "no staging folder, no journal and no receipt";
    }
}

/** Every entry below the folder that only a running install may hold: a write probe, a
    staging folder, a new copy or a backup, by its path from there. */
juce::String leftoversBelow (const juce::File& folder)
{
    juce::StringArray found;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        if (const auto name = entry.getFile().getFileName(); name.startsWith (".nv-") || name.startsWith ("stage-"))
            found.add (entry.getFile().getRelativePathFrom (folder));

    return found.joinIntoString (", ");
}

// Whatever ends an install, nothing of its own may stay once a recovery has run: no test file
// of its write access (whatever ends the process, and after a failed delete), no staging folder
// of a run that was killed.
TEST (InstallerCli, LeavesNothingOfItsOwnOnceRecovered)
{
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    for (const juce::String fault :
         { "unlink:signal=KILL:when=1", "unlink:signal=KILL:when=2", "unlink:error=EBUSY:when=1",
           "unlink:error=EBUSY:when=2", "renameat2:signal=KILL:when=1" })
    {
        nv::test::ScratchCommonFiles common;
        auto command = nv::test::straceCommand ({ "-f", "-qq", "-o", "/dev/null", "--inject=" + fault });
        command.addArray ({ NV_INSTALLER_CLI, "install", "Free" });
        runProcess (command);
        EXPECT_FALSE (leftoversBelow (common.get()).contains (".nv-probe-")) << fault;

        const auto recovered = runProcess ({ NV_INSTALLER_CLI, "recover" });
        EXPECT_EQ (recovered.exitCode, 0) << fault << ": " << recovered.err;
        EXPECT_EQ (leftoversBelow (common.get()), "") << fault << ", after recovery";
    }
}

/** An install from the release service over HTTPS, where it shows one of the test certificates;
    this CLI's origin is https://127.0.0.1 and it trusts only the test authority. */
struct HttpsCase
{
    const char* certificate;
    int exitCode;
    const char* lastLine;
};

void PrintTo (const HttpsCase& c, std::ostream* os)
{
    *os << c.certificate;
}

class InstallerCliOverHttps : public testing::TestWithParam<HttpsCase>
{
};

TEST_P (InstallerCliOverHttps, InstallsOnlyFromAServiceWhoseCertificateItTrusts)
{
    const auto& c = GetParam();
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferedPackages packages ({ { "Free", "1.4.0" } });
    const nv::test::ReleaseServiceProcess service (packages.get(), NV_TEST_TLS_PORT,
                                                   nv::test::testCertificate (c.certificate));
    ASSERT_TRUE (service.isListening());

    const auto result = runProcess ({ NV_INSTALLER_CLI_TLS, "install", "Free" });
    EXPECT_EQ (result.exitCode, c.exitCode) << result.err;
    const auto shown = c.exitCode == 0 ? result.out : result.err;
    EXPECT_EQ (juce::StringArray::fromLines (shown.trimEnd()).strings.getLast(), c.lastLine) << result.out;

    const auto installed =
        common.get().getChildFile ("VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3").existsAsFile();
    EXPECT_EQ (installed, c.exitCode == 0);
    // The receipt, the record of where the bundles came from and the copy kept for going back, and
    // nothing of the run.
    EXPECT_EQ (common.stateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), installed ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P (
    Certificates, InstallerCliOverHttps,
    testing::Values (HttpsCase { "server", 0, "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." },
                     HttpsCase { "self-signed", 3, "Cannot connect. Check your internet connection." },
                     HttpsCase { "other-host", 3, "Cannot connect. Check your internet connection." },
                     HttpsCase { "expired", 3, "Cannot connect. Check your internet connection." },
                     HttpsCase { "unknown-authority", 3, "Cannot connect. Check your internet connection." }));
} // namespace
