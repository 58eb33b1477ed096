/* Asks a top-level window to close the way a window manager's close button does: a
   WM_DELETE_WINDOW client message. Xvfb runs no window manager, so the tests send it here.

   "x11_close --intern" only creates the WM_PROTOCOLS and WM_DELETE_WINDOW atoms, which a window
   manager would otherwise have made: JUCE looks them up without creating them when it makes its
   window, and leaves the close protocol out if they do not exist yet. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s <window id> | --intern\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 1;

    if (strcmp (argv[1], "--intern") == 0)
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XCloseDisplay (display);
        return 0;
    }

    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) strtoul (argv[1], NULL, 0);
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay (display);
    return 0;
}
