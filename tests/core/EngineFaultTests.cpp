// Writes and syncs that fail part-way through an install, and removals that fail: through the
// disk helpers' fault hook at every call, through a file size limit that cuts a write after N
// bytes, and through a small tmpfs that fills up in the middle of a file.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;
using installer::posix::DiskCall;
using installer::steps::Step;

namespace
{
enum class Run
{
    firstInstall,
    update,
    updateByPlainRenames
};

const char* getRunName (Run run)
{
    switch (run)
    {
        case Run::firstInstall: return "first install";
        case Run::update: return "update";
        case Run::updateByPlainRenames: return "update by plain renames";
    }

    return "?";
}

constexpr Format allFormats[] = { Format::vst3, Format::clap, Format::lv2 };
constexpr Run allRuns[] = { Run::firstInstall, Run::update, Run::updateByPlainRenames };

// The bundles of one format: what may stand there before, what gets installed, and what the
// next run installs.
struct Bundles
{
    explicit Bundles (Format f)
        : format (f),
          name (bundleNameOf (f)),
          oldItems (bundleItems (f, olderVersion, 10, 2)),
          newItems (bundleItems (f, product::version, 20, 3)),
          oldZip (makeZip (oldItems)),
          newZip (makeZip (newItems)),
          newTree (expectedTree (newItems, name))
    {
    }

    const std::string& oldZipFor (Run run) const
    {
        static const std::string none;
        return run == Run::firstInstall ? none : oldZip;
    }

    // The files that have content, as the engine's steps name them.
    std::set<std::string> filesWithContent() const
    {
        std::set<std::string> files;

        for (auto& item : newItems)
            if (item.name.back() != '/' && ! item.data.empty())
                files.insert (stagedPathOf (item));

        return files;
    }

    Format format;
    std::string name;
    std::vector<ZipItem> oldItems, newItems;
    std::string oldZip, newZip;
    TreeSnapshot newTree;
};

// How many calls of this kind an undisturbed install makes.
size_t countCalls (const Bundles& b, Run run, const char* kind)
{
    Destination here (b.name, b.oldZipFor (run));
    auto result = installer::Result::success();
    auto points = recordPoints ([&] { result = install (here.bundle, b.newZip); });
    check (result.ok, "undisturbed install: " + result.error.toStdString());
    return (size_t) std::count_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == kind; });
}

// What a failed install must leave: the bundle path as it was, nothing hidden, nothing a host
// could find, the link's target untouched. The next run then installs cleanly.
void expectAsBeforeAndRecoverable (const Destination& here, const Bundles& b)
{
    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", here.oldTree }, { "new", b.newTree } };
    EXPECT_EQ (whichTree (snapshot (here.bundle), named), here.oldTree.empty() ? "gone" : "old");
    EXPECT_EQ (hiddenNames (here.folder), std::vector<std::string>());
    EXPECT_EQ (strayEntries (here.folder, b.name), std::vector<std::string>());

    auto result = install (here.bundle, b.newZip);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (whichTree (snapshot (here.bundle), named), "new");
    EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { b.name });
    EXPECT_EQ (snapshot (here.outside), here.outsideTree);
}

// The file (as the steps name it) that was last created when a run stopped.
std::string lastCreated (const StepLog& log)
{
    for (auto i = log.steps.rbegin(); i != log.steps.rend(); ++i)
        if (i->first == Step::fileCreated)
            return i->second;

    return {};
}
}   // namespace

//==============================================================================
TEST (InstallEngineFaults, FailingWriteOrSyncAtEveryCallKeepsTheOldBundle)
{
    FaultCount faults;

    for (auto format : allFormats)
    {
        Bundles b (format);

        for (auto run : allRuns)
        {
            std::unique_ptr<PlainRenamesOnly> plain (run == Run::updateByPlainRenames ? new PlainRenamesOnly() : nullptr);

            for (auto call : { DiskCall::write, DiskCall::sync })
            {
                auto kind = getDiskCallName (call);
                auto calls = countCalls (b, run, kind);
                std::set<std::string> filesHit;
                EXPECT_GE (calls, call == DiskCall::write ? b.filesWithContent().size() : b.newTree.size());

                for (size_t k = 0; k < calls; ++k)
                {
                    SCOPED_TRACE (b.name + ", " + getRunName (run) + ", " + kind + " " + std::to_string (k) + " of " + std::to_string (calls) + " fails");
                    Destination here (b.name, b.oldZipFor (run));
                    std::atomic<size_t> seen { 0 };
                    std::atomic<int> injected { 0 };

                    auto result = installer::Result::success();
                    {
                        StepLog log;
                        DiskFaults failing ([&] (DiskCall c) {
                            if (c != call || seen++ != k)
                                return 0;

                            ++injected;
                            return EIO;
                        });

                        result = install (here.bundle, b.newZip);
                        filesHit.insert (lastCreated (log));
                    }

                    ASSERT_EQ (injected, 1);
                    faults.add();
                    EXPECT_EQ (describe (result), "failed|Input/output error");
                    expectAsBeforeAndRecoverable (here, b);
                }

                // Every file with content had one of its writes fail.
                if (call == DiskCall::write)
                {
                    EXPECT_EQ (filesHit, b.filesWithContent()) << b.name << ", " << getRunName (run);
                }
            }
        }
    }
}
