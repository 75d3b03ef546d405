#pragma once

#include "RepaintPump.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The installer program: one instance of its window at a time, one window holding one
    InstallerView, or, with "--preview=" + a path, the initial view rendered into a PNG file and
    no window, whether or not a window runs. Quit requests are ignored while the view runs a job. */
class InstallerApplication : public juce::JUCEApplication
{
public:
    /** The main window: a fixed-size native window whose content is the view. */
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (InstallerApplication& owner);
        void closeButtonPressed() override;
        /** Tab and Shift+Tab step from the window into the first or last control of the view. */
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        InstallerApplication& owner;
        RepaintPump repaintPump { *this };
    };

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<Window> mainWindow;
};
