#include "ReleaseNotesPanel.h"

namespace
{
const juce::Colour panelBackground (0xff11151b);
const juce::Colour panelEdge (0xff344151);
const juce::Colour notesBackground (0xff1d2530);
const juce::Colour focusRing (0xff5aa9ff);
constexpr int margin = 14, buttonWidth = 120, buttonHeight = 30;
} // namespace

ReleaseNotesPanel::ReleaseNotesPanel()
{
    setComponentID ("whatsNewPanel");
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (false);

    heading.setComponentID ("whatsNewHeading");
    heading.setFont (juce::Font (18.0f, juce::Font::bold));
    heading.setDescription ("Which release these notes are of.");

    notes.setComponentID ("whatsNewText");
    notes.setMultiLine (true, true);
    notes.setReadOnly (true);
    notes.setScrollbarsShown (true);
    notes.setCaretVisible (false);
    notes.setPopupMenuEnabled (false);
    notes.setFont (juce::Font (15.0f));
    // Read only, it still takes the keyboard, so that arrows and page keys scroll the notes.
    notes.setWantsKeyboardFocus (true);
    notes.setMouseClickGrabsKeyboardFocus (false);
    notes.setColour (juce::TextEditor::backgroundColourId, notesBackground);
    notes.setColour (juce::TextEditor::outlineColourId, panelEdge);
    notes.setColour (juce::TextEditor::focusedOutlineColourId, focusRing);
    notes.setTitle ("Release notes");
    notes.setDescription ("What changed in this release, as the vendor's signed notes say.");
    notes.onEscapeKey = [this] { close(); };

    closeButton.setComponentID ("whatsNewClose");
    closeButton.setDescription ("Closes the release notes.");
    closeButton.setMouseClickGrabsKeyboardFocus (false);
    closeButton.onClick = [this] { close(); };

    for (auto* control : std::initializer_list<juce::Component*> { &heading, &notes, &closeButton })
        addAndMakeVisible (control);
}

void ReleaseNotesPanel::show (const juce::String& releaseName, const juce::String& text)
{
    heading.setText ("What's new in " + releaseName, juce::dontSendNotification);
    notes.setText (text.trimEnd(), false);
    notes.moveCaretToTop (false);
}

void ReleaseNotesPanel::paint (juce::Graphics& g)
{
    g.fillAll (panelBackground);
    g.setColour (panelEdge);
    g.drawRect (getLocalBounds(), 1);
}

void ReleaseNotesPanel::paintOverChildren (juce::Graphics& g)
{
    if (closeButton.hasKeyboardFocus (false))
    {
        g.setColour (focusRing);
        g.drawRoundedRectangle (closeButton.getBounds().toFloat().expanded (3.0f), 5.0f, 2.0f);
    }
}

void ReleaseNotesPanel::resized()
{
    auto area = getLocalBounds().reduced (margin);
    heading.setBounds (area.removeFromTop (28));
    area.removeFromTop (8);
    closeButton.setBounds (area.removeFromBottom (buttonHeight).removeFromRight (buttonWidth));
    area.removeFromBottom (10);
    notes.setBounds (area);
}

bool ReleaseNotesPanel::keyPressed (const juce::KeyPress& key)
{
    // Space presses Close, as it presses the view's buttons.
    if (key == juce::KeyPress::spaceKey && closeButton.hasKeyboardFocus (false))
    {
        closeButton.triggerClick();
        return true;
    }

    if (key != juce::KeyPress::escapeKey)
        return false;

    close();
    return true;
}

void ReleaseNotesPanel::close()
{
    if (onClose)
        onClose();
}
