// Installs the three archives through installBundle and through `unzip -o`, alternating, and
// prints the medians and their ratio (goal: engine at most 1.2 times unzip). Figures only.
#include "BenchArchives.h"

#include "core/InstallEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    double installAll (const std::vector<bench::Archive>& archives, const juce::File& home)
    {
        auto start = Clock::now();

        for (auto& a : archives)
        {
            auto bundle = home.getChildFile (a.folderName).getChildFile (a.bundleName);
            auto result = installer::installBundle (bundle, a.data, a.size);

            if (! result.ok)
            {
                std::fprintf (stderr, "install of %s failed: %s\n", a.bundleName.toRawUTF8(), result.error.toRawUTF8());
                std::exit (1);
            }
        }

        return secondsSince (start);
    }

    double unzipAll (const std::vector<bench::Archive>& archives, const juce::File& home)
    {
        auto start = Clock::now();

        for (auto& a : archives)
        {
            auto zip = a.file.getFullPathName().toStdString();
            auto target = home.getChildFile (a.folderName).getFullPathName().toStdString();
            home.createDirectory();     // unzip -d makes only the last folder
            const char* argv[] = { "unzip", "-o", "-q", zip.c_str(), "-d", target.c_str(), nullptr };
            pid_t pid = 0;
            int status = 0;

            if (::posix_spawnp (&pid, "unzip", nullptr, nullptr, const_cast<char**> (argv), environ) != 0
                 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            {
                std::fprintf (stderr, "unzip of %s failed\n", zip.c_str());
                std::exit (1);
            }
        }

        return secondsSince (start);
    }
} // namespace

int main (int argc, char** argv)
{
    int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;

    bench::WorkFolder work;
    bench::Archives archives (work.get(), true);
    auto engineHome = work.get().getChildFile ("engine");
    auto unzipHome = work.get().getChildFile ("unzip");

    size_t total = 0;

    for (auto& a : archives.list)
        total += a.size;

    std::printf ("archives: %s\n", archives.source.toRawUTF8());
    std::printf ("          %zu bytes in 3 archives, %d rounds, medians below\n\n", total, rounds);

    std::vector<double> engineFresh, unzipFresh, engineUpdate, unzipUpdate;

    for (int round = 0; round < rounds; ++round)
    {
        engineHome.deleteRecursively();
        unzipHome.deleteRecursively();

        // Alternate who goes first so neither always meets a warmer cache.
        if (round % 2 == 0)
        {
            engineFresh.push_back (installAll (archives.list, engineHome));
            unzipFresh.push_back (unzipAll (archives.list, unzipHome));
            engineUpdate.push_back (installAll (archives.list, engineHome));
            unzipUpdate.push_back (unzipAll (archives.list, unzipHome));
        }
        else
        {
            unzipFresh.push_back (unzipAll (archives.list, unzipHome));
            engineFresh.push_back (installAll (archives.list, engineHome));
            unzipUpdate.push_back (unzipAll (archives.list, unzipHome));
            engineUpdate.push_back (installAll (archives.list, engineHome));
        }
    }

    auto report = [] (const char* what, double engine, double unzip)
    {
        std::printf ("%-26s engine %7.1f ms   unzip -o %7.1f ms   ratio %.2fx (goal <= 1.20x)\n",
                     what, engine * 1000.0, unzip * 1000.0, engine / unzip);
    };

    report ("fresh install, 3 formats", median (engineFresh), median (unzipFresh));
    report ("over an installed copy", median (engineUpdate), median (unzipUpdate));

    std::vector<double> engineBoth, unzipBoth;

    for (size_t i = 0; i < engineFresh.size(); ++i)
    {
        engineBoth.push_back (engineFresh[i] + engineUpdate[i]);
        unzipBoth.push_back (unzipFresh[i] + unzipUpdate[i]);
    }

    report ("both together", median (engineBoth), median (unzipBoth));
    return 0;
}
