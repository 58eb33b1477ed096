// What may stand at the bundle path instead of a bundle of ours: a file, someone's folder,
// symbolic links to a folder, to a file or to nothing, a named pipe.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;
using installer::steps::Step;

namespace
{
// Something that is not our bundle, put at the bundle path; it may point into elsewhere, whose
// content must survive any install or uninstall.
struct Holder
{
    const char* what;
    std::function<void (const juce::File& bundle, const juce::File& elsewhere)> make;
};

void makeLink (const std::string& target, const juce::File& at)
{
    check (::symlink (target.c_str(), at.getFullPathName().toRawUTF8()) == 0, "symlink " + at.getFullPathName().toStdString());
}

std::vector<Holder> holders()
{
    return {
        { "a file", [] (const juce::File& bundle, const juce::File&) { writeFile (bundle, "someone else's file"); } },
        { "someone else's folder with content", [] (const juce::File& bundle, const juce::File& elsewhere) {
             writeTree (bundle, { { "notes.txt", "mine" }, { "sub/deeper/data.bin", compressibleBytes (5000, 7) } });
             makeLink (elsewhere.getChildFile ("folder").getFullPathName().toStdString(), bundle.getChildFile ("sub/link-out"));
         } },
        { "a link to a folder elsewhere", [] (const juce::File& bundle, const juce::File& elsewhere) {
             makeLink (elsewhere.getChildFile ("folder").getFullPathName().toStdString(), bundle);
         } },
        { "a relative link to a folder elsewhere", [] (const juce::File& bundle, const juce::File&) {
             makeLink ("../elsewhere/folder", bundle);
         } },
        { "a link to a file elsewhere", [] (const juce::File& bundle, const juce::File& elsewhere) {
             makeLink (elsewhere.getChildFile ("file.txt").getFullPathName().toStdString(), bundle);
         } },
        { "a dangling link", [] (const juce::File& bundle, const juce::File& elsewhere) {
             makeLink (elsewhere.getChildFile ("missing").getFullPathName().toStdString(), bundle);
         } },
        { "a named pipe", [] (const juce::File& bundle, const juce::File&) {
             check (::mkfifo (bundle.getFullPathName().toRawUTF8(), 0644) == 0, "mkfifo");
         } },
    };
}

// A destination folder whose bundle path holds something of someone else's.
struct HeldPath
{
    HeldPath (const Holder& holder, const std::string& bundleName)
        : bundle (folder.getChildFile (juce::String (bundleName)))
    {
        writeTree (elsewhere, { { "folder/keep.txt", "keep" }, { "folder/sub/deep.txt", "deep" }, { "file.txt", "a file" } });
        makeFolder (folder);
        holder.make (bundle, elsewhere);
        elsewhereTree = snapshot (elsewhere);
        check (! snapshot (bundle).empty(), "put something at the bundle path");
    }

    TempFolder temp;
    const juce::File folder = temp / "dest", elsewhere = temp / "elsewhere", bundle;
    TreeSnapshot elsewhereTree;

    JUCE_DECLARE_NON_COPYABLE (HeldPath)
};

bool nothingAt (const juce::File& file)
{
    struct stat info = {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT;
}
}   // namespace

TEST (InstallEngineBundlePath, WhateverHoldsItIsReplacedByTheWholeBundleOrRemovedAndNeverFollowed)
{
    for (bool plainOnly : { false, true })
    {
        std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);

        for (auto format : { Format::vst3, Format::clap, Format::lv2 })
        {
            auto& name = bundleNameOf (format);
            auto items = bundleItems (format, product::version, 20, 2);
            auto zip = makeZip (items);

            for (auto& holder : holders())
            {
                for (bool uninstalling : { false, true })
                {
                    SCOPED_TRACE (std::string (holder.what) + " at " + name + (uninstalling ? ", uninstall" : ", install")
                                  + (plainOnly ? " by plain renames" : ""));
                    HeldPath here (holder, name);

                    auto result = uninstalling ? installer::uninstallBundle (here.bundle) : install (here.bundle, zip);
                    ASSERT_TRUE (result.ok) << result.error;

                    if (uninstalling)
                    {
                        EXPECT_TRUE (nothingAt (here.bundle));
                        EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string>());
                    }
                    else
                    {
                        // The snapshot of a link is the link: an equal tree is a real folder or file.
                        EXPECT_EQ (whichTree (snapshot (here.bundle), { { "new", expectedTree (items, name) } }), "new");
                        EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { name });
                    }

                    EXPECT_EQ (snapshot (here.elsewhere), here.elsewhereTree);
                }
            }
        }
    }
}

TEST (InstallEngineBundlePath, KilledAtAnyPointWhileReplacingOrRemovingWhatHoldsItNeverTouchesALinksTarget)
{
    FaultCount faults;

    for (auto format : { Format::vst3, Format::clap })
    {
        auto& name = bundleNameOf (format);
        auto items = bundleItems (format, product::version, 20, 0);
        auto zip = makeZip (items);
        auto newTree = expectedTree (items, name);

        for (auto& holder : holders())
        {
            for (bool uninstalling : { false, true })
            {
                auto act = [&] (const juce::File& bundle) {
                    return uninstalling ? installer::uninstallBundle (bundle) : install (bundle, zip);
                };

                std::vector<Point> points;
                {
                    HeldPath here (holder, name);
                    auto result = installer::Result::success();
                    points = recordPoints ([&] { result = act (here.bundle); });
                    ASSERT_TRUE (result.ok) << result.error;
                }

                auto turnStep = installer::steps::getStepName (uninstalling ? Step::bundleMovedAway : Step::swapped);
                auto turn = std::find_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == turnStep; }) - points.begin();
                ASSERT_LT ((size_t) turn, points.size());

                for (size_t i = 0; i < points.size(); ++i)
                {
                    SCOPED_TRACE (std::string (holder.what) + " at " + name + (uninstalling ? ", uninstall" : ", install") + " killed at point "
                                  + std::to_string (i) + " of " + std::to_string (points.size()) + ": " + points[i].kind + " " + points[i].detail);
                    HeldPath here (holder, name);
                    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "held", snapshot (here.bundle) }, { "new", newTree } };

                    auto killedAt = killedAtPoint ([&] { (void) act (here.bundle); }, i);
                    ASSERT_TRUE (killedAt.has_value()) << "the run ended before this point";
                    EXPECT_EQ (*killedAt, points[i].kind);
                    faults.add();

                    auto expected = (std::ptrdiff_t) i < turn ? "held" : (uninstalling ? "gone" : "new");
                    EXPECT_EQ (whichTree (snapshot (here.bundle), named), expected);
                    EXPECT_EQ (snapshot (here.elsewhere), here.elsewhereTree);

                    auto result = install (here.bundle, zip);
                    ASSERT_TRUE (result.ok) << result.error;
                    EXPECT_EQ (whichTree (snapshot (here.bundle), named), "new");
                    EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { name });
                    EXPECT_EQ (snapshot (here.elsewhere), here.elsewhereTree);
                }
            }
        }
    }
}
