/*
 * Resolves home folders from HOME or the password database, accepting only absolute paths.
 * entryHome runs one reentrant lookup with a key bound by the caller, fromPath turns a raw path
 * into a File after a UTF-8 check, and lookUpHomeFolder tries HOME before the real user's entry.
 */
#include "core/HomeFolder.h"

#include "core/TextChecks.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace installer
{

namespace
{
    // The absolute home folder of the password-database entry that lookUp finds (getpwuid_r or
    // getpwnam_r with their key bound), as its raw bytes.
    template <typename LookUp>
    std::optional<std::string> entryHome (LookUp lookUp)
    {
        // sysconf returns -1 when the system sets no limit, so 16384 bytes are used then; an entry
        // that does not fit makes the lookup fail and yields nothing.
        auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer ((size_t) (bufferSize > 0 ? bufferSize : 16384));

        struct passwd entry = {};
        struct passwd* found = nullptr;

        // A leading '/' is required, so an empty or relative folder in the entry is refused, the
        // same rule HOME is held to.
        if (lookUp (&entry, buffer.data(), buffer.size(), &found) == 0
            && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return std::string (found->pw_dir);

        return std::nullopt;
    }

    Result fromPath (const char* path, const char* source, juce::File& folder)
    {
        if (! text::isValidUtf8 (path))
            return Result::failure (juce::String ("The home folder (") + source + ") is not a valid UTF-8 path");

        folder = juce::File (juce::String::fromUTF8 (path));
        return Result::success();
    }
}

Result lookUpHomeFolder (juce::File& folder)
{
    // Cleared first, so every failure leaves folder empty.
    folder = juce::File();

    // An empty or relative HOME falls through to the password entry instead of failing.
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return fromPath (home, "HOME", folder);

    const auto uid = ::getuid();

    if (auto home = entryHome ([uid] (auto... args) { return ::getpwuid_r (uid, args...); }))
        return fromPath (home->c_str(), "password entry", folder);

    return Result::failure ("There is no home folder: HOME is not an absolute path and the user has no password entry with one");
}

juce::File getHomeFolder()
{
    juce::File folder;
    (void) lookUpHomeFolder (folder);   // an empty folder is all these callers need to know
    return folder;
}

juce::File getHomeFolderOfUser (const juce::String& userName)
{
    const auto name = userName.toStdString();

    if (auto home = entryHome ([&name] (auto... args) { return ::getpwnam_r (name.c_str(), args...); }))
        return juce::File (juce::String::fromUTF8 (home->c_str()));

    return {};
}

}   // namespace installer
