#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window repainting where the display gives no vertical blank. JUCE 7 on Windows
    collects the repaints of a window and hands them to the system only at the display's vertical
    blank, which it learns from DXGI; where DXGI names no output for the window's monitor (Wine on
    a bare X server, some remote desktop sessions and virtual machines), the window would show its
    first paint for ever. While no vertical blank comes, the pump hands the waiting repaints over
    itself, 25 times a second. */
class RepaintPump : private juce::Timer
{
public:
    /** The window must outlive the pump. */
    explicit RepaintPump (juce::Component& window);

private:
    void timerCallback() override;

    juce::Component& window;
    bool blankSeen = false;
    juce::VBlankAttachment vblank;

    JUCE_DECLARE_NON_COPYABLE (RepaintPump)
};
