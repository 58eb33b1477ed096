// Tests that need real windows and a pointer: the process starts its own X server (Xvfb) and
// points JUCE at it before anything opens a display.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// As in the application: JUCE asks for atoms that only a window manager makes, and an X
// error about one must not end the process (Xlib's default handler exits).
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Xvfb picks a free display number itself and writes it to the pipe once it listens.
pid_t startXvfb()
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);   // never outlive the tests, however they end
        close (fds[0]);
        const auto fd = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
        _exit (127);
    }

    close (fds[1]);
    std::string number;
    char c = 0;
    while (read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close (fds[0]);

    if (pid < 0 || number.empty())
        return -1;

    setenv ("DISPLAY", (":" + number).c_str(), 1);

    // A window manager would have made these; JUCE only looks them up when it makes a window
    // and sets its protocols with whatever it found. -noreset keeps them after we disconnect.
    if (auto* display = XOpenDisplay (nullptr))
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XCloseDisplay (display);
    }

    return pid;
}
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Listing the tests needs no server.
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    const auto xvfb = startXvfb();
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

    kill (xvfb, SIGTERM);
    waitpid (xvfb, nullptr, 0);
    return result;
}
