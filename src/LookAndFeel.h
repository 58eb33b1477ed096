#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
// The palette every screen paints with. Each colour is "FF" (opaque) joined to six hex
// digits; the constants have internal linkage, so each source file that includes this
// header builds its own identical copy during static initialisation (ff first).
static const juce::String ff ("FF");

static const juce::Colour colorDark1      = juce::Colour::fromString (ff + "111111");
static const juce::Colour colorDark2      = juce::Colour::fromString (ff + "171717");
static const juce::Colour colorLight1     = juce::Colour::fromString (ff + "F5F5F5");
static const juce::Colour colorLight2     = juce::Colour::fromString (ff + "AAA6A6");
static const juce::Colour colorHighlight1 = juce::Colour::fromString (ff + "86cf7a");
static const juce::Colour colorHighlight2 = juce::Colour::fromString (ff + "0094d8");
static const juce::Colour colorHighlight3 = juce::Colour::fromString (ff + "D3C55F");
static const juce::Colour colorHighlight4 = juce::Colour::fromString (ff + "E08A2A");
static const juce::Colour shadow1         = juce::Colour::fromString (ff + "393E44");
static const juce::Colour shadow2         = juce::Colour::fromString (ff + "101316");
static const juce::Colour shadow3         = juce::Colour::fromString (ff + "21272C");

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
