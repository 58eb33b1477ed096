/*
 * Free functions that give each information panel the same frame. Every position is a multiple of
 * unit: units (9, 88, 1.5, 8, 8) yields 792, 13.5, 72, 72 before rounding. Each panel calls these
 * itself, placing the close button and content from resized and drawing the title and mark from
 * paint.
 */
#include "panels/PanelFrame.h"

#include "LookAndFeel.h"

namespace panel_frame
{

juce::Rectangle<float> units (float unit, float x, float y, float w, float h)
{
    return { x * unit, y * unit, w * unit, h * unit };
}

std::unique_ptr<juce::TextButton> makeButton (juce::Component& panel, juce::Button::Listener& listener,
                                              const juce::String& name)
{
    auto button = std::make_unique<juce::TextButton>();
    panel.addAndMakeVisible (*button);
    button->setName (name);
    button->setAlpha (0.0f);   // draws nothing, still takes the mouse
    button->addListener (&listener);
    return button;
}

juce::Rectangle<int> closeButtonBounds (float unit)
{
    return units (unit, 88.0f, 1.5f, 8.0f, 8.0f).toNearestInt();
}

juce::Rectangle<int> contentArea (float unit)
{
    return units (unit, 4.0f, 12.0f, 92.0f, 80.0f).toNearestInt();
}

void drawTitle (juce::Graphics& g, const juce::String& title, float unit)
{
    g.setColour (colorLight1);
    g.setFont (4.0f * unit);
    g.drawSingleLineText (title, (int) (4.0f * unit), (int) (6.0f * unit), juce::Justification::left);
}

void drawCloseMark (juce::Graphics& g, const juce::Button& closeButton, float unit)
{
    // The ring is inset two units, so an 8-unit button gets a 4-unit ring; isMouseOver (false)
    // ignores any children.
    const auto r = closeButton.getBounds().toFloat().reduced (2.0f * unit);

    g.setColour (closeButton.isMouseOver (false) ? colorLight2 : colorLight2.withAlpha (0.5f));
    g.drawEllipse (r, 0.25f * unit);
    g.setFont (3.0f * unit);
    g.drawText ("X", r, juce::Justification::centred, true);
}

void close (juce::Component& panel)
{
    // Only detaches the panel; it is not deleted.
    if (auto* parent = panel.getParentComponent())
        parent->removeChildComponent (&panel);
}

}   // namespace panel_frame
