#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The palette every screen paints with.
inline const juce::Colour colorDark1 { 0xff111111 };
inline const juce::Colour colorDark2 { 0xff171717 };
inline const juce::Colour colorLight1 { 0xfff5f5f5 };
inline const juce::Colour colorLight2 { 0xffaaa6a6 };
inline const juce::Colour colorHighlight1 { 0xff86cf7a };
inline const juce::Colour colorHighlight2 { 0xff0094d8 };
inline const juce::Colour colorHighlight3 { 0xffd3c55f };
inline const juce::Colour colorHighlight4 { 0xffe08a2a };
inline const juce::Colour shadow1 { 0xff393e44 };
inline const juce::Colour shadow2 { 0xff101316 };
inline const juce::Colour shadow3 { 0xff21272c };

//==============================================================================
/** The installer's look-and-feel: the embedded rounded fonts for every font the framework
    resolves, the palette for the framework's colour ids, and pill-shaped combo boxes.
    The main screen owns the one instance and installs it as the default.
*/
class CustomLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    /** Every font that is not made from a typeface object is drawn with the regular face. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** 1 gives the semibold face, anything else the regular one. */
    juce::Typeface::Ptr getFont (int face);

private:
    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr semiboldTypeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
