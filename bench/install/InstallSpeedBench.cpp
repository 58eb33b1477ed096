// Installs the three archives through installBundle, through `unzip -o`, and through `unzip -o`
// followed by `sync -f <destination>` for each (what it takes to have unzip's files on disk, as
// the engine has them when it reports success), taking turns, and prints the medians and the
// ratios. Goals: engine at most 1.2 times plain unzip, and at most 1.0 times unzip and sync.
// Figures only.
#include "BenchArchives.h"

#include "core/InstallEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

void run (const std::vector<const char*>& args)
{
    auto argv = args;
    argv.push_back (nullptr);
    pid_t pid = 0;
    int status = 0;

    if (::posix_spawnp (&pid, argv[0], nullptr, nullptr, const_cast<char**> (argv.data()), environ) != 0
        || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        std::fprintf (stderr, "%s %s failed\n", argv[0], argv[argv.size() - 2]);
        std::exit (1);
    }
}

double unzipAll (const std::vector<bench::Archive>& archives, const juce::File& home, bool thenSync)
{
    auto start = Clock::now();

    for (auto& a : archives)
    {
        auto zip = a.file.getFullPathName().toStdString();
        auto target = home.getChildFile (a.folderName).getFullPathName().toStdString();
        home.createDirectory();   // unzip -d makes only the last folder
        run ({ "unzip", "-o", "-q", zip.c_str(), "-d", target.c_str() });

        if (thenSync)
            run ({ "sync", "-f", target.c_str() });
    }

    return secondsSince (start);
}
}   // namespace

int main (int argc, char** argv)
{
    int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;

    bench::WorkFolder work;
    bench::Archives archives (work.get(), true);
    auto engineHome = work.get().getChildFile ("engine");
    auto unzipHome = work.get().getChildFile ("unzip");
    auto syncedHome = work.get().getChildFile ("unzip-sync");

    size_t total = 0;

    for (auto& a : archives.list)
        total += a.size;

    std::printf ("archives: %s\n", archives.source.toRawUTF8());
    std::printf ("          %zu bytes in 3 archives, %d rounds, medians below\n", total, rounds);
    std::printf ("          the engine syncs what it installs; \"+ sync\" is unzip -o then sync -f per destination\n\n");

    // Fresh install, then again over the installed copy, for each way.
    struct Way
    {
        std::function<double (const juce::File&)> install;
        juce::File home;
        std::vector<double> fresh, update;
    };

    Way ways[] = {
        { [&] (const juce::File& h) { return installAll (archives.list, h); }, engineHome, {}, {} },
        { [&] (const juce::File& h) { return unzipAll (archives.list, h, false); }, unzipHome, {}, {} },
        { [&] (const juce::File& h) { return unzipAll (archives.list, h, true); }, syncedHome, {}, {} },
    };

    for (int round = 0; round < rounds; ++round)
    {
        for (auto& way : ways)
            way.home.deleteRecursively();

        // Rotate who goes first so none always meets a warmer cache or a busier disk.
        for (int step = 0; step < 2; ++step)
        {
            for (int i = 0; i < 3; ++i)
            {
                auto& way = ways[(i + round) % 3];
                (step == 0 ? way.fresh : way.update).push_back (way.install (way.home));
            }
        }
    }

    auto report = [] (const char* what, std::vector<double> engine, std::vector<double> unzip, std::vector<double> synced) {
        auto e = median (engine), u = median (unzip), s = median (synced);
        std::printf ("%-26s engine %7.1f ms | unzip -o %7.1f ms  ratio %.2fx (goal <= 1.20x)"
                     " | + sync %7.1f ms  ratio %.2fx (goal <= 1.00x)\n",
                     what, e * 1000.0, u * 1000.0, e / u, s * 1000.0, e / s);
    };

    auto& engine = ways[0];
    auto& unzip = ways[1];
    auto& synced = ways[2];

    report ("fresh install, 3 formats", engine.fresh, unzip.fresh, synced.fresh);
    report ("over an installed copy", engine.update, unzip.update, synced.update);

    auto both = [] (const Way& way) {
        std::vector<double> sums;

        for (size_t i = 0; i < way.fresh.size(); ++i)
            sums.push_back (way.fresh[i] + way.update[i]);

        return sums;
    };

    report ("both together", both (engine), both (unzip), both (synced));
    return 0;
}
