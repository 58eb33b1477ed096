// The main of every test program that runs JUCE's GUI layer in-process (components, windows, hosted
// plug-ins). JUCE opens the display as soon as anything asks for it, and with DISPLAY unset it
// takes ":0.0": whatever listens there, a developer's desktop or another test's Xvfb that may stop
// mid-run. So the process starts an X server of its own first, and without one fails, saying why,
// instead of reaching for another.

#include "PrivateXServer.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// As in the application: JUCE asks for atoms that only a window manager makes, and an X error
// about one must not end the process (Xlib's default handler exits).
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
}   // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no server.
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const PrivateXServer server;

    if (! server.isRunning())
    {
        std::fprintf (stderr, "no X server of this test's own: %s; it uses no other\n", server.getError().c_str());
        return 1;
    }

    XSetErrorHandler (ignoreXErrors);

    // JUCE lets go of the display before the server stops.
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
