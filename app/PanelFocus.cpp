#include "PanelFocus.h"

juce::Component* PanelFocus::panelAround (juce::Component* component) const
{
    auto* open = panel();
    return open != nullptr && ! open->isParentOf (component) ? open : nullptr;
}

juce::Component* PanelFocus::getNextComponent (juce::Component* current)
{
    if (auto* open = panelAround (current))
        return getDefaultComponent (open);

    return juce::KeyboardFocusTraverser::getNextComponent (current);
}

juce::Component* PanelFocus::getPreviousComponent (juce::Component* current)
{
    if (auto* open = panelAround (current))
    {
        const auto controls = getAllComponents (open);
        return controls.empty() ? nullptr : controls.back();
    }

    return juce::KeyboardFocusTraverser::getPreviousComponent (current);
}

juce::Component* PanelFocus::getDefaultComponent (juce::Component* parent)
{
    auto* open = panelAround (parent);
    return juce::KeyboardFocusTraverser::getDefaultComponent (open != nullptr ? open : parent);
}

std::vector<juce::Component*> PanelFocus::getAllComponents (juce::Component* parent)
{
    auto* open = panelAround (parent);
    return juce::KeyboardFocusTraverser::getAllComponents (open != nullptr ? open : parent);
}
