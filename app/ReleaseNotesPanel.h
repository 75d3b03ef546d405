#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** What changed in a release, as its notes say: a heading, the notes as plain text in a
    scrollable read-only box, and a Close button. Nothing in the notes is read as markup. Close
    and Escape call onClose; Tab moves only between the panel's own controls. */
class ReleaseNotesPanel : public juce::Component
{
public:
    ReleaseNotesPanel();

    /** Shows the notes of the release named, such as "Tessary Free 1.5.0". */
    void show (const juce::String& releaseName, const juce::String& notes);

    /** The control that takes the keyboard when the panel opens: the notes, which arrows and
        page keys scroll. */
    juce::Component& firstControl() { return notes; }

    std::function<void()> onClose;

    void paint (juce::Graphics& g) override;
    /** Rings Close when it has the keyboard, as the view rings its controls. */
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void close();

    juce::Label heading;
    juce::TextEditor notes;
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE (ReleaseNotesPanel)
};
