#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** What the three information panels share: the invisible "X" button at their top right, the
    ring-and-X mark drawn over it, the title line, the content area, and closing by leaving the
    parent. The panels have no common base; each calls these from its own code. */
namespace panel_frame
{
/** A float rectangle in layout units. */
juce::Rectangle<float> units (float unit, float x, float y, float w, float h);

/** An invisible, text-less button named `name`, added on top of `panel`'s children and
        listened to by `listener`. */
std::unique_ptr<juce::TextButton> makeButton (juce::Component& panel, juce::Button::Listener& listener,
                                              const juce::String& name);

/** Where the close button sits: the panel's top right corner. */
juce::Rectangle<int> closeButtonBounds (float unit);

/** Where a panel's main child (licence editor, change-log viewport) sits. */
juce::Rectangle<int> contentArea (float unit);

/** The title at x 4 u with its baseline at 6 u, both truncated to whole pixels. */
void drawTitle (juce::Graphics&, const juce::String& title, float unit);

/** The ring and "X" over the close button: opaque while hovered, half alpha otherwise. */
void drawCloseMark (juce::Graphics&, const juce::Button& closeButton, float unit);

/** Leaves the parent; the opener keeps owning the panel. A panel without a parent is not
        on screen, so there is nothing to do. */
void close (juce::Component& panel);
}
