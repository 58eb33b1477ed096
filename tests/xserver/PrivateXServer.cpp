/*
 * Starts an Xvfb child, learns the display number it chose through a pipe, and points DISPLAY at
 * it. The constructor forks and execs Xvfb with the pipe's write end as -displayfd, then reads
 * characters until a newline, end of file, an error or the timeout. Without a number it terminates
 * and reaps the child and keeps a one-line reason. With one it keeps the pid, which the destructor
 * signals and reaps.
 */
#include "PrivateXServer.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Xvfb needs a moment to compile its keymap; on a loaded machine much more than that.
constexpr int startTimeoutMs = 30000;

std::string describeExit (int status)
{
    // 127 is what the child's _exit reports when execlp fails.
    if (WIFEXITED (status) && WEXITSTATUS (status) == 127)
        return "Xvfb could not be run (is the xvfb package installed?)";

    if (WIFEXITED (status))
        return "Xvfb exited with status " + std::to_string (WEXITSTATUS (status)) + " before it listened";

    if (WIFSIGNALED (status))
        return std::string ("Xvfb was killed by ") + strsignal (WTERMSIG (status)) + " before it listened";

    return "Xvfb stopped before it listened";
}
}   // namespace

PrivateXServer::PrivateXServer()
{
    int fds[2];

    // O_CLOEXEC keeps both ends out of any other exec; the child clears it on the write end only.
    if (pipe2 (fds, O_CLOEXEC) != 0)
    {
        error = std::string ("cannot start Xvfb: pipe: ") + std::strerror (errno);
        return;
    }

    const pid_t child = fork();

    if (child == 0)
    {
        // If this process dies, the kernel sends Xvfb SIGTERM, so the server does not outlive the
        // tests.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        // The write end is the one descriptor Xvfb must inherit.
        fcntl (fds[1], F_SETFD, 0);
        const auto fd = std::to_string (fds[1]);
        // -noreset keeps the atoms below after the last client leaves.
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                static_cast<char*> (nullptr));
        _exit (127);
    }

    // With the parent's write end closed, Xvfb dying closes the pipe's last writer and read
    // returns 0 instead of waiting out the timeout.
    close (fds[1]);

    if (child < 0)
    {
        error = std::string ("cannot start Xvfb: fork: ") + std::strerror (errno);
        close (fds[0]);
        return;
    }

    // Xvfb writes the display number once it listens, or closes the pipe when it dies.
    std::string number;
    bool timedOut = false;

    for (;;)
    {
        pollfd readable { fds[0], POLLIN, 0 };
        // The timeout starts again for each character read.
        const auto ready = poll (&readable, 1, startTimeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
        {
            timedOut = ready == 0;
            break;
        }

        char c = 0;
        const auto got = read (fds[0], &c, 1);

        if (got < 0 && errno == EINTR)
            continue;

        // Xvfb writing "99\n" leaves number "99" and DISPLAY ":99".
        if (got != 1 || c == '\n')
            break;

        number += c;
    }

    close (fds[0]);

    if (number.empty())
    {
        kill (child, SIGTERM);
        int status = 0;
        waitpid (child, &status, 0);
        error = timedOut ? "Xvfb did not listen within " + std::to_string (startTimeoutMs / 1000) + " s" : describeExit (status);
        return;
    }

    pid = child;
    displayName = ":" + number;
    setenv ("DISPLAY", displayName.c_str(), 1);

    if (auto* display = XOpenDisplay (nullptr))
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XCloseDisplay (display);
    }
}

PrivateXServer::~PrivateXServer()
{
    // pid stays -1 when starting failed, so there is nothing to stop.
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
}
