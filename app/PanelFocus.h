#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Keyboard focus that keeps to the open panel: while one is open, Tab and the first control a
    window gives the keyboard are those of the panel alone, never of the controls beneath it. */
class PanelFocus : public juce::KeyboardFocusTraverser
{
public:
    /** openPanel gives the open panel, or nullptr when none is open. */
    explicit PanelFocus (std::function<juce::Component*()> openPanel) : panel (std::move (openPanel)) {}

    juce::Component* getNextComponent (juce::Component* current) override;
    juce::Component* getPreviousComponent (juce::Component* current) override;
    juce::Component* getDefaultComponent (juce::Component* parent) override;
    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;

private:
    /** The open panel when the component is outside it. */
    juce::Component* panelAround (juce::Component* component) const;

    std::function<juce::Component*()> panel;
};
