// The process killed at every point of a first install, an update and an uninstall of each
// format: at each named step, and before each write, fsync and removal the engine makes. The
// bundle path must hold the old bundle or the complete new one (after an uninstall: the old one
// or nothing), and the next run must install cleanly and leave nothing hidden behind.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

using namespace testing_support;
using namespace engine_fixtures;
using installer::steps::Step;

namespace
{
enum class Run
{
    firstInstall,
    update,
    updateByPlainRenames,
    uninstall
};

struct KillScenario
{
    const char* name;
    Format format;
    Run run;
    size_t minimumPoints;   // the points an undisturbed run passes now; fewer means a seam went quiet
};

std::ostream& operator<< (std::ostream& out, const KillScenario& s) { return out << s.name; }

// Each minimum is the number of points an undisturbed run passes now, every one of which gets a
// kill; the test prints how many of each kind.
const KillScenario killScenarios[] = {
    { "Vst3FirstInstall", Format::vst3, Run::firstInstall, 60 },
    { "Vst3Update", Format::vst3, Run::update, 69 },
    { "Vst3UpdateByPlainRenames", Format::vst3, Run::updateByPlainRenames, 70 },
    { "Vst3Uninstall", Format::vst3, Run::uninstall, 55 },
    { "ClapFirstInstall", Format::clap, Run::firstInstall, 24 },
    { "ClapUpdate", Format::clap, Run::update, 24 },
    { "ClapUpdateByPlainRenames", Format::clap, Run::updateByPlainRenames, 25 },
    { "ClapUninstall", Format::clap, Run::uninstall, 8 },
    { "Lv2FirstInstall", Format::lv2, Run::firstInstall, 61 },
    { "Lv2Update", Format::lv2, Run::update, 69 },
    { "Lv2UpdateByPlainRenames", Format::lv2, Run::updateByPlainRenames, 70 },
    { "Lv2Uninstall", Format::lv2, Run::uninstall, 54 },
};

class InstallEngineKills : public ::testing::TestWithParam<KillScenario>
{
};
}   // namespace

TEST_P (InstallEngineKills, KilledAtEveryPointTheBundleIsWholeAndTheNextRunInstallsCleanly)
{
    auto& s = GetParam();
    auto& bundleName = bundleNameOf (s.format);
    bool uninstalling = s.run == Run::uninstall;
    std::unique_ptr<PlainRenamesOnly> plain (s.run == Run::updateByPlainRenames ? new PlainRenamesOnly() : nullptr);

    // What stands at the bundle path before the run: nothing, an older bundle, or (to be
    // uninstalled) a bundle with many presets.
    auto oldItems = s.run == Run::firstInstall ? std::vector<ZipItem>()
                    : uninstalling             ? bundleItems (s.format, product::version, 40, 40)
                                               : bundleItems (s.format, olderVersion, 10, 2);
    auto newItems = bundleItems (s.format, product::version, 20, 4);
    auto thirdItems = bundleItems (s.format, "3.2.2", 30, 2);
    auto oldZip = oldItems.empty() ? std::string() : makeZip (oldItems);
    auto newZip = makeZip (newItems), thirdZip = makeZip (thirdItems);

    auto act = [&] (const juce::File& bundle) {
        return uninstalling ? installer::uninstallBundle (bundle) : install (bundle, newZip);
    };

    // The points of an undisturbed run, in order.
    std::vector<Point> points;
    {
        Destination here (bundleName, oldZip);
        auto result = installer::Result::success();
        points = recordPoints ([&] { result = act (here.bundle); });
        ASSERT_TRUE (result.ok) << result.error;
    }

    std::map<std::string, size_t> perKind;

    for (auto& point : points)
        ++perKind[point.kind];

    auto firstOf = [&] (Step step) {
        auto found = std::find_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == installer::steps::getStepName (step); });
        return found == points.end() ? -1 : (std::ptrdiff_t) (found - points.begin());
    };

    // From this point on the bundle path holds the new bundle (an uninstall: nothing); from
    // the old one's move aside until then (plain renames only) it is empty.
    auto turn = firstOf (uninstalling ? Step::bundleMovedAway : Step::swapped);
    auto aside = firstOf (Step::oldMovedAside);
    ASSERT_GE (turn, 0);
    EXPECT_EQ (aside >= 0, s.run == Run::updateByPlainRenames);

    // Every kind of point is passed as often as the bundle asks; a seam that stopped firing
    // shows here.
    auto files = (size_t) std::count_if (newItems.begin(), newItems.end(), [] (const ZipItem& i) { return i.name.back() != '/'; });

    if (uninstalling)
    {
        EXPECT_GE (perKind["remove"], expectedTree (oldItems, bundleName).size() + 1);
        EXPECT_GE (perKind["sync"], 1u);
    }
    else
    {
        EXPECT_GE (perKind["write"], files + 2);   // the library takes several writes
        EXPECT_GE (perKind["sync"], expectedTree (newItems, bundleName).size() + 2);
        EXPECT_EQ (perKind["fileWritten"], files);
        EXPECT_GE (perKind["remove"], oldItems.empty() ? 1u : expectedTree (oldItems, bundleName).size() + 1);
    }

    EXPECT_GE (points.size(), s.minimumPoints);

    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "new", expectedTree (newItems, bundleName) },
                                                                     { "third", expectedTree (thirdItems, bundleName) } };
    FaultCount faults;
    std::set<size_t> reached;

    for (size_t i = 0; i < points.size(); ++i)
    {
        SCOPED_TRACE ("killed at point " + std::to_string (i) + " of " + std::to_string (points.size()) + ": " + points[i].kind + " "
                      + points[i].detail);
        Destination here (bundleName, oldZip);
        auto withOld = named;
        withOld.emplace_back ("old", here.oldTree);

        auto killedAt = killedAtPoint ([&] { (void) act (here.bundle); }, i);
        ASSERT_TRUE (killedAt.has_value()) << "the run ended before this point";
        EXPECT_EQ (*killedAt, points[i].kind);
        faults.add();
        reached.insert (i);

        auto before = oldItems.empty() ? "gone" : "old";
        auto whole = (std::ptrdiff_t) i >= turn ? (uninstalling ? "gone" : "new") : before;
        auto betweenRenames = aside >= 0 && (std::ptrdiff_t) i >= aside && (std::ptrdiff_t) i < turn;
        EXPECT_EQ (whichTree (snapshot (here.bundle), withOld), betweenRenames ? "gone" : whole);
        EXPECT_EQ (strayEntries (here.folder, bundleName), std::vector<std::string>());

        // The next run first makes the bundle whole again and clears the leftovers; it is
        // killed right after that.
        ASSERT_TRUE (killedAtStep ([&] { (void) install (here.bundle, thirdZip); },
                                   [] (Step step, std::string_view) { return step == Step::stagingMade; }));
        faults.add();
        EXPECT_EQ (whichTree (snapshot (here.bundle), withOld), betweenRenames ? "new" : whole);

        // One that is not disturbed leaves its own bundle and nothing else.
        auto result = install (here.bundle, thirdZip);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_EQ (whichTree (snapshot (here.bundle), withOld), "third");
        EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { bundleName });
        EXPECT_EQ (snapshot (here.outside), here.outsideTree);
    }

    EXPECT_EQ (reached.size(), points.size());
    EXPECT_GE (reached.size(), s.minimumPoints);

    std::string kinds;

    for (auto& [kind, count] : perKind)
        kinds += " " + kind + "=" + std::to_string (count);

    std::cout << "[ points   ] " << s.name << ": killed at " << reached.size() << " distinct points of" << kinds << "\n";
}

INSTANTIATE_TEST_SUITE_P (Formats, InstallEngineKills, ::testing::ValuesIn (killScenarios),
                          [] (const ::testing::TestParamInfo<KillScenario>& param) { return std::string (param.param.name); });
