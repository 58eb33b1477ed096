/*
 * Test fixtures for the core tests that build, fill and inspect real folders on a POSIX
 * filesystem. TempFolder makes a unique temporary folder and, on destruction, makes its folders
 * writable again before deleting it recursively. ScopedEnv sets or unsets one environment variable
 * and restores its earlier state when it goes out of scope. snapshot records each entry it can
 * lstat as a path-keyed string of kind, mode and contents, so two trees compare as maps. Failed
 * system calls reach check, which throws runtime_error with errno's text.
 */
#include "TestFolders.h"

#include <ProductConstants.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{

namespace
{
    // Lets the clean-up into folders a test made read-only; a failure only leaves a folder behind.
    void chmodTreeWritable (const std::string& path)
    {
        struct stat info = {};

        if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return;

        ::chmod (path.c_str(), 0700);

        for (auto& name : namesIn (path).value_or (std::vector<std::string>()))
            chmodTreeWritable (path + "/" + name);
    }

    void walk (const std::string& root, const std::string& relative, TreeSnapshot& result)
    {
        // The root itself is keyed by the empty string and its children by paths such as "a/b".
        auto full = relative.empty() ? root : root + "/" + relative;
        struct stat info = {};

        if (::lstat (full.c_str(), &info) != 0)
            return;

        if (S_ISLNK (info.st_mode))
        {
            char target[4096] = {};
            // readlink does not terminate the text and returns -1 on failure, so n is the length,
            // and a failed read records "link:" with an empty target.
            auto n = ::readlink (full.c_str(), target, sizeof (target) - 1);
            result[relative] = "link:" + std::string (target, n > 0 ? (size_t) n : 0);
        }
        else if (S_ISDIR (info.st_mode))
        {
            // Modes are written in decimal, so a 0755 folder becomes "dir:493".
            result[relative] = "dir:" + std::to_string (info.st_mode & 07777);

            for (auto& n : namesIn (full).value_or (std::vector<std::string>()))
                walk (root, relative.empty() ? n : relative + "/" + n, result);
        }
        else if (S_ISREG (info.st_mode))
        {
            // Both the permission bits and the whole contents go into the value, so a change to
            // either alters the snapshot.
            result[relative] = "file:" + std::to_string (info.st_mode & 07777) + ":"
                               + readFile (juce::File (juce::String (full)));
        }
        else
        {
            // Named pipes and the like: opening one to read could wait forever for a writer.
            result[relative] = "special:" + std::to_string (info.st_mode);
        }
    }
}   // namespace

void check (bool succeeded, const std::string& step)
{
    // errno is read only here, so check must follow the failing call before anything else can
    // change errno.
    if (! succeeded)
        throw std::runtime_error ("fixture step failed: " + step + ": " + std::strerror (errno));
}

//==============================================================================
TempFolder::TempFolder()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "/qf-core-XXXXXX";
    std::string pattern = base.toStdString();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's real name.
    check (::mkdtemp (pattern.data()) != nullptr, "mkdtemp " + pattern);
    folder = juce::File (juce::String (pattern));
}

TempFolder::~TempFolder()
{
    chmodTreeWritable (folder.getFullPathName().toStdString());
    folder.deleteRecursively (false);
}

ScopedEnv::ScopedEnv (const char* n, const char* value) : name (n)
{
    // An unset variable leaves previous empty, which keeps it apart from a variable set to an
    // empty string.
    if (const char* old = std::getenv (n))
        previous = old;

    if (value != nullptr)
        check (::setenv (n, value, 1) == 0, std::string ("setenv ") + n);
    else
        check (::unsetenv (n) == 0, std::string ("unsetenv ") + n);
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
}

//==============================================================================
juce::File productBundle (const juce::File& folder, const char* extension)
{
    return folder.getChildFile (juce::String (product::name) + extension);
}

std::optional<std::vector<std::string>> namesIn (const std::string& folder)
{
    DIR* d = ::opendir (folder.c_str());

    // Callers turn this into an empty list with value_or, so an unreadable folder looks like an
    // empty one.
    if (d == nullptr)
        return std::nullopt;

    std::vector<std::string> names;

    // Names come back in readdir's order, which is not sorted.
    while (auto* e = ::readdir (d))
        if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
            names.emplace_back (e->d_name);

    ::closedir (d);
    return names;
}

void makeFolder (const juce::File& folder)
{
    if (auto made = folder.createDirectory(); made.failed())
        throw std::runtime_error ("cannot create " + folder.getFullPathName().toStdString() + ": "
                                  + made.getErrorMessage().toStdString());
}

TreeSnapshot snapshot (const juce::File& root)
{
    TreeSnapshot result;
    walk (root.getFullPathName().toStdString(), {}, result);
    return result;
}

void writeTree (const juce::File& root, const std::map<std::string, std::string>& files)
{
    for (auto& [path, content] : files)
    {
        auto file = root.getChildFile (juce::String (path));
        // Parents are created for each file, so nested paths such as "a/b/c.txt" work without
        // listing their folders.
        makeFolder (file.getParentDirectory());
        writeFile (file, content);
    }
}

std::vector<std::string> hiddenNames (const juce::File& folder)
{
    std::vector<std::string> names;

    for (auto& name : namesIn (folder.getFullPathName().toStdString()).value_or (std::vector<std::string>()))
        if (name[0] == '.')
            names.push_back (name);

    return names;
}

std::string readFile (const juce::File& file)
{
    std::string content;
    auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    // A file that cannot be opened reads as an empty string, just like an empty file.
    if (fd < 0)
        return content;

    char buffer[65536];

    for (;;)
    {
        auto n = ::read (fd, buffer, sizeof (buffer));

        // End of file and a read error both stop the loop, so an error leaves the content read so
        // far.
        if (n <= 0)
            break;

        content.append (buffer, (size_t) n);
    }

    ::close (fd);
    return content;
}

void writeFile (const juce::File& file, const std::string& content)
{
    auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check (fd >= 0, "open " + file.getFullPathName().toStdString());

    auto* p = content.data();
    auto left = content.size();

    while (left > 0)
    {
        auto n = ::write (fd, p, left);

        // A write cut short by a signal is retried with the same pointer and count.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            // A write that returns zero is reported as EIO; errno is saved before close and then
            // restored, so check reports the write's error.
            auto error = n < 0 ? errno : EIO;
            ::close (fd);
            errno = error;
            check (false, "write " + file.getFullPathName().toStdString());
        }

        p += n;
        left -= (size_t) n;
    }

    check (::close (fd) == 0, "close " + file.getFullPathName().toStdString());
}

}   // namespace testing_support
