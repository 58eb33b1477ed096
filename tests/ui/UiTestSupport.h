#pragma once

// Shared by the in-process screen tests: a throw-away HOME, finding children by name, and
// reading painted pixels back.

#include "MainComponent.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace ui_test
{
// A throw-away HOME for one test; the main screen reads it when it is built.
using testing_support::TemporaryHome;

// The installer's look-and-feel as the default, as the main screen installs it, for panels
// tested on their own.
struct ScopedInstallerLookAndFeel
{
    CustomLookAndFeel lookAndFeel;

    ScopedInstallerLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~ScopedInstallerLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};

inline juce::Button& buttonNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == name)
            return *button;

    throw std::runtime_error (("no button " + name).toStdString());
}

inline juce::Label& statusLabel (MainComponent& mc)
{
    for (auto* child : mc.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    throw std::runtime_error ("no status label");
}

inline void click (MainComponent& mc, const juce::String& name)
{
    auto& button = buttonNamed (mc, name);
    ASSERT_TRUE (button.isVisible()) << name;
    mc.buttonClicked (&button);
}

inline juce::Image snapshot (juce::Component& component)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// What a translucent palette colour looks like over the background.
inline juce::Colour over (juce::Colour c, float alpha, juce::Colour background = colorDark1)
{
    return background.overlaidWith (c.withAlpha (alpha));
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance
           && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);

    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << actual.toDisplayString (false)
                                         << ", expected " << expected.toDisplayString (false);
}

inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 6)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return n;
}
}   // namespace ui_test
