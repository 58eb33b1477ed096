/*
 * Supplies the installer's visual style. The constructor loads the two embedded faces once and
 * maps the palette onto the framework's colour ids. The overrides then answer the framework's font
 * and combo-box drawing requests from that stored state. Every font the framework resolves comes
 * back as the regular face, while getFont lets screens ask for the semibold one by number.
 */
#include "LookAndFeel.h"

#include <BinaryData.h>

namespace
{
juce::Typeface::Ptr loadTypeface (const char* data, int size)
{
    // Builds a typeface from the font bytes compiled into the binary, with size passed through as
    // the byte count.
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);

    // Callers build fonts from what we hand out, so never hand out null: should the
    // embedded font fail to load, the system's default face stands in for it.
    if (typeface == nullptr)
        typeface = juce::Font::getDefaultTypefaceForFont (juce::Font());

    return typeface;
}
}

CustomLookAndFeel::CustomLookAndFeel()
{
    regularTypeface = loadTypeface (BinaryData::SFProRoundedRegular_otf, BinaryData::SFProRoundedRegular_otfSize);
    semiboldTypeface = loadTypeface (BinaryData::SFProRoundedSemibold_otf, BinaryData::SFProRoundedSemibold_otfSize);

    // Menus, dialogs, windows, editors, lists and buttons share the dark background, while
    // highlighted menu rows and property labels use the green highlight at half opacity.
    setColour (juce::PopupMenu::backgroundColourId, colorDark1);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colorHighlight1.withAlpha (0.5f));
    setColour (juce::PopupMenu::textColourId, colorLight1);
    setColour (juce::PopupMenu::highlightedTextColourId, colorLight1);
    setColour (juce::AlertWindow::backgroundColourId, colorDark1);
    setColour (juce::AlertWindow::textColourId, colorLight2);
    setColour (juce::PropertyComponent::labelTextColourId, colorHighlight1.withAlpha (0.5f));
    setColour (juce::ScrollBar::thumbColourId, colorLight2);
    setColour (juce::ResizableWindow::backgroundColourId, colorDark1);
    setColour (juce::TextEditor::backgroundColourId, colorDark1);
    setColour (juce::ListBox::backgroundColourId, colorDark1);
    setColour (juce::TextButton::buttonColourId, colorDark1);
    setColour (juce::Label::textColourId, colorLight1);
}

CustomLookAndFeel::~CustomLookAndFeel()
{
    // Drops this object's references to the two reference-counted faces, so each is freed once
    // nothing else holds it.
    regularTypeface = nullptr;
    semiboldTypeface = nullptr;
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    // The requested font is ignored, so even a bold or italic request draws in the regular face.
    return regularTypeface;
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    juce::Font font;
    // Height 30, plain style, horizontal scale 1 and extra kerning of 0.1.
    font.setSizeAndStyle (30.0f, juce::Font::plain, 1.0f, 0.1f);
    return font;
}

void CustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                      int, int, int, int, juce::ComboBox&)
{
    g.setColour (colorDark2);
    // A corner radius of half the height turns both ends into semicircles. Only the filled body is
    // drawn, with no arrow.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 0.5f * (float) height);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Text is 70% of the box height, so a 40 px box gets 28 px text.
    return juce::Font ((float) box.getHeight() * 0.7f, juce::Font::plain);
}

void CustomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centred);
    label.setText (label.getText (false), juce::dontSendNotification);
}

juce::Typeface::Ptr CustomLookAndFeel::getFont (int face)
{
    return face == 1 ? semiboldTypeface : regularTypeface;
}
