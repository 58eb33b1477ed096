// The palette and CustomLookAndFeel: fonts, colour ids, combo boxes, popup-menu font.

#include "LookAndFeel.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

// Each case pairs a palette constant with the 0xAARRGGBB word it must hold, so one comparison
// covers all four channels; the separate alpha check names opacity on its own when it fails.
TEST (Palette, ColoursAreOpaqueAndParsedFromTheirDigits)
{
    struct Case
    {
        const char* name;
        juce::Colour colour;
        juce::uint32 argb;
    };
    const Case cases[] = {
        { "colorDark1", colorDark1, 0xff111111 },
        { "colorDark2", colorDark2, 0xff171717 },
        { "colorLight1", colorLight1, 0xfff5f5f5 },
        { "colorLight2", colorLight2, 0xffaaa6a6 },
        { "colorHighlight1", colorHighlight1, 0xff86cf7a },
        { "colorHighlight2", colorHighlight2, 0xff0094d8 },
        { "colorHighlight3", colorHighlight3, 0xffd3c55f },
        { "colorHighlight4", colorHighlight4, 0xffe08a2a },
        { "shadow1", shadow1, 0xff393e44 },
        { "shadow2", shadow2, 0xff101316 },
        { "shadow3", shadow3, 0xff21272c },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.colour.getARGB(), c.argb);
        EXPECT_EQ (c.colour.getAlpha(), 255);
    }
}

// Index 0 is the regular face and 1 the semibold one; the pointers are compared, so the same
// object must come back each time.
TEST (LookAndFeel, GetFontHandsOutTheEmbeddedFaces)
{
    CustomLookAndFeel lnf;
    const auto regular = lnf.getFont (0);
    const auto semibold = lnf.getFont (1);
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (semibold, nullptr);
    EXPECT_NE (regular.get(), semibold.get());

    // Indices outside 0 and 1, negative or large, fall back to the regular face rather than to
    // null.
    for (int other : { 2, -1, 1000 })
        EXPECT_EQ (lnf.getFont (other).get(), regular.get()) << other;

    EXPECT_EQ (lnf.getFont (1).get(), semibold.get());   // the same object every time

    // They are the faces of the two embedded fonts, not system fonts.
    const auto embeddedRegular = juce::Typeface::createSystemTypefaceFor (BinaryData::SFProRoundedRegular_otf, (size_t) BinaryData::SFProRoundedRegular_otfSize);
    const auto embeddedSemibold = juce::Typeface::createSystemTypefaceFor (BinaryData::SFProRoundedSemibold_otf, (size_t) BinaryData::SFProRoundedSemibold_otfSize);
    // Name and style are compared, not pointers, because these faces come from a separate call on
    // the embedded data.
    EXPECT_EQ (regular->getName(), embeddedRegular->getName());
    EXPECT_EQ (regular->getStyle(), embeddedRegular->getStyle());
    EXPECT_EQ (semibold->getStyle(), embeddedSemibold->getStyle());
    // The two faces must differ in style, so the two indices can't hand out one face under both.
    EXPECT_NE (regular->getStyle(), semibold->getStyle());
}

// Family, size and style are all ignored: a bold italic serif, a monospace and an unnamed bold
// font each map to the regular face's pointer.
TEST (LookAndFeel, EveryFontResolvesToTheRegularFace)
{
    CustomLookAndFeel lnf;
    const auto regular = lnf.getFont (0);

    for (const auto& font : { juce::Font ("Serif", 14.0f, juce::Font::bold | juce::Font::italic),
                              juce::Font ("Monospace", 30.0f, juce::Font::plain),
                              juce::Font (12.0f, juce::Font::bold) })
        EXPECT_EQ (lnf.getTypefaceForFont (font).get(), regular.get());

    // Through the framework, once it is the default look-and-feel.
    juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
    // Once it is the default, a Font that asks for any family gets its typeface through this
    // look-and-feel, so a bold Sans font reports the regular face's name.
    EXPECT_EQ (juce::Font ("Sans", 20.0f, juce::Font::bold).getTypefacePtr()->getName(), regular->getName());
    // Cleared before lnf goes out of scope, so later tests in the same process start from the
    // framework's own default.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (LookAndFeel, PopupMenuFont)
{
    CustomLookAndFeel lnf;

    // Two calls must return the same height, style, scale and kerning, so each call gives an equal
    // font.
    for (int call = 0; call < 2; ++call)
    {
        const auto font = lnf.getPopupMenuFont();
        EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
        EXPECT_EQ (font.getStyleFlags(), juce::Font::plain);
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.1f);
    }
}

TEST (LookAndFeel, ColourIdsMapToThePalette)
{
    CustomLookAndFeel lnf;
    // A plain LookAndFeel_V4 supplies the values expected for ids that the custom table leaves
    // alone.
    const juce::LookAndFeel_V4 darkScheme;

    struct Case
    {
        const char* name;
        int id;
        juce::Colour expected;
    };
    // Two ids take the first highlight at alpha 128, and comparing whole ARGB words checks that
    // half alpha too.
    const Case cases[] = {
        { "PopupMenu background", juce::PopupMenu::backgroundColourId, colorDark1 },
        { "PopupMenu highlighted bg", juce::PopupMenu::highlightedBackgroundColourId, colorHighlight1.withAlpha ((juce::uint8) 128) },
        { "PopupMenu text", juce::PopupMenu::textColourId, colorLight1 },
        { "PopupMenu highlighted text", juce::PopupMenu::highlightedTextColourId, colorLight1 },
        { "AlertWindow background", juce::AlertWindow::backgroundColourId, colorDark1 },
        { "AlertWindow text", juce::AlertWindow::textColourId, colorLight2 },
        { "PropertyComponent label text", juce::PropertyComponent::labelTextColourId, colorHighlight1.withAlpha ((juce::uint8) 128) },
        { "ResizableWindow background", juce::ResizableWindow::backgroundColourId, colorDark1 },
        { "ScrollBar thumb", juce::ScrollBar::thumbColourId, colorLight2 },
        { "TextEditor background", juce::TextEditor::backgroundColourId, colorDark1 },
        { "ListBox background", juce::ListBox::backgroundColourId, colorDark1 },
        { "TextButton", juce::TextButton::buttonColourId, colorDark1 },
        { "Label text", juce::Label::textColourId, colorLight1 },
        // Ids outside the table keep the dark scheme's values.
        { "TextEditor text", juce::TextEditor::textColourId, darkScheme.findColour (juce::TextEditor::textColourId) },
        { "ComboBox background", juce::ComboBox::backgroundColourId, darkScheme.findColour (juce::ComboBox::backgroundColourId) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lnf.findColour (c.id).getARGB(), c.expected.getARGB()) << c.name;
}

TEST (LookAndFeel, ComboBoxIsAPlainPill)
{
    CustomLookAndFeel lnf;
    juce::ComboBox box;

    // The image is larger than the 120 by 24 box, so the probes at x 125 and y 30 can show that
    // nothing is drawn past it; the button area is the last 30 pixels, from x 90 to 120.
    auto render = [&] (bool buttonDown) {
        juce::Image image (juce::Image::ARGB, 140, 40, true);
        juce::Graphics g (image);
        lnf.drawComboBox (g, 120, 24, buttonDown, 90, 0, 30, 24, box);
        return image;
    };

    const auto up = render (false);
    const auto down = render (true);

    struct Probe
    {
        int x, y;
        bool filled;
    };
    // A height of 24 gives round ends of radius 12: the corners (0,0), (119,0) and (0,23) fall
    // outside those half circles, and (1,12) and (118,12) on the centre line fall just inside.
    const Probe probes[] = {
        { 60, 12, true }, { 12, 12, true }, { 108, 12, true },   // body and both round ends
        { 1, 12, true },
        { 118, 12, true },
        { 0, 0, false },
        { 119, 0, false },
        { 0, 23, false },   // corners cut by the half circles
        { 125, 12, false },
        { 60, 30, false },   // nothing beyond the given size
        { 100, 12, true },   // no arrow drawn over the button area
    };

    for (const auto& p : probes)
    {
        const auto c = up.getPixelAt (p.x, p.y);
        if (p.filled)
            EXPECT_EQ (c.getARGB(), colorDark2.getARGB()) << p.x << "," << p.y;
        else
            EXPECT_EQ (c.getAlpha(), 0) << p.x << "," << p.y;
    }

    // Every pressed pixel must equal the released one, so pressing changes nothing visible.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 140; ++x)
            ASSERT_EQ (up.getPixelAt (x, y), down.getPixelAt (x, y)) << "pressed look at " << x << "," << y;
}

TEST (LookAndFeel, PositionComboBoxTextCentresTheLabelQuietly)
{
    struct Counter final : juce::Label::Listener
    {
        int changes = 0;
        void labelTextChanged (juce::Label*) override { ++changes; }
    };

    CustomLookAndFeel lnf;
    juce::ComboBox box;
    box.setBounds (0, 0, 120, 24);
    juce::Label label;
    label.setText ("Plate", juce::dontSendNotification);
    // The counter shows whether positioning the label fires a text-changed notification; it must
    // stay at zero.
    Counter counter;
    label.addListener (&counter);

    lnf.positionComboBoxText (box, label);

    // For a 24-pixel box the label starts one pixel in on both axes and is 22 tall, while its
    // width stays at the box's full 120.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 120, 22));
    // 16.8 is 0.7 of the 24-pixel height; the loop below checks the same ratio at 20 (14) and at
    // 30 (21).
    EXPECT_NEAR (label.getFont().getHeight(), 16.8f, 1.0e-4f);
    EXPECT_EQ (label.getFont().getStyleFlags(), juce::Font::plain);
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (label.getText(), "Plate");
    EXPECT_EQ (counter.changes, 0);

    for (auto [height, expected] : { std::pair { 20, 14.0f }, std::pair { 30, 21.0f } })
    {
        box.setSize (120, height);
        EXPECT_NEAR (lnf.getComboBoxFont (box).getHeight(), expected, 1.0e-4f);
    }

    // The counter is declared after the label and so is destroyed first; it is removed here so the
    // label never keeps a listener that no longer exists.
    label.removeListener (&counter);
}

TEST (LookAndFeel, FrameworkDefaultReturnsWhenDestroyed)
{
    {
        // The inner scope destroys lnf while it is still the default look-and-feel, and nothing
        // resets it by hand.
        CustomLookAndFeel lnf;
        juce::LookAndFeel::setDefaultLookAndFeel (&lnf);
        EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), colorDark1);
    }

    // Held by weak reference: the framework's own dark scheme serves again.
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
               juce::Colour (0xff323e44));
}
