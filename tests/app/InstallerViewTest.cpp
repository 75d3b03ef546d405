#include "InstallerView.h"
#include "base/ProductVersion.h"
#include "fixtures/Eventually.h"
#include "fixtures/FaultyDownloads.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"
#include "fixtures/TestMachine.h"
#include "install/ThisMachine.h"
#include "platform/SystemName.h"
#include "transaction/Recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <regex>

namespace
{
void onMessageThread (const std::function<void()>& action)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* function) -> void*
        {
            (*static_cast<const std::function<void()>*> (function))();
            return nullptr;
        },
        const_cast<std::function<void()>*> (&action));
}

/** What a user sees of the view, read on the message thread. */
struct Screen
{
    juce::String status, editionLine, installText, edition;
    bool checkEnabled, installEnabled, editionEnabled, saveEnabled, busy;
    bool progressShown, cancelShown;
    /** The share of the progress bar drawn filled. */
    double progress;
    bool moreShown, panelShown;
    juce::String panelHeading, panelText;
    juce::String summary;
    bool summaryShown, whatsNewShown, notesShown, betaShown, betaOn, betaEnabled;
};

/** The view on the message thread, with its controls found by their component IDs. */
class ViewUnderTest
{
public:
    ViewUnderTest (InstallerView::StartupCheck startupCheck, std::function<nv::Installation()> installationOf)
    {
        onMessageThread ([&] { view = std::make_unique<InstallerView> (installationOf, startupCheck); });
    }

    /** A view that serves the installation. */
    ViewUnderTest (InstallerView::StartupCheck startupCheck, const nv::Installation& installation)
        : ViewUnderTest (startupCheck, [installation] { return installation; })
    {}

    ~ViewUnderTest() { destroy(); }

    void destroy()
    {
        onMessageThread ([&] { view.reset(); });
    }

    Screen screen()
    {
        Screen s {};
        onMessageThread (
            [&]
            {
                s = { label ("status").getText(),
                      label ("editionLine").getText(),
                      button ("install").getButtonText(),
                      box().getText(),
                      button ("check").isEnabled(),
                      button ("install").isEnabled(),
                      box().isEnabled(),
                      button ("saveLog").isEnabled(),
                      view->isBusy(),
                      control ("progress").isVisible(),
                      control ("cancel").isVisible(),
                      drawnProgress(),
                      control ("more").isVisible(),
                      control ("panel").isVisible(),
                      panelLabel ("panelHeading").getText(),
                      panelLabel ("panelText").getText(),
                      label ("summary").getText(),
                      control ("summary").isVisible(),
                      control ("whatsNew").isVisible(),
                      control ("whatsNewPanel").isVisible(),
                      control ("beta").isVisible(),
                      button ("beta").getToggleState(),
                      control ("beta").isEnabled() };
            });
        return s;
    }

    /** Waits, at most 30 seconds, until what the user sees satisfies the condition. */
    Screen waitFor (const std::function<bool (const Screen&)>& condition)
    {
        auto s = screen();
        EXPECT_TRUE (nv::test::eventually (
            [&]
            {
                s = screen();
                return condition (s);
            }))
            << "still showing \"" << s.status << "\" " << s.progress;
        return s;
    }

    /** Waits until the job's end has been taken in and its last line is on the screen. */
    Screen waitUntilIdleShowing (const juce::String& status)
    {
        return waitFor ([&] (const Screen& s) { return ! s.busy && s.status == status; });
    }

    void chooseEdition (int id)
    {
        onMessageThread ([&] { box().setSelectedId (id, juce::sendNotificationSync); });
    }

    void click (const char* buttonId)
    {
        onMessageThread ([&] { button (buttonId).triggerClick(); });
    }

    void clickCheckForUpdates() { click ("check"); }

    /** Clicks a button of the open panel. */
    void clickInPanel (const char* buttonId)
    {
        onMessageThread (
            [&]
            {
                auto* found = dynamic_cast<juce::Button*> (control ("panel").findChildWithID (buttonId));
                ASSERT_NE (found, nullptr) << "no button " << buttonId << " in the panel";
                EXPECT_TRUE (found->isVisible() && control ("panel").isVisible()) << buttonId;
                found->triggerClick();
            });
    }

    /** The IDs of the panel's buttons that show, in the order Tab visits them. */
    juce::StringArray panelButtons()
    {
        juce::StringArray ids;
        onMessageThread (
            [&]
            {
                std::vector<juce::Component*> buttons;

                for (auto* child : control ("panel").getChildren())
                    if (dynamic_cast<juce::Button*> (child) != nullptr && child->isVisible())
                        buttons.push_back (child);

                std::stable_sort (buttons.begin(), buttons.end(),
                                  [] (auto* a, auto* b)
                                  { return a->getExplicitFocusOrder() < b->getExplicitFocusOrder(); });

                for (auto* button : buttons)
                    ids.add (button->getComponentID());
            });
        return ids;
    }

    /** Presses the key as the view receives it from a focused control or from its window;
        true when the view took it. */
    bool press (int keyCode)
    {
        bool taken = false;
        onMessageThread ([&] { taken = view->keyPressed (juce::KeyPress (keyCode)); });
        return taken;
    }

    /** A control of the release notes panel. */
    juce::Component& panelControl (const char* id)
    {
        auto* found = control ("whatsNewPanel").findChildWithID (id);
        EXPECT_NE (found, nullptr) << "no control " << id;
        return *found;
    }

    /** How far the progress bar is filled as it is drawn: the right end of its fill colour in a
        row above its text, over its width; 0 while it is hidden. */
    double drawnProgress()
    {
        auto& bar = control ("progress");

        if (! bar.isVisible())
            return 0.0;

        const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
        int filled = 0;

        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, 4) == juce::Colour (0xff5aa9ff))
                filled = x + 1;

        return (double) filled / image.getWidth();
    }

    /** Whether the progress bar's text stands out from what lies under it, as WCAG asks of text
        (a contrast of 4.5 to 1 at least), over the fill and over the track alike: the strongest
        contrast in the rows of its text, on each side of the fill's end, is that of the text. */
    bool barTextIsReadable()
    {
        bool readable = false;
        onMessageThread (
            [&]
            {
                auto& bar = control ("progress");
                const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
                const auto filled = (int) (drawnProgress() * image.getWidth());
                const auto strongest = [&] (int from, int to, juce::Colour under)
                {
                    double most = 1.0;

                    for (int y = 7; y < image.getHeight() - 7; ++y)
                        for (int x = std::max (from, 0); x < std::min (to, image.getWidth()); ++x)
                            most = std::max (most, contrast (image.getPixelAt (x, y), under));

                    return most;
                };
                const auto textRuns = image.getWidth() / 2;
                // Only the side that holds some of the text is judged: the text is centred.
                const bool overFill = filled > textRuns - 20, overTrack = filled < textRuns + 20;
                readable =
                    (! overFill || strongest (8, filled - 3, juce::Colour (0xff5aa9ff)) >= 4.5)
                    && (! overTrack || strongest (filled + 3, image.getWidth() - 8, juce::Colour (0xff1d2530)) >= 4.5);
            });
        return readable;
    }

    /** The contrast ratio of two colours, as WCAG 2 defines it. */
    static double contrast (juce::Colour a, juce::Colour b)
    {
        const auto luminance = [] (juce::Colour c)
        {
            const auto linear = [] (juce::uint8 v)
            {
                const auto s = v / 255.0;
                return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
        };
        const auto la = luminance (a), lb = luminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    /** Asks the view, as its window's close button does, whether it may close. */
    bool mayClose()
    {
        bool may = false;
        onMessageThread ([&] { may = view->mayClose(); });
        return may;
    }

    InstallerView& get() { return *view; }
    juce::Component& control (const char* id)
    {
        auto* found = view->findChildWithID (id);
        EXPECT_NE (found, nullptr) << "no control " << id;
        return *found;
    }
    juce::Label& label (const char* id) { return dynamic_cast<juce::Label&> (control (id)); }
    juce::Label& panelLabel (const char* id)
    {
        return dynamic_cast<juce::Label&> (*control ("panel").findChildWithID (id));
    }
    juce::Button& button (const char* id) { return dynamic_cast<juce::Button&> (control (id)); }
    juce::ComboBox& box() { return dynamic_cast<juce::ComboBox&> (control ("edition")); }

private:
    std::unique_ptr<InstallerView> view;
};

/** The log's lines without their time stamps. */
juce::StringArray loggedLines (InstallerView& view)
{
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (view.getLogText().trimEnd()))
        lines.add (line.fromFirstOccurrenceOf ("  ", false, false));

    return lines;
}

TEST (InstallerView, StartsWithTheFixedTextsLayoutAndEveryControlEnabled)
{
    const nv::test::TestMachine machine;
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);

    onMessageThread (
        [&]
        {
            auto& v = view.get();
            EXPECT_EQ (v.getBounds(), juce::Rectangle<int> (0, 0, 650, 570));
            ASSERT_EQ (v.getNumChildComponents(), 17);
            EXPECT_FALSE (view.control ("progress").isVisible()) << "the progress bar shows only while a job runs";
            EXPECT_FALSE (view.control ("cancel").isVisible()) << "Cancel shows only while a job runs";
            EXPECT_FALSE (view.control ("more").isVisible()) << "More shows only once an action applies";
            EXPECT_FALSE (view.control ("panel").isVisible());

            for (const auto* later : { "beta", "summary", "whatsNew", "whatsNewPanel" })
                EXPECT_FALSE (view.control (later).isVisible()) << later << " shows only after a job";

            // clang-format off
                         const std::pair<const char*, juce::Rectangle<int>> bounds[] = {
                             { "brand", { 28, 22, 580, 32 } },         { "title", { 28, 62, 590, 30 } },
                             { "description", { 28, 125, 594, 65 } },  { "editionLine", { 265, 205, 355, 34 } },
                             { "status", { 28, 407, 594, 90 } },       { "edition", { 28, 205, 220, 34 } },
                             { "check", { 28, 345, 230, 40 } },        { "install", { 274, 345, 348, 40 } },
                             { "saveLog", { 28, 514, 210, 30 } }
                         };
            // clang-format on

            v.setSize (900, 700);

            for (const auto& [id, expected] : bounds)
            {
                EXPECT_EQ (view.control (id).getBounds(), expected) << id;
                EXPECT_TRUE (view.control (id).isVisible()) << id;
                EXPECT_TRUE (view.control (id).isEnabled()) << id;
            }

            EXPECT_EQ (view.label ("brand").getText(), "NORVANE");
            EXPECT_EQ (view.label ("brand").getFont().getHeight(), 24.0f);
            EXPECT_TRUE (view.label ("brand").getFont().isBold());
            EXPECT_EQ (view.label ("title").getText(), "Tessary / Installer & updater");
            EXPECT_EQ (view.label ("title").getFont().getHeight(), 20.0f);
            EXPECT_EQ (view.label ("description").getText(),
                       "Installs Tessary and Rovenna. Save your session and quit audio apps "
                       "before installing. Presets and activation stay in place.");
            EXPECT_EQ (view.label ("description").findColour (juce::Label::textColourId), juce::Colour (0xffb7bdc7));
            EXPECT_EQ (view.label ("description").getJustificationType(), juce::Justification::topLeft);
            EXPECT_EQ (view.label ("description").getMinimumHorizontalScale(), 1.0f);
            EXPECT_EQ (view.label ("status").getJustificationType(), juce::Justification::topLeft);
            EXPECT_EQ (view.label ("status").getMinimumHorizontalScale(), 1.0f);
            EXPECT_EQ (view.box().getNumItems(), 2);
            EXPECT_EQ (view.box().getItemId (1), 2);
            EXPECT_EQ (view.box().getItemText (1), "Premium");
            EXPECT_EQ (view.button ("check").getButtonText(), "Check for updates");
            EXPECT_EQ (view.button ("saveLog").getButtonText(), "Save installer log");
        });

    const auto s = view.screen();
    EXPECT_EQ (s.status, "Checking for an approved release...");
    EXPECT_EQ (s.editionLine, "Choose Free or Premium");
    EXPECT_EQ (s.installText, "Install / Update");
    EXPECT_EQ (s.edition, "Free");
    EXPECT_FALSE (s.busy);
    EXPECT_EQ (view.get().getLogText(), "");
}

TEST (InstallerView, LookupShowsTheAvailableReleaseAndTheInstalledOne)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (machine.isServing());

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.chooseEdition (2);

    const auto working = view.screen();
    EXPECT_TRUE (working.busy);
    EXPECT_FALSE (working.checkEnabled || working.installEnabled || working.editionEnabled);
    EXPECT_TRUE (working.saveEnabled);

    auto s = view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Ready to install.");
    EXPECT_EQ (s.editionLine, "Not installed yet");
    EXPECT_EQ (s.installText, "Install / Update");
    EXPECT_TRUE (s.checkEnabled && s.installEnabled && s.editionEnabled);

    nv::test::writeText (machine.stateFolder().getChildFile ("premium-release.json"),
                         nv::test::releaseEnvelope ("Premium", "2.0.1", "windows-x64",
                                                    juce::String::repeatedString ("ab", 32), 1000));
    view.clickCheckForUpdates();
    s = view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Installed by this installer: 2.0.1.");
    EXPECT_EQ (s.editionLine, "Installed: 2.0.1");
    EXPECT_EQ (s.installText, "Repair installation");

    view.chooseEdition (1);
    s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
    EXPECT_EQ (s.editionLine, "Not installed yet");
    EXPECT_EQ (s.installText, "Install / Update");

    juce::StringArray log;
    log.addLines (view.get().getLogText().trimEnd());
    ASSERT_EQ (log.size(), 9);
    EXPECT_TRUE (log[0].endsWith ("  Checking the signed release feed..."));
    EXPECT_TRUE (log[1].endsWith ("  " + nv::test::signedByTestKeyLine())) << "the log names the key";
    EXPECT_TRUE (log[8].endsWith ("  Available: 1.4.0 / Free. Ready to install."));
    const std::regex stamp ("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)  .+");

    for (const auto& line : log)
        EXPECT_TRUE (std::regex_match (line.toStdString(), stamp)) << line;
}

TEST (InstallerView, FailedLookupShowsTheMessageAndKeepsInstallDisabled)
{
    const nv::test::TestMachine machine;
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();

    auto s = view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
    EXPECT_FALSE (s.installEnabled);
    EXPECT_TRUE (s.checkEnabled && s.editionEnabled);
    EXPECT_EQ (s.editionLine, "Not installed yet");
    EXPECT_TRUE (view.get().getLogText().contains ("  Cannot connect. Check your internet connection.\n"));

    view.clickCheckForUpdates();
    EXPECT_TRUE (view.screen().busy) << "checking works again after the failure";
    view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
}

TEST (InstallerView, StartupCheckLooksUpTheFreeRelease)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (machine.isServing());

    ViewUnderTest view (InstallerView::StartupCheck::run, machine.installation);
    const auto s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free");
    EXPECT_TRUE (s.installEnabled);
    EXPECT_TRUE (view.get().getLogText().contains ("  Checking for updates...\n"));
}

TEST (InstallerView, StartupCheckRecoversAnInterruptedInstallBeforeTheLookup)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (machine.isServing());
    const auto journal = nv::test::leaveInterruptedInstall (machine);

    ViewUnderTest view (InstallerView::StartupCheck::run, machine.installation);
    view.waitUntilIdleShowing ("Available: 1.4.0 / Free");
    EXPECT_FALSE (journal.exists());
    EXPECT_FALSE (machine.vst3Folder().getChildFile ("Rovenna.vst3").exists())
        << "the interrupted install was rolled back";
    EXPECT_EQ (loggedLines (view.get()), juce::StringArray (std::initializer_list<juce::String> {
                                             "Checking for updates...", "Rolled back an interrupted installation.",
                                             nv::test::signedByTestKeyLine(), "Available: 1.4.0 / Free" }))
        << "the log says what the recovery did";
}

TEST (InstallerView, InstallsTheChosenEditionAndThenOffersARepair)
{
    const nv::test::TestMachine machine ({ { "Premium", "2.0.1" } });
    ASSERT_TRUE (machine.isServing());

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.click ("install");
    EXPECT_FALSE (view.screen().busy) << "nothing to install before a lookup";

    view.chooseEdition (2);
    view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Ready to install.");
    view.click ("install");
    const auto s =
        view.waitUntilIdleShowing ("Installed 2.0.1 / Premium. Reopen your DAW and rescan plugins if needed.");
    EXPECT_EQ (s.editionLine, "Installed: 2.0.1");
    EXPECT_EQ (s.installText, "Repair installation");
    EXPECT_TRUE (s.installEnabled && s.checkEnabled && s.editionEnabled);

    const auto vst3 = machine.vst3Folder();
    EXPECT_TRUE (vst3.getChildFile ("Tessary Premium.vst3/Contents/x86_64-win/Tessary Premium.vst3").existsAsFile());
    EXPECT_TRUE (vst3.getChildFile ("Rovenna.vst3/Contents/x86_64-win/Rovenna.vst3").existsAsFile());
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
               vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories))
        << "no hidden .nv- entry remains";
    EXPECT_EQ (vst3.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    juce::StringArray stateFiles;

    for (const auto& file : machine.stateFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
        stateFiles.add (file.getFileName());

    stateFiles.sort (false);
    EXPECT_EQ (stateFiles, juce::StringArray ({ "installed-bundles.json", "kept", "premium-release.json" }))
        << "only the receipt, where the bundles came from and the copy kept for going back stay: no staging folder, "
           "no journal";

    const auto log = loggedLines (view.get());
    const auto downloads = log.indexOf ("Checking running audio apps...");
    ASSERT_GE (downloads, 0);
    EXPECT_TRUE (log[downloads + 1].startsWith ("Downloading / "));
    EXPECT_TRUE (log.contains ("Verifying signed package and plugin files..."));
    EXPECT_TRUE (log.contains ("Installing / Tessary Premium.vst3"));
}

TEST (InstallerView, DiagnosticsHoldTheHeaderAndTheLogWithWindowsLineEnds)
{
    nv::test::ScratchFolder scratch;
    const auto target = scratch / "Norvane-installer.txt";
    nv::test::writeText (target, juce::String::repeatedString ("an older, longer file\n", 100));
    const nv::test::TestMachine machine;
    const auto header = juce::String ("Norvane Installer ") + nv::productVersion + "\r\n"
                        + nv::platform::operatingSystemName() + "\r\n" + "VST3 plug-in folder: "
                        + machine.vst3Folder().getFullPathName() + "\r\nService: " + machine.installation.service.origin
                        + "\r\nRelease keys: root 0\r\nFree: Not installed yet\r\n"
                          "Premium: Not installed yet\r\n\r\n";
    ASSERT_TRUE (nv::platform::operatingSystemName().startsWith (juce::SystemStats::getOperatingSystemName() + " "));

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.get().writeDiagnostics (target);
    EXPECT_EQ (target.loadFileAsString(), header) << "before any job: the header alone";

    view.get().postStatus ("Checking the signed release feed...");
    view.get().postStatus ("Cannot install.\nThe disk is full.");
    view.get().writeDiagnostics (target);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (target.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_NE ((juce::uint8) bytes[0], 0xef) << "no byte order mark";
    ASSERT_TRUE (text.startsWith (header));

    // The first save said where it went, in the log too.
    const std::regex log (
        "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d))  Saved the installer log to "
        + std::regex_replace (target.getFullPathName().toStdString(), std::regex ("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")
        + "\\.\r\n"
          "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d))  Checking the signed release "
          "feed...\r\n"
          "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d))  Cannot install.\r\n"
          "The disk is full.\r\n");
    EXPECT_TRUE (std::regex_match (text.substring (header.length()).toStdString(), log)) << text;
}

// Where the log went, or why it could not go there, is on the status line and in the log.
TEST (InstallerView, SayingWhereTheLogWasSavedOrWhyNot)
{
    nv::test::ScratchFolder scratch;
    const nv::test::TestMachine machine;
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);

    const auto saved = scratch / "Norvane-installer.txt";
    view.get().writeDiagnostics (saved);
    view.waitFor ([&] (const Screen& s)
                  { return s.status == "Saved the installer log to " + saved.getFullPathName() + "."; });

    const auto nowhere = scratch / "Desktop/Norvane-installer.txt";
    view.get().writeDiagnostics (nowhere);
    const auto refused =
        "Could not save the installer log to " + nowhere.getFullPathName() + ": No such file or directory";
    view.waitFor ([&] (const Screen& s) { return s.status == refused; });
    EXPECT_TRUE (view.get().getLogText().contains ("  " + refused + "\n"));
    EXPECT_FALSE ((scratch / "Desktop").exists());
}

TEST (InstallerView, SuggestsTheDocumentsFolderWhereThereIsNoDesktop)
{
    nv::test::ScratchFolder home;
    const nv::test::ScopedEnvironment environment ("HOME", home.get().getFullPathName());
    ASSERT_TRUE ((home / "Documents").createDirectory());
    EXPECT_EQ (InstallerView::suggestedDiagnosticsFile(), home / "Documents/Norvane-installer.txt");

    ASSERT_TRUE ((home / "Desktop").createDirectory());
    EXPECT_EQ (InstallerView::suggestedDiagnosticsFile(), home / "Desktop/Norvane-installer.txt");
}

TEST (InstallerView, ShowsOnlyTheNewestOfABurstButLogsEveryLine)
{
    const nv::test::TestMachine machine;
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);

    for (int i = 0; i < 200; ++i)
        view.get().postStatus ("Downloading / " + juce::String (i * 0.1, 1) + " MB");

    view.waitFor ([] (const Screen& s) { return s.status == "Downloading / 19.9 MB"; });

    juce::StringArray log;
    log.addLines (view.get().getLogText().trimEnd());
    ASSERT_EQ (log.size(), 200);

    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (log[i].endsWith ("  Downloading / " + juce::String (i * 0.1, 1) + " MB")) << log[i];
}

TEST (InstallerView, MeasuresADownloadAndCancelsIt)
{
    nv::test::TestMachine machine;
    nv::test::ScratchFolder packages;
    const auto package = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", 400000);
    nv::test::ProxiedReleaseService service (packages.get(), {}, 0);
    ASSERT_TRUE (service.isListening());
    service.holdDownloadsAfter (2 * 65536);
    machine.installation.service.origin = service.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
    view.click ("install");

    // The bar shows the share of the announced length held, and moves with the download.
    const auto share = [&] (int bytes) { return (double) bytes / (double) package.file.getSize(); };
    auto s = view.waitFor ([&] (const Screen& shown)
                           { return shown.progressShown && std::abs (shown.progress - share (2 * 65536)) < 0.02; });
    EXPECT_TRUE (s.cancelShown);
    EXPECT_EQ (s.status, "Downloading / 0.1 MB");

    EXPECT_TRUE (view.barTextIsReadable()) << "over the track";

    EXPECT_FALSE (view.mayClose());
    const juce::String refusal ("An installation is running. Cancel it or wait until it ends.");
    EXPECT_EQ (view.waitFor ([] (const Screen& shown) { return shown.status.startsWith ("An "); }).status, refusal);

    service.holdDownloadsAfter (4 * 65536);
    view.waitFor ([&] (const Screen& shown) { return std::abs (shown.progress - share (4 * 65536)) < 0.02; });
    EXPECT_EQ (view.screen().status, refusal) << "the refusal stays while the download only moves the bar";
    EXPECT_TRUE (loggedLines (view.get()).contains ("Downloading / 0.2 MB")) << "and the log has every line";
    EXPECT_TRUE (view.barTextIsReadable()) << "over the fill";

    view.click ("cancel");
    s = view.waitUntilIdleShowing ("Cancelled. Nothing was changed.");
    EXPECT_FALSE (s.progressShown || s.cancelShown);
    EXPECT_TRUE (s.checkEnabled && s.editionEnabled && s.installEnabled) << "as after a failed install";
    EXPECT_TRUE (view.mayClose());
    EXPECT_EQ (machine.vst3Folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (machine.stateFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
        << "no staging folder and no receipt";
}

/** A release service on a free port whose update check waits until the answer is due, then
    answers 503. */
nv::test::LoopbackServer updateCheckHeldUntil (const std::shared_future<void>& answered)
{
    return nv::test::LoopbackServer (
        [=] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [=] (const httplib::Request&, httplib::Response& response)
                         {
                             answered.wait();
                             response.status = 503;
                         });
        });
}

TEST (InstallerView, CancelsALookupThatWaitsForTheService)
{
    nv::test::TestMachine machine;
    std::promise<void> answer;
    const auto heldService = updateCheckHeldUntil (answer.get_future().share());
    const juce::ScopeGuard answerOnExit { [&] { answer.set_value(); } };
    machine.installation.service.origin = heldService.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    // Once the job's first line is on the screen, it posts nothing more until the service answers.
    view.waitFor ([] (const Screen& shown)
                  { return shown.cancelShown && shown.status == "Checking the signed release feed..."; });
    EXPECT_FALSE (view.mayClose());
    view.waitFor ([] (const Screen& shown)
                  { return shown.status == "A check for updates is running. Cancel it or wait until it ends."; });

    view.click ("cancel");
    const auto s = view.waitUntilIdleShowing ("Cancelled. Nothing was changed.");
    EXPECT_FALSE (s.installEnabled || s.progressShown || s.cancelShown);
    EXPECT_TRUE (s.checkEnabled);
}

TEST (InstallerView, EscapeCancelsAsCancelDoes)
{
    nv::test::TestMachine machine;
    std::promise<void> answer;
    const auto heldService = updateCheckHeldUntil (answer.get_future().share());
    const juce::ScopeGuard answerOnExit { [&] { answer.set_value(); } };
    machine.installation.service.origin = heldService.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    EXPECT_FALSE (view.press (juce::KeyPress::escapeKey)) << "nothing to cancel before a job";
    view.clickCheckForUpdates();
    view.waitFor ([] (const Screen& shown)
                  { return shown.cancelShown && shown.status == "Checking the signed release feed..."; });

    EXPECT_TRUE (view.press (juce::KeyPress::escapeKey));
    view.waitUntilIdleShowing ("Cancelled. Nothing was changed.");
    EXPECT_FALSE (view.press (juce::KeyPress::escapeKey)) << "nothing left to cancel";
}

// The start-up check's recovery never looks at Cancel: a click while it runs, or after it, stops
// the lookup, and the line says what the recovery changed first.
TEST (InstallerView, CancelAfterTheStartupRecoverySaysWhatItChanged)
{
    nv::test::TestMachine machine;
    nv::test::leaveInterruptedInstall (machine);
    std::promise<void> answer;
    const auto heldService = updateCheckHeldUntil (answer.get_future().share());
    const juce::ScopeGuard answerOnExit { [&] { answer.set_value(); } };
    machine.installation.service.origin = heldService.origin();

    ViewUnderTest view (InstallerView::StartupCheck::run, machine.installation);
    view.waitFor ([] (const Screen& shown)
                  { return shown.cancelShown && shown.status == "Rolled back an interrupted installation."; });
    view.click ("cancel");
    view.waitUntilIdleShowing ("Cancelled after rolling back an interrupted installation. Nothing else was changed.");
    EXPECT_FALSE (machine.vst3Folder().getChildFile ("Rovenna.vst3").exists());
}

TEST (InstallerView, DestructionWaitsForTheRunningJob)
{
    nv::test::TestMachine machine;
    std::atomic<bool> answered { false };
    nv::test::LoopbackServer slowService (
        [&] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [&] (const httplib::Request&, httplib::Response& response)
                         {
                             juce::Thread::sleep (1500);
                             response.status = 503;
                             answered = true;
                         });
        });
    machine.installation.service.origin = slowService.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    ASSERT_TRUE (view.screen().busy);

    view.destroy();
    EXPECT_TRUE (answered) << "the view went before its job ended";
}

TEST (InstallerView, ShowsWhyTheInstalledVersionCannotBeRead)
{
    nv::test::ScratchFolder emptyHome;
    nv::test::ScopedEnvironment noCommonFiles ("CommonProgramFiles", std::nullopt);
    nv::test::ScopedEnvironment noPrefix ("WINEPREFIX", std::nullopt);
    nv::test::ScopedEnvironment home ("HOME", emptyHome.get().getFullPathName());

    ViewUnderTest view (InstallerView::StartupCheck::none, nv::thisMachine);
    view.clickCheckForUpdates();

    const auto s = view.waitUntilIdleShowing ("Cannot locate Common Files.");
    EXPECT_EQ (s.editionLine, "Choose Free or Premium");
    EXPECT_TRUE (s.checkEnabled);
}

/** Installs the editions given, in that order, through a view on a machine that offers Free 1.4.0
    and Premium 2.0.1, then looks up Free. An edition the view shows already must have been looked
    up. Choosing an edition starts its lookup at once, so the waits below see its end. */
void installThroughTheView (ViewUnderTest& view, std::initializer_list<int> editionIds)
{
    for (const auto id : editionIds)
    {
        const juce::String edition = id == 1 ? "Free" : "Premium", version = id == 1 ? "1.4.0" : "2.0.1";

        if (view.screen().edition != edition)
            view.chooseEdition (id);

        view.waitFor ([] (const Screen& shown) { return ! shown.busy && shown.status.startsWith ("Available: "); });
        view.click ("install");
        view.waitUntilIdleShowing ("Installed " + version + " / " + edition
                                   + ". Reopen your DAW and rescan plugins if needed.");
    }

    view.chooseEdition (1);
    view.waitFor ([] (const Screen& shown) { return ! shown.busy && shown.status.startsWith ("Available: 1.4.0"); });
}

/** The receipt of the edition at the version, as an install writes it. */
void writeReceipt (const nv::test::TestMachine& machine, const juce::String& edition, const juce::String& version)
{
    nv::test::writeText (machine.stateFolder().getChildFile (edition.toLowerCase() + "-release.json"),
                         nv::test::releaseEnvelope (edition, version, "windows-x64",
                                                    juce::String::repeatedString ("ab", 32), 1000));
}

TEST (InstallerView, StartsOnTheEditionThatIsInstalledAloneAndOnFreeOtherwise)
{
    struct Row
    {
        std::vector<const char*> installed;
        const char* shown;
        const char* available;
    };

    const Row rows[] = { { {}, "Free", "Available: 1.4.0 / Free" },
                         { { "Premium" }, "Premium", "Available: 2.0.1 / Premium" },
                         { { "Free" }, "Free", "Available: 1.4.0 / Free" },
                         { { "Free", "Premium" }, "Free", "Available: 1.4.0 / Free" } };

    for (const auto& row : rows)
    {
        const nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
        ASSERT_TRUE (machine.isServing());

        for (const auto* edition : row.installed)
            writeReceipt (machine, edition, juce::String (edition) == "Free" ? "1.4.0" : "2.0.1");

        ViewUnderTest view (InstallerView::StartupCheck::run, machine.installation);
        EXPECT_EQ (view.screen().edition, "Free") << "the view starts as the preview shows it";

        const auto s = view.waitUntilIdleShowing (row.available);
        EXPECT_EQ (s.edition, row.shown) << row.shown;
        EXPECT_EQ (s.editionLine, row.installed.empty() ? "Not installed yet"
                                                        : "Installed: "
                                                              + s.status.fromLastOccurrenceOf (": ", false, false)
                                                                    .upToFirstOccurrenceOf (" /", false, false))
            << row.shown;
        EXPECT_FALSE (loggedLines (view.get()).contains ("Checking the signed release feed..."))
            << "choosing the edition started no lookup of its own";
    }
}

TEST (InstallerView, SaysWhetherTheEditionIsInPlaceWithoutBeingInstalledByIt)
{
    const nv::test::TestMachine machine;
    ASSERT_TRUE (machine.vst3Folder().getChildFile ("Tessary Premium Beta.vst3").createDirectory());
    ASSERT_TRUE (machine.vst3Folder().getChildFile ("Rovenna.vst3").createDirectory());
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);

    view.chooseEdition (2);
    auto s = view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
    EXPECT_EQ (s.editionLine, "Installed, but not by this installer. Installing takes it over.");

    view.chooseEdition (1);
    s = view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
    EXPECT_EQ (s.editionLine, "Not installed yet") << "the shared Rovenna is no edition's";
}

TEST (InstallerView, SaysWhatTheReleaseDownloadsAndWhereAndShowsItsNotes)
{
    nv::test::TestMachine machine;
    nv::test::ScratchFolder packages;
    const auto free = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0", "windows-x64", 300000);
    const auto premium = nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1");
    const juce::String notes ("Tessary 1.4\n\n- Loads in half the time\n- <3 for the *new* presets\n");
    nv::test::writeText (free.file.getSiblingFile (free.file.getFileName() + ".notes"), notes);
    nv::test::ProxiedReleaseService service (packages.get(), {}, 0);
    ASSERT_TRUE (service.isListening());
    machine.installation.service.origin = service.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    EXPECT_FALSE (view.screen().summaryShown) << "nothing to say before a release is found";
    auto s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");

    const auto folder = machine.vst3Folder().getFullPathName();
    const auto sayFolder = [&] (const juce::String& summary)
    {
        const auto place = summary.fromFirstOccurrenceOf ("Installs into ", false, false);
        return place == folder + "." || (place.startsWith ("...") && (folder + ".").endsWith (place.substring (3)));
    };
    EXPECT_TRUE (s.summaryShown && s.whatsNewShown);
    // Test packages are smaller than a megabyte.
    const auto kilobytes = [] (const juce::File& file)
    { return juce::String ((file.getSize() + 1023) / 1024) + " KB"; };
    ASSERT_LT (free.file.getSize(), 1048576);
    EXPECT_TRUE (s.summary.startsWith ("Download: " + kilobytes (free.file) + ". Installs into ")) << s.summary;
    EXPECT_TRUE (sayFolder (s.summary)) << s.summary;

    view.click ("whatsNew");
    s = view.screen();
    EXPECT_TRUE (s.notesShown);
    onMessageThread (
        [&]
        {
            auto& text = dynamic_cast<juce::TextEditor&> (view.panelControl ("whatsNewText"));
            EXPECT_EQ (text.getText(), notes.trimEnd()) << "the notes as plain text";
            EXPECT_TRUE (text.isReadOnly() && text.isMultiLine());
            EXPECT_EQ (dynamic_cast<juce::Label&> (view.panelControl ("whatsNewHeading")).getText(),
                       "What's new in Tessary Free 1.4.0");
        });
    EXPECT_TRUE (view.press (juce::KeyPress::escapeKey));
    EXPECT_FALSE (view.screen().notesShown) << "Escape closes the notes";
    EXPECT_FALSE (view.press (juce::KeyPress::escapeKey)) << "nothing left for Escape";

    view.click ("whatsNew");
    onMessageThread ([&] { dynamic_cast<juce::Button&> (view.panelControl ("whatsNewClose")).triggerClick(); });
    view.waitFor ([] (const Screen& shown) { return ! shown.notesShown; });

    view.chooseEdition (2);
    EXPECT_FALSE (view.screen().summaryShown || view.screen().whatsNewShown) << "the found release is gone";
    s = view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Ready to install.");
    EXPECT_TRUE (s.summaryShown);
    EXPECT_FALSE (s.whatsNewShown) << "a release without notes has no What's new";
    EXPECT_TRUE (s.summary.startsWith ("Download: " + kilobytes (premium.file) + ". ")) << s.summary;
}

TEST (InstallerView, IncludesBetasByChoiceAndStaysOnTheBetaItInstalled)
{
    nv::test::TestMachine machine;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Free", "1.5.0-beta.1");
    nv::test::ProxiedReleaseService service (packages.get(), {}, 0);
    ASSERT_TRUE (service.isListening());
    machine.installation.service.origin = service.origin();

    {
        ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
        EXPECT_FALSE (view.screen().betaShown);
        view.clickCheckForUpdates();
        EXPECT_FALSE (view.screen().betaEnabled) << "no change of channel while a lookup runs";
        auto s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
        EXPECT_TRUE (s.betaShown && s.betaEnabled);
        EXPECT_FALSE (s.betaOn) << "stable releases unless the person asks for betas";

        view.click ("beta");
        EXPECT_TRUE (view.screen().busy) << "the toggle looks up again";
        view.waitUntilIdleShowing ("Available: 1.5.0-beta.1 / Free. Ready to install.");
        view.click ("install");
        s = view.waitFor ([] (const Screen& shown)
                          { return ! shown.busy && shown.editionLine != "Not installed yet"; });
        EXPECT_EQ (s.editionLine, "Installed: 1.5.0-beta.1") << s.status;
        EXPECT_TRUE (s.betaOn);
    }

    ViewUnderTest reopened (InstallerView::StartupCheck::run, machine.installation);
    const auto s = reopened.waitUntilIdleShowing ("Available: 1.5.0-beta.1 / Free");
    EXPECT_TRUE (s.betaOn) << "the installed beta is the choice";

    reopened.click ("beta");
    EXPECT_FALSE (
        reopened.waitUntilIdleShowing ("Available: 1.4.0 / Free. Installed by this installer: 1.5.0-beta.1.").betaOn)
        << "off, the lookup is of stable releases again";
}

TEST (InstallerView, AFailureSaysWhatToDoOnALineOfItsOwn)
{
    nv::test::TestMachine machine;
    const nv::test::LoopbackServer failingService (
        [] (httplib::Server& server)
        {
            server.Post ("/api/tessary/updates",
                         [] (const httplib::Request&, httplib::Response& response) { response.status = 503; });
        });
    machine.installation.service.origin = failingService.origin();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    const auto s =
        view.waitFor ([] (const Screen& shown) { return ! shown.busy && shown.status.startsWith ("Download"); });
    const auto lines = juce::StringArray::fromLines (s.status);
    ASSERT_EQ (lines.size(), 2) << s.status;
    EXPECT_EQ (lines[0], "Download service returned 503. Try again later.");
    EXPECT_EQ (lines[1], "Norvane's download service is busy or down for a moment and nothing here was changed, so "
                         "wait a few minutes and try again.");
    EXPECT_TRUE (view.get().getLogText().endsWith ("  " + s.status + "\n")) << "the log has both";
}

TEST (InstallerView, WhileAnAudioHostRunsStartupSkipsRecoveryAndInstallWaitsForIt)
{
    nv::test::TestMachine machine ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (machine.isServing());
    const auto journal = nv::test::leaveInterruptedInstall (machine);
    machine.installation.runningProcesses = [] { return std::vector<juce::String> { "explorer.exe", "REAPER.exe" }; };

    ViewUnderTest view (InstallerView::StartupCheck::run, machine.installation);
    view.waitUntilIdleShowing (nv::interruptedInstallLine());
    EXPECT_TRUE (journal.existsAsFile()) << "no recovery under a running host";

    view.click ("install");
    const juce::String waiting ("Waiting for REAPER to quit. The install goes on by itself once it has; Cancel "
                                "stops waiting.");
    auto s = view.waitFor ([&] (const Screen& shown) { return shown.status == waiting; });
    EXPECT_TRUE (s.busy && s.cancelShown);

    view.click ("cancel");
    s = view.waitUntilIdleShowing ("Cancelled. Nothing was changed.");
    EXPECT_TRUE (s.installEnabled) << "the install can be tried again";
    EXPECT_EQ (s.installText, "Install / Update");
    EXPECT_EQ (loggedLines (view.get()),
               juce::StringArray (std::initializer_list<juce::String> {
                   "Checking for updates...", nv::test::signedByTestKeyLine(), "Available: 1.4.0 / Free",
                   nv::interruptedInstallLine(), "Checking running audio apps...",
                   "Save your session and quit these audio apps first: REAPER", waiting,
                   "Cancelled. Nothing was changed." }));
    EXPECT_TRUE (journal.existsAsFile());
}

/** The running processes of a test's machine, as the test's steps change them. */
class ProcessList
{
public:
    explicit ProcessList (std::vector<juce::String> running) : names (std::move (running)) {}

    void set (std::vector<juce::String> running)
    {
        const std::lock_guard<std::mutex> hold (lock);
        names = std::move (running);
    }

    std::function<std::vector<juce::String>()> reader()
    {
        return [this]
        {
            const std::lock_guard<std::mutex> hold (lock);
            return names;
        };
    }

private:
    std::mutex lock;
    std::vector<juce::String> names;
};

TEST (InstallerView, AnInstallWaitingForAudioAppsGoesOnOnceTheyHaveQuit)
{
    nv::test::TestMachine machine ({ { "Free", "1.4.0" } });
    ASSERT_TRUE (machine.isServing());
    ProcessList processes ({ "Live.exe", "explorer.exe", "FL64.exe" });
    machine.installation.runningProcesses = processes.reader();

    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
    view.click ("install");
    view.waitFor (
        [] (const Screen& shown)
        {
            return shown.status
                   == "Waiting for Ableton Live and FL Studio to quit. The install goes on by itself once they "
                      "have; Cancel stops waiting.";
        });

    processes.set ({ "FL64.exe" });
    view.waitFor (
        [] (const Screen& shown)
        {
            return shown.status
                   == "Waiting for FL Studio to quit. The install goes on by itself once it has; Cancel stops "
                      "waiting.";
        });
    EXPECT_FALSE (machine.vst3Folder().getChildFile ("Rovenna.vst3").exists()) << "nothing changes while one runs";

    processes.set ({ "explorer.exe" });
    const auto s = view.waitUntilIdleShowing ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.");
    EXPECT_EQ (s.editionLine, "Installed: 1.4.0");
    EXPECT_TRUE (machine.vst3Folder().getChildFile ("Rovenna.vst3").isDirectory());
}

// A download's hundreds of measured lines reach the status line; the log keeps its first line,
// about one a tenth, and its last.
TEST (InstallerView, LogsADownloadInAboutTenLines)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0", 8 * 1048576 } });
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
    view.click ("install");
    view.waitUntilIdleShowing ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.");

    juce::StringArray downloading;

    for (const auto& line : loggedLines (view.get()))
        if (line.startsWith ("Downloading / "))
            downloading.add (line);

    EXPECT_GE (downloading.size(), 10) << downloading.joinIntoString ("\n");
    EXPECT_LE (downloading.size(), 12) << downloading.joinIntoString ("\n");
    EXPECT_EQ (downloading[0], "Downloading / 0.1 MB");
    EXPECT_TRUE (downloading.strings.getLast().startsWith ("Downloading / 8.")) << downloading.joinIntoString ("\n");
}

TEST (InstallerView, UninstallsAfterSayingWhatGoesAndWhatStaysForTheOtherEdition)
{
    const nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (machine.isServing());
    ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
    view.clickCheckForUpdates();
    EXPECT_FALSE (view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.").moreShown)
        << "nothing to uninstall yet";
    installThroughTheView (view, { 1, 2 });

    view.click ("more");
    auto s = view.waitFor ([] (const Screen& shown) { return shown.panelShown; });
    EXPECT_EQ (s.panelHeading, "More for Tessary Free");
    EXPECT_EQ (view.panelButtons(), juce::StringArray ({ "uninstall", "panelClose" }));

    view.clickInPanel ("uninstall");
    s = view.waitFor ([] (const Screen& shown) { return shown.panelHeading == "Uninstall Tessary Free?"; });
    EXPECT_EQ (s.panelText, "Removes from the VST3 folder (" + machine.vst3Folder().getFullPathName()
                                + "): Tessary Free.vst3.\nRovenna.vst3 stays: Tessary Premium 2.0.1 uses it.\n"
                                  "The Free receipt goes too.");
    EXPECT_EQ (view.panelButtons(), juce::StringArray ({ "confirm", "panelClose" }));

    // Escape closes the confirmation as Cancel does, and changes nothing.
    onMessageThread ([&]
                     { EXPECT_TRUE (view.control ("panel").keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))); });
    s = view.screen();
    EXPECT_FALSE (s.panelShown || s.busy);
    EXPECT_TRUE (s.moreShown);
    EXPECT_TRUE (machine.vst3Folder().getChildFile ("Tessary Free.vst3").isDirectory());

    view.click ("more");
    view.waitFor ([] (const Screen& shown) { return shown.panelShown; });
    view.clickInPanel ("uninstall");
    view.waitFor ([] (const Screen& shown) { return shown.panelHeading == "Uninstall Tessary Free?"; });
    view.clickInPanel ("confirm");
    s = view.waitUntilIdleShowing ("Removed Free 1.4.0.");
    EXPECT_FALSE (s.panelShown || s.moreShown) << "nothing of Free is left to uninstall";
    EXPECT_EQ (s.editionLine, "Not installed yet");
    EXPECT_EQ (s.installText, "Install / Update");
    EXPECT_TRUE (s.installEnabled);
    EXPECT_TRUE (loggedLines (view.get()).contains ("Removing / Tessary Free.vst3"));

    const auto vst3 = machine.vst3Folder();
    EXPECT_FALSE (vst3.getChildFile ("Tessary Free.vst3").exists());
    EXPECT_TRUE (vst3.getChildFile ("Rovenna.vst3").isDirectory());
    EXPECT_TRUE (vst3.getChildFile ("Tessary Premium.vst3").isDirectory());
    EXPECT_FALSE (machine.stateFolder().getChildFile ("free-release.json").exists());
}

// A Free install beside Premium's newer Rovenna is refused; the view then offers to switch, says
// what goes and what comes, and does both in one job, or says where it stopped.
TEST (InstallerView, OffersToSwitchEditionsWhenTheOtherEditionsRovennaIsNewer)
{
    for (const auto hostStartsOnTheWay : { false, true })
    {
        SCOPED_TRACE (hostStartsOnTheWay ? "an audio app starts once Premium is gone" : "nothing in the way");
        nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
        ASSERT_TRUE (machine.isServing());
        const auto premiumReceipt = machine.stateFolder().getChildFile ("premium-release.json");
        auto armed = std::make_shared<std::atomic<bool>> (false);
        machine.installation.runningProcesses = [=]
        {
            return *armed && ! premiumReceipt.exists() ? std::vector<juce::String> { "REAPER.exe" }
                                                       : std::vector<juce::String> {};
        };
        ViewUnderTest view (InstallerView::StartupCheck::none, machine.installation);
        installThroughTheView (view, { 2 });
        *armed = hostStartsOnTheWay;

        view.click ("install");
        auto s = view.waitFor ([] (const Screen& shown) { return ! shown.busy && shown.panelShown; });
        EXPECT_TRUE (s.status.startsWith ("The other edition uses a newer shared Rovenna. Downgrade blocked.\n"))
            << s.status;
        EXPECT_EQ (s.panelHeading, "Switch to Tessary Free?");
        EXPECT_EQ (s.panelText,
                   "Tessary Premium 2.0.1 uses a newer shared Rovenna than Free 1.4.0 brings, so both cannot be "
                   "installed.\nOnce the package of Tessary Free 1.4.0 is downloaded and proven, removing "
                   "Tessary Premium:\nRemoves from the VST3 folder ("
                       + machine.vst3Folder().getFullPathName()
                       + "): Tessary Premium.vst3 and Rovenna.vst3.\nThe Premium receipt goes too.\n"
                         "Then installs Tessary Free 1.4.0: Tessary Free.vst3 and Rovenna.vst3.");
        EXPECT_EQ (view.panelButtons(), juce::StringArray ({ "confirm", "panelClose" }));
        view.clickInPanel ("confirm");

        const auto vst3 = machine.vst3Folder();

        if (hostStartsOnTheWay)
        {
            s = view.waitUntilIdleShowing ("Save your session and quit these audio apps first: REAPER\nSwitching to "
                                           "Tessary Free stopped after removing Tessary Premium: Tessary Free is not "
                                           "installed yet. Install / Update tries again.");
            EXPECT_EQ (s.editionLine, "Not installed yet");
            EXPECT_FALSE (vst3.getChildFile ("Tessary Free.vst3").exists());
        }
        else
        {
            s = view.waitUntilIdleShowing ("Installed 1.4.0 / Free. Reopen your DAW and rescan plugins if needed.");
            EXPECT_EQ (s.editionLine, "Installed: 1.4.0");
            EXPECT_TRUE (vst3.getChildFile ("Tessary Free.vst3").isDirectory());
            EXPECT_TRUE (vst3.getChildFile ("Rovenna.vst3").isDirectory());
        }

        EXPECT_FALSE (s.panelShown);
        EXPECT_TRUE (loggedLines (view.get()).contains ("Removed Premium 2.0.1."));
        EXPECT_FALSE (vst3.getChildFile ("Tessary Premium.vst3").exists());
        EXPECT_FALSE (premiumReceipt.exists());
    }
}

// A switch fetches and proves the edition it installs before it removes the other one: a download
// that fails leaves the other edition as it was.
TEST (InstallerView, ASwitchWhoseDownloadFailsLeavesTheOtherEditionInstalled)
{
    nv::test::TestMachine machine ({ { "Free", "1.4.0" }, { "Premium", "2.0.1" } });
    ASSERT_TRUE (machine.isServing());
    auto installation = machine.installation;
    ViewUnderTest view (InstallerView::StartupCheck::none, [&installation] { return installation; });
    installThroughTheView (view, { 2 });

    // Every download of Free's package from now on ends a few bytes in.
    nv::test::FaultyDownloads cut (machine.serviceHandler(),
                                   std::vector<nv::test::DownloadFault> (16,
                                                                         { nv::test::DownloadFault::Kind::cut, 100 }));
    cut.serve (installation.service);

    view.click ("install");
    view.waitFor ([] (const Screen& shown) { return ! shown.busy && shown.panelShown; });
    view.clickInPanel ("confirm");
    const auto s =
        view.waitFor ([] (const Screen& shown)
                      { return ! shown.busy && shown.status.contains ("Switching to Tessary Free stopped"); });
    EXPECT_TRUE (
        s.status.contains ("\nSwitching to Tessary Free stopped before anything was removed: Tessary Premium is "
                           "still installed."))
        << s.status;
    EXPECT_TRUE (machine.stateFolder().getChildFile ("premium-release.json").existsAsFile());
    EXPECT_TRUE (machine.vst3Folder().getChildFile ("Tessary Premium.vst3").isDirectory());
    EXPECT_FALSE (machine.vst3Folder().getChildFile ("Tessary Free.vst3").exists());
}

// After an update, the view offers to go back to the release before it from the copy it kept, and
// to remove that copy; going back asks Norvane's service whether the release was withdrawn.
TEST (InstallerView, GoesBackToTheKeptReleaseOrRemovesTheCopy)
{
    enum class Step
    {
        goBack,
        goBackWithoutTheService,
        removeTheCopy
    };

    for (const auto step : { Step::goBack, Step::goBackWithoutTheService, Step::removeTheCopy })
    {
        SCOPED_TRACE ((int) step);
        const nv::test::TestMachine older ({ { "Free", "1.3.0" } }), newer ({ { "Free", "2.0.0" } });
        ASSERT_TRUE (older.isServing() && newer.isServing());
        const nv::test::TestMachine offline;
        auto service = std::make_shared<std::atomic<const nv::test::TestMachine*>> (&older);
        ViewUnderTest view (InstallerView::StartupCheck::none,
                            [&older, service]
                            {
                                auto installation = older.installation;
                                installation.service = (*service).load()->installation.service;
                                return installation;
                            });

        for (const auto* version : { "1.3.0", "2.0.0" })
        {
            *service = juce::String (version) == "1.3.0" ? &older : &newer;
            view.clickCheckForUpdates();
            view.waitFor ([&] (const Screen& shown)
                          { return ! shown.busy && shown.status.startsWith ("Available: " + juce::String (version)); });
            view.click ("install");
            view.waitUntilIdleShowing ("Installed " + juce::String (version)
                                       + " / Free. Reopen your DAW and rescan plugins if needed.");
        }

        view.click ("more");
        view.waitFor ([] (const Screen& shown) { return shown.panelShown; });
        const auto buttons = view.panelButtons();
        ASSERT_EQ (buttons, juce::StringArray ({ "uninstall", "goBack", "removeKept", "panelClose" }));
        juce::String goBackText, removeText;
        onMessageThread (
            [&]
            {
                auto& panel = view.control ("panel");
                goBackText = dynamic_cast<juce::Button*> (panel.findChildWithID ("goBack"))->getButtonText();
                removeText = dynamic_cast<juce::Button*> (panel.findChildWithID ("removeKept"))->getButtonText();
            });
        EXPECT_EQ (goBackText, "Go back to 1.3.0...");
        EXPECT_TRUE (std::regex_match (removeText.toStdString(),
                                       std::regex ("Remove the kept copy \\(\\d+\\.\\d MB\\)\\.\\.\\.")))
            << removeText;

        if (step == Step::goBackWithoutTheService)
            *service = &offline;

        if (step == Step::removeTheCopy)
        {
            view.clickInPanel ("removeKept");
            auto s = view.waitFor ([] (const Screen& shown) { return shown.panelHeading == "Remove the kept copy?"; });
            EXPECT_TRUE (s.panelText.startsWith ("Removes the copies of packages kept for going back to Tessary Free "
                                                 "1.3.0, which take "))
                << s.panelText;
            view.clickInPanel ("confirm");
            s = view.waitUntilIdleShowing ("Removed the kept copy of Tessary Free 1.3.0.");
            EXPECT_EQ (s.editionLine, "Installed: 2.0.0");
            view.click ("more");
            view.waitFor ([] (const Screen& shown) { return shown.panelShown; });
            EXPECT_EQ (view.panelButtons(), juce::StringArray ({ "uninstall", "panelClose" }));
            continue;
        }

        view.clickInPanel ("goBack");
        auto s = view.waitFor ([] (const Screen& shown) { return shown.panelHeading == "Go back to 1.3.0?"; });
        EXPECT_TRUE (s.panelText.startsWith ("Installs Tessary Free 1.3.0 again, from the copy of its package the "
                                             "installer kept.\nThe copy is proven again by the digest its signed "
                                             "receipt names before anything is written"))
            << s.panelText;
        EXPECT_TRUE (s.panelText.contains (" MB.")) << "the room the copies take";
        view.clickInPanel ("confirm");

        if (step == Step::goBackWithoutTheService)
        {
            s = view.waitFor ([] (const Screen& shown)
                              { return ! shown.busy && shown.status.startsWith ("Going back "); });
            EXPECT_TRUE (s.status.startsWith ("Going back needs Norvane's release service to confirm that Tessary Free "
                                              "1.3.0 was not withdrawn: "))
                << s.status;
            EXPECT_EQ (s.editionLine, "Installed: 2.0.0");
            continue;
        }

        s = view.waitUntilIdleShowing ("Went back to 1.3.0 / Free. Reopen your DAW and rescan plugins if needed.");
        EXPECT_EQ (s.editionLine, "Installed: 1.3.0");
        EXPECT_EQ (s.installText, "Install / Update") << "2.0.0 is the release the lookup found";
        view.click ("more");
        view.waitFor ([] (const Screen& shown) { return shown.panelShown; });
        EXPECT_EQ (view.panelButtons(), juce::StringArray ({ "uninstall", "panelClose" })) << "one step back is all";
    }
}

} // namespace
