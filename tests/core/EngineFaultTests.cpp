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
// A first install has nothing at the path; update installs over the old bundle;
// updateByPlainRenames does the same with PlainRenamesOnly in force.
enum class RunKind
{
    firstInstall,
    update,
    updateByPlainRenames
};

const char* getRunName (RunKind run)
{
    switch (run)
    {
        case RunKind::firstInstall: return "first install";
        case RunKind::update: return "update";
        case RunKind::updateByPlainRenames: return "update by plain renames";
    }

    // Reached only for a value outside the enum.
    return "?";
}

constexpr Format allFormats[] = { Format::vst3, Format::clap, Format::lv2 };
constexpr RunKind allRuns[] = { RunKind::firstInstall, RunKind::update, RunKind::updateByPlainRenames };

// The bundles of one format: what may stand there before, what gets installed, and what the
// next run installs.
struct Bundles
{
    // Members are set in declaration order, so name comes before newTree and the item lists before
    // their zips and tree.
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

    const std::string& oldZipFor (RunKind run) const
    {
        // Static so the returned reference outlives the call; an empty zip gives Destination
        // nothing to put there first.
        static const std::string none;
        return run == RunKind::firstInstall ? none : oldZip;
    }

    // The files that have content, as the engine's steps name them.
    std::set<std::string> filesWithContent() const
    {
        // Skips folders (names ending in '/') and empty files, which have no write to fail.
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
size_t countCalls (const Bundles& b, RunKind run, const char* kind)
{
    // Runs a real install into a fresh destination, recording the disk calls; the count is how
    // many positions the fault loops try, so they rely on later installs making the same calls in
    // the same order.
    Destination here (b.name, b.oldZipFor (run));
    auto result = installer::Result::success();
    auto points = recordPoints ([&] { result = install (here.bundle, b.newZip); });
    check (result.ok, "undisturbed install: " + result.error.toStdString());
    return (size_t) std::count_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == kind; });
}

// The next run installs cleanly: just its bundle in the folder, the link's target untouched.
void expectNextRunInstallsCleanly (const Destination& here, const Bundles& b)
{
    // Installs again over whatever a failed run left; besides the new tree, the folder must hold
    // the bundle name alone and the outside tree must be unchanged.
    auto result = install (here.bundle, b.newZip);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (whichTree (snapshot (here.bundle), { { "new", b.newTree } }), "new");
    EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { b.name });
    EXPECT_EQ (snapshot (here.outside), here.outsideTree);
}

// What a failed install must leave: the bundle path as it was, nothing hidden, nothing a host
// could find. The next run then installs cleanly.
void expectAsBeforeAndRecoverable (const Destination& here, const Bundles& b)
{
    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", here.oldTree }, { "new", b.newTree } };
    // With no old bundle, nothing may be left at the path, so the expected name is "gone".
    EXPECT_EQ (whichTree (snapshot (here.bundle), named), here.oldTree.empty() ? "gone" : "old");
    EXPECT_EQ (hiddenNames (here.folder), std::vector<std::string>());
    EXPECT_EQ (strayEntries (here.folder, b.name), std::vector<std::string>());
    expectNextRunInstallsCleanly (here, b);
}

// The file (as the steps name it) that was last created when a run stopped.
std::string lastCreated (const StepLog& log)
{
    // Scans the log from its end, so the newest fileCreated is the file being written when the run
    // stopped; empty when none was created.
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
            // Holds the PlainRenamesOnly guard for this run alone, including its countCalls, so
            // counts and faults see the same mode; nullptr for the other runs.
            std::unique_ptr<PlainRenamesOnly> plain (run == RunKind::updateByPlainRenames ? new PlainRenamesOnly() : nullptr);

            for (auto call : { DiskCall::write, DiskCall::sync })
            {
                auto kind = getDiskCallName (call);
                // Counted afresh for each run and kind, as plain renames and an old bundle change
                // the calls made.
                auto calls = countCalls (b, run, kind);
                std::set<std::string> filesHit;
                // A lower bound: each file with content needs at least one write, and each tree
                // entry at least one sync.
                EXPECT_GE (calls, call == DiskCall::write ? b.filesWithContent().size() : b.newTree.size());

                // k picks which call fails: 0 the first, calls - 1 the last.
                for (size_t k = 0; k < calls; ++k)
                {
                    SCOPED_TRACE (b.name + ", " + getRunName (run) + ", " + kind + " " + std::to_string (k) + " of " + std::to_string (calls) + " fails");
                    Destination here (b.name, b.oldZipFor (run));
                    std::atomic<size_t> seen { 0 };
                    std::atomic<int> injected { 0 };

                    auto result = installer::Result::success();
                    {
                        // The log lives only during the install, and lastCreated reads it before
                        // it ends.
                        StepLog log;
                        // seen counts calls of the chosen kind; the k-th one returns EIO and every
                        // other returns 0 and goes on. For k = 2 two pass and the third fails.
                        DiskFaults failing ([&] (DiskCall c) {
                            if (c != call || seen++ != k)
                                return 0;

                            ++injected;
                            return EIO;
                        });

                        result = install (here.bundle, b.newZip);
                        filesHit.insert (lastCreated (log));
                    }

                    // Exactly one fault proves the install reached the k-th call, so the count
                    // from countCalls still holds.
                    ASSERT_EQ (injected, 1);
                    faults.add();
                    // describe gives the status, a '|', then the message; EIO reads as
                    // "Input/output error".
                    EXPECT_EQ (describe (result), "failed|Input/output error");
                    expectAsBeforeAndRecoverable (here, b);
                }

                // Every file with content had one of its writes fail.
                if (call == DiskCall::write)
                {
                    // The files hit over all values of k must cover every file with content, so a
                    // write of each one was made to fail.
                    EXPECT_EQ (filesHit, b.filesWithContent()) << b.name << ", " << getRunName (run);
                }
            }
        }
    }
}

//==============================================================================
TEST (InstallEngineFaults, FailingRemovalOfTheOldBundleLeavesTheNewOneAndTheNextRunClearsIt)
{
    FaultCount faults;

    for (auto format : allFormats)
    {
        Bundles b (format);

        for (auto run : allRuns)
        {
            std::unique_ptr<PlainRenamesOnly> plain (run == RunKind::updateByPlainRenames ? new PlainRenamesOnly() : nullptr);
            // Counted with the same guard in force as the fault runs below.
            auto calls = countCalls (b, run, "remove");
            // An update must remove every entry of the old bundle and one more; a first install
            // still makes at least one removal.
            EXPECT_GE (calls, run == RunKind::firstInstall ? 1u : expectedTree (b.oldItems, b.name).size() + 1);

            for (size_t k = 0; k < calls; ++k)
            {
                SCOPED_TRACE (b.name + ", " + getRunName (run) + ", removal " + std::to_string (k) + " of " + std::to_string (calls) + " fails");
                Destination here (b.name, b.oldZipFor (run));
                std::atomic<size_t> seen { 0 };
                std::atomic<int> injected { 0 };
                auto result = installer::Result::success();
                {
                    // Fails only the k-th removal, as above.
                    DiskFaults failing ([&] (DiskCall c) {
                        if (c != DiskCall::remove || seen++ != k)
                            return 0;

                        ++injected;
                        return EIO;
                    });

                    result = install (here.bundle, b.newZip);
                }

                ASSERT_EQ (injected, 1);
                faults.add();

                // The new bundle is in place and on disk; what is left of the old one stays
                // hidden until the next run.
                EXPECT_FALSE (result.ok);
                // A failed removal is reported, yet the new bundle stays in place and is not
                // rolled back.
                EXPECT_EQ (whichTree (snapshot (here.bundle), { { "new", b.newTree } }), "new");
                EXPECT_EQ (strayEntries (here.folder, b.name), std::vector<std::string>());
                // The next run must clear what is left of the old bundle, since the folder may
                // then hold the bundle name alone.
                expectNextRunInstallsCleanly (here, b);
            }
        }
    }
}

TEST (InstallEngineFaults, FailingSyncOrRemovalOfAnUninstallLeavesTheBundleOrNothing)
{
    FaultCount faults;

    for (auto format : allFormats)
    {
        Bundles b (format);

        for (auto call : { DiskCall::sync, DiskCall::remove })
        {
            auto kind = getDiskCallName (call);
            size_t calls = 0;
            {
                // A throwaway destination, used only to count the calls of an undisturbed
                // uninstall.
                Destination here (b.name, b.oldZip);
                auto result = installer::Result::success();
                auto points = recordPoints ([&] { result = installer::uninstallBundle (here.bundle); });
                ASSERT_TRUE (result.ok) << result.error;
                calls = (size_t) std::count_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == kind; });
            }

            // At least one sync, and at least one removal per old entry plus one.
            EXPECT_GE (calls, call == DiskCall::sync ? 1u : expectedTree (b.oldItems, b.name).size() + 1);

            for (size_t k = 0; k < calls; ++k)
            {
                SCOPED_TRACE (b.name + ", uninstall, " + kind + " " + std::to_string (k) + " of " + std::to_string (calls) + " fails");
                Destination here (b.name, b.oldZip);
                std::atomic<size_t> seen { 0 };
                std::atomic<int> injected { 0 };
                auto result = installer::Result::success();
                {
                    DiskFaults failing ([&] (DiskCall c) {
                        if (c != call || seen++ != k)
                            return 0;

                        ++injected;
                        return EIO;
                    });

                    result = installer::uninstallBundle (here.bundle);
                }

                ASSERT_EQ (injected, 1);
                faults.add();
                EXPECT_EQ (describe (result), "failed|Input/output error");

                auto state = whichTree (snapshot (here.bundle), { { "old", here.oldTree } });
                // Either is accepted: a fault leaves the whole old bundle or nothing, never part
                // of it.
                EXPECT_TRUE (state == "old" || state == "gone") << state;
                EXPECT_EQ (strayEntries (here.folder, b.name), std::vector<std::string>());
                expectNextRunInstallsCleanly (here, b);
            }
        }
    }
}

//==============================================================================
namespace
{
// One cut: the write of this file stops after this many bytes.
struct Cut
{
    std::string file;   // as the steps name it
    // How many bytes of the file the write keeps before failing.
    size_t bytes;
};

// Each file with content, cut before its first byte, after one, half-way and one byte short.
std::vector<Cut> cutsOf (const Bundles& b)
{
    std::vector<Cut> cuts;

    for (auto& item : b.newItems)
    {
        if (item.name.back() == '/' || item.data.empty())
            continue;

        // The set drops duplicates and the check below drops cuts at or past the end: 10 bytes
        // give 0, 1, 5, 9, while one byte gives only 0.
        std::set<size_t> sizes { 0, 1, item.data.size() / 2, item.data.size() - 1 };

        for (auto bytes : sizes)
            if (bytes < item.data.size())
                cuts.push_back ({ stagedPathOf (item), bytes });
    }

    return cuts;
}
}   // namespace

TEST (InstallEngineFaults, WriteCutAfterSomeBytesOfAnyFileKeepsTheOldBundle)
{
    FaultCount faults;

    for (auto format : allFormats)
    {
        Bundles b (format);

        // Plain renames are left out here.
        for (auto run : { RunKind::firstInstall, RunKind::update })
        {
            for (auto& cut : cutsOf (b))
            {
                SCOPED_TRACE (b.name + ", " + getRunName (run) + ", " + cut.file + " cut after " + std::to_string (cut.bytes) + " bytes");
                Destination here (b.name, b.oldZipFor (run));

                // The kernel cuts the write at the file size limit, then refuses the rest; the
                // limit is set as the file is created, so every file before it is whole.
                auto outcome = runInChild ([&]() -> std::string {
                    // Stays empty if the hook never matched, which shows in the returned text.
                    std::string armedIn;
                    // Set in the child, so neither the hook nor the limit reaches the test
                    // process.
                    installer::steps::setStepHook ([&] (Step step, std::string_view detail) {
                        if (step != Step::fileCreated || detail != cut.file)
                            return;

                        struct rlimit limit = {};

                        if (::getrlimit (RLIMIT_FSIZE, &limit) == 0)
                        {
                            // Lowers only the soft limit, always allowed below the hard one;
                            // writes past this offset fail, so with 0 the file's first write
                            // fails.
                            limit.rlim_cur = (rlim_t) cut.bytes;

                            if (::setrlimit (RLIMIT_FSIZE, &limit) == 0)
                                armedIn = std::string (detail);
                        }
                    });

                    // By default exceeding the limit raises SIGXFSZ and ends the process; ignored,
                    // the write fails with EFBIG, "File too large".
                    if (::signal (SIGXFSZ, SIG_IGN) == SIG_ERR)
                        return "cannot ignore SIGXFSZ";

                    auto result = install (here.bundle, b.newZip);
                    return describe (result) + " in " + (armedIn.empty() ? "no file: the limit was not set" : armedIn);
                });

                ASSERT_TRUE (outcome.has_value());
                // Names the cut file, so the failure must come from exactly that file.
                EXPECT_EQ (*outcome, "failed|File too large in " + cut.file);
                faults.add();
                expectAsBeforeAndRecoverable (here, b);
            }
        }
    }
}

TEST (InstallEngineFaults, DiskFillingUpInAnyFileKeepsTheOldBundle)
{
    TempFolder temp;
    auto mountPoint = temp / "small";
    ASSERT_TRUE (mountPoint.createDirectory());
    FaultCount faults;
    // Page-sized units keep the filled space a whole number of tmpfs pages.
    static const auto pageSize = (size_t)::sysconf (_SC_PAGESIZE);

    struct Case
    {
        std::string label;
        const Bundles* bundles;
        RunKind run;
        std::string file;   // as the steps name it
        // For example 1 leaves room for one page of the file, 0 for none.
        size_t pagesLeft;   // what the disk still takes once that file is created
    };

    // Cases keep pointers into this vector, so it is filled completely before any case is made and
    // never grows after.
    std::vector<Bundles> all;

    for (auto format : allFormats)
        all.emplace_back (format);

    std::vector<Case> cases;

    for (auto& b : all)
    {
        for (auto run : { RunKind::firstInstall, RunKind::update })
        {
            for (auto& item : b.newItems)
            {
                if (item.name.back() == '/' || item.data.empty())
                    continue;

                // Rounds up: 10000 bytes with 4096-byte pages take 3 pages, so 0 and 1 pages are
                // left.
                auto pages = (item.data.size() + pageSize - 1) / pageSize;
                // The set drops duplicates: a one-page file gives only 0.
                std::set<size_t> lefts { 0, pages / 2 };

                // Fewer pages left than the file needs, so its write must run out of space.
                for (auto left : lefts)
                    if (left < pages)
                        cases.push_back ({ b.name + ", " + getRunName (run) + ", " + stagedPathOf (item) + " with " + std::to_string (left) + " pages left",
                                           &b, run, stagedPathOf (item), left });
            }
        }
    }

    // Each case in a fresh folder of a small tmpfs in a private mount namespace (it vanishes
    // with the child). As the file is created, a filler takes all the free space but what is
    // left; the filler goes before the next run.
    auto outcome = runInChild ([&]() -> std::string {
        // huge=never keeps tmpfs in base pages so the page arithmetic holds; if any step fails the
        // whole test skips.
        if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=32m,huge=never") != 0)
            return "skip";

        // One filler file, truncated each time the hook opens it and removed before each next run.
        auto filler = mountPoint.getChildFile ("filler");
        std::string lines;

        for (size_t n = 0; n < cases.size(); ++n)
        {
            auto& c = cases[n];
            auto& b = *c.bundles;
            // Each case in its own folder, deleted at the end so its space returns for the next.
            auto root = mountPoint.getChildFile ("case" + juce::String (n));
            auto folder = root.getChildFile ("dest");
            auto bundle = folder.getChildFile (juce::String (b.name));

            if (c.run != RunKind::firstInstall && ! install (bundle, b.oldZip).ok)
                return "the old bundle was not installed for " + c.label;

            // Taken after the old install, so it is empty on a first install.
            auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", snapshot (bundle) }, { "new", b.newTree } };
            std::string filledIn = "no file: the disk was not filled";

            // Fills the disk the moment the chosen file is created, before any of its bytes are
            // written.
            installer::steps::setStepHook ([&] (Step step, std::string_view detail) {
                if (step != Step::fileCreated || detail != c.file)
                    return;

                struct statvfs info = {};
                auto fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

                if (fd >= 0 && ::statvfs (mountPoint.getFullPathName().toRawUTF8(), &info) == 0)
                {
                    // Space an unprivileged writer may still use.
                    auto freeBytes = (size_t) info.f_bavail * (size_t) info.f_frsize;

                    // Reserves all free space but the pages to leave, then checks exactly those
                    // remain: 100 free pages and pagesLeft 1 reserve 99. If any step fails,
                    // filledIn keeps its text and the line will not match.
                    if (freeBytes >= c.pagesLeft * pageSize
                        && ::fallocate (fd, 0, 0, (off_t) (freeBytes - c.pagesLeft * pageSize)) == 0
                        && ::statvfs (mountPoint.getFullPathName().toRawUTF8(), &info) == 0
                        && (size_t) info.f_bavail * (size_t) info.f_frsize == c.pagesLeft * pageSize)
                        filledIn = std::string (detail);
                }

                if (fd >= 0)
                    ::close (fd);
            });

            auto result = install (bundle, b.newZip);
            // Clears the hook, which refers to this iteration's case and filledIn, before the next
            // install runs.
            installer::steps::setStepHook ({});

            // Every observation goes into one line of text, so the parent can compare each case
            // after the child ends.
            auto line = c.label + ": " + describe (result) + " in " + filledIn + ", " + whichTree (snapshot (bundle), named)
                        + ", hidden " + std::to_string (hiddenNames (folder).size()) + ", strays " + std::to_string (strayEntries (folder, b.name).size());

            ::unlink (filler.getFullPathName().toRawUTF8());
            // Runs again with the filler gone, so there is space again.
            auto next = install (bundle, b.newZip);
            line += "; next " + describe (next) + ", " + whichTree (snapshot (bundle), named) + ", hidden " + std::to_string (hiddenNames (folder).size());
            lines += line + "\n";

            if (! root.deleteRecursively (false))
                return "cannot clear " + root.getFullPathName().toStdString();
        }

        // One line per case, returned together once all cases have run.
        return lines;
    });

    ASSERT_TRUE (outcome.has_value());

    if (*outcome == "skip")
        GTEST_SKIP() << "cannot mount a small tmpfs here";

    // trimEnd drops the final newline, so fromLines gives exactly one line per case.
    auto got = juce::StringArray::fromLines (juce::String (*outcome).trimEnd());
    ASSERT_EQ ((size_t) got.size(), cases.size()) << *outcome;

    for (size_t n = 0; n < cases.size(); ++n)
    {
        auto& c = cases[n];
        // A first install must leave nothing and an update the old bundle, with no hidden or stray
        // entries, and the next run must install the new bundle cleanly.
        EXPECT_EQ (got[(int) n].toStdString(), c.label + ": failed|No space left on device in " + c.file + ", "
                                                   + (c.run == RunKind::firstInstall ? "gone" : "old") + ", hidden 0, strays 0; next ok|, new, hidden 0");
        faults.add();
    }
}
