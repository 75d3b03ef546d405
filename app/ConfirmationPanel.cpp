#include "ConfirmationPanel.h"

#include "InstallerLayout.h"

namespace
{
const juce::Colour background (0xff11151b);
const juce::Colour border (0xff344151);
const juce::Colour focusRing (0xff5aa9ff);
constexpr int margin = 20, gap = 10;
} // namespace

ConfirmationPanel::ConfirmationPanel()
{
    heading.setComponentID ("panelHeading");
    heading.setFont (juce::Font (18.0f, juce::Font::bold));
    heading.setDescription ("What this panel asks.");
    text.setComponentID ("panelText");
    text.setJustificationType (juce::Justification::topLeft);
    text.setMinimumHorizontalScale (1.0f);
    text.setDescription ("What the action does, before anything is changed.");
    closeButton.setComponentID ("panelClose");
    closeButton.onClick = [this] { close(); };

    for (auto* control : std::initializer_list<juce::Component*> { &heading, &text, &closeButton })
        addAndMakeVisible (control);

    closeButton.setMouseClickGrabsKeyboardFocus (false);

    // Tab goes round the panel's own buttons, never to the controls it covers.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
}

void ConfirmationPanel::open (const juce::String& headingText, const juce::String& body, std::vector<Choice> choices,
                              const juce::String& closeText, Arrangement newArrangement)
{
    arrangement = newArrangement;
    heading.setText (headingText, juce::dontSendNotification);
    text.setText (body, juce::dontSendNotification);
    closeButton.setButtonText (closeText);
    closeButton.setDescription (arrangement == Arrangement::confirmation ? "Closes this panel and changes nothing."
                                                                         : "Closes this panel.");
    setTitle (headingText);

    // The click that opens the panel again may be a click of one of its buttons, still running:
    // the buttons it replaces stay until the next opening.
    retiredButtons.clear();

    for (auto* button : choiceButtons)
        removeChildComponent (button);

    retiredButtons.swapWith (choiceButtons);

    for (auto& choice : choices)
    {
        auto* button = choiceButtons.add (std::make_unique<juce::TextButton> (choice.text));
        button->setComponentID (choice.id);
        button->setDescription (choice.description);
        button->setMouseClickGrabsKeyboardFocus (false);
        button->onClick = [this, chosen = std::move (choice.chosen)] { choose (chosen); };
        addAndMakeVisible (button);
    }

    // The buttons' order is the order Tab visits them in: the choices, then the closing button.
    for (int i = 0; i < choiceButtons.size(); ++i)
        choiceButtons[i]->setExplicitFocusOrder (i + 1);

    closeButton.setExplicitFocusOrder (choiceButtons.size() + 1);

    resized();
    setVisible (true);
    toFront (false);

    if (arrangement == Arrangement::list && ! choiceButtons.isEmpty())
        choiceButtons.getFirst()->grabKeyboardFocus();
    else
        closeButton.grabKeyboardFocus();

    repaint();
}

void ConfirmationPanel::close()
{
    if (! isVisible())
        return;

    setVisible (false);

    if (onClosed)
        onClosed();
}

void ConfirmationPanel::choose (const std::function<void()>& chosen)
{
    close();
    chosen();
}

void ConfirmationPanel::paint (juce::Graphics& g)
{
    g.fillAll (background);
    g.setColour (border);
    g.drawRect (getLocalBounds(), 1);
}

void ConfirmationPanel::paintOverChildren (juce::Graphics& g)
{
    auto ring = [&] (juce::Component& button)
    {
        if (button.isVisible() && button.hasKeyboardFocus (false))
        {
            g.setColour (focusRing);
            g.drawRoundedRectangle (button.getBounds().toFloat().expanded (3.0f), 5.0f, 2.0f);
        }
    };

    for (auto* button : choiceButtons)
        ring (*button);

    ring (closeButton);
}

void ConfirmationPanel::resized()
{
    namespace layout = nv::layout;
    // The layout states the buttons in the view's pixels, where the panel stands.
    const auto place = [] (juce::Component& control, const layout::Box& box, int down = 0)
    { control.setBounds (box.x - layout::panel.x, box.y - layout::panel.y + down, box.width, box.height); };

    const auto width = getWidth() - 2 * margin;
    heading.setBounds (margin, 16, width, 28);
    place (closeButton, layout::panelClose);

    if (arrangement == Arrangement::confirmation)
    {
        text.setBounds (margin, 50, width, closeButton.getY() - gap - 50);

        // One choice at most; a confirmation asks one thing.
        for (auto* button : choiceButtons)
            place (*button, layout::panelConfirm);

        return;
    }

    text.setBounds (margin, 50, width, layout::panelFirstChoice.y - layout::panel.y - gap - 50);

    for (int i = 0; i < choiceButtons.size(); ++i)
        place (*choiceButtons[i], layout::panelFirstChoice, i * layout::panelChoiceStep);
}

bool ConfirmationPanel::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }

    if (key != juce::KeyPress::spaceKey)
        return false;

    for (auto* button : choiceButtons)
        if (button->hasKeyboardFocus (false))
        {
            button->triggerClick();
            return true;
        }

    if (closeButton.hasKeyboardFocus (false))
    {
        closeButton.triggerClick();
        return true;
    }

    return false;
}
