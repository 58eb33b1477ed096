#include "core/HomeFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace installer
{

juce::File getHomeFolder()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::File (juce::String::fromUTF8 (home));

    auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer ((size_t) (bufferSize > 0 ? bufferSize : 16384));

    struct passwd entry {};
    struct passwd* found = nullptr;

    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0
         && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return juce::File (juce::String::fromUTF8 (found->pw_dir));

    return {};
}

} // namespace installer
