// The engine step by step: swaps without an atomic exchange, the order of syncs, renames and
// deletes, and kills at each named step.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;
using installer::steps::Step;

namespace
{
    struct BundleCase
    {
        std::string name;
        std::vector<ZipItem> oldItems, newItems;
    };

    std::vector<BundleCase> bundleCases()
    {
        return { { vst3Name, vst3Items ("3.1.0", 1000, 5), vst3Items ("3.2.1") },
                 { clapName, clapItems (6), clapItems() },
                 { lv2Name, { fileItem (lv2Name + "/manifest.ttl", "old") }, lv2Items() } };
    }
} // namespace

TEST (InstallEngineSteps, PlainRenamesInstallUpdateAndUninstall)
{
    for (bool plainOnly : { false, true })
    {
        for (auto& c : bundleCases())
        {
            SCOPED_TRACE (c.name + (plainOnly ? " with plain renames" : " with renameat2"));
            std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);
            TempFolder temp;
            auto destination = temp / "dest";
            auto bundle = destination.getChildFile (juce::String (c.name));

            auto result = install (bundle, makeZip (c.oldItems));
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (snapshot (bundle), expectedTree (c.oldItems, c.name));

            StepLog log;
            result = install (bundle, makeZip (c.newItems));
            ASSERT_TRUE (result.ok) << result.error;
            EXPECT_EQ (snapshot (bundle), expectedTree (c.newItems, c.name));
            EXPECT_TRUE (hiddenNames (destination).empty());

            // Without the exchange the old bundle goes aside first, and only then is the new one renamed in.
            auto aside = log.find (Step::oldMovedAside);
            EXPECT_EQ (aside >= 0, plainOnly) << log.toString();
            EXPECT_LT (aside, log.find (Step::swapped)) << log.toString();

            result = installer::uninstallBundle (bundle);
            ASSERT_TRUE (result.ok) << result.error;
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

        for (auto& [path, value] : expectedTree (items, bundleName))
        {
            auto staged = path.empty() ? std::string ("bundle") : "bundle/" + path;
            (value.rfind ("dir:", 0) == 0 ? folders : files).push_back (staged);
        }

        return { files, folders };
    }
} // namespace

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
            ASSERT_TRUE (install (bundle, makeZip (c.oldItems)).ok);

            StepLog log;
            auto result = install (bundle, makeZip (c.newItems));
            ASSERT_TRUE (result.ok) << result.error;

            auto swapped = log.find (Step::swapped);
            ASSERT_GE (swapped, 0) << log.toString();

            auto [files, folders] = stagedFilesAndFolders (c.newItems, c.name);

            for (auto& file : files)
            {
                auto synced = log.find (Step::fileSynced, file);
                EXPECT_GE (synced, 0) << file << "\n" << log.toString();
                EXPECT_LT (synced, swapped) << file;
            }

            for (auto& folder : folders)
            {
                auto synced = log.find (Step::folderSynced, folder);
                EXPECT_GE (synced, 0) << folder << "\n" << log.toString();
                EXPECT_LT (synced, swapped) << folder;
            }

            // The staging folder before the swap; the destination after it, and only then is the
            // old bundle deleted.
            auto staging = log.find (Step::stagingSynced);
            EXPECT_GE (staging, log.findLast (Step::fileSynced)) << log.toString();
            EXPECT_LT (staging, swapped);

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
    ASSERT_TRUE (install (bundle, makeZip (vst3Items ("3.2.1"))).ok);

    StepLog log;
    auto result = installer::uninstallBundle (bundle);
    ASSERT_TRUE (result.ok) << result.error;

    auto moved = log.find (Step::bundleMovedAway);
    auto synced = log.find (Step::destinationSynced);
    ASSERT_GE (moved, 0) << log.toString();
    EXPECT_GT (synced, moved) << log.toString();
    EXPECT_LT (synced, log.find (Step::bundleRemoved)) << log.toString();
}
