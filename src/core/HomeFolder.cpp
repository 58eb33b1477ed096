#include "core/HomeFolder.h"

#include "core/TextChecks.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace installer
{

namespace
{
    HomeFolderLookup fromPath (const char* path, const char* source)
    {
        if (! text::isValidUtf8 (path))
            return { {}, juce::String ("The home folder (") + source + ") is not a valid UTF-8 path" };

        return { juce::File (juce::String::fromUTF8 (path)), {} };
    }
}

HomeFolderLookup lookUpHomeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return fromPath (home, "HOME");

    auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer ((size_t) (bufferSize > 0 ? bufferSize : 16384));

    struct passwd entry {};
    struct passwd* found = nullptr;

    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0
         && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return fromPath (found->pw_dir, "password entry");

    return { {}, "There is no home folder: HOME is not an absolute path and the user has no password entry with one" };
}

juce::File getHomeFolder()
{
    return lookUpHomeFolder().folder;
}

} // namespace installer
