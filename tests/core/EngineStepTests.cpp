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
