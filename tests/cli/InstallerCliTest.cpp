#include "ReleaseSigning.h"
#include "base/ProductVersion.h"
#include "fixtures/Eventually.h"
#include "fixtures/FakeAudioHost.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/ScriptedService.h"
#include "fixtures/StartedProcess.h"
#include "fixtures/TestKey.h"
#include "install/ThisMachine.h"
#include "release/TrustRoot.h"
#include "transaction/InstallerLock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using nv::test::runProcess;

nv::test::ProcessResult installerCli (const juce::StringArray& arguments)
{
    juce::StringArray command { NV_INSTALLER_CLI };
    command.addArray (arguments);
    return runProcess (command);
}

/** The line of status that names the plug-in folder this installer manages. */
juce::String pluginFolderLine (const nv::test::ScratchCommonFiles& common)
{
    return "VST3 plug-in folder: " + common.get().getChildFile ("VST3").getFullPathName() + "\n";
}

const juce::String signedLine = nv::test::signedByTestKeyLine() + "\n";

/** The status's last lines: the root, and the key of each edition's receipt given. */
juce::String keyLines (std::initializer_list<const char*> receipts = {})
{
    auto lines = juce::String ("Release keys: root 0\n");

    for (const auto* edition : receipts)
        lines << edition << " receipt signed by release key " << nv::keyIdOf (nv::test::testPublicKey) << ".\n";

    return lines;
}

void installReceipt (const nv::test::ScratchCommonFiles& common, const juce::String& edition,
                     const juce::String& version)
{
    nv::test::writeText (common.stateFolder().getChildFile (edition.toLowerCase() + "-release.json"),
                         nv::test::releaseEnvelope (edition, version, "windows-x64",
                                                    juce::String::repeatedString ("ab", 32), 1000));
}

TEST (InstallerCli, ChecksTheSignedFeedWithTheWindowsLines)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (service.isListening());

    const auto ready = installerCli ({ "check", "Free" });
    EXPECT_EQ (ready.exitCode, 0) << ready.err;
    EXPECT_EQ (ready.out,
               "Checking the signed release feed...\n" + signedLine + "Available: 1.4.0 / Free. Ready to install.\n");
    EXPECT_EQ (ready.err, "");

    installReceipt (common, "Premium", "2.0.0");
    const auto update = installerCli ({ "check", "Premium" });
    EXPECT_EQ (update.exitCode, 0) << update.err;
    EXPECT_EQ (update.out, "Checking the signed release feed...\n" + signedLine
                               + "Available: 2.0.1 / Premium. Installed by this installer: 2.0.0.\n");
}

TEST (InstallerCli, ShowsWhatThisInstallerInstalledAndTheKeysThatVouchForIt)
{
    nv::test::ScratchCommonFiles common;
    installReceipt (common, "Free", "1.4.0");

    // A receipt signed by a key this build never trusted does not count, and status says why.
    juce::MemoryBlock otherSeed (32);
    otherSeed.fillWith (7);
    nv::test::writeText (common.stateFolder().getChildFile ("premium-release.json"),
                         nv::vendor::signRelease (otherSeed, "Premium", "2.0.0", "windows-x64",
                                                  juce::String::repeatedString ("ab", 32), 1000));

    const auto result = installerCli ({ "status" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out, "Free: Installed: 1.4.0\nPremium: Installed, but its receipt does not count (below). "
                           "Repair it: norvane-installer-cli install Premium --repair\n"
                               + pluginFolderLine (common) + keyLines ({ "Free" })
                               + "Premium receipt does not count: Update signed by a key this installer "
                               + "no longer trusts: " + nv::keyIdOf (nv::vendor::publicKeyHex (otherSeed)) + ".\n");

    // What that receipt installed can still be removed; Rovenna stays for Free.
    nv::test::writeText (common.get().getChildFile ("VST3/Tessary Premium.vst3/Contents/x86_64-win/binary"), "P");
    nv::test::writeText (common.get().getChildFile ("VST3/Rovenna.vst3/Contents/x86_64-win/binary"), "R");
    const auto removal = installerCli ({ "uninstall", "Premium" });
    EXPECT_EQ (removal.exitCode, 0) << removal.err;
    EXPECT_TRUE (removal.out.endsWith ("Removed Premium, whose receipt did not count.\n")) << removal.out;
    EXPECT_FALSE (common.get().getChildFile ("VST3/Tessary Premium.vst3").exists());
    EXPECT_TRUE (common.get().getChildFile ("VST3/Rovenna.vst3").exists());
    EXPECT_FALSE (common.stateFolder().getChildFile ("premium-release.json").exists());
}

// A folder at a receipt's name is a receipt that does not count, to status as to uninstall: what
// was installed of the edition is there to remove. A repair, which cannot write its receipt over
// the folder, names it before it changes anything.
TEST (InstallerCli, AFolderAtAReceiptsNameIsAReceiptThatDoesNotCount)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Premium", "2.0.1" } });
    ASSERT_TRUE (service.isListening());
    const auto receipt = common.stateFolder().getChildFile ("premium-release.json");
    ASSERT_TRUE (receipt.createDirectory().wasOk());

    const auto status = installerCli ({ "status" });
    EXPECT_EQ (status.exitCode, 0) << status.err;
    EXPECT_EQ (status.out, "Free: Not installed yet\nPremium: Installed, but its receipt does not "
                           "count (below). Repair it: norvane-installer-cli install Premium --repair\n"
                               + pluginFolderLine (common) + keyLines()
                               + "Premium receipt does not count: Cannot read installer receipt: "
                               + receipt.getFullPathName() + "\n");

    const auto bundle = common.get().getChildFile ("VST3/Tessary Premium.vst3/Contents/x86_64-win/binary");
    nv::test::writeText (bundle, "P");
    const auto repair = installerCli ({ "install", "Premium", "--repair" });
    EXPECT_EQ (repair.exitCode, 1);
    EXPECT_EQ (repair.err, "Cannot write installer state. A folder stands where the Premium receipt is kept: "
                               + receipt.getFullPathName() + ". Uninstall Premium first, which removes it.\n");
    EXPECT_FALSE (repair.out.contains ("Installing / ")) << repair.out;
    EXPECT_EQ (bundle.loadFileAsString(), "P");

    const auto removal = installerCli ({ "uninstall", "Premium" });
    EXPECT_EQ (removal.exitCode, 0) << removal.err;
    EXPECT_TRUE (removal.out.endsWith ("Removed Premium, whose receipt did not count.\n")) << removal.out;
    EXPECT_FALSE (common.get().getChildFile ("VST3/Tessary Premium.vst3").exists());
    EXPECT_FALSE (receipt.exists());
    EXPECT_TRUE (installerCli ({ "status" }).out.startsWith ("Free: Not installed yet\nPremium: Not installed yet\n"));
    EXPECT_EQ (installerCli ({ "install", "Premium" }).exitCode, 0);
}

// Plug-ins that another installer put in place are there, and an install takes them over.
TEST (InstallerCli, StatusTellsAnEditionInPlaceFromOneNotInstalled)
{
    nv::test::ScratchCommonFiles common;
    ASSERT_TRUE (common.get().getChildFile ("VST3/Tessary Free.vst3").createDirectory());

    const auto status = installerCli ({ "status" });
    EXPECT_EQ (status.exitCode, 0) << status.err;
    EXPECT_EQ (status.out, "Free: Installed, but not by this installer. Installing takes it over.\n"
                           "Premium: Not installed yet\n"
                               + pluginFolderLine (common)
                               + "Tessary Free.vst3 in VST3: not recorded by this installer.\n" + keyLines());
}

// A check takes a rolling-out release in this installer's turn, as the window does, and shows its
// notes; an install of the edition, which the person asked for by name, takes it at once, by the
// name its payload signs. A check after it stays on it.
TEST (InstallerCli, ChecksARolloutInItsTurnInstallsItAtOnceAndShowsWhatIsNew)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScriptedService service ({ { "Free", "1.4.0" }, { "Free", "1.5.0" } });
    nv::ReleaseControls current, rollout;
    current.notes = "Steadier meters.\n\n- Faster scans\n";
    rollout.notes = "New presets.";
    rollout.rolloutStart = nv::test::nowSeconds() + 3000;
    rollout.rolloutPeriod = 1000;
    service.updates = [&]
    {
        return nv::vendor::withRollout (service.envelope ("Free", "1.4.0", current),
                                        service.envelope ("Free", "1.5.0", rollout));
    };
    const auto served = service.handler();
    nv::test::LoopbackServer loopback (
        [&] (httplib::Server& server)
        {
            nv::test::routeEveryRequest (server,
                                         [&] (const httplib::Request& request, httplib::Response& response)
                                         {
                                             auto copy = request;
                                             served (copy, response);
                                         });
        },
        NV_TEST_SERVICE_PORT);
    ASSERT_GT (loopback.port(), 0);

    const auto checked = installerCli ({ "check", "Free" });
    EXPECT_EQ (checked.exitCode, 0) << checked.err;
    EXPECT_EQ (checked.out, "Checking the signed release feed...\n" + signedLine
                                + "Available: 1.4.0 / Free. Ready to install.\nWhat's new:\n  Steadier meters.\n\n"
                                  "  - Faster scans\n");

    const auto installed = installerCli ({ "install", "Free" });
    EXPECT_EQ (installed.exitCode, 0) << installed.err;
    EXPECT_TRUE (installed.out.contains ("\nAvailable: 1.5.0 / Free. Ready to install.\n")) << installed.out;
    EXPECT_TRUE (installed.out.endsWith ("Installed 1.5.0 / Free. Reopen your DAW and rescan plugins if needed.\n"))
        << installed.out;
    EXPECT_FALSE (installed.out.contains ("What's new:")) << "an install shows the lines it always did";

    juce::StringArray downloads;

    for (const auto& request : loopback.requests())
        if (request.target != "/api/tessary/updates")
            downloads.add (request.target);

    EXPECT_EQ (downloads.joinIntoString (" "),
               "/api/tessary/packages/Norvane-Tessary-Free-1.5.0-Windows-x64-STABLE.zip");

    const auto onIt = installerCli ({ "check", "Free" });
    EXPECT_EQ (onIt.out,
               "Checking the signed release feed...\n" + signedLine
                   + "Available: 1.5.0 / Free. Installed by this installer: 1.5.0.\nWhat's new:\n  New presets.\n");
}

// An administrator writes the edition as it comes; the lines name it as the catalogue does.
TEST (InstallerCli, TakesEditionNamesInAnyCaseAndPrintsThemInTheirOwn)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    const auto checked = installerCli ({ "check", "free" });
    EXPECT_EQ (checked.exitCode, 0) << checked.err;
    EXPECT_TRUE (checked.out.endsWith ("\nAvailable: 1.4.0 / Free. Ready to install.\n")) << checked.out;

    const auto installed = installerCli ({ "install", "FREE" });
    EXPECT_EQ (installed.exitCode, 0) << installed.err;
    EXPECT_TRUE (installed.out.endsWith ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.\n"))
        << installed.out;
    EXPECT_TRUE (common.stateFolder().getChildFile ("free-release.json").existsAsFile());
}

/** The one JSON document a --json run printed on standard output; fails the test on any other
    text there. */
nlohmann::json documentOf (const nv::test::ProcessResult& result)
{
    try
    {
        return nlohmann::json::parse (result.out.toStdString());
    }
    catch (const nlohmann::json::exception& notJson)
    {
        ADD_FAILURE() << notJson.what() << "\n" << result.out;
        return {};
    }
}

// A script reads one document: what is installed and whether each receipt counts, what the
// command found or did, and for a failure its kind and message; the lines go to standard error.
TEST (InstallerCli, JsonDocumentsCarryTheStateTheOutcomeAndTheFailure)
{
    nv::test::ScratchCommonFiles common;
    installReceipt (common, "Free", "1.3.0");
    juce::MemoryBlock otherSeed (32);
    otherSeed.fillWith (7);
    nv::test::writeText (common.stateFolder().getChildFile ("premium-release.json"),
                         nv::vendor::signRelease (otherSeed, "Premium", "2.0.0", "windows-x64",
                                                  juce::String::repeatedString ("ab", 32), 1000));

    const auto status = installerCli ({ "status", "--json" });
    EXPECT_EQ (status.exitCode, 0) << status.err;
    EXPECT_TRUE (status.err.startsWith ("Free: Installed: 1.3.0\n")) << status.err;
    const auto state = documentOf (status);
    EXPECT_EQ (state["command"], "status");
    EXPECT_EQ (state["ok"], true);
    EXPECT_EQ (state["installer"], nv::productVersion);
    const auto& installation = state["installation"];
    EXPECT_EQ (installation["pluginFolders"]["VST3"],
               common.get().getChildFile ("VST3").getFullPathName().toStdString());
    EXPECT_EQ (installation["releaseKeys"], nlohmann::json ({ { "root", 0 }, { "expired", false } }));
    EXPECT_EQ (installation["editions"][0],
               nlohmann::json ({ { "edition", "Free" },
                                 { "installed", "1.3.0" },
                                 { "receipt",
                                   { { "counts", true },
                                     { "version", "1.3.0" },
                                     { "key", nv::keyIdOf (nv::test::testPublicKey).toStdString() } } },
                                 { "goBackTo", nullptr } }));
    EXPECT_EQ (installation["editions"][1]["installed"], nullptr);
    EXPECT_EQ (installation["editions"][1]["receipt"]["counts"], false);
    EXPECT_EQ (installation["editions"][1]["receipt"]["why"],
               ("Update signed by a key this installer no longer trusts: "
                + nv::keyIdOf (nv::vendor::publicKeyHex (otherSeed)) + ".")
                   .toStdString());
    EXPECT_EQ (installation["interruptedInstall"], false);

    const auto offline = installerCli ({ "check", "Free", "--json" });
    EXPECT_EQ (offline.exitCode, 3);
    EXPECT_EQ (offline.err, "Checking the signed release feed...\nCannot connect. Check your internet connection.\n");
    const auto failed = documentOf (offline);
    EXPECT_EQ (failed["ok"], false);
    EXPECT_EQ (failed["failure"], nlohmann::json ({ { "kind", "later" },
                                                    { "reason", "other" },
                                                    { "message", "Cannot connect. Check your internet connection." },
                                                    { "advice", "" } }));

    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());
    const auto found = documentOf (installerCli ({ "check", "Free", "--json" }));
    EXPECT_EQ (found["release"]["version"], "1.4.0");
    EXPECT_EQ (found["release"]["channel"], "stable");
    EXPECT_EQ (found["installed"], "1.3.0");

    // What the receipt that does not count installed goes first: which Rovenna it needs cannot be told.
    const auto removed = documentOf (installerCli ({ "uninstall", "premium", "--json" }));
    EXPECT_EQ (removed["removed"], nlohmann::json ({ { "edition", "Premium" }, { "version", nullptr } }));

    const auto install = installerCli ({ "--json", "install", "Free" });
    EXPECT_EQ (install.exitCode, 2) << "the options follow the command";
    const auto installed = installerCli ({ "install", "Free", "--json" });
    EXPECT_EQ (installed.exitCode, 0) << installed.err;
    EXPECT_TRUE (installed.err.contains ("\nDownloading / ")) << installed.err;
    const auto outcome = documentOf (installed);
    EXPECT_EQ (outcome["outcome"],
               nlohmann::json ({ { "edition", "Free" }, { "version", "1.4.0" }, { "upToDate", false } }));
    EXPECT_EQ (outcome["installation"]["editions"][0]["installed"], "1.4.0");
    EXPECT_EQ (outcome["installation"]["bundles"][0],
               nlohmann::json ({ { "format", "VST3" },
                                 { "bundle", "Tessary Free.vst3" },
                                 { "from", { { "edition", "Free" }, { "version", "1.4.0" } } } }));
}

// Thirty machines each run update at night: every installed edition comes up to its newest
// release, one whose receipt does not count is named with the repair to run, and the others go on.
TEST (InstallerCli, UpdateBringsEveryInstalledEditionUpAndGoesOnPastOneItCannot)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    const auto nothing = installerCli ({ "update" });
    EXPECT_EQ (nothing.exitCode, 0) << nothing.err;
    EXPECT_EQ (nothing.out, "Nothing is installed by this installer.\n");

    installReceipt (common, "Free", "1.3.0");
    const auto receipt = common.stateFolder().getChildFile ("premium-release.json");
    ASSERT_TRUE (receipt.createDirectory().wasOk());

    // Free cannot be told which Rovenna it may replace; Premium is named with its repair all the same.
    const auto refused = installerCli ({ "update" });
    EXPECT_EQ (refused.exitCode, 1) << "the worst of the editions'";
    EXPECT_TRUE (refused.out.endsWith ("\nAvailable: 1.4.0 / Free. Installed by this installer: 1.3.0.\n"))
        << refused.out;
    EXPECT_EQ (refused.err, "The Tessary Premium receipt does not count, so the Rovenna it needs cannot be told. "
                            "Repair Premium first: choose Premium and click \"Install / Update\", or run "
                            "norvane-installer-cli install Premium --repair.\nPremium receipt does not count: Cannot "
                            "read installer receipt: "
                                + receipt.getFullPathName()
                                + "\nRepair it: norvane-installer-cli install Premium --repair\n");

    ASSERT_TRUE (receipt.deleteRecursively());
    const auto updated = installerCli ({ "update" });
    EXPECT_EQ (updated.exitCode, 0) << updated.err;
    EXPECT_TRUE (updated.out.endsWith ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.\n"))
        << updated.out;

    const auto upToDate = installerCli ({ "update", "--json" });
    EXPECT_EQ (upToDate.exitCode, 0) << upToDate.err;
    EXPECT_TRUE (upToDate.err.endsWith ("\nAlready up to date: 1.4.0 / Free.\n")) << upToDate.err;
    EXPECT_EQ (documentOf (upToDate)["editions"],
               nlohmann::json::array ({ { { "edition", "Free" }, { "version", "1.4.0" }, { "upToDate", true } } }));
}

// Going back takes the release before the last update from the copy kept of it, once the
// service has answered; it is one step, and the copies can be removed.
TEST (InstallerCli, GoesBackOneReleaseFromTheKeptCopyAndRemovesTheCopies)
{
    nv::test::ScratchCommonFiles common;
    const auto kept = common.stateFolder().getChildFile ("kept");

    {
        const nv::test::OfferingService first ({ { "Free", "1.3.0" } });
        ASSERT_TRUE (first.isListening());
        ASSERT_EQ (installerCli ({ "install", "Free" }).exitCode, 0);
        EXPECT_EQ (installerCli ({ "go-back", "Free" }).err,
                   "No earlier release of Tessary Free is kept to go back to.\n");
    }

    const nv::test::OfferingService second ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (second.isListening());
    ASSERT_EQ (installerCli ({ "update" }).exitCode, 0);

    const auto status = installerCli ({ "status", "--json" });
    const auto goBackTo = documentOf (status)["installation"]["editions"][0]["goBackTo"];
    ASSERT_TRUE (goBackTo.is_object()) << status.out;
    EXPECT_EQ (goBackTo["version"], "1.3.0");
    EXPECT_GT (goBackTo["bytes"].get<juce::int64>(), 0);
    EXPECT_TRUE (installerCli ({ "status" })
                     .out.startsWith ("Free: Installed: 1.4.0\n  Can go back to 1.3.0 from a kept copy of "))
        << installerCli ({ "status" }).out;

    const auto wentBack = installerCli ({ "go-back", "free", "--json" });
    ASSERT_EQ (wentBack.exitCode, 0) << wentBack.err;
    EXPECT_TRUE (wentBack.err.endsWith ("\nWent back to 1.3.0 / Free. Reopen your DAW and rescan plugins if needed.\n"))
        << wentBack.err;
    EXPECT_EQ (documentOf (wentBack)["outcome"], nlohmann::json ({ { "edition", "Free" }, { "version", "1.3.0" } }));
    EXPECT_EQ (documentOf (installerCli ({ "status", "--json" }))["installation"]["editions"][0]["installed"], "1.3.0");

    const auto again = installerCli ({ "go-back", "Free" });
    EXPECT_EQ (again.exitCode, 1) << "one step back is all";
    EXPECT_EQ (again.err, "No earlier release of Tessary Free is kept to go back to.\n");

    ASSERT_TRUE (kept.isDirectory()) << "the copy of the release gone back to stays for the next update";

    {
        const nv::InstallerLock anotherInstallation (nv::thisMachine().lockName);
        EXPECT_EQ (installerCli ({ "remove-copy", "Free" }).exitCode, 3) << "not under another installation";
        EXPECT_TRUE (kept.isDirectory());
    }

    const auto removed = installerCli ({ "remove-copy", "Free" });
    EXPECT_EQ (removed.exitCode, 0) << removed.err;
    EXPECT_EQ (removed.out, "Removed the kept copy of Tessary Free.\n");
    EXPECT_FALSE (kept.exists());
    EXPECT_EQ (installerCli ({ "remove-copy", "Free" }).out, "No copy of Tessary Free is kept.\n");
}

// The run's diagnostics file is the window's, written at its end whatever the outcome; one that
// cannot be written is said, and the exit code stays the run's.
TEST (InstallerCli, WritesTheRunsDiagnosticsFileWhateverTheOutcome)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder logs;
    const auto log = logs / "run.txt";
    nv::test::writeText (log, juce::String::repeatedString ("an older, longer file\n", 100));

    const auto offline = installerCli ({ "check", "Free", "--log", log.getFullPathName() });
    EXPECT_EQ (offline.exitCode, 3);
    EXPECT_EQ (offline.err, "Cannot connect. Check your internet connection.\n");
    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.startsWith (juce::String ("Norvane Installer ") + nv::productVersion + "\r\n")) << text;
    EXPECT_TRUE (
        text.contains ("\r\nVST3 plug-in folder: " + common.get().getChildFile ("VST3").getFullPathName() + "\r\n"))
        << text;
    const auto entries = text.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    EXPECT_TRUE (entries.contains ("  Checking the signed release feed...\r\n")) << text;
    EXPECT_TRUE (entries.endsWith ("  Cannot connect. Check your internet connection.\r\n")) << text;
    EXPECT_FALSE (text.contains ("an older")) << "replaced whole";

    // A name beyond ASCII is the name of the file written.
    const auto named = logs
                       / juce::String::fromUTF8 ("Jos\xc3\xa9-\xc3\x9c"
                                                 "ber.txt");
    EXPECT_EQ (installerCli ({ "status", "--log", named.getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (named.existsAsFile()) << logs.get().findChildFiles (juce::File::findFiles, false).size();

    const auto nowhere = logs / "missing/run.txt";
    const auto status = installerCli ({ "status", "--log", nowhere.getFullPathName() });
    EXPECT_EQ (status.exitCode, 0);
    EXPECT_TRUE (status.err.startsWith ("Could not write the installer log to " + nowhere.getFullPathName() + ": "))
        << status.err;
    EXPECT_FALSE (nowhere.exists());
}

// A script retries on 3 only: what may pass later, as here where there is no connection.
TEST (InstallerCli, ReportsFailuresOnStandardErrorWithExitCodeThreeToTryAgainLater)
{
    nv::test::ScratchCommonFiles common;
    const auto offline = installerCli ({ "check", "Premium" });
    EXPECT_EQ (offline.exitCode, 3);
    EXPECT_EQ (offline.out, "Checking the signed release feed...\n");
    EXPECT_EQ (offline.err, "Cannot connect. Check your internet connection.\n");
}

TEST (InstallerCli, InstallsAnEditionFromTheSignedFeed)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    const auto result = installerCli ({ "install", "Free" });
    EXPECT_EQ (result.exitCode, 0) << result.err;

    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (result.out.trimEnd()))
        if (! line.startsWith ("Downloading / "))
            lines.add (line);

    EXPECT_EQ (lines, juce::StringArray (std::initializer_list<juce::String> {
                          "Checking running audio apps...", "Checking the signed release feed...",
                          nv::test::signedByTestKeyLine(), "Available: 1.4.0 / Free. Ready to install.",
                          "Verifying signed package and plugin files...", "Installing / Tessary Free.vst3",
                          "Installing / Rovenna.vst3",
                          "Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed." }));
    EXPECT_TRUE (result.out.contains ("\nDownloading / ")) << "the download's progress is shown";

    EXPECT_TRUE (
        common.get().getChildFile ("VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3").existsAsFile());
    EXPECT_TRUE (common.get().getChildFile ("VST3/Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3").existsAsFile());
    EXPECT_EQ (common.stateFolder().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 3)
        << "only the receipt, where the bundles came from and the copy kept for going back stay: no staging folder, "
           "no journal";
    EXPECT_EQ (installerCli ({ "status" }).out, "Free: Installed: 1.4.0\nPremium: Not installed yet\n"
                                                    + pluginFolderLine (common)
                                                    + "Tessary Free.vst3 in VST3: from Tessary Free 1.4.0.\n"
                                                      "Rovenna.vst3 in VST3: from Tessary Free 1.4.0.\n"
                                                    + keyLines ({ "Free" }));

    const auto again = installerCli ({ "install", "Free" });
    EXPECT_EQ (again.exitCode, 0) << again.err;
    EXPECT_EQ (again.out, "Checking running audio apps...\nChecking the signed release feed...\n" + signedLine
                              + "Available: 1.4.0 / Free. Installed by this installer: 1.4.0.\n"
                                "Already up to date: 1.4.0 / Free.\n")
        << "nothing is downloaded again";

    // A bundle taken out by hand is not up to date.
    ASSERT_TRUE (common.get().getChildFile ("VST3/Tessary Free.vst3").deleteRecursively());
    const auto missing = installerCli ({ "install", "Free" });
    EXPECT_EQ (missing.exitCode, 0) << missing.err;
    EXPECT_TRUE (
        missing.out.contains ("\nTessary Free.vst3 is missing from the VST3 folder. Installing 1.4.0 / Free again.\n"))
        << missing.out;
    EXPECT_TRUE (common.get().getChildFile ("VST3/Tessary Free.vst3").isDirectory());

    const auto repaired = installerCli ({ "install", "Free", "--repair" });
    EXPECT_EQ (repaired.exitCode, 0) << repaired.err;
    EXPECT_TRUE (repaired.out.contains ("\nVerifying signed package and plugin files...\n"));
    EXPECT_TRUE (repaired.out.endsWith ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.\n"));
}

// Into a pipe or a log, the download's progress is its first line, a line for each tenth of the
// package and its last, however the service hands the body over: the rule the window's log keeps.
TEST (InstallerCli, LogsTheDownloadInAboutTenLines)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0", 20 * 1048576 } });
    ASSERT_TRUE (service.isListening());

    const auto result = installerCli ({ "install", "Free" });
    EXPECT_EQ (result.exitCode, 0) << result.err;

    juce::StringArray downloading;

    for (const auto& line : juce::StringArray::fromLines (result.out))
        if (line.startsWith ("Downloading / "))
            downloading.add (line);

    EXPECT_GE (downloading.size(), 10) << downloading.joinIntoString ("\n");
    EXPECT_LE (downloading.size(), 12) << downloading.joinIntoString ("\n");
    EXPECT_EQ (downloading[0], "Downloading / 0.1 MB");
    EXPECT_TRUE (downloading.strings.getLast().startsWith ("Downloading / 20.")) << downloading.joinIntoString ("\n");
}

// A folder that cannot take a file fails the install before anything is downloaded. The tests
// run as root, whom permissions do not stop: a file where the folder should be does.
TEST (InstallerCli, RefusesAFolderItCannotWriteBeforeDownloading)
{
    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    for (const juce::String blocked : { "VST3", "Norvane" })
    {
        nv::test::ScratchCommonFiles common;
        nv::test::writeText (common.get().getChildFile (blocked), "not a folder");
        const auto folder = blocked == "VST3" ? common.get().getChildFile ("VST3") : common.stateFolder();

        const auto result = installerCli ({ "install", "Free" });
        EXPECT_EQ (result.exitCode, 1) << blocked;
        EXPECT_EQ (result.err,
                   "Cannot write to " + folder.getFullPathName() + ". Run the installer as administrator.\n");
        EXPECT_FALSE (result.out.contains ("Downloading")) << result.out;
    }
}

// Uninstalling is also the way to switch editions: Premium's newer Rovenna blocks an older Free
// until Premium is gone. A Free installed before Premium is repaired beside it, and keeps
// Premium's Rovenna.
TEST (InstallerCli, UninstallsAnEditionAndKeepsRovennaWhileTheOtherNeedsIt)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::OfferingService service ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (service.isListening());

    ASSERT_EQ (installerCli ({ "install", "Free" }).exitCode, 0);
    ASSERT_EQ (installerCli ({ "install", "Premium" }).exitCode, 0);
    const auto beside = installerCli ({ "install", "Free", "--repair" });
    EXPECT_EQ (beside.exitCode, 0) << beside.err;
    EXPECT_FALSE (beside.out.contains ("Installing / Rovenna.vst3")) << beside.out;
    EXPECT_TRUE (installerCli ({ "status" }).out.contains ("\nRovenna.vst3 in VST3: from Tessary Premium 2.0.1.\n"));

    const auto vst3 = common.get().getChildFile ("VST3");
    const auto bundles = [&]
    {
        juce::StringArray names;

        for (const auto& entry : vst3.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        names.sort (false);
        return names;
    };

    const auto premium = installerCli ({ "uninstall", "Premium" });
    EXPECT_EQ (premium.exitCode, 0) << premium.err;
    EXPECT_EQ (premium.out, "Checking running audio apps...\nKeeping Rovenna for Tessary Free. It came from Tessary "
                            "Premium 2.0.1; installing Free again puts back its own.\nRemoving / Tessary "
                            "Premium.vst3\nRemoved Premium 2.0.1.\n");
    EXPECT_EQ (bundles(), juce::StringArray ({ "Rovenna.vst3", "Tessary Free.vst3" }));
    EXPECT_EQ (installerCli ({ "status" }).out, "Free: Installed: 1.4.0\nPremium: Not installed yet\n"
                                                    + pluginFolderLine (common)
                                                    + "Tessary Free.vst3 in VST3: from Tessary Free 1.4.0.\n"
                                                      "Rovenna.vst3 in VST3: from Tessary Premium 2.0.1.\n"
                                                    + keyLines ({ "Free" }));

    // Premium's Rovenna is no release's that a receipt names: Free is not up to date until its own
    // is back.
    const auto reinstalled = installerCli ({ "install", "Free" });
    EXPECT_EQ (reinstalled.exitCode, 0) << reinstalled.err;
    EXPECT_TRUE (reinstalled.out.contains ("\nRovenna.vst3 came from Tessary Premium 2.0.1, which no receipt that "
                                           "counts names now. Installing 1.4.0 / Free again.\n"))
        << reinstalled.out;
    EXPECT_TRUE (reinstalled.out.endsWith ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.\n"));
    EXPECT_TRUE (installerCli ({ "status" }).out.contains ("\nRovenna.vst3 in VST3: from Tessary Free 1.4.0.\n"));
    EXPECT_TRUE (installerCli ({ "install", "Free" }).out.endsWith ("Already up to date: 1.4.0 / Free.\n"));

    const auto free = installerCli ({ "uninstall", "Free" });
    EXPECT_EQ (free.exitCode, 0) << free.err;
    EXPECT_EQ (free.out, "Checking running audio apps...\nRemoving / Tessary Free.vst3\nRemoving / Rovenna.vst3\n"
                         "Removed Free 1.4.0.\n");
    EXPECT_EQ (bundles(), juce::StringArray());
    EXPECT_EQ (common.stateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "no receipt, journal or trash stays";

    const auto again = installerCli ({ "uninstall", "Free" });
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.err, "Tessary Free is not installed by this installer.\n");
}

// Two installers on one machine, each a process of its own, a window and a command line or two
// administrators: one has decided from the receipts and waits in its download while the other
// runs to its end; its commit then decides again, under the installer lock.
TEST (InstallerCli, TwoInstallersOnOneMachineDecideOnTheReceiptsUnderTheLock)
{
    const char* const freeDownload = "/api/download/tessary-free";
    const char* const premiumDownload = "/api/tessary/installer/download";

    // clang-format off
    const struct
    {
        const char* name; const char* installedFirst; const char* heldEdition; const char* heldDownload;
        const char* meanwhileJob; const char* meanwhileEdition; const char* heldLastLine; juce::StringArray bundles;
    } rows[] = {
        { "freeInstallUnderANewerPremium", nullptr, "Free", freeDownload, "install", "Premium", "The other edition uses a newer shared Rovenna. Downgrade blocked.", { "Rovenna.vst3", "Tessary Premium.vst3" } },
        { "premiumInstallWhileFreeInstalls", nullptr, "Premium", premiumDownload, "install", "Free", "Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.", { "Rovenna.vst3", "Tessary Free.vst3", "Tessary Premium.vst3" } },
        { "premiumInstallWhileFreeUninstalls", "Free", "Premium", premiumDownload, "uninstall", "Free", "Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.", { "Rovenna.vst3", "Tessary Premium.vst3" } },
    };
    // clang-format on

    for (const auto& row : rows)
    {
        nv::test::ScratchCommonFiles common;
        const nv::test::OfferedPackages packages ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
        nv::test::ProxiedReleaseService service (packages.get());
        ASSERT_TRUE (service.isListening());

        if (row.installedFirst != nullptr)
        {
            ASSERT_EQ (installerCli ({ "install", row.installedFirst }).exitCode, 0) << row.name;
        }

        service.holdDownloadsOf (row.heldDownload);
        nv::test::StartedProcess held ({ NV_INSTALLER_CLI, "install", row.heldEdition });
        ASSERT_TRUE (nv::test::eventually ([&] { return service.hasRequest (row.heldDownload); })) << row.name;

        const auto meanwhile = installerCli ({ row.meanwhileJob, row.meanwhileEdition });
        EXPECT_EQ (meanwhile.exitCode, 0) << row.name << ": " << meanwhile.err;
        service.releaseDownloads();
        ASSERT_TRUE (held.waitForExit (60000).has_value()) << row.name;
        // A refusal's own line, above the line that says what to do about it.
        const auto lines = juce::StringArray::fromLines (
            (held.out() + held.err().upToFirstOccurrenceOf ("\n", true, false)).trimEnd());
        EXPECT_EQ (lines[lines.size() - 1], row.heldLastLine) << row.name;

        juce::StringArray bundles;

        for (const auto& entry :
             common.get().getChildFile ("VST3").findChildFiles (juce::File::findFilesAndDirectories, false))
            bundles.add (entry.getFileName());

        bundles.sort (false);
        EXPECT_EQ (bundles, row.bundles) << row.name;
        EXPECT_EQ (common.stateFolder().findChildFiles (juce::File::findDirectories, false, "stage-*").size(), 0)
            << row.name << ": no staging folder stays";
        EXPECT_FALSE (common.stateFolder().getChildFile ("transaction.json").exists()) << row.name;
    }
}

TEST (InstallerCli, RefusesToInstallOrUninstallWhileAnAudioHostRuns)
{
    nv::test::ScratchCommonFiles common;
    const nv::test::FakeAudioHost host ("REAPER.exe");
    ASSERT_TRUE (host.isRunning());

    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    const auto result = installerCli ({ "install", "Free" });
    EXPECT_EQ (result.exitCode, 3) << "once the app has quit, the same command may pass";
    EXPECT_EQ (result.err, "Save your session and quit these audio apps first: REAPER\n");
    EXPECT_FALSE (common.get().getChildFile ("VST3").exists());

    installReceipt (common, "Free", "1.4.0");
    nv::test::writeText (common.get().getChildFile ("VST3/Tessary Free.vst3/Contents/x86_64-win/Tessary Free.vst3"),
                         "installed");
    const auto removal = installerCli ({ "uninstall", "Free" });
    EXPECT_EQ (removal.exitCode, 3);
    EXPECT_EQ (removal.err, "Save your session and quit these audio apps first: REAPER\n");
    EXPECT_TRUE (common.get().getChildFile ("VST3/Tessary Free.vst3").isDirectory());
}

TEST (InstallerCli, RefusesDowngradesOfEitherEditionBeforeDownloading)
{
    struct Case
    {
        const char* edition;
        const char* installedEdition;
        const char* installedVersion;
        const char* availableLine;
        const char* failure;
    };
    // clang-format off
    const Case cases[] = {
        { "Free", "Free", "1.5.0", "Available: 1.4.0 / Free. Installed by this installer: 1.5.0.",
          "A newer edition is already installed. Downgrades are blocked." },
        { "Free", "Premium", "2.0.1", "Available: 1.4.0 / Free. Ready to install.",
          "The other edition uses a newer shared Rovenna. Downgrade blocked." },
    };
    // clang-format on

    const nv::test::OfferingService service ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (service.isListening());

    for (const auto& c : cases)
    {
        nv::test::ScratchCommonFiles common;
        installReceipt (common, c.installedEdition, c.installedVersion);

        const auto result = installerCli ({ "install", c.edition });
        EXPECT_EQ (result.exitCode, 1) << c.failure;
        EXPECT_EQ (result.out, juce::String ("Checking running audio apps...\nChecking the signed release feed...\n")
                                   + signedLine + c.availableLine + "\n");
        // Below the refusal, what to do about it.
        EXPECT_EQ (result.err.upToFirstOccurrenceOf ("\n", true, false), juce::String (c.failure) + "\n");
        EXPECT_FALSE (common.get().getChildFile ("VST3").exists());
    }
}

TEST (InstallerCli, ShowsTheServicesRefusalForEachCommandThatAsksIt)
{
    nv::test::ScratchCommonFiles common;
    nv::test::LoopbackServer failingService (
        [] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [] (const httplib::Request&, httplib::Response& response) { response.status = 503; });
        },
        NV_TEST_SERVICE_PORT);

    const auto checked = installerCli ({ "check", "Free" });
    EXPECT_EQ (checked.exitCode, 3);
    EXPECT_EQ (checked.out, "Checking the signed release feed...\n");
    const juce::String refusal ("Download service returned 503. Try again later.\n"
                                "Norvane's download service is busy or down for a moment and nothing here was "
                                "changed, so wait a few minutes and try again.\n");
    EXPECT_EQ (checked.err, refusal);

    const auto installed = installerCli ({ "install", "Premium" });
    EXPECT_EQ (installed.exitCode, 3);
    EXPECT_EQ (installed.out, "Checking running audio apps...\nChecking the signed release feed...\n");
    EXPECT_EQ (installed.err, refusal);

    const auto status = installerCli ({ "status" });
    EXPECT_EQ (status.exitCode, 0) << "the status needs no service";
    EXPECT_EQ (status.out,
               "Free: Not installed yet\nPremium: Not installed yet\n" + pluginFolderLine (common) + keyLines());
}

TEST (InstallerCli, RecoversAnInterruptedInstallation)
{
    nv::test::ScratchCommonFiles common;
    const auto journal = nv::test::leaveInterruptedInstall (common);
    const auto added = common.get().getChildFile ("VST3/Rovenna.vst3");

    // The receipt may already name the new release; status says that it may still be rolled back.
    installReceipt (common, "Free", "1.5.0");
    const auto waiting = installerCli ({ "status" });
    EXPECT_EQ (waiting.exitCode, 0) << waiting.err;
    EXPECT_EQ (waiting.out, "Free: Installed: 1.5.0\nPremium: Not installed yet\n"
                            "An interrupted installation waits to be finished or rolled back. Quit your audio apps, "
                            "then start the installer again or run: norvane-installer-cli recover\n"
                                + pluginFolderLine (common) + "Rovenna.vst3 in VST3: not recorded by this installer.\n"
                                + keyLines ({ "Free" }));

    {
        const nv::test::FakeAudioHost host ("REAPER.exe");
        ASSERT_TRUE (host.isRunning());
        const auto refused = installerCli ({ "recover" });
        EXPECT_EQ (refused.exitCode, 3);
        EXPECT_EQ (refused.err, "Save your session and quit these audio apps first: REAPER\n");
        EXPECT_TRUE (journal.existsAsFile());
        EXPECT_TRUE (added.exists());
    }

    {
        const nv::InstallerLock anotherInstallation (nv::thisMachine().lockName);
        const auto refused = installerCli ({ "recover" });
        EXPECT_EQ (refused.exitCode, 3);
        EXPECT_EQ (refused.out, "");
        EXPECT_EQ (refused.err, "Another Norvane installation is running.\n"
                                "Wait until the other installation has finished, then try again.\n");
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
    // clang-format off
    const std::vector<std::pair<juce::StringArray, juce::String>> usageErrors {
        { {}, "no command given" },
        { { "check" }, "check needs an edition: Free or Premium" },
        { { "check", "frei" }, "unknown edition \"frei\": use Free or Premium" },
        { { "check", "Premium", "now" }, "check takes one edition, --beta, --json and --log FILE, not \"Premium now\"" },
        { { "status", "Free" }, "status takes no arguments but --json and --log FILE" },
        { { "recover", "now" }, "recover takes no arguments but --log FILE" },
        { { "recover", "--json" }, "recover takes no arguments but --log FILE" },
        { { "update", "Free" }, "update takes no arguments but --json and --log FILE" },
        { { "install" }, "install needs an edition: Free or Premium" },
        { { "install", "--json" }, "install needs an edition: Free or Premium" },
        { { "install", "Free", "--force" }, "install takes one edition, --repair, --beta, --json and --log FILE, not \"Free --force\"" },
        { { "install", "Free", "Premium" }, "install takes one edition, --repair, --beta, --json and --log FILE, not \"Free Premium\"" },
        { { "check", "Free", "--repair" }, "check takes one edition, --beta, --json and --log FILE, not \"Free --repair\"" },
        { { "check", "Free", "--log" }, "--log needs a file" },
        { { "status", "--log", "a.txt", "--log", "b.txt" }, "--log names one file" },
        { { "uninstall" }, "uninstall needs an edition: Free or Premium" },
        { { "uninstall", "Free", "--beta" }, "uninstall takes one edition, --json and --log FILE, not \"Free --beta\"" },
        { { "remove", "Free" }, "unknown command \"remove\"" },
    };
    // clang-format on

    for (const auto& [arguments, what] : usageErrors)
    {
        const auto result = installerCli (arguments);
        EXPECT_EQ (result.exitCode, 2) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.out.isEmpty(), ! arguments.contains ("--json")) << "a document only where one was asked for";
        EXPECT_TRUE (result.err.startsWith ("norvane-installer-cli: " + what + "\nusage: norvane-installer-cli"))
            << result.err;
    }

    // A script that asked for a document gets one.
    const auto asDocument = installerCli ({ "install", "Fre", "--json" });
    EXPECT_EQ (asDocument.exitCode, 2);
    EXPECT_EQ (documentOf (asDocument)["failure"],
               nlohmann::json ({ { "kind", "usage" },
                                 { "reason", "usage" },
                                 { "message", "unknown edition \"Fre\": use Free or Premium" },
                                 { "advice", "" } }));

    const auto help = installerCli ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("usage: norvane-installer-cli")) << help.out;
    EXPECT_TRUE (help.out.contains ("exit codes: 0 done; 1 refused or failed; 2 usage; 3 try again later")) << help.out;
    EXPECT_EQ (help.err, "");

    const auto version = installerCli ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, juce::String ("norvane-installer-cli ") + nv::productVersion + "\n");
}
} // namespace
