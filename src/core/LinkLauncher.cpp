#include "core/LinkLauncher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace installer
{

namespace
{
    std::vector<std::string> copyEnvironment()
    {
        std::vector<std::string> copy;

        for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            copy.emplace_back (*entry);

        return copy;
    }

    // The strings themselves are copied: setenv() replaces entries of `environ` in place.
    const std::vector<std::string>& startupEnvironment()
    {
        static const std::vector<std::string> environment = copyEnvironment();
        return environment;
    }

    // Taken while static objects are built, so before main and before the installer sets
    // anything for itself (JUCE_FONT_PATH). Kept beside openLink, every program that can open a
    // link takes it; a capture call at the top of main could be forgotten by a test or a tool.
    [[maybe_unused]] const auto& environmentAtStart = startupEnvironment();

    // What JUCE's own launcher tries, in its order, for desktops without xdg-utils. It runs
    // /etc/alternatives/x-www-browser; Debian's /usr/bin/x-www-browser is that alternative.
    const char* const openers[] = { "xdg-open", "x-www-browser", "firefox", "mozilla",
                                    "google-chrome", "chromium-browser", "opera", "konqueror" };

    std::string findInPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        auto folders = juce::StringArray::fromTokens (juce::String::fromUTF8 (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
                                                      ":", {});

        for (auto& folder : folders)
        {
            if (! folder.startsWithChar ('/'))
                continue;   // a relative PATH entry would depend on the working directory

            auto candidate = juce::File (folder).getChildFile (program).getFullPathName().toStdString();
            struct stat info = {};

            if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode)
                && ::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    // Everything the forked processes use, made beforehand: between fork and exec only
    // async-signal-safe calls are allowed, so nothing there may allocate.
    struct LaunchPlan
    {
        explicit LaunchPlan (std::string text) : address (std::move (text))
        {
            for (auto* name : openers)
            {
                auto path = findInPath (name);

                if (path.empty())
                    continue;

                paths.push_back (std::move (path));
                arguments.push_back ({ const_cast<char*> (name), address.data(), nullptr });
            }

            for (auto& entry : startupEnvironment())
                environment.push_back (const_cast<char*> (entry.c_str()));

            environment.push_back (nullptr);

            struct rlimit limit = {};

            // Only used when neither close_range nor /proc is available.
            if (::getrlimit (RLIMIT_NOFILE, &limit) == 0)
                descriptorLimit = (unsigned int) std::min<rlim_t> (limit.rlim_cur, 1u << 20);
        }

        std::string address;
        std::vector<std::string> paths;
        std::vector<std::vector<char*>> arguments;   // as a shell would give them: name, address
        std::vector<char*> environment;
        unsigned int descriptorLimit = 1024;

        JUCE_DECLARE_NON_COPYABLE (LaunchPlan)
        JUCE_DECLARE_NON_MOVEABLE (LaunchPlan)
    };

    //==============================================================================
    // From here to openLink, everything runs in forked processes as well: system calls only.

    bool waitForExit (pid_t pid, int& status) noexcept
    {
        for (;;)
        {
            if (::waitpid (pid, &status, 0) == pid)
                return true;

            if (errno != EINTR)
                return false;
        }
    }

    void writeFully (int fd, const void* data, size_t size) noexcept
    {
        auto* bytes = static_cast<const char*> (data);

        while (size > 0)
        {
            auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return;

            bytes += written;
            size -= (size_t) written;
        }
    }

    // Closes the descriptors /proc lists in [from, to]; false when it could not list them all.
    bool closeListedDescriptors (unsigned int from, unsigned int to) noexcept
    {
        auto folder = ::open ("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folder < 0)
            return false;

        alignas (struct dirent64) char buffer[4096];
        ssize_t got = 0;

        while ((got = ::getdents64 (folder, buffer, sizeof (buffer))) > 0)
        {
            for (ssize_t at = 0; at < got;)
            {
                const auto* entry = reinterpret_cast<const struct dirent64*> (buffer + at);
                at += entry->d_reclen;

                unsigned long fd = 0;
                bool isNumber = entry->d_name[0] != 0;

                for (auto* c = entry->d_name; *c != 0 && isNumber; ++c)
                {
                    isNumber = *c >= '0' && *c <= '9' && fd < (1ul << 31);
                    fd = fd * 10 + (unsigned long) (*c - '0');
                }

                if (isNumber && fd >= from && fd <= to && (int) fd != folder)
                    ::close ((int) fd);
            }
        }

        ::close (folder);
        return got == 0;
    }

    void closeDescriptors (unsigned int from, unsigned int to, unsigned int limit) noexcept
    {
        if (from > to || ::close_range (from, to, 0) == 0)
            return;

        // Kernels before 5.9, or a sandbox that refuses the call.
        if (closeListedDescriptors (from, to))
            return;

        for (auto fd = from; fd <= to && fd < limit; ++fd)
            ::close ((int) fd);
    }

    void setDisposition (int signal, void (*handler) (int)) noexcept
    {
        struct sigaction action = {};
        action.sa_handler = handler;
        ::sigemptyset (&action.sa_mask);
        ::sigaction (signal, &action, nullptr);
    }

    // Starts one program; its process id, or -1 when it could not be executed.
    pid_t startOpener (const LaunchPlan& plan, size_t index) noexcept
    {
        // Closed by a successful exec; carries errno back when exec fails.
        int execFailure[2];

        if (::pipe2 (execFailure, O_CLOEXEC) != 0)
            return -1;

        auto pid = ::_Fork();

        if (pid == 0)
        {
            setDisposition (SIGPIPE, SIG_DFL);
            ::execve (plan.paths[index].c_str(), plan.arguments[index].data(), plan.environment.data());

            auto error = errno;
            writeFully (execFailure[1], &error, sizeof (error));
            ::_exit (127);
        }

        ::close (execFailure[1]);

        int error = 0;
        ssize_t got = 0;

        do
        {
            got = ::read (execFailure[0], &error, sizeof (error));
        } while (got < 0 && errno == EINTR);

        ::close (execFailure[0]);

        if (pid < 0)
            return -1;

        if (got != 0)
        {
            int status = 0;
            waitForExit (pid, status);
            return -1;
        }

        return pid;
    }

    // The runner: a child of init once its parent has left. Tries the programs in order like
    // the shell's `a || b || ...`, and writes one byte to `report` as soon as one has started.
    [[noreturn]] void runOpeners (const LaunchPlan& plan, int report) noexcept
    {
        // Out of the installer's session: a Ctrl-C in its terminal leaves the browser alone.
        ::setsid();

        if (report < 3)
        {
            closeDescriptors (3, ~0u, plan.descriptorLimit);
        }
        else
        {
            closeDescriptors (3, (unsigned int) report - 1, plan.descriptorLimit);
            closeDescriptors ((unsigned int) report + 1, ~0u, plan.descriptorLimit);
        }

        // The installer's handlers mean nothing here. SIGPIPE stays ignored in the runner only,
        // for a report the installer no longer reads.
        for (int signal = 1; signal < NSIG; ++signal)
            setDisposition (signal, signal == SIGPIPE ? SIG_IGN : SIG_DFL);

        sigset_t none;
        ::sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        for (size_t i = 0; i < plan.paths.size(); ++i)
        {
            auto pid = startOpener (plan, i);

            if (pid < 0)
                continue;

            if (report >= 0)
            {
                const char started = 1;
                writeFully (report, &started, 1);
                ::close (report);
                report = -1;
            }

            int status = 0;

            // An unknown outcome ends the chain: better no further try than two browsers.
            if (! waitForExit (pid, status) || (WIFEXITED (status) && WEXITSTATUS (status) == 0))
                break;
        }

        ::_exit (0);
    }

    //==============================================================================
    // One byte once a program has started; end of file when none could be. The deadline only
    // guards against a copy of the write end held by a process another thread forked meanwhile.
    bool readStartReport (int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        for (;;)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0)
                return false;

            pollfd entry { fd, POLLIN, 0 };
            auto ready = ::poll (&entry, 1, (int) left);

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready <= 0)
                return false;

            char byte = 0;
            auto got = ::read (fd, &byte, 1);

            if (got < 0 && errno == EINTR)
                continue;

            return got == 1;
        }
    }
}   // namespace

Result openLink (const juce::URL& address)
{
    auto text = address.toString (true);

    if (text.isEmpty() || text.startsWithChar ('-'))
        return Result::failure ("Not an address that can be opened");

    LaunchPlan plan (text.toStdString());

    if (plan.paths.empty())
        return Result::failure ("No program to open links was found");

    int report[2];

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return Result::fromErrno (errno);

    // No handler of this process may run in the forked ones before the runner resets them.
    sigset_t all, previous;
    ::sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &previous);

    auto first = ::fork();
    auto forkError = errno;

    if (first == 0)
    {
        // Leaves as soon as the runner exists, so init adopts the runner and nothing here has
        // to wait for it, or for the programs it starts.
        auto runner = ::_Fork();

        if (runner == 0)
            runOpeners (plan, report[1]);

        ::_exit (runner > 0 ? 0 : 1);
    }

    ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    ::close (report[1]);

    if (first < 0)
    {
        ::close (report[0]);
        return Result::fromErrno (forkError);
    }

    int status = 0;
    waitForExit (first, status);

    auto started = readStartReport (report[0]);
    ::close (report[0]);

    if (! started)
        return Result::failure ("No program could open the link");

    return Result::success();
}

}   // namespace installer
