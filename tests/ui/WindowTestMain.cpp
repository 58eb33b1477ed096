// Tests that need real windows and a pointer: the process starts its own X server (Xvfb) and
// points JUCE at it before anything opens a display.

#include "PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// As in the application: JUCE asks for atoms that only a window manager makes, and an X
// error about one must not end the process (Xlib's default handler exits).
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no server.
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const auto xvfb = startPrivateXServer();
    if (xvfb < 0)
    {
        std::fprintf (stderr, "could not start Xvfb\n");
        return 1;
    }

    XSetErrorHandler (ignoreXErrors);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    stopPrivateXServer (xvfb);
    return result;
}
