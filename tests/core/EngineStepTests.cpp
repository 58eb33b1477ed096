// The engine step by step: swaps without an atomic exchange, the order of syncs, renames and
// deletes, and kills at each named step.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;
using installer::steps::Step;

namespace
{
// Describes one kind of bundle by the archive content of an older and of a newer version; each
// test installs the first and then updates to the second.
struct BundleCase
{
    std::string name;
    std::vector<ZipItem> oldItems, newItems;
};

// There is one case per format. The older VST3 and CLAP contents are built with other arguments
// than the newer ones, and the older LV2 bundle is a lone manifest holding "old", so every update
// changes the tree.
std::vector<BundleCase> bundleCases()
{
    return { { vst3Name, vst3Items (olderVersion, 1000, 5), vst3Items (product::version) },
             { clapName, clapItems (6), clapItems() },
             { lv2Name, { fileItem (lv2Name + "/manifest.ttl", "old") }, lv2Items() } };
}
}   // namespace

TEST (InstallEngineSteps, PlainRenamesInstallUpdateAndUninstall)
{
    // Each case runs once with the atomic exchange and once with a PlainRenamesOnly guard in
    // scope, as the trace names them.
    for (bool plainOnly : { false, true })
    {
        for (auto& c : bundleCases())
        {
            SCOPED_TRACE (c.name + (plainOnly ? " with plain renames" : " with renameat2"));
            // The guard lives for one iteration only, so the plain-rename pass never spills into
            // the next case.
            std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);
            TempFolder temp;
            auto destination = temp / "dest";
            auto bundle = destination.getChildFile (juce::String (c.name));

            auto result = install (bundle, makeZip (c.oldItems));
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (snapshot (bundle), expectedTree (c.oldItems, c.name));

            // The log is made after the first install, so it records the update's steps alone.
            StepLog log;
            result = install (bundle, makeZip (c.newItems));
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (snapshot (bundle), expectedTree (c.newItems, c.name));
            EXPECT_TRUE (hiddenNames (destination).empty());

            // Without the exchange the old bundle goes aside first, and only then is the new one renamed in.
            auto aside = log.find (Step::oldMovedAside);
            EXPECT_EQ (aside >= 0, plainOnly) << log.toString();
            // With the exchange, find gives a negative index for oldMovedAside, which is still
            // less than swapped, so this holds in both passes.
            EXPECT_LT (aside, log.find (Step::swapped)) << log.toString();

            result = installer::uninstallBundle (bundle);
            ASSERT_TRUE (result.ok) << result.error;
            // Checking isSymbolicLink as well catches a link left at the path that exists() alone
            // would not report.
            EXPECT_FALSE (bundle.exists() || bundle.isSymbolicLink());
            EXPECT_TRUE (hiddenNames (destination).empty());
        }
    }
}

//==============================================================================
namespace
{
// The paths the engine gives to the bundle's files and folders inside its staging folder.
std::pair<std::vector<std::string>, std::vector<std::string>> stagedFilesAndFolders (const std::vector<ZipItem>& items,
                                                                                     const std::string& bundleName)
{
    std::vector<std::string> files, folders;

    // expectedTree keys paths relative to the bundle, with the empty key for the bundle itself. In
    // staging these paths sit under "bundle", so the root maps to "bundle" and Contents/x maps to
    // "bundle/Contents/x".
    for (auto& [path, value] : expectedTree (items, bundleName))
    {
        // A value starting with "dir:" marks a folder and anything else a file, so a CLAP bundle,
        // whose root is a file, puts "bundle" among the files.
        auto staged = path.empty() ? std::string ("bundle") : "bundle/" + path;
        (value.rfind ("dir:", 0) == 0 ? folders : files).push_back (staged);
    }

    return { files, folders };
}
}   // namespace

TEST (InstallEngineSteps, SyncsWhatIsStagedBeforeTheSwapAndTheFolderBeforeTheOldGoes)
{
    for (bool plainOnly : { false, true })
    {
        for (auto& c : bundleCases())
        {
            SCOPED_TRACE (c.name + (plainOnly ? " with plain renames" : " with renameat2"));
            std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);
            TempFolder temp;
            auto bundle = (temp / "dest").getChildFile (juce::String (c.name));
            // The older bundle is installed before the log exists, so every index below refers to
            // the update alone.
            ASSERT_TRUE (install (bundle, makeZip (c.oldItems)).ok);

            StepLog log;
            auto result = install (bundle, makeZip (c.newItems));
            ASSERT_TRUE (result.ok) << result.error;

            auto swapped = log.find (Step::swapped);
            ASSERT_GE (swapped, 0) << log.toString();

            auto [files, folders] = stagedFilesAndFolders (c.newItems, c.name);

            // Each staged file needs its own fileSynced entry before the swap, so the swap never
            // exposes a file whose data has not reached the disk.
            for (auto& file : files)
            {
                auto synced = log.find (Step::fileSynced, file);
                EXPECT_GE (synced, 0) << file << "\n"
                                      << log.toString();
                EXPECT_LT (synced, swapped) << file;
            }

            // The same holds for every staged folder, the staging root "bundle" among them, so
            // that the names inside each folder are on disk too.
            for (auto& folder : folders)
            {
                auto synced = log.find (Step::folderSynced, folder);
                EXPECT_GE (synced, 0) << folder << "\n"
                                      << log.toString();
                EXPECT_LT (synced, swapped) << folder;
            }

            // Once all is on disk the staged bundle is named complete, and the staging folder
            // with that name is synced before the swap; the destination after it, and only
            // then is the old bundle deleted.
            auto complete = log.find (Step::markedComplete);
            // findLast makes the order hold against the last sync of each kind, not just the
            // first.
            EXPECT_GT (complete, log.findLast (Step::fileSynced)) << log.toString();
            EXPECT_GT (complete, log.findLast (Step::folderSynced)) << log.toString();

            auto staging = log.find (Step::stagingSynced);
            EXPECT_GT (staging, complete) << log.toString();
            EXPECT_LT (staging, swapped);

            // The destination folder is synced after the swap and before oldRemoved, so the new
            // name is on disk before any of the old bundle's data is deleted.
            auto destination = log.find (Step::destinationSynced);
            EXPECT_GT (destination, swapped) << log.toString();
            EXPECT_LT (destination, log.find (Step::oldRemoved)) << log.toString();
        }
    }
}

TEST (InstallEngineSteps, UninstallSyncsTheFolderBeforeDeleting)
{
    TempFolder temp;
    auto bundle = vst3In (temp / "dest");
    ASSERT_TRUE (install (bundle, makeZip (vst3Items (product::version))).ok);

    StepLog log;
    auto result = installer::uninstallBundle (bundle);
    ASSERT_TRUE (result.ok) << result.error;

    // The uninstall first renames the bundle away, then syncs the folder so that rename holds, and
    // only then deletes the moved bundle.
    auto moved = log.find (Step::bundleMovedAway);
    auto synced = log.find (Step::destinationSynced);
    ASSERT_GE (moved, 0) << log.toString();
    EXPECT_GT (synced, moved) << log.toString();
    EXPECT_LT (synced, log.find (Step::bundleRemoved)) << log.toString();
}

//==============================================================================
TEST (InstallEngineSteps, KilledBetweenThePlainRenamesTheNextRunPutsTheNewBundleInPlace)
{
    // The guard is held for the whole test, so every update moves the old bundle aside first and
    // renames the new one in only afterwards.
    PlainRenamesOnly plain;
    FaultCount faults;

    // The next run is killed too: right after it has put the bundle back, or once it has
    // removed the leftovers and begun its own staging.
    for (auto nextKilledAt : { Step::bundleRestored, Step::stagingMade })
    {
        for (auto& c : bundleCases())
        {
            SCOPED_TRACE (c.name + ", next run killed at " + installer::steps::getStepName (nextKilledAt));
            TempFolder temp;
            auto destination = temp / "dest";
            auto bundle = destination.getChildFile (juce::String (c.name));
            ASSERT_TRUE (install (bundle, makeZip (c.oldItems)).ok);

            auto newZip = makeZip (c.newItems);
            // The first update is killed once the old bundle is aside and before the new one is
            // renamed in, so nothing stands at the bundle path.
            ASSERT_TRUE (killedAtStep ([&] { (void) install (bundle, newZip); },
                                       [] (Step step, std::string_view) { return step == Step::oldMovedAside; }));
            faults.add();
            // No named trees are needed here, because only an empty path is expected.
            EXPECT_EQ (whichTree (snapshot (bundle), {}), "gone");

            // The third archive differs from the new one only in its last item's data, which is
            // just enough for whichTree to tell the two apart.
            auto thirdItems = c.newItems;
            thirdItems.back().data += " and more";
            auto thirdZip = makeZip (thirdItems);
            ASSERT_TRUE (killedAtStep ([&] { (void) install (bundle, thirdZip); },
                                       [&] (Step step, std::string_view) { return step == nextKilledAt; }));
            faults.add();

            auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", expectedTree (c.oldItems, c.name) },
                                                                             { "new", expectedTree (c.newItems, c.name) },
                                                                             { "third", expectedTree (thirdItems, c.name) } };
            // At either kill point of the second run, recovery has already renamed the complete
            // staged new bundle into place rather than putting the old one back.
            EXPECT_EQ (whichTree (snapshot (bundle), named), "new");

            // A run that is not disturbed leaves just its own bundle.
            auto result = install (bundle, thirdZip);
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (whichTree (snapshot (bundle), named), "third");
            EXPECT_TRUE (hiddenNames (destination).empty());
        }
    }
}

TEST (InstallEngineSteps, KilledAtAnyStepOfAnUpdateTheBundleIsWholeAndTheNextRunCleansUp)
{
    FaultCount faults;

    for (bool plainOnly : { false, true })
    {
        for (auto& c : bundleCases())
        {
            // Both modes get their own recorded step list, since plain renames add the
            // oldMovedAside step.
            std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);
            auto oldZip = makeZip (c.oldItems);
            auto newZip = makeZip (c.newItems);
            auto thirdItems = c.newItems;
            thirdItems.back().data += " and more";
            auto thirdZip = makeZip (thirdItems);
            auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", expectedTree (c.oldItems, c.name) },
                                                                             { "new", expectedTree (c.newItems, c.name) },
                                                                             { "third", expectedTree (thirdItems, c.name) } };

            // The steps of an undisturbed update, in order.
            std::vector<std::pair<Step, std::string>> steps;
            {
                TempFolder temp;
                auto bundle = (temp / "dest").getChildFile (juce::String (c.name));
                ASSERT_TRUE (install (bundle, oldZip).ok);
                StepLog log;
                ASSERT_TRUE (install (bundle, newZip).ok);
                // steps holds every (step, detail) pair of an undisturbed update in order, and its
                // indices choose the kills below.
                steps = log.steps;
            }

            // This is the index of the first swap: kills before it leave the old bundle at the
            // path, and kills at or after it leave the new one. The ASSERT rejects an end
            // iterator, which would mean no swap was logged.
            auto swapped = std::find_if (steps.begin(), steps.end(), [] (auto& s) { return s.first == Step::swapped; }) - steps.begin();
            ASSERT_LT ((size_t) swapped, steps.size());

            for (size_t i = 0; i < steps.size(); ++i)
            {
                SCOPED_TRACE (c.name + (plainOnly ? " plain renames" : "") + ", killed at step " + std::to_string (i) + " "
                              + installer::steps::getStepName (steps[i].first) + " " + steps[i].second);
                TempFolder temp;
                auto destination = temp / "dest";
                auto bundle = destination.getChildFile (juce::String (c.name));
                ASSERT_TRUE (install (bundle, oldZip).ok);

                // The predicate counts every step, so the kill lands at the i-th step of this run,
                // which matches the recorded i-th step because the same update runs from the same
                // start.
                size_t seen = 0;
                ASSERT_TRUE (killedAtStep ([&] { (void) install (bundle, newZip); },
                                           [&] (Step, std::string_view) { return seen++ == i; }));
                faults.add();

                // Only between the two plain renames is the bundle path empty.
                auto betweenRenames = steps[i].first == Step::oldMovedAside;
                // For example, with swapped at index 40, a kill at step 12 leaves "old", a kill at
                // 40 or later leaves "new", and in plain mode the kill at oldMovedAside leaves
                // "gone".
                EXPECT_EQ (whichTree (snapshot (bundle), named), betweenRenames ? "gone" : ((std::ptrdiff_t) i < swapped ? "old" : "new"));

                // The next run first makes the bundle whole again; it is killed right after that.
                ASSERT_TRUE (killedAtStep ([&] { (void) install (bundle, thirdZip); },
                                           [] (Step step, std::string_view) { return step == Step::stagingMade; }));
                faults.add();
                // Recovery turns a kill between the renames into the new bundle, whose staging was
                // complete before the old one went aside; any other kill keeps what it left.
                EXPECT_EQ (whichTree (snapshot (bundle), named), (std::ptrdiff_t) i < swapped && ! betweenRenames ? "old" : "new");

                auto result = install (bundle, thirdZip);
                ASSERT_TRUE (result.ok) << result.error;
                EXPECT_EQ (whichTree (snapshot (bundle), named), "third");
                EXPECT_TRUE (hiddenNames (destination).empty());
            }
        }
    }
}

TEST (InstallEngineSteps, KilledAtAnyStepOfAnUninstallTheBundleIsWholeOrGoneForGood)
{
    // The old and new archives differ, so whichTree reports which one stands at the path, or
    // "gone".
    auto oldItems = vst3Items (olderVersion, 1000, 5);
    auto oldZip = makeZip (oldItems);
    auto newItems = vst3Items (product::version, 1000);
    auto newZip = makeZip (newItems);
    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "old", expectedTree (oldItems, vst3Name) },
                                                                     { "new", expectedTree (newItems, vst3Name) } };

    std::vector<std::pair<Step, std::string>> steps;
    {
        TempFolder temp;
        auto bundle = vst3In (temp / "dest");
        ASSERT_TRUE (install (bundle, oldZip).ok);
        StepLog log;
        ASSERT_TRUE (installer::uninstallBundle (bundle).ok);
        steps = log.steps;
    }

    FaultCount faults;
    // bundleMovedAway is the point of no return: before it the bundle still stands, and from it on
    // the path stays empty.
    auto movedAway = std::find_if (steps.begin(), steps.end(), [] (auto& s) { return s.first == Step::bundleMovedAway; }) - steps.begin();
    ASSERT_LT ((size_t) movedAway, steps.size());

    for (size_t i = 0; i < steps.size(); ++i)
    {
        SCOPED_TRACE ("killed at step " + std::to_string (i) + " " + installer::steps::getStepName (steps[i].first));
        TempFolder temp;
        auto destination = temp / "dest";
        auto bundle = vst3In (destination);
        ASSERT_TRUE (install (bundle, oldZip).ok);

        // The counter inside the predicate kills the uninstall at its i-th step, just as in the
        // update test.
        size_t seen = 0;
        ASSERT_TRUE (killedAtStep ([&] { (void) installer::uninstallBundle (bundle); },
                                   [&] (Step, std::string_view) { return seen++ == i; }));
        faults.add();
        // For example, a kill at step 0 before the move leaves "old", and a kill at
        // bundleMovedAway or later leaves "gone".
        auto expected = (std::ptrdiff_t) i < movedAway ? "old" : "gone";
        EXPECT_EQ (whichTree (snapshot (bundle), named), expected);

        // Recovery never brings back a bundle that was being uninstalled.
        ASSERT_TRUE (killedAtStep ([&] { (void) install (bundle, newZip); },
                                   [] (Step step, std::string_view) { return step == Step::stagingMade; }));
        faults.add();
        // The install is killed just after its recovery, which must not move a bundle that was
        // being uninstalled back to its path.
        EXPECT_EQ (whichTree (snapshot (bundle), named), expected);

        // A later uninstall still succeeds, whether or not the bundle remained, and it clears
        // every hidden leftover.
        ASSERT_TRUE (installer::uninstallBundle (bundle).ok);
        EXPECT_TRUE (hiddenNames (destination).empty());
        EXPECT_EQ (whichTree (snapshot (bundle), named), "gone");
    }
}
