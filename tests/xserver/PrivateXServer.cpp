#include "PrivateXServer.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t startPrivateXServer()
{
    int fds[2];
    if (pipe (fds) != 0)
        return -1;

    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        const auto fd = std::to_string (fds[1]);
        // -noreset keeps the atoms below after the last client leaves.
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
        _exit (127);
    }

    close (fds[1]);

    // Xvfb writes the display number once it listens.
    std::string number;
    char c = 0;
    while (read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close (fds[0]);

    if (pid < 0 || number.empty())
        return -1;

    setenv ("DISPLAY", (":" + number).c_str(), 1);

    if (auto* display = XOpenDisplay (nullptr))
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XCloseDisplay (display);
    }

    return pid;
}

void stopPrivateXServer (pid_t server)
{
    if (server <= 0)
        return;

    kill (server, SIGTERM);
    waitpid (server, nullptr, 0);
}
