/*
 * Runs test code in forked processes and collects the string each returns through a pipe.
 * startChild forks; the child writes fn's result and exits, and the parent keeps only the read
 * end. finishChild drains that end to end-of-file before reaping the child, so a large result
 * cannot block the writer. becomeUnprivileged and splitAtNul are helpers for such children.
 */
#include "ChildProcesses.h"

#include "TestFolders.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{

Child startChild (const std::function<std::string()>& fn)
{
    int fds[2];
    check (::pipe (fds) == 0, "pipe to a child");

    auto pid = ::fork();
    check (pid >= 0, "fork a child");

    // The child writes the whole string, resuming after short writes. It stops silently on an
    // error, then leaves with _exit so the forked copy's static destructors never run.
    if (pid == 0)
    {
        ::close (fds[0]);
        auto text = fn();
        auto* p = text.data();
        auto left = text.size();

        while (left > 0)
        {
            auto n = ::write (fds[1], p, left);

            if (n <= 0)
                break;

            p += n;
            left -= (size_t) n;
        }

        ::_exit (0);
    }

    ::close (fds[1]);
    // The parent closes the write end, so the child holds the only writer and reading ends when it
    // exits.
    return { pid, fds[0] };
}

std::optional<std::string> finishChild (Child& child)
{
    std::string text;
    char buffer[4096];

    for (;;)
    {
        auto n = ::read (child.readFd, buffer, sizeof (buffer));

        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (child.readFd);
    int status = 0;
    ::waitpid (child.pid, &status, 0);

    // A child that crashed or was killed yields nullopt, even when it had already written text.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return std::nullopt;

    return text;
}

std::optional<std::string> runInChild (const std::function<std::string()>& fn)
{
    auto child = startChild (fn);
    return finishChild (child);
}

bool becomeUnprivileged()
{
    // Without root no switch is possible, so this succeeds only if the process already runs as
    // that user.
    if (::geteuid() != 0)
        return ::geteuid() == unprivilegedUser;

    // Groups are dropped first and the gid is set before the uid, because after setuid the process
    // may no longer change them.
    return ::setgroups (0, nullptr) == 0 && ::setgid (unprivilegedGroup) == 0 && ::setuid (unprivilegedUser) == 0;
}

std::vector<std::string> splitAtNul (const std::string& text)
{
    std::vector<std::string> entries;

    // "a\0b\0" gives {"a", "b"}: a trailing NUL adds no entry. "a\0\0b" gives {"a", "", "b"}.
    for (size_t pos = 0; pos < text.size();)
    {
        auto end = text.find ('\0', pos);

        if (end == std::string::npos)
            end = text.size();

        entries.push_back (text.substr (pos, end - pos));
        pos = end + 1;
    }

    return entries;
}

}   // namespace testing_support
