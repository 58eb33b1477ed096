// The panels under a real pointer: the main screen in a window on an X server, mouse events
// delivered through its window, and what the panels paint for hover and press.

#include "UiTestSupport.h"

namespace
{
using namespace ui_test;

// The main screen in a window of its own, at 600 x 600.
struct ScreenOnDesktop
{
    TemporaryHome home;
    MainComponent mc;

    ScreenOnDesktop()
    {
        mc.setVisible (true);
        mc.addToDesktop (0);
        if (mc.getPeer() == nullptr)
            throw std::runtime_error ("no window");
    }

    ~ScreenOnDesktop() { mc.removeFromDesktop(); }

    void mouse (float x, float y, bool buttonDown = false)
    {
        const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        juce::ModifierKeys::currentModifiers = mods;

        // Hover is judged from the live pointer, so the X pointer goes there too.
        juce::Desktop::setMousePosition (mc.localPointToGlobal (juce::Point<float> (x, y)).roundToInt());
        mc.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { x, y }, mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
    }

    void clickAt (float x, float y)
    {
        mouse (x, y);
        mouse (x, y, true);
        mouse (x, y);
    }
};

// The close mark's ring and "X" at unit 6, drawn from literal numbers in one colour.
juce::Image expectedCloseMark (juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 600, 600, true);
    juce::Graphics g (image);
    g.fillAll (colorDark1);
    g.setColour (colour);
    g.drawEllipse ({ 540.0f, 21.0f, 24.0f, 24.0f }, 1.5f);
    g.setFont (18.0f);
    g.drawText ("X", juce::Rectangle<float> (540.0f, 21.0f, 24.0f, 24.0f), juce::Justification::centred, true);
    return image;
}

int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (a.getPixelAt (x, y), b.getPixelAt (x, y), 2) ? 0 : 1;
    return n;
}
}

//==============================================================================
TEST (PanelPointer, CloseMarkLightsUpUnderThePointerAndAClickCloses)
{
    ScreenOnDesktop screen;
    const juce::Rectangle<int> closeArea (528, 9, 48, 48);
    const auto halfAlpha = expectedCloseMark (colorLight2.withAlpha (0.5f));
    const auto opaque = expectedCloseMark (colorLight2);

    for (auto* extra : { "EULA", "SUPPORT", "CHANGES" })
    {
        SCOPED_TRACE (extra);
        screen.mouse (54.0f, 471.0f);
        click (screen.mc, extra);
        auto* panel = screen.mc.getChildren().getLast();
        auto& close = buttonNamed (*panel, "X");

        screen.mouse (300.0f, 300.0f);
        EXPECT_FALSE (close.isMouseOver (false));
        EXPECT_EQ (differingPixels (snapshot (*panel), halfAlpha, closeArea), 0);

        screen.mouse (552.0f, 33.0f);
        EXPECT_TRUE (close.isMouseOver (false));
        EXPECT_EQ (differingPixels (snapshot (*panel), opaque, closeArea), 0);

        screen.mouse (580.0f, 33.0f);   // beside the button, still on the panel
        EXPECT_EQ (differingPixels (snapshot (*panel), halfAlpha, closeArea), 0);

        // A real click through the window: the panel leaves the screen and stays owned.
        screen.clickAt (552.0f, 33.0f);
        EXPECT_EQ (panel->getParentComponent(), nullptr);
        EXPECT_TRUE (pixelIs (snapshot (screen.mc), 300, 3, colorHighlight2));
    }

    EXPECT_NE (screen.mc.getEulaPanel(), nullptr);
    EXPECT_NE (screen.mc.getSupportPanel(), nullptr);
    EXPECT_NE (screen.mc.getChangelogPanel(), nullptr);
}

TEST (PanelPointer, SupportTilesFollowHoverAndPress)
{
    ScreenOnDesktop screen;
    click (screen.mc, "SUPPORT");
    auto& panel = *screen.mc.getSupportPanel();

    struct Tile
    {
        const char* name;
        juce::Point<int> probe;
    };   // inside the tile, clear of its icon
    for (const auto& tile : { Tile { "DISCORD", { 63, 120 } }, Tile { "MAIL", { 63, 240 } } })
    {
        SCOPED_TRACE (tile.name);
        const auto centre = buttonNamed (panel, tile.name).getBounds().getCentre().toFloat();

        screen.mouse (300.0f, 500.0f);
        EXPECT_TRUE (pixelIs (snapshot (panel), tile.probe.x, tile.probe.y, over (colorLight2, 0.5f)));

        screen.mouse (centre.x, centre.y);
        EXPECT_TRUE (pixelIs (snapshot (panel), tile.probe.x, tile.probe.y, over (colorLight2, 0.75f)));

        screen.mouse (centre.x, centre.y, true);
        EXPECT_TRUE (pixelIs (snapshot (panel), tile.probe.x, tile.probe.y, colorHighlight1));

        // Released away from the tile: no click, the tile plain again.
        screen.mouse (300.0f, 500.0f, true);
        screen.mouse (300.0f, 500.0f);
        EXPECT_TRUE (pixelIs (snapshot (panel), tile.probe.x, tile.probe.y, over (colorLight2, 0.5f)));
    }

    // Headers, descriptions and the about text are not buttons: clicking them does nothing.
    for (auto point : { juce::Point<float> (100, 72), juce::Point<float> (300, 120), juce::Point<float> (300, 420) })
        screen.clickAt (point.x, point.y);
    EXPECT_EQ (panel.getParentComponent(), &screen.mc);
}
