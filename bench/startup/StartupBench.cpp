// Start-up time: from exec to the first painted frame on screen, for qf_installer and for a
// minimal JUCE window built in the same tree, printed as medians and as a ratio.
//
// A frame counts as painted when the pixel at (300, 3) of the program's window shows the
// stripe colour (0094d8), which both programs paint there. Runs its own Xvfb unless DISPLAY is
// set. Usage: bench_startup [rounds]

#include "PrivateXServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Windows come and go while we look at them; a vanished one is simply not the one.
int ignoreErrors (Display*, XErrorEvent*) { return 0; }

bool findWindow (Display* display, Window parent, const char* title, Window& found)
{
    Window root, parentOut, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return false;

    bool ok = false;
    for (unsigned int i = 0; i < count && ! ok; ++i)
    {
        XTextProperty name {};
        XWindowAttributes attributes;

        // JUCE names its windows in UTF8_STRING, which XFetchName does not read.
        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            ok = std::strcmp (reinterpret_cast<const char*> (name.value), title) == 0
                 && XGetWindowAttributes (display, children[i], &attributes) != 0
                 && attributes.map_state == IsViewable;
            XFree (name.value);
        }

        if (ok)
            found = children[i];
    }

    if (children != nullptr)
        XFree (children);

    return ok;
}

// Seconds from fork to the stripe colour on screen, or a negative value on timeout.
double timeToFirstFrame (Display* display, const char* program, const char* title, const char* home)
{
    const auto start = Clock::now();
    const pid_t pid = fork();

    if (pid == 0)
    {
        setenv ("HOME", home, 1);
        execl (program, program, static_cast<char*> (nullptr));
        _exit (127);
    }

    double seconds = -1.0;
    const Window root = DefaultRootWindow (display);

    while (Clock::now() - start < std::chrono::seconds (30))
    {
        Window window;
        if (findWindow (display, root, title, window))
        {
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates (display, window, root, 300, 3, &x, &y, &child);

            if (auto* image = XGetImage (display, root, x, y, 1, 1, AllPlanes, ZPixmap))
            {
                const auto pixel = XGetPixel (image, 0, 0) & 0xffffff;
                XDestroyImage (image);

                if (pixel == 0x0094d8)
                {
                    seconds = std::chrono::duration<double> (Clock::now() - start).count();
                    break;
                }
            }
        }

        usleep (500);
    }

    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    XSync (display, True);
    return seconds;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
}

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 15;
    std::unique_ptr<PrivateXServer> xvfb;

    if (std::getenv ("DISPLAY") == nullptr)
    {
        xvfb = std::make_unique<PrivateXServer>();

        if (! xvfb->isRunning())
        {
            std::fprintf (stderr, "%s\n", xvfb->getError().c_str());
            return 1;
        }
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the X display %s\n", XDisplayName (nullptr));
        return 1;
    }

    XSetErrorHandler (ignoreErrors);

    char home[] = "/tmp/bench_startup_XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;

    std::vector<double> installer, minimal;

    for (int i = 0; i < rounds; ++i)
    {
        // Interleaved, so that a slow moment of the machine hits both alike.
        minimal.push_back (timeToFirstFrame (display, QF_MINIMAL_WINDOW, "minimal_window", home));
        installer.push_back (timeToFirstFrame (display, QF_INSTALLER, "qf_installer", home));
    }

    XCloseDisplay (display);
    xvfb.reset();

    const std::string removeHome = std::string ("rm -rf ") + home;
    if (std::system (removeHome.c_str()) != 0)
        std::fprintf (stderr, "could not remove %s\n", home);

    if (std::count_if (installer.begin(), installer.end(), [] (double s) { return s < 0; }) > 0
        || std::count_if (minimal.begin(), minimal.end(), [] (double s) { return s < 0; }) > 0)
    {
        std::fprintf (stderr, "a program did not show its first frame within 30 s\n");
        return 1;
    }

    const double a = median (installer), b = median (minimal);
    std::printf ("start to first frame, median of %d runs\n", rounds);
    std::printf ("  qf_installer    %8.1f ms\n", a * 1000.0);
    std::printf ("  minimal window  %8.1f ms\n", b * 1000.0);
    std::printf ("  ratio           %8.2f x   (goal: at most 1.5 x)\n", a / b);
    return 0;
}
