// The POSIX helpers under the install engine: folder listings, and removing a tree that holds
// mounts of other file systems.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;

namespace
{
// Listing order is not fixed, so names are sorted before comparing.
std::vector<std::string> sortedNames (const std::vector<installer::posix::FolderEntry>& entries)
{
    std::vector<std::string> names;

    for (auto& entry : entries)
        names.push_back (entry.name);

    std::sort (names.begin(), names.end());
    return names;
}

}   // namespace

//==============================================================================
TEST (PosixFiles, ListingTheSameFolderDescriptorTwiceGivesTheSameNames)
{
    TempFolder temp;
    writeTree (temp.get(), { { "a.txt", "a" }, { "sub/b.txt", "b" }, { ".hidden", "h" } });

    installer::posix::FileDescriptor folder (::open (temp.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE (folder.isValid());

    // No "." or "..", and the listing does not descend into sub.
    const std::vector<std::string> expected { ".hidden", "a.txt", "sub" };

    // Each listing of the same descriptor must start from the beginning again, even though the
    // previous listing moved its read position.
    for (int listing = 0; listing < 3; ++listing)
    {
        std::vector<installer::posix::FolderEntry> entries;
        ASSERT_TRUE (installer::posix::listFolder (folder.get(), entries).ok) << listing;
        EXPECT_EQ (sortedNames (entries), expected) << "listing " << listing;
    }
}

//==============================================================================
TEST (PosixFiles, RemovingATreeNeverCrossesIntoWhatIsMountedInIt)
{
    struct Case
    {
        const char* what;
        // "" makes mountPoint top itself, as the ternary below chooses.
        const char* mountPoint;   // inside the tree "top"; "" is top itself
        ForeignMount kind;
    };

    const Case cases[] = {
        { "a tmpfs deep inside", "a/mnt", ForeignMount::tmpfs },
        { "a folder of the same file system bound inside", "a/mnt", ForeignMount::folderBound },
        { "a file bound over one inside", "a/file.txt", ForeignMount::fileBound },
        { "a tmpfs at the top itself", "", ForeignMount::tmpfs },
    };

    FaultCount faults;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto top = temp / "top";
        writeTree (top, { { "a/file.txt", "ours" }, { "a/mnt/under.txt", "hidden by the mount" }, { "b/c/d.txt", "ours" } });
        writeForeignTree (temp / "elsewhere");
        const auto elsewhere = snapshot (temp / "elsewhere");

        const auto mountPoint = std::string (c.mountPoint).empty() ? top : top.getChildFile (c.mountPoint);

        // inPrivateMounts runs the body with mounts that stay private to it. The body returns
        // "skip" when mounting is not permitted.
        auto outcome = inPrivateMounts ([&]() -> std::string {
            if (! mountForeign (c.kind, mountPoint, temp / "elsewhere"))
                return "skip";

            const auto mountedTree = snapshot (mountPoint);
            installer::posix::FileDescriptor folder (::open (temp.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // The tree is named relative to the parent folder's descriptor.
            const auto result = installer::posix::removeTree (folder.get(), "top");

            // What stays is the mount, untouched, and the folders that lead to it.
            std::string left;

            // Collects the paths left under top, except those under the mount point. rfind (x, 0)
            // == 0 is a prefix test. With the mount at top, every path is kept.
            for (auto& [path, kind] : snapshot (top))
                if (! path.empty() && (std::string (c.mountPoint).empty() || path.rfind (c.mountPoint, 0) != 0))
                    left += path + " ";

            return describe (result) + "/" + (snapshot (mountPoint) == mountedTree ? "mount untouched" : "mount changed")
                   + "/left: " + left;
        });

        if (outcome == "skip")
            GTEST_SKIP() << mountsNotAllowed;

        faults.add();
        // A mount inside leaves only "a", the folder leading to it. A mount at top leaves the
        // foreign tree's theirs.txt as seen through the mount.
        const auto expectedLeft = std::string (c.mountPoint).empty() ? "theirs.txt " : "a ";
        EXPECT_EQ (outcome, "failed|a file system is mounted at top" + (std::string (c.mountPoint).empty() ? "" : "/" + std::string (c.mountPoint))
                                + "/mount untouched/left: " + expectedLeft);
        // The mounted source tree itself is unchanged.
        EXPECT_EQ (snapshot (temp / "elsewhere"), elsewhere);
    }
}
