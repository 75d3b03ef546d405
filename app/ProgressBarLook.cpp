#include "ProgressBarLook.h"

ProgressBarLook::ProgressBarLook (juce::Colour overTrack, juce::Colour overFill)
    : textOverTrack (overTrack), textOverFill (overFill)
{}

void ProgressBarLook::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                       double progress, const juce::String& text)
{
    juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, {});

    if (text.isEmpty())
        return;

    g.setFont ((float) height * 0.6f);
    const juce::Rectangle<int> area (0, 0, width, height);
    const auto draw = [&] (juce::Colour colour, juce::Rectangle<int> clip, juce::Point<int> offset = {})
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (clip);
        g.setColour (colour);
        g.drawText (text, area + offset, juce::Justification::centred, false);
    };

    if (progress < 0.0 || progress > 1.0)
    {
        for (const auto offset : { juce::Point<int> (-1, 0), { 1, 0 }, { 0, -1 }, { 0, 1 } })
            draw (textOverFill, area, offset);

        draw (textOverTrack, area);
        return;
    }

    const auto filled = juce::roundToInt (width * progress);
    draw (textOverFill, area.withWidth (filled));
    draw (textOverTrack, area.withTrimmedLeft (filled));
}
