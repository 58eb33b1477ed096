/*
 * Builds the licence panel: a multi-line, word-wrapping editor holding the given text and an "X"
 * button whose click closes the panel. Painting draws the dark background, the title and the close
 * mark, and resizing places both children from the layout unit.
 */
#include "panels/panel_eula.h"

#include "LookAndFeel.h"
#include "panels/PanelFrame.h"

panel_eula::panel_eula (juce::String licenceText)
{
    unit = 9.0f;

    // The second argument is the password character; 0 means the text is shown as typed.
    eulaEditor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
    addAndMakeVisible (*eulaEditor);
    eulaEditor->setMultiLine (true, true);
    eulaEditor->setText (licenceText);
    eulaEditor->applyColourToAllText (colorLight2, true);   // typed text too
    eulaEditor->setColour (juce::TextEditor::outlineColourId, colorDark1);
    eulaEditor->setColour (juce::TextEditor::focusedOutlineColourId, colorDark1);

    closeButton = panel_frame::makeButton (*this, *this, "X");
}

panel_eula::~panel_eula() = default;

void panel_eula::paint (juce::Graphics& g)
{
    g.fillAll (colorDark1);
    panel_frame::drawTitle (g, "LICENSE AGREEMENT", unit);
    panel_frame::drawCloseMark (g, *closeButton, unit);
}

void panel_eula::resized()
{
    eulaEditor->setBounds (panel_frame::contentArea (unit));
    closeButton->setBounds (panel_frame::closeButtonBounds (unit));
}

void panel_eula::buttonClicked (juce::Button*)
{
    panel_frame::close (*this);
}
