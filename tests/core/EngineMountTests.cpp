// File systems mounted inside an installed bundle, or as its destination folder: an update or
// an uninstall never empties what is mounted, and never leaves a mount in its hidden folders.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/mount.h>

using namespace testing_support;
using namespace engine_fixtures;

namespace
{
// Each name is followed by one space, so an empty list gives an empty string; the expected
// outcomes below rely on that, as in "hidden: /".
std::string joined (const std::vector<std::string>& names)
{
    std::string text;

    for (auto& name : names)
        text += name + " ";

    return text;
}

// The mount points of this process's mount namespace that lie in a hidden folder of ours.
std::string mountsUnderHiddenNames()
{
    // Each mountinfo line begins with the mount ID, the parent ID, major:minor, the root and the
    // mount point, separated by spaces. The fifth field read is therefore the mount point, and any
    // that holds ".qf-" is collected with a trailing space.
    std::string found;
    std::istringstream table (readFile (juce::File ("/proc/self/mountinfo")));

    for (std::string line; std::getline (table, line);)
    {
        std::istringstream fields (line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;

        if (mountPoint.find (".qf-") != std::string::npos)
            found += mountPoint + " ";
    }

    return found;
}
}   // namespace

//==============================================================================
TEST (InstallEngineMounts, ABundleWithAMountInsideIsLeftWholeAndNothingMountedEndsUpHidden)
{
    // Each case mounts one kind of foreign file system at a path in the old bundle, and it runs
    // once as an update and once as an uninstall.
    struct Case
    {
        const char* what;
        const char* mountPoint;   // inside the bundle; "" is the bundle itself
        ForeignMount kind;
    };

    const Case cases[] = {
        { "a tmpfs on its presets folder", "Contents/Resources/Presets", ForeignMount::tmpfs },
        { "a folder of the same file system bound on its presets folder", "Contents/Resources/Presets", ForeignMount::folderBound },
        { "a file bound over its module information", "Contents/Resources/moduleinfo.json", ForeignMount::fileBound },
        { "a tmpfs on the bundle itself", "", ForeignMount::tmpfs },
    };

    FaultCount faults;
    const auto oldZip = makeZip (bundleItems (Format::vst3, olderVersion, 10, 2));
    const auto newZip = makeZip (bundleItems (Format::vst3, product::version, 20, 2));

    for (auto& c : cases)
    {
        for (bool uninstalling : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (uninstalling ? ", uninstall" : ", update"));
            // Each case and direction gets a fresh destination holding the older bundle, so one
            // run's mount or refusal cannot carry into the next.
            Destination d (vst3Name, oldZip);
            const auto elsewhere = d.temp / "elsewhere";
            // The tree a bound mount takes its content from lies outside the destination, and its
            // snapshot shows afterwards whether the engine wrote through the mount.
            writeForeignTree (elsewhere);
            const auto elsewhereTree = snapshot (elsewhere);

            // An empty mount point names the bundle itself, so the mount then covers the whole
            // bundle path.
            const auto mountPoint = std::string (c.mountPoint).empty() ? d.bundle : d.bundle.getChildFile (c.mountPoint);

            auto outcome = inPrivateMounts ([&]() -> std::string {
                // Where the mount cannot be made, "skip" comes back and the test is skipped rather
                // than failed.
                if (! mountForeign (c.kind, mountPoint, elsewhere))
                    return "skip";

                const auto before = snapshot (d.bundle);
                const auto result = uninstalling ? installer::uninstallBundle (d.bundle) : install (d.bundle, newZip);

                // The outcome joins the result, whether the bundle looked the same afterwards, the
                // hidden names left in the folder and any mount now under a hidden name, so one
                // comparison checks all four.
                return describe (result) + "/" + (snapshot (d.bundle) == before ? "bundle as it was" : "bundle changed")
                       + "/hidden: " + joined (hiddenNames (d.folder)) + "/mounted under hidden names: " + mountsUnderHiddenNames();
            });

            if (outcome == "skip")
                GTEST_SKIP() << mountsNotAllowed;

            faults.add();
            // This is the path the refusal must name: the bundle path, plus the mount point inside
            // it when there is one.
            const auto mountedAt = d.bundle.getFullPathName().toStdString() + (std::string (c.mountPoint).empty() ? "" : "/" + std::string (c.mountPoint));
            EXPECT_EQ (outcome, std::string ("failed|") + (uninstalling ? "Not removed" : "Not updated") + ": a file system is mounted at " + mountedAt
                                    + "/bundle as it was/hidden: /mounted under hidden names: ");
            EXPECT_TRUE (snapshot (elsewhere) == elsewhereTree) << "what was bound was changed";
            EXPECT_TRUE (snapshot (d.bundle) == d.oldTree) << "the old bundle was changed";   // the mounts are gone with the child
        }
    }
}

TEST (InstallEngineMounts, ADestinationFolderThatIsAMountOfItsOwnIsUsedAsAnyOther)
{
    const auto oldItems = bundleItems (Format::vst3, olderVersion, 10, 2);
    const auto newItems = bundleItems (Format::vst3, product::version, 20, 2);
    TempFolder temp;
    const auto folder = temp / "dest";
    const auto bundle = folder.getChildFile (juce::String (vst3Name));
    makeFolder (folder);

    for (bool bound : { false, true })
    {
        SCOPED_TRACE (bound ? "a folder of the same file system bound there" : "a tmpfs");
        const auto source = temp / "source";
        makeFolder (source);

        auto outcome = inPrivateMounts ([&]() -> std::string {
            const auto path = folder.getFullPathName().toRawUTF8();

            // bound chooses between a bind mount of a sibling folder on the test folder's own file
            // system and a fresh 16 MiB tmpfs; either way the destination folder is the root of a
            // mount.
            if (bound ? ::mount (source.getFullPathName().toRawUTF8(), path, nullptr, MS_BIND, nullptr) != 0
                      : ::mount ("tmpfs", path, "tmpfs", 0, "size=16m") != 0)
                return "skip";

            // A success is described as "ok|", so the expected string is two successful installs,
            // " new" when the update equals the second archive exactly, a successful uninstall,
            // and the names left in the folder.
            std::string steps = describe (install (bundle, makeZip (oldItems)));
            steps += " " + describe (install (bundle, makeZip (newItems)));
            steps += snapshot (bundle) == expectedTree (newItems, vst3Name) ? " new" : " not new";
            steps += " " + describe (installer::uninstallBundle (bundle));
            return steps + " left: " + joined (*namesIn (folder.getFullPathName().toStdString()));
        });

        if (outcome == "skip")
            GTEST_SKIP() << mountsNotAllowed;

        // After the uninstall nothing at all may remain in the mounted folder, and that includes
        // hidden leftovers.
        EXPECT_EQ (outcome, "ok| ok| new ok| left: ");
    }
}
