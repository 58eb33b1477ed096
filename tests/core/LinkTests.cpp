/*
 * Tests installer::openLink. The address must reach the opener as one untouched argument,
 * addresses that look like options or are empty are refused, and openers are tried in a fixed
 * order until one exits with status 0. FakeLinkOpeners provides fake opener programs whose
 * arguments, descriptors and environment the tests read back. Two C-library wrappers are replaced
 * here, so the launcher's other ways of closing descriptors can be forced. /proc is read to check
 * that no child is left unreaped.
 */
#include "TestSupport.h"

#include "core/LinkLauncher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// These run in test_core, which has no JUCE message manager: opening a link needs no message
// loop.

using namespace testing_support;

namespace
{
// Switches read by the replaced wrappers below. Each test that sets them resets them right after
// openLink.
bool refuseCloseRange = false;
bool refuseDirectoryListing = false;
}   // namespace

// Stand-ins for the C library's wrappers, so that the ways of closing descriptors on kernels or
// in sandboxes without these calls are tried as well. The launcher's forks copy the switches.
extern "C" int close_range (unsigned int first, unsigned int last, int flags) noexcept
{
    if (refuseCloseRange)
    {
        // ENOSYS is what a kernel without the call returns, so the launcher moves on to its next
        // way of closing descriptors.
        errno = ENOSYS;
        return -1;
    }

    // When not refused, the call goes straight to the kernel through syscall.
    return (int) ::syscall (SYS_close_range, first, last, flags);
}

extern "C" ssize_t getdents64 (int fd, void* buffer, size_t size) noexcept
{
    if (refuseDirectoryListing)
    {
        errno = ENOSYS;
        return -1;
    }

    return ::syscall (SYS_getdents64, fd, buffer, size);
}

namespace
{
// The parent and state of a process, or nothing when it is gone.
struct ParentAndState
{
    // Kept as text because it is compared with getpid() written as a string.
    std::string ppid;
    char state = 0;
};

std::optional<ParentAndState> readParentAndState (const std::string& pid)
{
    auto stat = readFile (juce::File ("/proc/" + juce::String (pid) + "/stat"));
    // The last ')' is used because the command name inside the parentheses may itself contain ')'
    // or spaces.
    auto close = stat.rfind (')');

    // After ')' come a space, the state, a space, and the parent id. In "12 (sh) S 1 ...", close
    // is 6, the state is at 8 and the parent id starts at 10.
    if (close == std::string::npos || close + 4 >= stat.size())
        return std::nullopt;

    // "... ) S PPID ..."
    auto rest = stat.substr (close + 4);
    return ParentAndState { rest.substr (0, rest.find (' ')), stat[close + 2] };
}

// Children of this process that have exited but were never waited for.
int countZombieChildren()
{
    int zombies = 0;
    auto self = std::to_string (::getpid());

    // Walks every /proc entry. Entries whose stat gives no ')' are skipped by readParentAndState's
    // nullopt.
    if (DIR* proc = ::opendir ("/proc"))
    {
        while (auto* e = ::readdir (proc))
            if (auto process = readParentAndState (e->d_name))
                if (process->ppid == self && process->state == 'Z')
                    ++zombies;

        ::closedir (proc);
    }

    return zombies;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;

    // environ reflects setenv and unsetenv made since start-up, unlike /proc/self/environ, which
    // keeps the start-up block.
    for (auto** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back (*entry);

    return entries;
}

// A descriptor of at least 3 without close-on-exec, like the ones a library leaves open.
int keepOpenWithoutCloseOnExec (int fd)
{
    // F_DUPFD takes the lowest free number at or above 3, so the copy never lands on 0, 1 or 2.
    auto moved = ::fcntl (fd, F_DUPFD, 3);   // F_DUPFD leaves close-on-exec off
    ::close (fd);
    // F_GETFD returning 0 confirms close-on-exec is off. Otherwise -1 is returned and the caller's
    // assertion fails.
    return moved >= 3 && ::fcntl (moved, F_GETFD) == 0 ? moved : -1;
}

bool isOpen (int fd)
{
    // F_GETFD fails on a number that is not an open descriptor.
    return ::fcntl (fd, F_GETFD) != -1;
}
}   // namespace

TEST (LinkLauncher, AddressIsOneArgumentAndNothingIsInterpreted)
{
    FakeLinkOpeners fake;
    auto marker = fake.temp / "touched";
    // Shell substitutions, quotes and separators. If any shell interpreted the address, the marker
    // file would be created.
    auto address = juce::String ("https://example.com/a b/$(touch ") + marker.getFullPathName()
                   + ")/`touch " + marker.getFullPathName() + "`/\"quoted\"/'single';x|y&z";
    juce::URL url (address);
    // The URL must give back exactly this text, so a mismatch later is the launcher's doing.
    ASSERT_EQ (url.toString (true), address);

    ASSERT_TRUE (installer::openLink (url).ok);
    ASSERT_TRUE (fake.waitUntilDone());

    auto args = fake.arguments();
    ASSERT_EQ (args.size(), 2u);
    EXPECT_EQ (args[0], "1");
    EXPECT_EQ (args[1], address.toStdString());
    EXPECT_FALSE (marker.exists());
}

TEST (LinkLauncher, UnparsedAddressesArriveByteForByte)
{
    const char* const addresses[] = {
        "https://example.com/?q=a b&x=\"y\"",
        "mailto:help@example.com?subject=Hello there&body=line one\nline two\n",
        "https://example.com/$(id)/${HOME}/`id`/*/?/~/\\/;/|/&/>out/<in",
        "https://example.com/\ttab/  two spaces/trailing space ",
        "https://example.com/caf\xc3\xa9/\xe2\x82\xac",
        " -leading space, then a dash",
    };

    for (auto* address : addresses)
    {
        SCOPED_TRACE (address);
        FakeLinkOpeners fake;
        auto url = juce::URL::createWithoutParsing (juce::String::fromUTF8 (address));
        // createWithoutParsing keeps the text as given. The round trip is checked before the
        // launcher is judged.
        ASSERT_EQ (url.toString (true).toStdString(), address);

        ASSERT_TRUE (installer::openLink (url).ok);
        ASSERT_TRUE (fake.waitUntilDone());
        EXPECT_EQ (fake.arguments(), (std::vector<std::string> { "1", address }));
    }
}

TEST (LinkLauncher, RefusesOptionLikeAndEmptyAddresses)
{
    FakeLinkOpeners fake;
    // A leading dash could be read as an option by the opener. Empty addresses are refused as
    // well, whether made with or without parsing.
    EXPECT_FALSE (installer::openLink (juce::URL::createWithoutParsing ("-x")).ok);
    EXPECT_FALSE (installer::openLink (juce::URL ("--help")).ok);
    EXPECT_FALSE (installer::openLink (juce::URL::createWithoutParsing ("")).ok);
    EXPECT_FALSE (installer::openLink (juce::URL()).ok);
    // Gives any wrongly started opener time to record its call before the test checks that none
    // ran.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (fake.calls(), std::vector<std::string>());
}

TEST (LinkLauncher, NothingToStartIsAFailure)
{
    {
        TempFolder empty;
        // PATH points at an empty folder, so there is no opener to find.
        ScopedEnv path ("PATH", empty.get().getFullPathName().toRawUTF8());
        EXPECT_FALSE (installer::openLink (juce::URL ("https://example.com/")).ok);
    }

    // Found on PATH but cannot be executed: reported, not assumed started.
    FakeLinkOpeners fake (std::vector<FakeLinkOpeners::Program> {});
    fake.addUnstartableProgram ("xdg-open");
    EXPECT_FALSE (installer::openLink (juce::URL ("https://example.com/")).ok);

    // A PATH entry that is not absolute is never searched.
    FakeLinkOpeners relative;
    // The working folder is the parent of the fake's bin, so a search of the relative entry would
    // find the openers there.
    ScopedEnv path ("PATH", "bin");
    auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (relative.bin.getParentDirectory().setAsCurrentWorkingDirectory());
    auto opened = installer::openLink (juce::URL ("https://example.com/"));
    // The working folder is restored before the expectation, so later tests run where they
    // started.
    ASSERT_TRUE (previous.setAsCurrentWorkingDirectory());
    EXPECT_FALSE (opened.ok);
}

TEST (LinkLauncher, QueryPartReachesXdgOpenAsTheUrlWritesIt)
{
    FakeLinkOpeners fake;
    juce::URL url ("mailto:help@example.com?subject=Hello there&body=a\"b");
    ASSERT_TRUE (installer::openLink (url).ok);
    ASSERT_TRUE (fake.waitUntilDone());

    auto args = fake.arguments();
    ASSERT_EQ (args.size(), 2u);
    EXPECT_EQ (args[0], "1");
    // The expected argument is whatever toString (true) produces for the parsed URL, query part
    // included.
    EXPECT_EQ (args[1], url.toString (true).toStdString());
}

TEST (LinkLauncher, OpenerGetsOnlyStandardInputOutputAndError)
{
    struct Way
    {
        const char* name;
        bool closeRange, directoryListing;
    };

    // Each row refuses the ways before it, so the launcher has to use the named way.
    const Way ways[] = {
        { "close_range", true, true },
        { "listing /proc/self/fd", false, true },
        { "every number up to the limit", false, false },
    };

    // Whichever of 0, 1 and 2 this process has open. The opener must get exactly those and nothing
    // else.
    std::map<int, std::string> expected;

    for (int fd = 0; fd < 3; ++fd)
        if (isOpen (fd))
            expected[fd] = {};

    for (auto& way : ways)
    {
        SCOPED_TRACE (way.name);

        // Descriptors this process holds without close-on-exec: a file, both ends of a pipe
        // and of a socket pair (JUCE's message queue is one).
        std::vector<int> leaky;
        int pipeEnds[2];
        int socketEnds[2];
        ASSERT_EQ (::pipe (pipeEnds), 0);
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);

        // A failed open gives -1, which keepOpenWithoutCloseOnExec turns into -1, caught by the
        // assertion below.
        for (auto fd : { ::open ("/dev/null", O_RDONLY), pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1] })
        {
            leaky.push_back (keepOpenWithoutCloseOnExec (fd));
            ASSERT_GE (leaky.back(), 3);
        }

        refuseCloseRange = ! way.closeRange;
        refuseDirectoryListing = ! way.directoryListing;
        // A range that starts at the highest number closes nothing. The call only shows whether
        // the switch took effect.
        ASSERT_EQ (::close_range (~0u, ~0u, 0) == 0, way.closeRange);

        FakeLinkOpeners fake;
        auto opened = installer::openLink (juce::URL ("https://example.com/"));

        // Reset before any assertion can return early, so later tests use the real calls.
        refuseCloseRange = false;
        refuseDirectoryListing = false;

        // Closed before the assertions for the same reason: no test leaves these descriptors open
        // behind it.
        for (auto fd : leaky)
            ::close (fd);

        ASSERT_TRUE (opened.ok);
        ASSERT_TRUE (fake.waitUntilDone());

        auto got = fake.descriptors();
        ASSERT_FALSE (got.empty()) << readFile (fake.recordOf ("xdg-open", "fds"));
        std::map<int, std::string> numbers;

        for (auto& [fd, target] : got)
            numbers[fd] = {};

        EXPECT_EQ (numbers, expected) << readFile (fake.recordOf ("xdg-open", "fds"));
    }
}

TEST (LinkLauncher, OpenerGetsTheEnvironmentTheProcessStartedWith)
{
    // The start-up block is a list of NUL-separated entries.
    auto startup = splitAtNul (readFile (juce::File ("/proc/self/environ")));
    ASSERT_FALSE (startup.empty());

    // The first start-up variable is unset below, so removals are covered as well as changes and
    // additions.
    auto removedName = startup.front().substr (0, startup.front().find ('='));
    ASSERT_EQ (std::getenv ("QF_SET_AFTER_START"), nullptr);

    // What the installer does to itself (JUCE_FONT_PATH), and more of the same.
    FakeLinkOpeners fake;
    ScopedEnv fontPath ("JUCE_FONT_PATH", "/dev/null/changed-after-start");
    ScopedEnv added ("QF_SET_AFTER_START", "1");
    ScopedEnv removed (removedName.c_str(), nullptr);
    // The current environment must differ before the launch, so a match at the end shows that the
    // start-up block was used.
    ASSERT_NE (currentEnvironment(), startup);

    ASSERT_TRUE (installer::openLink (juce::URL ("https://example.com/")).ok);
    ASSERT_TRUE (fake.waitUntilDone());
    EXPECT_EQ (fake.environment(), startup);
}

TEST (LinkLauncher, OpensFromAThreadOtherThanMain)
{
    FakeLinkOpeners fake;
    bool opened = false;
    std::thread caller ([&] { opened = installer::openLink (juce::URL ("https://example.com/thread")).ok; });
    caller.join();

    ASSERT_TRUE (opened);
    ASSERT_TRUE (fake.waitUntilDone());
    EXPECT_EQ (fake.arguments(), (std::vector<std::string> { "1", "https://example.com/thread" }));
}

TEST (LinkLauncher, ReturnsOnceStartedAndLeavesNothingToReap)
{
    FakeLinkOpeners fake (std::vector<FakeLinkOpeners::Program> { { "xdg-open", 0, true } });
    ASSERT_TRUE (installer::openLink (juce::URL ("https://example.com/")).ok);
    // No waiting happens before this check: any child openLink forked must already have been
    // reaped when it returns.
    EXPECT_EQ (countZombieChildren(), 0);

    // The opener is still held at the gate: openLink did not wait for it to finish, and what
    // started it is no child of this process.
    ASSERT_TRUE (fake.waitUntilRecorded());
    EXPECT_FALSE (fake.recordOf ("xdg-open", "done").exists());

    auto starter = fake.starterPid();
    ASSERT_GT (starter, 0);
    auto starterNow = readParentAndState (std::to_string (starter));
    ASSERT_TRUE (starterNow.has_value());
    // The starter's parent is not this process, so this process will never have it to reap.
    EXPECT_NE (starterNow->ppid, std::to_string (::getpid()));

    fake.openGate();
    // Once the gate opens and the starter ends, no zombie is left either.
    ASSERT_TRUE (fake.waitForStarterToEnd());
    EXPECT_EQ (countZombieChildren(), 0);
}

TEST (LinkLauncher, FallsBackInJucesOrderUntilOneSucceeds)
{
    using Program = FakeLinkOpeners::Program;
    const std::vector<std::string> order { "xdg-open", "x-www-browser", "firefox", "mozilla",
                                           "google-chrome", "chromium-browser", "opera", "konqueror" };

    // Every name exits with 1 except the named one, which exits with 0. Passing "none" makes them
    // all fail.
    auto allFailingBut = [&] (const std::string& succeeding) {
        std::vector<Program> programs;

        for (auto& name : order)
            programs.push_back ({ name, name == succeeding ? 0 : 1 });

        return programs;
    };

    auto upTo = [&] (const std::string& last) {
        // Runs from the start up to and including last, hence the + 1 past find.
        return std::vector<std::string> (order.begin(), std::find (order.begin(), order.end(), last) + 1);
    };

    struct Case
    {
        const char* what;
        std::vector<Program> programs;
        std::vector<std::string> unstartable;
        std::vector<std::string> expectedCalls;
    };

    const Case cases[] = {
        { "xdg-open missing", { { "x-www-browser", 0 }, { "firefox", 0 } }, {}, { "x-www-browser" } },
        { "xdg-open fails", { { "xdg-open", 1 }, { "x-www-browser", 0 }, { "firefox", 0 } }, {}, { "xdg-open", "x-www-browser" } },
        { "any non-zero status fails", { { "xdg-open", 3 }, { "x-www-browser", 0 } }, {}, { "xdg-open", "x-www-browser" } },
        { "xdg-open cannot be executed", { { "x-www-browser", 0 } }, { "xdg-open" }, { "x-www-browser" } },
        { "the first success ends it", { { "xdg-open", 0 }, { "x-www-browser", 0 }, { "firefox", 0 } }, {}, { "xdg-open" } },
        { "only the last one is there", { { "konqueror", 0 } }, {}, { "konqueror" } },
        { "a success in the middle", allFailingBut ("chromium-browser"), {}, upTo ("chromium-browser") },
        { "all fail", allFailingBut ("none"), {}, order },
        { "unknown names are never tried", { { "sensible-browser", 0 }, { "www-browser", 0 }, { "opera", 1 } }, {}, { "opera" } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeLinkOpeners fake (c.programs);

        for (auto& name : c.unstartable)
            fake.addUnstartableProgram (name);

        const std::string address = "https://example.com/a b?c=\"d\"";
        // ok even in the "all fail" case: the result says that the chain started, not that an
        // opener succeeded.
        ASSERT_TRUE (installer::openLink (juce::URL::createWithoutParsing (address)).ok);

        // Once the runner has gone, nothing more of the chain can start.
        ASSERT_TRUE (fake.waitForStarterToEnd (c.expectedCalls.back()));
        EXPECT_EQ (fake.calls(), c.expectedCalls);

        for (auto& name : c.expectedCalls)
            EXPECT_EQ (fake.arguments (name), (std::vector<std::string> { "1", address })) << name;
    }
}
