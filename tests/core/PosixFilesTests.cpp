// The POSIX helpers under the install engine: folder listings, and removing a tree that holds
// mounts of other file systems.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;

namespace
{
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

    const std::vector<std::string> expected { ".hidden", "a.txt", "sub" };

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
        const char* mountPoint;   // inside the tree "top"; "" is top itself
        enum
        {
            tmpfs,
            folderBound,   // a folder of the same file system: same device, a mount of its own
            fileBound
        } kind;
    };

    const Case cases[] = {
        { "a tmpfs deep inside", "a/mnt", Case::tmpfs },
        { "a folder of the same file system bound inside", "a/mnt", Case::folderBound },
        { "a file bound over one inside", "a/file.txt", Case::fileBound },
        { "a tmpfs at the top itself", "", Case::tmpfs },
    };

    FaultCount faults;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto top = temp / "top";
        writeTree (top, { { "a/file.txt", "ours" }, { "a/mnt/under.txt", "hidden by the mount" }, { "b/c/d.txt", "ours" } });
        writeTree (temp / "elsewhere", { { "folder/theirs.txt", "theirs" }, { "file.txt", "theirs" } });
        const auto elsewhere = snapshot (temp / "elsewhere");

        const auto mountPoint = std::string (c.mountPoint).empty() ? top : top.getChildFile (c.mountPoint);
        const auto mountPath = mountPoint.getFullPathName().toStdString();

        auto outcome = inPrivateMounts ([&]() -> std::string {
            bool mounted = false;

            if (c.kind == Case::tmpfs)
                mounted = ::mount ("tmpfs", mountPath.c_str(), "tmpfs", 0, "size=1m") == 0;
            else
                mounted = ::mount ((temp / (c.kind == Case::fileBound ? "elsewhere/file.txt" : "elsewhere/folder")).getFullPathName().toRawUTF8(),
                                   mountPath.c_str(), nullptr, MS_BIND, nullptr)
                          == 0;

            if (! mounted)
                return "skip";

            if (c.kind == Case::tmpfs)
                writeFile (mountPoint.getChildFile ("theirs.txt"), "theirs");

            const auto mountedTree = snapshot (mountPoint);
            installer::posix::FileDescriptor folder (::open (temp.get().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const auto result = installer::posix::removeTree (folder.get(), "top");

            // What stays is the mount, untouched, and the folders that lead to it.
            std::string left;

            for (auto& [path, kind] : snapshot (top))
                if (! path.empty() && (std::string (c.mountPoint).empty() || path.rfind (c.mountPoint, 0) != 0))
                    left += path + " ";

            return describe (result) + "/" + (snapshot (mountPoint) == mountedTree ? "mount untouched" : "mount changed")
                   + "/left: " + left;
        });

        if (outcome == "skip")
            GTEST_SKIP() << "cannot mount file systems here (needs root in a mount namespace of its own)";

        faults.add();
        const auto expectedLeft = std::string (c.mountPoint).empty() ? "theirs.txt " : "a ";
        EXPECT_EQ (outcome, "failed|a file system is mounted at top" + (std::string (c.mountPoint).empty() ? "" : "/" + std::string (c.mountPoint))
                                + "/mount untouched/left: " + expectedLeft);
        EXPECT_EQ (snapshot (temp / "elsewhere"), elsewhere);
    }
}
