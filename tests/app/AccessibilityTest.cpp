// What a screen reader learns of the view. JUCE makes a component's accessibility handler only
// once the component is on the desktop, so this view is put on the virtual display.

#include "InstallerView.h"
#include "fixtures/IgnoreXErrors.h"
#include "fixtures/LoopbackServer.h"
#include "fixtures/ProxiedReleaseService.h"
#include "fixtures/Scratch.h"
#include "fixtures/TestInstallation.h"
#include "fixtures/TestKey.h"
#include "fixtures/TestMachine.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
/** The view in a window as the program shows it, with JUCE's native title bar. Its lookups find
    no service. */
struct ShownView
{
    explicit ShownView (
        std::function<nv::Installation()> installationOf = []
        { return nv::test::askingTheServiceAt ({ "http://127.0.0.1:" + juce::String (nv::test::unusedPort()) }); })
        : view (std::move (installationOf), InstallerView::StartupCheck::none)
    {
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&view, true);
        window.setVisible (true);
    }

    // On a display without a window manager JUCE sets properties whose names only a window
    // manager defines, and the server reports an error. A JUCE program ignores such errors (JUCE
    // installs its handler for programs only); a test must too, before the first window.
    const bool errorsIgnored = (nv::test::ignoreXErrors(), true);
    InstallerView view;
    juce::DocumentWindow window { "Norvane Installer", juce::Colours::black, juce::DocumentWindow::closeButton, true };
};

void onMessageThread (const std::function<void()>& action)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync (
        [&]
        {
            action();
            done.signal();
        });
    done.wait();
}

TEST (Accessibility, EveryControlIsTitledAndDescribedAndEachStatusLineIsAnnounced)
{
    std::unique_ptr<ShownView> shown;
    InstallerView* view = nullptr;
    std::mutex lock;
    juce::StringArray announced;

    onMessageThread (
        [&]
        {
            shown = std::make_unique<ShownView>();
            view = &shown->view;
            view->announce = [&] (const juce::String& line)
            {
                const std::lock_guard<std::mutex> hold (lock);
                announced.add (line);
            };
        });

    onMessageThread (
        [&]
        {
            // clang-format off
            const std::pair<const char*, const char*> titles[] = {
                { "brand", "NORVANE" }, { "title", "Tessary / Installer & updater" },
                { "description", "Installs Tessary and Rovenna. Save your session and quit audio apps before installing. Presets and activation stay in place." },
                { "edition", "Free" }, { "editionLine", "Choose Free or Premium" },
                { "check", "Check for updates" }, { "install", "Install / Update" },
                { "status", "Checking for an approved release..." }, { "saveLog", "Save installer log" },
                { "beta", "Include beta releases" }, { "whatsNew", "What's new" }, { "cancel", "Cancel" },
                { "progress", "Progress" },
            };
            // clang-format on

            for (const auto& [id, title] : titles)
            {
                auto* control = view->findChildWithID (id);
                ASSERT_NE (control, nullptr) << id;
                auto* handler = control->getAccessibilityHandler();
                ASSERT_NE (handler, nullptr) << id;
                EXPECT_EQ (handler->getTitle(), title) << id;
                EXPECT_TRUE (handler->getDescription().isNotEmpty()) << id;
                // The buttons are named by their texts, as JUCE names a button; the rest have no name.
                EXPECT_TRUE (control->getName().isEmpty() || dynamic_cast<juce::Button*> (control) != nullptr) << id;
            }

            // Those whose title is what they show once a release is found, and the panel's own.
            auto* panel = view->findChildWithID ("whatsNewPanel");
            ASSERT_NE (panel, nullptr);
            const std::pair<juce::Component*, const char*> described[] = {
                { view->findChildWithID ("summary"), "" },
                { panel->findChildWithID ("whatsNewHeading"), "" },
                { panel->findChildWithID ("whatsNewText"), "Release notes" },
                { panel->findChildWithID ("whatsNewClose"), "Close" },
            };

            for (const auto& [control, title] : described)
            {
                ASSERT_NE (control, nullptr) << title;
                auto* handler = control->getAccessibilityHandler();
                ASSERT_NE (handler, nullptr) << control->getComponentID();
                EXPECT_EQ (handler->getTitle(), title) << control->getComponentID();
                EXPECT_TRUE (handler->getDescription().isNotEmpty()) << control->getComponentID();
            }
        });

    view->postStatus ("Checking the signed release feed...");
    view->postStatus ("Available: 1.4.0 / Free. Ready to install.");

    for (int wait = 0; wait < 400; ++wait)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);

            if (announced.contains ("Available: 1.4.0 / Free. Ready to install."))
                break;
        }

        juce::Thread::sleep (25);
    }

    {
        const std::lock_guard<std::mutex> hold (lock);
        EXPECT_EQ (announced[announced.size() - 1], "Available: 1.4.0 / Free. Ready to install.")
            << "the line the screen shows is announced";
    }

    onMessageThread ([&] { shown.reset(); });
}

// Keyboard users see where the focus is, and Space presses the focused button as Return does.
// The first view has no control focused, so it shows no ring.
TEST (Accessibility, TabRingsTheFocusedControlAndSpacePressesIt)
{
    std::unique_ptr<ShownView> shown;
    InstallerView* view = nullptr;
    const juce::Colour ring (0xff5aa9ff), background (0xff11151b);
    const juce::Point<int> ringPixel (25, 365);

    onMessageThread (
        [&]
        {
            shown = std::make_unique<ShownView>();
            view = &shown->view;
            EXPECT_EQ (view->createComponentSnapshot (view->getLocalBounds()).getPixelAt (ringPixel.x, ringPixel.y),
                       background);

            auto* edition = view->findChildWithID ("edition");
            auto* check = view->findChildWithID ("check");
            edition->grabKeyboardFocus();
            edition->moveKeyboardFocusToSibling (true);
            ASSERT_TRUE (check->hasKeyboardFocus (false)) << "Tab goes from the edition to Check for updates";
            EXPECT_EQ (view->createComponentSnapshot (view->getLocalBounds()).getPixelAt (ringPixel.x, ringPixel.y),
                       ring);

            EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
        });

    // The click is delivered as a message; the lookup it starts marks the view busy at once.
    bool pressed = false;

    for (int wait = 0; wait < 400 && ! pressed; ++wait)
    {
        onMessageThread ([&] { pressed = view->getLogText().contains ("Checking the signed release feed..."); });
        juce::Thread::sleep (pressed ? 0 : 25);
    }

    EXPECT_TRUE (pressed) << "Space on Check for updates started a lookup";
    onMessageThread ([&] { shown.reset(); });
}

// The notes open from the keyboard, keep Tab among their own controls, and close by Escape,
// giving the keyboard back to What's new.
TEST (Accessibility, TheReleaseNotesKeepTheKeyboardUntilEscapeClosesThem)
{
    nv::test::TestMachine machine;
    nv::test::ScratchFolder packages;
    const auto package = nv::test::publishTestPackage (packages.get(), "Free", "1.4.0");
    nv::test::writeText (package.file.getSiblingFile (package.file.getFileName() + ".notes"), "- Loads faster\n");
    nv::test::ProxiedReleaseService service (packages.get(), {}, 0);
    ASSERT_TRUE (service.isListening());
    machine.installation.service.origin = service.origin();

    std::unique_ptr<ShownView> shown;
    InstallerView* view = nullptr;
    const auto find = [&] (const char* id) { return view->findChildWithID (id); };
    onMessageThread (
        [&]
        {
            shown = std::make_unique<ShownView> ([installation = machine.installation] { return installation; });
            view = &shown->view;
            dynamic_cast<juce::Button*> (find ("check"))->triggerClick();
        });

    const auto until = [&] (const std::function<bool()>& condition)
    {
        bool met = false;

        for (int wait = 0; wait < 1500 && ! met; ++wait)
        {
            onMessageThread ([&] { met = condition(); });
            juce::Thread::sleep (met ? 0 : 20);
        }

        return met;
    };
    ASSERT_TRUE (until ([&] { return find ("whatsNew")->isVisible() && find ("check")->isEnabled(); }))
        << "no What's new after the lookup";

    onMessageThread (
        [&]
        {
            // Every action is on the way of Tab, in the order the view reads.
            std::vector<juce::Component*> order;

            for (const auto* id : { "edition", "beta", "check", "install", "saveLog", "whatsNew" })
                order.push_back (find (id));

            EXPECT_EQ (view->createKeyboardFocusTraverser()->getAllComponents (view), order);

            find ("whatsNew")->grabKeyboardFocus();
            EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
        });
    ASSERT_TRUE (until ([&] { return find ("whatsNewPanel")->isVisible(); })) << "Space did not open the notes";

    onMessageThread (
        [&]
        {
            auto* panel = find ("whatsNewPanel");
            auto* notes = panel->findChildWithID ("whatsNewText");
            auto* close = panel->findChildWithID ("whatsNewClose");
            EXPECT_TRUE (notes->hasKeyboardFocus (false)) << "the notes take the keyboard";

            notes->moveKeyboardFocusToSibling (true);
            EXPECT_TRUE (close->hasKeyboardFocus (false)) << "Tab goes from the notes to Close";
            close->moveKeyboardFocusToSibling (true);
            EXPECT_TRUE (notes->hasKeyboardFocus (false)) << "and back, never to the controls beneath";
            notes->moveKeyboardFocusToSibling (false);
            EXPECT_TRUE (close->hasKeyboardFocus (false));

            // A window that holds the keyboard itself hands it to the panel's first control.
            const auto controls = view->createKeyboardFocusTraverser()->getAllComponents (view);
            EXPECT_EQ (controls, (std::vector<juce::Component*> { notes, close }));

            EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
            EXPECT_FALSE (panel->isVisible());
            EXPECT_TRUE (find ("whatsNew")->hasKeyboardFocus (false)) << "the keyboard is back where it was";
        });

    onMessageThread ([&] { shown.reset(); });
}

// The actions beyond installing are told and reached by the keyboard alone: Tab to More, Space
// opens its panel with the keyboard on the first action, Tab goes round the panel's buttons only,
// and Escape closes it, giving the keyboard back to More.
TEST (Accessibility, TheActionsPanelIsToldAndReachedByTheKeyboardAlone)
{
    nv::test::ScratchFolder common;
    const auto state = common / "Norvane/Installer";
    ASSERT_TRUE (state.createDirectory());
    nv::test::writeText (state.getChildFile ("free-release.json"),
                         nv::test::releaseEnvelope ("Free", "1.4.0", "windows-x64",
                                                    juce::String::repeatedString ("ab", 32), 1000));
    auto installation = nv::test::installationIn (common.get());
    installation.service.origin = "http://127.0.0.1:" + juce::String (nv::test::unusedPort());

    std::unique_ptr<ShownView> shown;
    InstallerView* view = nullptr;
    onMessageThread (
        [&]
        {
            shown = std::make_unique<ShownView> ([installation] { return installation; });
            view = &shown->view;
            dynamic_cast<juce::Button*> (view->findChildWithID ("check"))->triggerClick();
        });

    // The failed lookup's end is taken in; Free's receipt makes uninstalling apply.
    juce::Component* more = nullptr;

    for (int wait = 0; wait < 400 && more == nullptr; ++wait)
    {
        onMessageThread (
            [&]
            {
                auto* found = view->findChildWithID ("more");
                more = found->isVisible() && ! view->isBusy() ? found : nullptr;
            });
        juce::Thread::sleep (more == nullptr ? 25 : 0);
    }

    ASSERT_NE (more, nullptr) << "More did not show";

    onMessageThread (
        [&]
        {
            auto* handler = more->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            EXPECT_EQ (handler->getTitle(), "More...");
            EXPECT_TRUE (handler->getDescription().isNotEmpty());

            view->findChildWithID ("saveLog")->grabKeyboardFocus();
            view->findChildWithID ("saveLog")->moveKeyboardFocusToSibling (true);
            ASSERT_TRUE (more->hasKeyboardFocus (false)) << "Tab goes from Save installer log to More";
            EXPECT_TRUE (view->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
        });

    juce::Component* panel = nullptr;

    for (int wait = 0; wait < 400 && panel == nullptr; ++wait)
    {
        onMessageThread (
            [&]
            {
                auto* found = view->findChildWithID ("panel");
                panel = found->isVisible() ? found : nullptr;
            });
        juce::Thread::sleep (panel == nullptr ? 25 : 0);
    }

    ASSERT_NE (panel, nullptr) << "Space on More did not open its panel";

    onMessageThread (
        [&]
        {
            auto* uninstall = panel->findChildWithID ("uninstall");
            auto* close = panel->findChildWithID ("panelClose");
            ASSERT_TRUE (uninstall != nullptr && close != nullptr);
            ASSERT_TRUE (uninstall->hasKeyboardFocus (false)) << "the keyboard is on the first action";

            for (const auto& [control, title] :
                 { std::pair<juce::Component*, const char*> { uninstall, "Uninstall Tessary Free..." },
                   { close, "Close" } })
            {
                auto* handler = control->getAccessibilityHandler();
                ASSERT_NE (handler, nullptr) << title;
                EXPECT_EQ (handler->getTitle(), title);
                EXPECT_TRUE (handler->getDescription().isNotEmpty()) << title;
            }

            uninstall->moveKeyboardFocusToSibling (true);
            EXPECT_TRUE (close->hasKeyboardFocus (false)) << "Tab goes from the action to Close";
            close->moveKeyboardFocusToSibling (true);
            EXPECT_TRUE (uninstall->hasKeyboardFocus (false)) << "Tab stays in the panel";

            EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
            EXPECT_FALSE (panel->isVisible()) << "Escape closes the panel";
            EXPECT_TRUE (more->hasKeyboardFocus (false)) << "the keyboard is back on More";
        });

    onMessageThread ([&] { shown.reset(); });
}

} // namespace
