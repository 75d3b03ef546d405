#include "InstallerView.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ReleaseServiceProcess.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestKey.h"

#include <gtest/gtest.h>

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
};

/** The view on the message thread, with its controls found in the order the view adds them. */
class ViewUnderTest
{
public:
    explicit ViewUnderTest (bool runStartupCheck)
    {
        onMessageThread ([&] { view = std::make_unique<InstallerView> (runStartupCheck); });
    }

    ~ViewUnderTest() { destroy(); }

    void destroy()
    {
        onMessageThread ([&] { view.reset(); });
    }

    Screen screen()
    {
        Screen s {};
        onMessageThread ([&]
                         {
                             s = { label (4).getText(), label (3).getText(), button (7).getButtonText(), box().getText(),
                                   button (6).isEnabled(), button (7).isEnabled(), box().isEnabled(),
                                   button (8).isEnabled(), view->isBusy() };
                         });
        return s;
    }

    /** Waits, at most 30 seconds, until what the user sees satisfies the condition. */
    Screen waitFor (const std::function<bool (const Screen&)>& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        auto s = screen();

        while (! condition (s) && juce::Time::getMillisecondCounter() < deadline)
        {
            juce::Thread::sleep (20);
            s = screen();
        }

        EXPECT_TRUE (condition (s)) << "still showing \"" << s.status << "\"";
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

    void clickCheckForUpdates()
    {
        onMessageThread ([&] { button (6).onClick(); });
    }

    InstallerView& get() { return *view; }
    juce::Label& label (int index) { return dynamic_cast<juce::Label&> (*view->getChildComponent (index)); }
    juce::Button& button (int index) { return dynamic_cast<juce::Button&> (*view->getChildComponent (index)); }
    juce::ComboBox& box() { return dynamic_cast<juce::ComboBox&> (*view->getChildComponent (5)); }

private:
    std::unique_ptr<InstallerView> view;
};

TEST (InstallerView, StartsWithTheFixedTextsLayoutAndEveryControlEnabled)
{
    ViewUnderTest view (false);

    onMessageThread ([&]
                     {
                         auto& v = view.get();
                         EXPECT_EQ (v.getBounds(), juce::Rectangle<int> (0, 0, 650, 570));
                         ASSERT_EQ (v.getNumChildComponents(), 9);

                         const juce::Rectangle<int> bounds[] = { { 28, 22, 580, 32 }, { 28, 62, 590, 30 },
                                                                 { 28, 125, 594, 65 }, { 265, 205, 355, 34 },
                                                                 { 28, 407, 594, 90 }, { 28, 205, 220, 34 },
                                                                 { 28, 345, 230, 40 }, { 274, 345, 348, 40 },
                                                                 { 28, 514, 210, 30 } };

                         v.setSize (900, 700);

                         for (int i = 0; i < 9; ++i)
                         {
                             EXPECT_EQ (v.getChildComponent (i)->getBounds(), bounds[i]) << "control " << i;
                             EXPECT_TRUE (v.getChildComponent (i)->isVisible());
                             EXPECT_TRUE (v.getChildComponent (i)->isEnabled());
                         }

                         EXPECT_EQ (view.label (0).getText(), "NORVANE");
                         EXPECT_EQ (view.label (0).getFont().getHeight(), 24.0f);
                         EXPECT_TRUE (view.label (0).getFont().isBold());
                         EXPECT_EQ (view.label (1).getText(), "Tessary / Installer & updater");
                         EXPECT_EQ (view.label (1).getFont().getHeight(), 20.0f);
                         EXPECT_EQ (view.label (2).getText(), "Installs Tessary and Rovenna. Save your session and quit audio apps "
                                                              "before installing. Presets and activation stay in place.");
                         EXPECT_EQ (view.label (2).findColour (juce::Label::textColourId), juce::Colour (0xffb7bdc7));
                         EXPECT_EQ (view.label (2).getJustificationType(), juce::Justification::topLeft);
                         EXPECT_EQ (view.label (2).getMinimumHorizontalScale(), 1.0f);
                         EXPECT_EQ (view.label (4).getJustificationType(), juce::Justification::topLeft);
                         EXPECT_EQ (view.label (4).getMinimumHorizontalScale(), 1.0f);
                         EXPECT_EQ (view.box().getNumItems(), 2);
                         EXPECT_EQ (view.box().getItemId (1), 2);
                         EXPECT_EQ (view.box().getItemText (1), "Premium");
                         EXPECT_EQ (view.button (6).getButtonText(), "Check for updates");
                         EXPECT_EQ (view.button (8).getButtonText(), "Save installer log");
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
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::publishTestPackage (packages.get(), "Premium", "2.0.1");
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    ViewUnderTest view (false);
    view.chooseEdition (2);

    const auto working = view.screen();
    EXPECT_TRUE (working.busy);
    EXPECT_FALSE (working.checkEnabled || working.installEnabled || working.editionEnabled);
    EXPECT_TRUE (working.saveEnabled);

    auto s = view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Ready to install.");
    EXPECT_EQ (s.editionLine, "Not yet managed by this installer");
    EXPECT_EQ (s.installText, "Install / Update");
    EXPECT_TRUE (s.checkEnabled && s.installEnabled && s.editionEnabled);

    nv::test::writeText (common.stateFolder().getChildFile ("premium-release.json"),
                         nv::test::releaseEnvelope ("Premium", "2.0.1", "windows-x64", juce::String::repeatedString ("ab", 32), 1000));
    view.clickCheckForUpdates();
    s = view.waitUntilIdleShowing ("Available: 2.0.1 / Premium. Installed by this installer: 2.0.1.");
    EXPECT_EQ (s.editionLine, "Installed: 2.0.1");
    EXPECT_EQ (s.installText, "Repair installation");

    view.chooseEdition (1);
    s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free. Ready to install.");
    EXPECT_EQ (s.editionLine, "Not yet managed by this installer");
    EXPECT_EQ (s.installText, "Install / Update");

    juce::StringArray log;
    log.addLines (view.get().getLogText().trimEnd());
    ASSERT_EQ (log.size(), 6);
    EXPECT_TRUE (log[0].endsWith ("  Checking the signed release feed..."));
    EXPECT_TRUE (log[5].endsWith ("  Available: 1.4.0 / Free. Ready to install."));
    const std::regex stamp ("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)  .+");

    for (const auto& line : log)
        EXPECT_TRUE (std::regex_match (line.toStdString(), stamp)) << line;
}

TEST (InstallerView, FailedLookupShowsTheMessageAndKeepsInstallDisabled)
{
    nv::test::ScratchCommonFiles common;
    ViewUnderTest view (false);
    view.clickCheckForUpdates();

    auto s = view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
    EXPECT_FALSE (s.installEnabled);
    EXPECT_TRUE (s.checkEnabled && s.editionEnabled);
    EXPECT_EQ (s.editionLine, "Not yet managed by this installer");
    EXPECT_TRUE (view.get().getLogText().contains ("  Cannot connect. Check your internet connection.\n"));

    view.clickCheckForUpdates();
    EXPECT_TRUE (view.screen().busy) << "checking works again after the failure";
    view.waitUntilIdleShowing ("Cannot connect. Check your internet connection.");
}

TEST (InstallerView, StartupCheckLooksUpTheFreeRelease)
{
    nv::test::ScratchCommonFiles common;
    nv::test::ScratchFolder packages;
    nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    const nv::test::ReleaseServiceProcess service (packages.get());
    ASSERT_TRUE (service.isListening());

    ViewUnderTest view (true);
    const auto s = view.waitUntilIdleShowing ("Available: 1.4.0 / Free");
    EXPECT_TRUE (s.installEnabled);
    EXPECT_TRUE (view.get().getLogText().contains ("  Checking for updates...\n"));
}

TEST (InstallerView, ShowsOnlyTheNewestOfABurstButLogsEveryLine)
{
    ViewUnderTest view (false);

    for (int i = 0; i < 200; ++i)
        view.get().postStatus ("Downloading / " + juce::String (i * 0.1, 1) + " MB");

    view.waitFor ([] (const Screen& s) { return s.status == "Downloading / 19.9 MB"; });

    juce::StringArray log;
    log.addLines (view.get().getLogText().trimEnd());
    ASSERT_EQ (log.size(), 200);

    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE (log[i].endsWith ("  Downloading / " + juce::String (i * 0.1, 1) + " MB")) << log[i];
}

TEST (InstallerView, DestructionWaitsForTheRunningJob)
{
    nv::test::ScratchCommonFiles common;
    std::atomic<bool> answered { false };
    nv::test::LoopbackServer slowService ([&] (httplib::Server& server)
                                          {
                                              server.Post ("/api/tessary/updates", [&] (const httplib::Request&, httplib::Response& response)
                                                           {
                                                               juce::Thread::sleep (1500);
                                                               response.status = 503;
                                                               answered = true;
                                                           });
                                          },
                                          NV_TEST_SERVICE_PORT);

    ViewUnderTest view (false);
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

    ViewUnderTest view (false);
    view.clickCheckForUpdates();

    const auto s = view.waitUntilIdleShowing ("Cannot locate Common Files.");
    EXPECT_EQ (s.editionLine, "Choose Free or Premium");
    EXPECT_TRUE (s.checkEnabled);
}
} // namespace
