#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Draws the progress bar as JUCE's look does, with its text readable wherever it lies: light
    over the track, dark over the fill, and with a dark edge over the moving stripes of a bar
    whose total is not known. */
class ProgressBarLook : public juce::LookAndFeel_V4
{
public:
    /** The text over the track and over the fill. */
    ProgressBarLook (juce::Colour overTrack, juce::Colour overFill);

    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                          const juce::String& text) override;

private:
    const juce::Colour textOverTrack, textOverFill;
};
