// The installer's real window on an X server (the tests run it under Xvfb), driven as a user
// drives it: xdotool clicks its controls, the release service is real behind a loopback proxy
// that records what the window asked and when, and what the window said is read back from the
// diagnostics file that its "Save installer log" dialog writes.

#include "InstallerLayout.h"
#include "base/ProductVersion.h"
#include "fixtures/Eventually.h"
#include "fixtures/FakeAudioHost.h"
#include "fixtures/InstallerProcess.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/Scratch.h"
#include "fixtures/StartedProcess.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "fixtures/WindowDriving.h"
#include "fixtures/XServer.h"
#include "platform/SystemName.h"
#include "release/InstalledRelease.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <regex>

namespace
{
/** Where the view's controls are, in window coordinates: the centre of each. */
constexpr int editionBoxX = nv::layout::editionBox.centreX(), editionBoxY = nv::layout::editionBox.centreY();
constexpr int installX = nv::layout::installButton.centreX(), installY = nv::layout::installButton.centreY();
constexpr int saveLogX = nv::layout::saveLogButton.centreX(), saveLogY = nv::layout::saveLogButton.centreY();
constexpr int cancelX = nv::layout::cancelButton.centreX(), cancelY = nv::layout::cancelButton.centreY();
constexpr int moreX = nv::layout::moreButton.centreX(), moreY = nv::layout::moreButton.centreY();
constexpr int firstChoiceX = nv::layout::panelFirstChoice.centreX(),
              firstChoiceY = nv::layout::panelFirstChoice.centreY();
constexpr int confirmX = nv::layout::panelConfirm.centreX(), confirmY = nv::layout::panelConfirm.centreY();
constexpr int checkX = nv::layout::checkButton.centreX(), checkY = nv::layout::checkButton.centreY();
constexpr int betaX = nv::layout::betaToggle.x + 12, betaY = nv::layout::betaToggle.centreY();
constexpr int whatsNewX = nv::layout::whatsNewButton.centreX(), whatsNewY = nv::layout::whatsNewButton.centreY();
/** A pixel of the open panel's right edge, where nothing is drawn while it is closed. */
constexpr int panelEdgeX = nv::layout::panel.x + nv::layout::panel.width - 1, panelEdgeY = 300;
/** The progress bar's left end and width, and a row of it above its text. */
constexpr int progressX = nv::layout::progressBar.x, progressWidth = nv::layout::progressBar.width,
              progressRowY = nv::layout::progressBar.y + 4;

using nv::test::capturePixels;
using nv::test::click;
using nv::test::eventually;
using nv::test::pressKeys;
using nv::test::screenshot;
using nv::test::XServer;

/** The running installer's log, saved through its "Save installer log" button and dialog into
    the desktop folder the dialog suggests; confirms the overwrite warning when the file exists. */
juce::String saveLogThroughTheDialog (XServer& display, Window window, const juce::File& desktop)
{
    // An earlier save's file is marked, so that its replacement shows: modification times
    // have whole seconds only.
    const auto target = desktop.getChildFile ("Norvane-installer.txt");
    const auto existed = target.existsAsFile();
    const juce::String stale ("stale");

    if (existed)
        nv::test::writeText (target, stale);

    // On a loaded machine the dialog has once not shown within ten seconds.
    click (window, saveLogX, saveLogY);
    const auto dialog = display.waitForViewable ("Save installer diagnostics", 30000);

    if (dialog == 0)
    {
        ADD_FAILURE() << "the save dialog did not open within 30 s";
        return {};
    }

    // The dialog's "Save" button sits in its bottom right corner. A dialog just shown on a busy
    // machine may lose a click that comes before it handles input: Save is clicked again until
    // the dialog goes or warns of the existing file. A click after it went finds no window to
    // move to, and clicks nothing.
    const auto size = display.attributes (dialog);
    Window warning = 0;
    const auto answered = eventually (
        [&]
        {
            nv::test::runProcess ({ "/usr/bin/xdotool", "mousemove", "--window", juce::String ((juce::int64) dialog),
                                    juce::String (size.width - 55), juce::String (size.height - 24), "click", "1" });

            if (existed)
                return (warning = display.waitForViewable ("File already exists", 2000)) != 0;

            return display.waitForGone ("Save installer diagnostics", 2000);
        });
    EXPECT_TRUE (answered) << "the dialog took no click on Save";

    if (existed && warning != 0)
        pressKeys (warning, { "Return" });

    EXPECT_TRUE (display.waitForGone ("Save installer diagnostics", 10000)) << "the save dialog stayed open";
    EXPECT_TRUE (eventually ([&] { return target.existsAsFile() && target.loadFileAsString() != stale; }))
        << "the diagnostics file was not written";

    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    return bytes.toString();
}

/** The entries of a diagnostics file after its header, which an empty line ends, without their
    time stamps and without the entries in which earlier saves said where they went; a line
    without a stamp continues the entry above it, as a failure's advice does. Fails the test on
    any line end other than CR LF, or a first line without its stamp. */
juce::StringArray loggedLines (const juce::String& diagnostics)
{
    EXPECT_TRUE (diagnostics.startsWith (juce::String ("Norvane Installer ") + nv::productVersion + "\r\n"
                                         + nv::platform::operatingSystemName() + "\r\n"))
        << diagnostics;
    EXPECT_TRUE (diagnostics.contains ("\r\n\r\n")) << diagnostics;
    EXPECT_TRUE (diagnostics.endsWith ("\r\n"));
    EXPECT_FALSE (diagnostics.replace ("\r\n", "").containsAnyOf ("\r\n")) << "a line end that is not CR LF";

    const std::regex stamped ("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)  .+");
    auto lines =
        juce::StringArray::fromTokens (diagnostics.fromFirstOccurrenceOf ("\r\n\r\n", false, false), "\r\n", "");
    lines.removeEmptyStrings();

    juce::StringArray logged;

    // An earlier save's entry is left out with the lines that continue it.
    bool leftOut = false;

    for (const auto& line : lines)
    {
        if (! std::regex_match (line.toStdString(), stamped))
        {
            EXPECT_TRUE (leftOut || ! logged.isEmpty()) << "an entry without its stamp: " << line;

            if (! leftOut && ! logged.isEmpty())
                logged.set (logged.size() - 1, logged[logged.size() - 1] + "\n" + line);

            continue;
        }

        const auto text = line.fromFirstOccurrenceOf ("  ", false, false);
        leftOut = text.startsWith ("Saved the installer log to ");

        if (! leftOut)
            logged.add (text);
    }

    return logged;
}

/** Asks the window to close, again and again, as a person clicking its close button until no job
    holds it would; the installer's exit code, or nothing when it still runs after 15 seconds. */
std::optional<int> closeOnceIdle (XServer& display, Window window, nv::test::StartedProcess& installer)
{
    std::optional<int> exitCode;

    for (int attempt = 0; attempt < 60 && ! exitCode; ++attempt)
    {
        display.requestClose (window);
        exitCode = installer.waitForExit (250);
    }

    return exitCode;
}

/** A home folder with a desktop for the save dialog, for the installer processes of a test. */
struct ScratchHome
{
    nv::test::ScratchFolder folder;
    nv::test::ScopedEnvironment home { "HOME", folder.get().getFullPathName() };
    juce::File desktop() const { return folder / "Desktop"; }
    ScratchHome() { desktop().createDirectory(); }
};

/** True when the captured pixel has the colour of the bar's fill and of the focus ring. */
bool isAccentBlue (const juce::MemoryBlock& pixels, int x, int y)
{
    if (pixels.isEmpty())
        return false;

    const auto* pixel = static_cast<const juce::uint8*> (pixels.getData()) + (y * 650 + x) * 3;
    return pixel[0] == 0x5a && pixel[1] == 0xa9 && pixel[2] == 0xff;
}

/** True when the window shows the panel of actions or a confirmation: its left border runs where
    the view has nothing else. */
bool showsPanel (Window window)
{
    const auto pixels = capturePixels (window);

    if (pixels.isEmpty())
        return false;

    const auto* pixel = static_cast<const juce::uint8*> (pixels.getData()) + (330 * 650 + nv::layout::panel.x) * 3;
    return pixel[0] == 0x34 && pixel[1] == 0x41 && pixel[2] == 0x51;
}

/** True when the panel shows a confirmation: its confirming button is drawn where a list of
    actions has none. */
bool showsConfirmation (Window window)
{
    const auto pixels = capturePixels (window);

    if (pixels.isEmpty())
        return false;

    const auto* pixel =
        static_cast<const juce::uint8*> (pixels.getData()) + (confirmY * 650 + nv::layout::panelConfirm.x + 8) * 3;
    return ! (pixel[0] == 0x11 && pixel[1] == 0x15 && pixel[2] == 0x1b);
}

/** True when the captured pixel has the colour given as 0xRRGGBB. */
bool hasColour (const juce::MemoryBlock& pixels, int x, int y, juce::uint32 rgb)
{
    if (pixels.isEmpty())
        return false;

    const auto* pixel = static_cast<const juce::uint8*> (pixels.getData()) + (y * 650 + x) * 3;
    return pixel[0] == ((rgb >> 16) & 0xff) && pixel[1] == ((rgb >> 8) & 0xff) && pixel[2] == (rgb & 0xff);
}

/** The captured pixels of a box of the view, row by row. */
juce::MemoryBlock pixelsOf (const juce::MemoryBlock& pixels, const nv::layout::Box& box)
{
    juce::MemoryBlock part;

    if (pixels.isEmpty())
        return part;

    for (int y = box.y; y < box.y + box.height; ++y)
        part.append (static_cast<const juce::uint8*> (pixels.getData()) + (y * 650 + box.x) * 3,
                     (size_t) box.width * 3);

    return part;
}

/** True when something is drawn in the box: a pixel other than the view's background. */
bool drawsIn (Window window, const nv::layout::Box& box)
{
    const auto pixels = capturePixels (window);

    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (! pixels.isEmpty() && ! hasColour (pixels, x, y, 0x11151b))
                return true;

    return false;
}

/** How far the window's progress bar is drawn filled: the right end of its fill colour in a row
    above its text, over its width; 0 while no bar is drawn. */
double drawnProgress (Window window)
{
    const auto pixels = capturePixels (window);
    int filled = 0;

    for (int x = 0; x < progressWidth; ++x)
        if (isAccentBlue (pixels, progressX + x, progressRowY))
            filled = x + 1;

    return (double) filled / progressWidth;
}

TEST (InstallerWindow, IsFixedSizeAndClosesOnlyWhenNoJobRuns)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    std::promise<void> release;
    const auto released = release.get_future().share();
    bool answered = false;
    const auto answer = [&]
    {
        if (! std::exchange (answered, true))
            release.set_value();
    };
    nv::test::LoopbackServer heldService (
        [&] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [=] (const httplib::Request&, httplib::Response& response)
                         {
                             released.wait();
                             response.status = 503;
                         });
        },
        NV_TEST_SERVICE_PORT);

    // However the test ends, the held request is answered before the server stops, so that a
    // failed assertion fails the test at once instead of hanging it.
    const juce::ScopeGuard answerOnExit { answer };

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    // The start-up check waits for the service until the test lets it answer.
    display.requestClose (window);
    EXPECT_FALSE (installer.waitForExit (1000).has_value()) << "the installer quit while a job ran";

    answer();
    const auto exitCode = closeOnceIdle (display, window, installer);

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after its job ended";
}

TEST (InstallerWindow, APreviewStartedWhileItRunsRendersTheSameInitialView)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder previews;
    const auto preview = [&] (const char* name) {
        return nv::test::runProcess ({ NV_INSTALLER, "--preview=" + (previews / name).getFullPathName() });
    };
    const auto alone = preview ("alone.png");
    ASSERT_EQ (alone.exitCode, 0) << alone.err;
    ASSERT_TRUE ((previews / "alone.png").existsAsFile());

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    const auto beside = preview ("beside.png");
    EXPECT_EQ (beside.exitCode, 0) << beside.err;
    EXPECT_TRUE ((previews / "beside.png").existsAsFile()) << "the preview beside the window wrote nothing";
    EXPECT_TRUE ((previews / "beside.png").hasIdenticalContentTo (previews / "alone.png"));
    EXPECT_FALSE (installer.waitForExit (0).has_value()) << "the window ended";

    // The preview took nothing from the window's one-instance rule: a second start still hands over.
    nv::test::InstallerProcess second;
    EXPECT_EQ (second.waitForExit (10000), std::optional<int> (0));
    EXPECT_FALSE (installer.waitForExit (0).has_value()) << "the window ended";
}

TEST (InstallerWindow, RecoversAtStartThenInstallsTheChosenEditionAndQuitsOnlyAfterIt)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    const auto journal = nv::test::leaveInterruptedInstall (common);
    const nv::test::OfferedPackages packages ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    nv::test::ProxiedReleaseService service (packages.get(),
                                             [&] { return journal.exists() ? "journal" : "no journal"; });
    ASSERT_TRUE (service.isListening());
    service.holdDownloads();

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-free"); }));
    EXPECT_EQ (std::get<2> (service.requests().front()), "no journal") << "the Free lookup came before the recovery";
    EXPECT_FALSE (common.get().getChildFile ("VST3/Rovenna.vst3").exists())
        << "the interrupted install was rolled back";

    // The menu opens with the selected item, Free, highlighted; Premium is the next one. The
    // box is disabled, and a click does nothing, until the start-up check's end is taken in.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, editionBoxX, editionBoxY);
            return display.waitForViewable ("menu", 1000) != 0;
        }))
        << "the edition menu did not open";
    pressKeys (window, { "Down", "Return" });
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-premium"); }));

    // The button is disabled until the lookup's end is taken in; clicks before that do nothing.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return service.hasRequest ("/api/tessary/installer/download"); }, 2000);
        }));

    // The refused close says why. The window takes the request in its own time, so the download
    // is held until it has: a close taken in once the commit has begun says another thing.
    const juce::String refusedClose ("An installation is running. Cancel it or wait until it ends.");
    display.requestClose (window);
    ASSERT_TRUE (eventually (
        [&]
        { return loggedLines (saveLogThroughTheDialog (display, window, home.desktop())).contains (refusedClose); }))
        << "the refused close did not say why";
    EXPECT_FALSE (installer.waitForExit (0).has_value()) << "the installer quit while it installed";

    service.releaseDownloads();
    const auto receipt = common.stateFolder().getChildFile ("premium-release.json");
    ASSERT_TRUE (eventually ([&] { return receipt.existsAsFile(); }));

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.");
        }));

    log.removeString (refusedClose);

    juce::StringArray withoutDownloads;
    for (const auto& line : log)
        if (! line.startsWith ("Downloading / "))
            withoutDownloads.add (line);

    EXPECT_EQ (withoutDownloads,
               juce::StringArray (std::initializer_list<juce::String> {
                   "Checking for updates...", "Rolled back an interrupted installation.",
                   nv::test::signedByTestKeyLine(), "Available: 1.4.0 / Free", "Checking the signed release feed...",
                   nv::test::signedByTestKeyLine(), "Available: 2.0.1 / Premium. Ready to install.",
                   "Checking running audio apps...", "Verifying signed package and plugin files...",
                   "Installing / Tessary Premium.vst3", "Installing / Rovenna.vst3",
                   "Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed." }));
    EXPECT_GT (log.size(), withoutDownloads.size()) << "the download's progress is logged";

    const auto vst3 = common.get().getChildFile ("VST3");
    EXPECT_TRUE (vst3.getChildFile ("Tessary Premium.vst3/Contents/x86_64-win/Tessary Premium.vst3").existsAsFile());
    EXPECT_TRUE (vst3.getChildFile ("Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3").existsAsFile());
    EXPECT_EQ (vst3.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2) << "no .nv- entry remains";
    juce::StringArray stateFiles;

    for (const auto& file : common.stateFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
        stateFiles.add (file.getFileName());

    stateFiles.sort (false);
    EXPECT_EQ (stateFiles, juce::StringArray ({ "installed-bundles.json", "kept", "premium-release.json" }))
        << "no staging folder and no journal remain";

    screenshot (window, "installed-premium.png");

    // A second start hands over to the running installer and ends at once.
    nv::test::InstallerProcess second;
    EXPECT_EQ (second.waitForExit (10000), std::optional<int> (0));
    EXPECT_FALSE (installer.waitForExit (0).has_value()) << "the first installer ended";
    EXPECT_EQ (display.waitForShown ("Norvane Installer", 650, 570, 1000, lastSeen), window);

    const auto exitCode = closeOnceIdle (display, window, installer);

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after its install ended";
}

TEST (InstallerWindow, ShowsTheDownloadMovingAndCancelsItByAClick)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    nv::test::ScratchFolder packages;
    const auto package = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", 400000);
    nv::test::ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());
    service.holdDownloadsAfter (2 * 65536);

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    // The button is disabled until the start-up check's end is taken in; clicks before do nothing.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return service.hasRequest ("/api/download/tessary-free"); }, 2000);
        }));

    const auto share = [&] (int bytes) { return (double) bytes / (double) package.file.getSize(); };
    ASSERT_TRUE (eventually ([&] { return std::abs (drawnProgress (window) - share (2 * 65536)) < 0.02; }))
        << "the bar does not show the share held";

    const auto downloading = pixelsOf (capturePixels (window), nv::layout::status);
    display.requestClose (window);
    EXPECT_FALSE (installer.waitForExit (1000).has_value()) << "the installer quit while it downloaded";
    juce::MemoryBlock refused;
    EXPECT_TRUE (eventually (
        [&]
        {
            refused = pixelsOf (capturePixels (window), nv::layout::status);
            return ! refused.isEmpty() && refused != downloading;
        }))
        << "the status line did not answer the close";
    screenshot (window, "download-close-refused.png");

    service.holdDownloadsAfter (4 * 65536);
    ASSERT_TRUE (eventually ([&] { return std::abs (drawnProgress (window) - share (4 * 65536)) < 0.02; }))
        << "the bar did not move with the download";
    EXPECT_TRUE (pixelsOf (capturePixels (window), nv::layout::status) == refused)
        << "the refusal gave way to the download's measure";
    screenshot (window, "download-close-refusal-held.png");

    click (window, cancelX, cancelY);
    ASSERT_TRUE (eventually ([&] { return drawnProgress (window) == 0.0; })) << "the bar stays after Cancel";
    screenshot (window, "download-cancelled.png");

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Cancelled. Nothing was changed.");
        }));

    EXPECT_EQ (log.indexOf ("Cancelled. Nothing was changed."), log.size() - 1) << log.joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("An installation is running. Cancel it or wait until it ends."));
    screenshot (window, "log-saved.png");

    // Tab brings the keyboard to the first control, the edition box, and rings it. With no window
    // manager, the window gets the keyboard only when asked, as a click on its title would.
    EXPECT_EQ (nv::test::runProcess ({ "/usr/bin/xdotool", "windowfocus", juce::String ((juce::int64) window) })
                   .exitCode,
               0);
    pressKeys (window, { "Tab" });
    const auto ringed = eventually ([&] { return isAccentBlue (capturePixels (window), 25, 222); }, 3000);
    screenshot (window, "focus-ring.png");
    ASSERT_TRUE (ringed) << "no ring around the edition box";
    screenshot (window, "focus-ring.png");

    EXPECT_EQ (common.get().getChildFile ("VST3").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (common.stateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "no staging folder and no receipt";

    const auto exitCode = closeOnceIdle (display, window, installer);

    EXPECT_EQ (exitCode, std::optional<int> (0)) << "the installer did not quit after Cancel";
}

TEST (InstallerWindow, SaysWhatAReleaseTakesShowsItsNotesAndIncludesBetasByChoice)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    nv::test::ScratchFolder packages;
    const auto stable = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", 200000);
    nv::test::
        writeText (stable.file.getSiblingFile (stable.file.getFileName() + ".notes"),
                   "Tessary 1.4\n\n- Loads in half the time\n- New presets for <3 voices\n- Fixes a crash on load\n");
    nv::test::publishTestPackage (packages.get(), "Free", "1.5.0-beta.1");
    nv::test::ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    ASSERT_TRUE (eventually ([&] { return drawsIn (window, nv::layout::releaseSummary); }))
        << "no line of the release's size and place";
    ASSERT_TRUE (eventually ([&] { return drawsIn (window, nv::layout::whatsNewButton); })) << "no What's new";
    screenshot (window, "release-size-and-place.png");

    click (window, whatsNewX, whatsNewY);
    ASSERT_TRUE (eventually ([&] { return hasColour (capturePixels (window), panelEdgeX, panelEdgeY, 0x344151); }))
        << "the notes did not open";
    screenshot (window, "whats-new-open.png");

    // The notes hold the keyboard; with no window manager the window gets it only when asked.
    EXPECT_EQ (nv::test::runProcess ({ "/usr/bin/xdotool", "windowfocus", juce::String ((juce::int64) window) })
                   .exitCode,
               0);
    pressKeys (window, { "Escape" });
    ASSERT_TRUE (eventually ([&] { return hasColour (capturePixels (window), panelEdgeX, panelEdgeY, 0x11151b); }))
        << "Escape did not close the notes";

    click (window, betaX, betaY);
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "channel"); }))
        << "the toggle asked for no beta";

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Available: 1.5.0-beta.1 / Free. Ready to install.");
        }));
    EXPECT_EQ (log.indexOf ("Available: 1.4.0 / Free"), 2) << log.joinIntoString ("\n");
    ASSERT_TRUE (eventually ([&] { return drawsIn (window, nv::layout::releaseSummary); }));
    screenshot (window, "beta-included.png");

    const auto exitCode = closeOnceIdle (display, window, installer);

    EXPECT_EQ (exitCode, std::optional<int> (0));
}

TEST (InstallerWindow, EscapeCancelsAndAFailureSaysWhatToDo)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    std::promise<void> release;
    const auto released = release.get_future().share();
    bool answered = false;
    const auto answer = [&]
    {
        if (! std::exchange (answered, true))
            release.set_value();
    };
    std::atomic<int> checks { 0 };
    nv::test::LoopbackServer failingService (
        [&] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [&, released] (const httplib::Request&, httplib::Response& response)
                         {
                             ++checks;
                             released.wait();
                             response.status = 503;
                         });
        },
        NV_TEST_SERVICE_PORT);
    const juce::ScopeGuard answerOnExit { answer };

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    // While the start-up check waits for the service, Escape on the window stops it.
    ASSERT_TRUE (eventually ([&] { return checks > 0; }));
    EXPECT_EQ (nv::test::runProcess ({ "/usr/bin/xdotool", "windowfocus", juce::String ((juce::int64) window) })
                   .exitCode,
               0);
    pressKeys (window, { "Escape" });
    juce::String diagnostics;
    ASSERT_TRUE (eventually (
        [&]
        {
            diagnostics = saveLogThroughTheDialog (display, window, home.desktop());
            return diagnostics.contains ("  Cancelled. Nothing was changed.\r\n");
        }))
        << diagnostics;

    answer();
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, checkX, checkY);
            diagnostics = saveLogThroughTheDialog (display, window, home.desktop());
            return diagnostics.contains ("  Download service returned 503. Try again later.\r\n");
        }))
        << diagnostics;
    EXPECT_TRUE (diagnostics.contains ("  Download service returned 503. Try again later.\r\nNorvane's download "
                                       "service is busy or down for a moment and nothing here was changed, so wait a "
                                       "few minutes and try again.\r\n"))
        << diagnostics;
    screenshot (window, "failure-with-advice.png");

    const auto exitCode = closeOnceIdle (display, window, installer);

    EXPECT_EQ (exitCode, std::optional<int> (0));
}

TEST (InstallerWindow, WhileAnAudioHostRunsItSkipsRecoveryAndInstallsOnceTheHostHasQuit)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    const auto journal = nv::test::leaveInterruptedInstall (common);
    std::optional<nv::test::FakeAudioHost> host;
    host.emplace ("REAPER.exe");
    ASSERT_TRUE (host->isRunning());
    const nv::test::OfferedPackages packages ({ { "Free", "1.4.0" } });
    nv::test::ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-free"); }));

    // Clicks before the start-up check's end is taken in do nothing; the install's first line
    // shows that one was taken.
    const juce::String waiting ("Waiting for REAPER to quit. The install goes on by itself once it has; Cancel "
                                "stops waiting.");
    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Checking running audio apps...");
        }));
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains (waiting);
        }));

    EXPECT_EQ (log, juce::StringArray (std::initializer_list<juce::String> {
                        "Checking for updates...", nv::test::signedByTestKeyLine(), "Available: 1.4.0 / Free",
                        "An interrupted installation waits to be finished or rolled back. Quit your "
                        "audio apps, then start the installer again or run: norvane-installer-cli "
                        "recover",
                        "Checking running audio apps...", "Save your session and quit these audio apps first: REAPER",
                        waiting }));
    // Every save said where it went, and the next save holds that line.
    EXPECT_TRUE (saveLogThroughTheDialog (display, window, home.desktop())
                     .contains ("  Saved the installer log to "
                                + home.desktop().getChildFile ("Norvane-installer.txt").getFullPathName() + ".\r\n"));
    EXPECT_TRUE (journal.existsAsFile()) << "no recovery while an audio host runs";
    EXPECT_TRUE (common.get().getChildFile ("VST3/Rovenna.vst3").exists());
    EXPECT_FALSE (service.hasRequest ("/api/download/tessary-free"));
    screenshot (window, "waiting-for-audio-app.png");

    // The host quits; the install goes on by itself, and the interrupted one is rolled back first.
    host.reset();
    const auto receipt = common.stateFolder().getChildFile ("free-release.json");
    ASSERT_TRUE (eventually ([&] { return receipt.existsAsFile(); })) << "the install did not go on";
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.");
        }));
    EXPECT_FALSE (journal.exists());
    screenshot (window, "installed-after-audio-app-quit.png");
}

// Premium's newer Rovenna blocks a Free install; the window offers to switch, switches by a click
// on its confirmation, and then uninstalls Free from its More panel.
TEST (InstallerWindow, SwitchesEditionsAndUninstallsAfterConfirmations)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    const nv::test::OfferedPackages packages ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    nv::test::ProxiedReleaseService service (packages.get());
    ASSERT_TRUE (service.isListening());

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-free"); }));

    // The edition menu opens once the box is enabled, with the selected item highlighted.
    const auto chooseEdition = [&] (const char* key)
    {
        ASSERT_TRUE (eventually (
            [&]
            {
                click (window, editionBoxX, editionBoxY);
                return display.waitForViewable ("menu", 1000) != 0;
            }))
            << "the edition menu did not open";
        pressKeys (window, { key, "Return" });
    };

    chooseEdition ("Down");
    ASSERT_TRUE (eventually ([&] { return service.hasRequest ("/api/tessary/updates", "tessary-premium"); }));
    const auto premiumReceipt = common.stateFolder().getChildFile ("premium-release.json");
    const auto freeReceipt = common.stateFolder().getChildFile ("free-release.json");
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return premiumReceipt.existsAsFile(); }, 2000);
        }));

    chooseEdition ("Up");
    const auto offered = eventually (
        [&]
        {
            click (window, installX, installY);
            return eventually ([&] { return showsConfirmation (window); }, 2000);
        });
    screenshot (window, "switch-offer.png");
    ASSERT_TRUE (offered) << "no offer to switch editions";

    click (window, confirmX, confirmY);
    ASSERT_TRUE (eventually ([&] { return freeReceipt.existsAsFile() && ! premiumReceipt.exists(); }))
        << "the switch did not end with Free alone";
    const auto vst3 = common.get().getChildFile ("VST3");
    EXPECT_FALSE (vst3.getChildFile ("Tessary Premium.vst3").exists());
    EXPECT_TRUE (vst3.getChildFile ("Tessary Free.vst3").isDirectory());
    ASSERT_TRUE (eventually ([&] { return ! showsPanel (window); }));
    screenshot (window, "switched-to-free.png");

    // The More button shows once the job's end is taken in.
    ASSERT_TRUE (eventually (
        [&]
        {
            click (window, moreX, moreY);
            return eventually ([&] { return showsPanel (window); }, 2000);
        }))
        << "More did not open its panel";
    screenshot (window, "more-actions.png");

    // The confirmation replaces the list in the same panel; its text names what goes.
    click (window, firstChoiceX, firstChoiceY);
    ASSERT_TRUE (eventually ([&] { return showsConfirmation (window); })) << "no confirmation of the uninstall";
    screenshot (window, "uninstall-confirmation.png");

    // With no window manager, the window gets the keyboard only when asked, as a click on its title would.
    EXPECT_EQ (nv::test::runProcess ({ "/usr/bin/xdotool", "windowfocus", juce::String ((juce::int64) window) })
                   .exitCode,
               0);
    pressKeys (window, { "Escape" });
    ASSERT_TRUE (eventually ([&] { return ! showsPanel (window); })) << "Escape did not close the confirmation";
    EXPECT_TRUE (freeReceipt.existsAsFile()) << "Escape changed nothing";

    click (window, moreX, moreY);
    ASSERT_TRUE (eventually ([&] { return showsPanel (window); }));
    click (window, firstChoiceX, firstChoiceY);
    ASSERT_TRUE (eventually ([&] { return showsConfirmation (window); }));
    click (window, confirmX, confirmY);
    ASSERT_TRUE (eventually ([&] { return ! freeReceipt.exists(); })) << "the uninstall did not run";
    EXPECT_EQ (vst3.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0)
        << "Free and the Rovenna it used are gone";

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Removed Free 1.4.0.");
        }));
    EXPECT_TRUE (log.contains ("Removed Premium 2.0.1."));
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("\nThe other edition uses a newer shared Rovenna. Downgrade "
                                                     "blocked.\nBoth editions share Rovenna"))
        << "the refusal, and below it what to do";
    EXPECT_TRUE (log.contains ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed."));
    screenshot (window, "uninstalled-free.png");
}

// After an update, going back is a choice of More's panel, confirmed there; it puts the release
// before in place from the copy kept of it, once the service has answered.
TEST (InstallerWindow, GoesBackToTheReleaseBeforeTheUpdateAfterAConfirmation)
{
    XServer display;
    ASSERT_TRUE (display.isOpen()) << "these tests need an X server (run them under xvfb-run)";

    nv::test::ScratchCommonFiles common;
    ScratchHome home;
    auto packages = std::make_unique<nv::test::OfferedPackages> (
        std::initializer_list<nv::test::OfferedRelease> { { "Free", "1.3.0" } });
    auto service = std::make_unique<nv::test::ProxiedReleaseService> (packages->get());
    ASSERT_TRUE (service->isListening());

    nv::test::InstallerProcess installer;
    std::string lastSeen = "no window";
    const auto window = display.waitForShown ("Norvane Installer", 650, 570, 30000, lastSeen);
    ASSERT_NE (window, 0u) << "no window titled Norvane Installer shown at 650 x 570; last seen: " << lastSeen
                           << "; the installer " << installer.describe();

    const auto installedIs = [&] (const char* version)
    { return nv::readInstalledRelease (nv::test::installationIn (common.get()), "Free") == version; };
    const auto clickUntil = [&] (int x, int y, const std::function<bool()>& done)
    {
        return eventually (
            [&]
            {
                click (window, x, y);
                return eventually (done, 2000);
            });
    };
    ASSERT_TRUE (clickUntil (installX, installY, [&] { return installedIs ("1.3.0"); })) << "1.3.0 was not installed";

    // The vendor publishes 1.4.0, and the window updates to it.
    service.reset();
    packages = std::make_unique<nv::test::OfferedPackages> (
        std::initializer_list<nv::test::OfferedRelease> { { "Free", "1.4.0" } });
    service = std::make_unique<nv::test::ProxiedReleaseService> (packages->get());
    ASSERT_TRUE (service->isListening());
    ASSERT_TRUE (clickUntil (checkX, checkY, [&] { return service->hasRequest ("/api/tessary/updates"); }));
    ASSERT_TRUE (clickUntil (installX, installY, [&] { return installedIs ("1.4.0"); })) << "1.4.0 was not installed";

    // More's second choice, after Uninstall, goes back.
    ASSERT_TRUE (clickUntil (moreX, moreY, [&] { return showsPanel (window); })) << "More did not open its panel";
    click (window, firstChoiceX, firstChoiceY + nv::layout::panelChoiceStep);
    ASSERT_TRUE (eventually ([&] { return showsConfirmation (window); })) << "no confirmation of going back";
    screenshot (window, "go-back-confirmation.png");
    EXPECT_TRUE (installedIs ("1.4.0")) << "nothing changes before the confirmation";

    click (window, confirmX, confirmY);
    ASSERT_TRUE (eventually ([&] { return installedIs ("1.3.0") && ! showsPanel (window); }))
        << "the window did not go back to 1.3.0";

    juce::StringArray log;
    ASSERT_TRUE (eventually (
        [&]
        {
            log = loggedLines (saveLogThroughTheDialog (display, window, home.desktop()));
            return log.contains ("Went back to 1.3.0 / Free. Reopen your DAW and rescan plugins if needed.");
        }))
        << log.joinIntoString ("\n");
    screenshot (window, "went-back.png");
}

} // namespace
