/*
 * Holds the helpers the fuzz targets share. A failed check prints the file, line and condition and
 * then aborts. enterScratchFolder rewrites libFuzzer's arguments against the starting folder, then
 * makes a temporary folder, turns it into HOME and the working directory, and registers its
 * removal at exit. listTree and removeTree both walk a folder without following symbolic links:
 * the first collects items and sorts them, the second deletes contents before their folder. The
 * scratch path sits in a function-local static so that the exit handler, which captures nothing,
 * can reach it.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf_fuzz
{

void fail (const char* file, int line, const char* what)
{
    std::fprintf (stderr, "\n==qf-fuzz== %s:%d: check failed: %s\n", file, line, what);
    // abort does not flush stdio streams, so the message is pushed out before the process dies.
    std::fflush (stderr);
    std::abort();
}

namespace
{
    std::string& scratchPath()
    {
        // A function-local static lets the captureless atexit lambda reach the path that
        // enterScratchFolder stored.
        static std::string path;
        return path;
    }

    char kindOf (mode_t mode)
    {
        if (S_ISDIR (mode))
            return 'd';

        if (S_ISREG (mode))
            return 'f';

        // Because walk uses lstat, a symbolic link shows up here as 'l' and is never resolved to
        // what it points at.
        return S_ISLNK (mode) ? 'l' : '?';
    }

    void walk (const std::string& root, const std::string& relative, std::vector<TreeItem>& items)
    {
        // A missing or unreadable folder adds nothing, which is how listTree returns an empty list
        // for a root that does not exist.
        auto* folder = ::opendir ((root + "/" + relative).c_str());

        if (folder == nullptr)
            return;

        while (auto* entry = ::readdir (folder))
        {
            const std::string name = entry->d_name;

            if (name == "." || name == "..")
                continue;

            // For example, relative "a/b" and name "dest" give "a/b/dest", while at the root
            // (relative empty) the path is just "dest".
            const auto path = relative.empty() ? name : relative + "/" + name;
            struct stat info = {};

            // An entry that vanishes between readdir and lstat is skipped instead of failing the
            // listing.
            if (::lstat ((root + "/" + path).c_str(), &info) != 0)
                continue;

            TreeItem item { path, kindOf (info.st_mode), (long long) info.st_size };
            items.push_back (item);

            // Only real folders are descended, so a link to a folder is listed once as 'l' and its
            // target is never walked.
            if (item.kind == 'd')
                walk (root, path, items);
        }

        ::closedir (folder);
    }
}   // namespace

std::string enterScratchFolder (int* argc, char*** argv)
{
    // libFuzzer reads its arguments after this returns, from the working directory it then has.
    static std::vector<std::string> arguments;
    // Both vectors are static because *argv is left pointing into pointers, and each pointer into
    // a string in arguments, after this returns.
    static std::vector<char*> pointers;
    std::string started (4096, '\0');

    // A starting path longer than 4096 bytes makes getcwd fail, which stops the run.
    if (::getcwd (started.data(), started.size()) == nullptr)
        fail (__FILE__, __LINE__, "the working directory is known");

    // Trims the buffer to the NUL that getcwd wrote.
    started.resize (std::strlen (started.c_str()));
    bool hasArtifactPrefix = false;

    for (int i = 0; i < *argc; ++i)
    {
        std::string argument = (*argv)[i];

        if (argument.rfind ("-artifact_prefix=", 0) == 0 || argument.rfind ("-exact_artifact_path=", 0) == 0)
            hasArtifactPrefix = true;

        // Index 0, the program name, options and absolute paths stay as they are; with the start
        // folder "/w", "corpus" becomes "/w/corpus".
        if (i > 0 && ! argument.empty() && argument[0] != '-' && argument[0] != '/')
            argument = started + "/" + argument;

        arguments.push_back (argument);
    }

    // Without this, crash inputs would be written into the scratch folder, which is removed at
    // exit.
    if (! hasArtifactPrefix)
        arguments.push_back ("-artifact_prefix=" + started + "/");

    // Pointers are taken only once arguments has stopped growing, because push_back can move short
    // strings' characters.
    for (auto& argument : arguments)
        pointers.push_back (argument.data());

    // The argv array ends with a null pointer by convention, although argc does not count it.
    pointers.push_back (nullptr);
    *argc = (int) arguments.size();
    *argv = pointers.data();

    const char* tmp = std::getenv ("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp; TMPDIR "/dev/shm" gives
    // "/dev/shm/qf-fuzz-XXXXXX".
    std::string pattern = std::string (tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qf-fuzz-XXXXXX";

    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the folder it made.
    if (::mkdtemp (pattern.data()) == nullptr)
        fail (__FILE__, __LINE__, "a scratch folder can be made");

    scratchPath() = pattern;

    if (::setenv ("HOME", pattern.c_str(), 1) != 0 || ::chdir (pattern.c_str()) != 0)
        fail (__FILE__, __LINE__, "the scratch folder becomes HOME and the working directory");

    // atexit handlers run only on normal exit, not on abort, so a failed check leaves its scratch
    // folder behind.
    std::atexit ([] {
        if (! scratchPath().empty())
        {
            (void) ::chdir ("/");
            removeTree (scratchPath());
        }
    });

    return pattern;
}

std::vector<TreeItem> listTree (const std::string& root)
{
    std::vector<TreeItem> items;
    walk (root, {}, items);
    // Sorting uses TreeItem's operator<, by path alone, so comparisons between trees do not depend
    // on readdir order.
    std::sort (items.begin(), items.end());
    return items;
}

void removeTree (const std::string& root)
{
    (void) ::nftw (
        root.c_str(),
        [] (const char* path, const struct stat*, int type, struct FTW*) {
            // With FTW_DEPTH a folder arrives as FTW_DP after its contents; it gets owner
            // permissions and is removed, and everything else, links included (FTW_PHYS), is
            // unlinked.
            if (type == FTW_DP)
            {
                (void) ::chmod (path, 0700);
                (void) ::rmdir (path);
            }
            else
            {
                (void) ::unlink (path);
            }
            // Returning 0 keeps the walk going after a failed removal, since every error is
            // ignored.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

}   // namespace qf_fuzz
