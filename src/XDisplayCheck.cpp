#include "XDisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// What was written to standard error while `call` ran, and nothing of it on the real one.
template <typename Call>
std::string capturingStandardError (Call&& call)
{
    std::fflush (stderr);
    const int saved = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int sink = ::memfd_create ("x-display-check", MFD_CLOEXEC);

    if (saved < 0 || sink < 0 || ::dup2 (sink, STDERR_FILENO) < 0)
    {
        if (saved >= 0)
            ::close (saved);

        if (sink >= 0)
            ::close (sink);

        call();
        return {};
    }

    call();
    std::fflush (stderr);
    ::dup2 (saved, STDERR_FILENO);
    ::close (saved);

    std::string text;
    char buffer[1024];

    if (::lseek (sink, 0, SEEK_SET) == 0)
        for (ssize_t n; text.size() < 4096 && (n = ::read (sink, buffer, sizeof (buffer))) > 0;)
            text.append (buffer, (size_t) n);

    ::close (sink);
    return text;
}

// The text on one line: control characters and runs of white space become one space.
std::string oneLine (const std::string& text, size_t maxLength)
{
    std::string line;

    for (auto c : text)
    {
        const auto isSpace = (unsigned char) c < 0x20 || c == ' ' || c == 0x7f;

        if (! isSpace)
            line += c;
        else if (! line.empty() && line.back() != ' ')
            line += ' ';
    }

    while (! line.empty() && line.back() == ' ')
        line.pop_back();

    if (line.size() > maxLength)
        line = line.substr (0, maxLength) + "...";

    return line;
}
}   // namespace

XDisplayCheck::XDisplayCheck (const std::string& programName)
{
    const auto* set = std::getenv ("DISPLAY");
    const bool unset = set == nullptr || *set == 0;
    const std::string name = unset ? ":0.0" : set;   // where JUCE goes when DISPLAY is unset

    if (const auto why = open (name, unset))
        problem = programName + ": cannot open X display \"" + oneLine (name, 200) + "\": " + *why;
}

std::optional<std::string> XDisplayCheck::open (const std::string& name, bool unset)
{
    // JUCE loads the library at run time too; a missing one is one more reason, not a loader
    // error. It stays loaded: JUCE loads it again at once.
    auto* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        return "cannot load the X11 client library libX11.so.6";

    auto* initThreads = reinterpret_cast<decltype (&XInitThreads)> (::dlsym (xlib, "XInitThreads"));
    auto* openDisplay = reinterpret_cast<decltype (&XOpenDisplay)> (::dlsym (xlib, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<decltype (&XCloseDisplay)> (::dlsym (xlib, "XCloseDisplay"));

    if (initThreads == nullptr || openDisplay == nullptr || closeDisplay == nullptr)
        return "libX11.so.6 lacks the calls JUCE makes";

    // The first Xlib call of a threaded program, as in JUCE, which calls it again harmlessly.
    (void) initThreads();

    // Xlib and libxcb print a refusing server's reason themselves; it goes into our one line.
    // Two tries, as JUCE makes.
    std::string said;

    for (int attempt = 0; attempt < 2 && display == nullptr; ++attempt)
        said = capturingStandardError ([&] { display = openDisplay (name.c_str()); });

    if (display != nullptr)
        return std::nullopt;

    if (const auto reason = oneLine (said, 200); ! reason.empty())
        return "the X server refused the connection (" + reason + ")";

    if (unset)
        return "DISPLAY is not set and no X server answers at :0.0";

    if (name.find (':') == std::string::npos)
        return "not an X display name, which has the form [host]:number[.screen]";

    return "no X server answers there";
}

XDisplayCheck::~XDisplayCheck()
{
    if (display != nullptr)
        closeDisplay (display);
}
