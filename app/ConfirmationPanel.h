#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** A panel over the middle of the view that asks one thing at a time: a heading, a text that says
    what will happen, a button for each choice and one that closes it. A list of actions offers
    its choices in a column; a confirmation puts its one choice beside Cancel, as dialogs do.
    While it is open, Tab moves only among its buttons, Escape closes it as its closing button
    does, and Space presses the focused button as Return does. Message thread only. */
class ConfirmationPanel : public juce::Component
{
public:
    /** One button of the panel: its component ID, its text, what assistive technology says of it,
        and what a click does, run once the panel has closed. */
    struct Choice
    {
        juce::String id, text, description;
        std::function<void()> chosen;
    };

    enum class Arrangement
    {
        list,
        confirmation
    };

    ConfirmationPanel();

    /** Shows the panel with these texts and buttons in place of what it showed, and gives the
        keyboard to its first choice in a list, to its closing button in a confirmation: Return
        on a confirmation that just opened changes nothing. */
    void open (const juce::String& heading, const juce::String& text, std::vector<Choice> choices,
               const juce::String& closeText, Arrangement arrangement);

    /** Hides the panel and runs onClosed. */
    void close();

    /** Runs whenever the panel closes, by a choice, its closing button or Escape. */
    std::function<void()> onClosed;

    void paint (juce::Graphics& g) override;
    /** Rings the button that has keyboard focus. */
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void choose (const std::function<void()>& chosen);

    juce::Label heading;
    juce::Label text;
    juce::TextButton closeButton;
    juce::OwnedArray<juce::TextButton> choiceButtons;
    juce::OwnedArray<juce::TextButton> retiredButtons;
    Arrangement arrangement = Arrangement::confirmation;

    JUCE_DECLARE_NON_COPYABLE (ConfirmationPanel)
};
