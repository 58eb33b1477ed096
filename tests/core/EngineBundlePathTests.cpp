// What may stand at the bundle path instead of a bundle of ours (a file, someone's folder,
// symbolic links to a folder, to a file or to nothing, a named pipe), and places the engine may
// not write to: read-only folders, read-only bundles and a read-only file system.
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/mount.h>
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
    // The label that scoped traces use for this case.
    const char* what;
    // Puts the thing at the bundle path. It may point into the folder elsewhere, which the test
    // later checks is unchanged.
    std::function<void (const juce::File& bundle, const juce::File& elsewhere)> make;
};

// The target is stored exactly as given, so a relative target is resolved later against the link's
// own folder.
void makeLink (const std::string& target, const juce::File& at)
{
    check (::symlink (target.c_str(), at.getFullPathName().toRawUTF8()) == 0, "symlink " + at.getFullPathName().toStdString());
}

// Seven holders in all: a file, a foreign folder, links to a folder (absolute and relative), to a
// file and to nothing, and a named pipe.
std::vector<Holder> holders()
{
    return {
        { "a file", [] (const juce::File& bundle, const juce::File&) { writeFile (bundle, "someone else's file"); } },
        { "someone else's folder with content", [] (const juce::File& bundle, const juce::File& elsewhere) {
             // This folder holds a link that leads out to the elsewhere folder, so removing the
             // folder must delete the link, not what it points at.
             writeTree (bundle, { { "notes.txt", "mine" }, { "sub/deeper/data.bin", compressibleBytes (5000, 7) } });
             makeLink (elsewhere.getChildFile ("folder").getFullPathName().toStdString(), bundle.getChildFile ("sub/link-out"));
         } },
        { "a link to a folder elsewhere", [] (const juce::File& bundle, const juce::File& elsewhere) {
             makeLink (elsewhere.getChildFile ("folder").getFullPathName().toStdString(), bundle);
         } },
        { "a relative link to a folder elsewhere", [] (const juce::File& bundle, const juce::File&) {
             // The link sits in dest, so "../elsewhere/folder" resolves to temp/elsewhere/folder,
             // the same folder the absolute case uses.
             makeLink ("../elsewhere/folder", bundle);
         } },
        { "a link to a file elsewhere", [] (const juce::File& bundle, const juce::File& elsewhere) {
             makeLink (elsewhere.getChildFile ("file.txt").getFullPathName().toStdString(), bundle);
         } },
        { "a dangling link", [] (const juce::File& bundle, const juce::File& elsewhere) {
             // Nothing named "missing" is ever written to elsewhere, so this link always dangles.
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
    // The elsewhere tree is written before the holder runs so the links have targets. It is
    // snapshotted only after the holder, which fixes the baseline that every later check compares
    // against.
    HeldPath (const Holder& holder, const std::string& bundleName)
        : bundle (folder.getChildFile (juce::String (bundleName)))
    {
        writeTree (elsewhere, { { "folder/keep.txt", "keep" }, { "folder/sub/deep.txt", "deep" }, { "file.txt", "a file" } });
        makeFolder (folder);
        holder.make (bundle, elsewhere);
        elsewhereTree = snapshot (elsewhere);
        // The check guards against a holder that silently put nothing there.
        check (! snapshot (bundle).empty(), "put something at the bundle path");
    }

    TempFolder temp;
    // bundle is initialised in the constructor from folder, which works because members initialise
    // in declaration order: temp, then folder, then elsewhere, then bundle.
    const juce::File folder = temp / "dest", elsewhere = temp / "elsewhere", bundle;
    TreeSnapshot elsewhereTree;

    JUCE_DECLARE_NON_COPYABLE (HeldPath)
};

// lstat does not follow links, so a dangling link still counts as something there. Only ENOENT
// counts as absent; any other error gives false.
bool nothingAt (const juce::File& file)
{
    struct stat info = {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT;
}
}   // namespace

TEST (InstallEngineBundlePath, WhateverHoldsItIsReplacedByTheWholeBundleOrRemovedAndNeverFollowed)
{
    // Two rename modes, three formats, seven holders, and install or uninstall: 84 runs.
    for (bool plainOnly : { false, true })
    {
        // The object exists only during the plainOnly pass and is released when that pass's loop
        // body ends.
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
                    // A fresh HeldPath for each run, so no run sees what an earlier one left.
                    HeldPath here (holder, name);

                    auto result = uninstalling ? installer::uninstallBundle (here.bundle) : install (here.bundle, zip);
                    ASSERT_TRUE (result.ok) << result.error;

                    if (uninstalling)
                    {
                        // An uninstall must remove the entry itself, even a link or a pipe, and
                        // leave dest empty.
                        EXPECT_TRUE (nothingAt (here.bundle));
                        EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string>());
                    }
                    else
                    {
                        // The snapshot of a link is the link: an equal tree is a real folder or file.
                        EXPECT_EQ (whichTree (snapshot (here.bundle), { { "new", expectedTree (items, name) } }), "new");
                        // Only the bundle's name may remain in dest: no temporary entries are left
                        // beside it.
                        EXPECT_EQ (namesIn (here.folder.getFullPathName().toStdString()), std::vector<std::string> { name });
                    }

                    // An unchanged elsewhere shows that no link was followed while replacing or
                    // removing.
                    EXPECT_EQ (snapshot (here.elsewhere), here.elsewhereTree);
                }
            }
        }
    }
}

TEST (InstallEngineBundlePath, ADestinationFolderThatIsALinkLeadingNowhereFailsWithItsOwnReasonNamingTheLink)
{
    struct Case
    {
        const char* what;
        const char* destination;   // under the test's folder
        std::vector<std::pair<const char*, const char*>> links;   // at, to (both under the test's folder)
        const char* link;   // the one the reason names
        const char* reason;
        bool uninstallFails;   // else there is nothing to remove
    };

    // In the last case the broken link is a parent of the destination, so the reason names
    // "plugins", not "vst3".
    const Case cases[] = {
        { "a link to a drive that is not mounted", "vst3", { { "vst3", "media/drive/vst3" } }, "vst3", "No such file or directory", false },
        { "a link to itself", "vst3", { { "vst3", "vst3" } }, "vst3", "Too many levels of symbolic links", true },
        { "two links leading to each other", "vst3", { { "vst3", "other" }, { "other", "vst3" } }, "vst3", "Too many levels of symbolic links", true },
        { "a link leading nowhere on the way", "plugins/vst3", { { "plugins", "media/drive/plugins" } }, "plugins", "No such file or directory", false },
    };

    const auto zip = makeZip (bundleItems (Format::vst3, product::version, 20, 2));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto at = [&] (const char* path) { return temp.get().getChildFile (path); };

        // Links get absolute targets under the test folder; for example, temp/vst3 points at
        // temp/media/drive/vst3, which is never made.
        for (auto& [linkAt, to] : c.links)
            makeLink (at (to).getFullPathName().toStdString(), at (linkAt));

        const auto before = snapshot (temp.get());
        const auto bundle = vst3In (at (c.destination));
        // For example "<temp>/vst3: No such file or directory": the link's full path, then the
        // system's reason.
        const auto named = at (c.link).getFullPathName().toStdString() + ": " + c.reason;

        EXPECT_EQ (describe (install (bundle, zip)), "failed|" + named);
        // When a link's target is missing there is nothing to remove, so the uninstall succeeds.
        // Loops still fail because the path cannot be resolved at all.
        EXPECT_EQ (describe (installer::uninstallBundle (bundle)), c.uninstallFails ? "failed|" + named : "ok|");
        // The whole test folder is unchanged: nothing was created through or beside the links.
        EXPECT_EQ (snapshot (temp.get()), before);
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

                // A first, uninterrupted run records every point. Its HeldPath is destroyed before
                // the replays begin.
                std::vector<Point> points;
                {
                    HeldPath here (holder, name);
                    auto result = installer::Result::success();
                    points = recordPoints ([&] { result = act (here.bundle); });
                    ASSERT_TRUE (result.ok) << result.error;
                }

                // The turning step is the swap for an install and the move of the bundle for an
                // uninstall. Before it, the holder must still stand.
                auto turnStep = installer::steps::getStepName (uninstalling ? Step::bundleMovedAway : Step::swapped);
                // find_if yields the end when no point has that kind, which makes turn equal to
                // the size, and the next assertion fails.
                auto turn = std::find_if (points.begin(), points.end(), [&] (const Point& p) { return p.kind == turnStep; }) - points.begin();
                ASSERT_LT ((size_t) turn, points.size());

                for (size_t i = 0; i < points.size(); ++i)
                {
                    SCOPED_TRACE (std::string (holder.what) + " at " + name + (uninstalling ? ", uninstall" : ", install") + " killed at point "
                                  + std::to_string (i) + " of " + std::to_string (points.size()) + ": " + points[i].kind + " " + points[i].detail);
                    HeldPath here (holder, name);
                    // "held" is the holder's tree as it was before the interrupted run.
                    auto named = std::vector<std::pair<std::string, TreeSnapshot>> { { "held", snapshot (here.bundle) }, { "new", newTree } };

                    // The run is replayed and killed at point i. An empty result means it ended
                    // before reaching that point.
                    auto killedAt = killedAtPoint ([&] { (void) act (here.bundle); }, i);
                    ASSERT_TRUE (killedAt.has_value()) << "the run ended before this point";
                    EXPECT_EQ (*killedAt, points[i].kind);
                    faults.add();

                    // If turn is 5, kills at points 0 to 4 must leave the holder. From point 5 on,
                    // an install must leave the new bundle and an uninstall must leave nothing.
                    auto expected = (std::ptrdiff_t) i < turn ? "held" : (uninstalling ? "gone" : "new");
                    EXPECT_EQ (whichTree (snapshot (here.bundle), named), expected);
                    EXPECT_EQ (snapshot (here.elsewhere), here.elsewhereTree);

                    // A later install must recover from any interrupted state and still leave the
                    // link targets alone.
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

//==============================================================================
namespace
{
// A run where something is read-only for an unprivileged user. The fixture (parent/dest/bundle)
// belongs to that user; restrict then takes rights away, with root's rights where it needs them.
struct ReadOnlyCase
{
    const char* what;
    // withOldBundle installs an older bundle, as root, before the fixture is handed over.
    bool uninstalling, withOldBundle;
    std::function<void (const juce::File& parent, const juce::File& folder, const juce::File& bundle)> restrict;
    // The describe string expected from the run: "ok|" or "failed|" with the reason.
    const char* expected;
};

void chmodOrThrow (const juce::File& file, mode_t mode)
{
    check (::chmod (file.getFullPathName().toRawUTF8(), mode) == 0, "chmod " + file.getFullPathName().toStdString());
}

// Folders 0555 and files 0444 all through, as a copy from a read-only store leaves them.
void makeReadOnlyThroughout (const juce::File& root)
{
    // Links are skipped because chmod would follow them and change their target instead.
    if (root.isSymbolicLink())
        return;

    if (! root.isDirectory())
        return chmodOrThrow (root, 0444);

    // Children are made read-only before their folder, recursing without following links.
    for (auto& child : root.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        makeReadOnlyThroughout (child);

    chmodOrThrow (root, 0555);
}

std::vector<ReadOnlyCase> readOnlyCases()
{
    // A dest of 0555 lets the user list the folder but not add or remove entries in it.
    auto readOnlyFolder = [] (const juce::File&, const juce::File& folder, const juce::File&) { chmodOrThrow (folder, 0555); };
    auto readOnlyBundle = [] (const juce::File&, const juce::File&, const juce::File& bundle) { makeReadOnlyThroughout (bundle); };
    // Hands the bundle to root. The user keeps write access to dest but no longer owns the bundle.
    auto ownedByRoot = [] (const juce::File&, const juce::File&, const juce::File& bundle) { chownTree (bundle, 0, 0); };

    // A read-only bundle that the user owns is expected to be replaced or removed. One owned by
    // another user must fail.
    return {
        { "first install into a read-only folder", false, false, readOnlyFolder, "failed|Permission denied" },
        { "first install whose folder is made in a read-only parent", false, false,
          [] (const juce::File& parent, const juce::File& folder, const juce::File&) {
              // With dest gone, the install has to create it inside home, which is now 0555.
              check (folder.deleteRecursively (false), "remove the folder");
              chmodOrThrow (parent, 0555);
          },
          "failed|Permission denied" },
        { "update of a bundle that is read-only throughout", false, true, readOnlyBundle, "ok|" },
        { "uninstall of a bundle that is read-only throughout", true, true, readOnlyBundle, "ok|" },
        { "update of a bundle with a read-only folder inside", false, true,
          [] (const juce::File&, const juce::File&, const juce::File& bundle) { chmodOrThrow (bundle.getChildFile ("Contents/Resources"), 0555); },
          "ok|" },
        { "update of a bundle that another user owns", false, true, ownedByRoot, "failed|Permission denied" },
        { "uninstall of a bundle that another user owns", true, true, ownedByRoot, "failed|Permission denied" },
    };
}
}   // namespace

TEST (InstallEngineReadOnly, AsAnUnprivilegedUserFailsWithReasonAndChangesNothingOrReplacesABundleOfTheirs)
{
    // chown to another user and the restrictions that use root's rights both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the fixture to another user and to take it back";

    FaultCount faults;
    auto oldZip = makeZip (bundleItems (Format::vst3, olderVersion, 10, 2));
    auto newItems = bundleItems (Format::vst3, product::version, 20, 2);
    auto newZip = makeZip (newItems);

    for (bool plainOnly : { false, true })
    {
        std::unique_ptr<PlainRenamesOnly> plain (plainOnly ? new PlainRenamesOnly() : nullptr);

        for (auto& c : readOnlyCases())
        {
            SCOPED_TRACE (std::string (c.what) + (plainOnly ? " by plain renames" : ""));
            TempFolder temp;
            // Gives others search permission, so the unprivileged user can reach home inside the
            // temp folder.
            chmodOrThrow (temp.get(), 0755);
            auto parent = temp / "home";
            auto folder = parent.getChildFile ("dest");
            auto bundle = vst3In (folder);
            makeFolder (folder);

            if (c.withOldBundle)
            {
                ASSERT_TRUE (install (bundle, oldZip).ok);
            }

            // The handover comes before restrict, so the restrictions apply on top of the user's
            // ownership.
            chownTree (parent, unprivilegedUser, unprivilegedGroup);
            c.restrict(parent, folder, bundle);
            // The snapshot is taken after the restrictions, so a failed run must leave exactly
            // that state.
            auto before = snapshot (parent);

            // Dropping rights happens in the child, so the test process keeps root for the cases
            // that follow.
            auto outcome = runInChild ([&]() -> std::string {
                if (! becomeUnprivileged())
                    return "skip";

                return describe (c.uninstalling ? installer::uninstallBundle (bundle) : install (bundle, newZip));
            });

            // nullopt means the child crashed or was killed instead of returning a description.
            ASSERT_TRUE (outcome.has_value());

            if (*outcome == "skip")
                GTEST_SKIP() << "cannot run as an unprivileged user here";

            faults.add();
            EXPECT_EQ (*outcome, c.expected);

            // A failure must change nothing. A successful uninstall empties dest, and a successful
            // update leaves the new bundle.
            if (outcome->rfind ("failed|", 0) == 0)
            {
                EXPECT_EQ (snapshot (parent), before);
            }
            else if (c.uninstalling)
            {
                EXPECT_EQ (namesIn (folder.getFullPathName().toStdString()), std::vector<std::string>());
            }
            else
            {
                EXPECT_EQ (whichTree (snapshot (bundle), { { "new", expectedTree (newItems, vst3Name) } }), "new");
            }

            // Whatever the outcome, dest holds nothing but the bundle's own name.
            EXPECT_EQ (strayEntries (folder, vst3Name), std::vector<std::string>());
        }
    }
}

TEST (InstallEngineReadOnly, ReadOnlyFileSystemFailsWithReasonAndChangesNothing)
{
    struct Case
    {
        const char* what;
        bool uninstalling, withOldBundle, folderExists;
        const char* expected;
    };

    // Removing nothing needs no write, so it succeeds even on a read-only file system.
    const Case cases[] = {
        { "first install into a folder", false, false, true, "failed|Read-only file system" },
        { "first install that must make its folder", false, false, false, "failed|Read-only file system" },
        { "update", false, true, true, "failed|Read-only file system" },
        { "uninstall", true, true, true, "failed|Read-only file system" },
        { "uninstall with nothing there", true, false, true, "ok|" },
    };

    FaultCount faults;
    auto oldZip = makeZip (bundleItems (Format::vst3, olderVersion, 10, 2));
    auto newZip = makeZip (bundleItems (Format::vst3, product::version, 20, 2));

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        auto mounted = temp / "mounted";
        auto folder = mounted.getChildFile ("dest");
        auto bundle = vst3In (folder);
        // Without folderExists only the mount point is made, so the install must try to create
        // dest on the read-only mount.
        makeFolder (c.folderExists ? folder : mounted);

        if (c.withOldBundle)
        {
            ASSERT_TRUE (install (bundle, oldZip).ok);
        }

        auto before = snapshot (mounted);

        // A read-only bind mount in a private mount namespace: it vanishes with the child.
        auto outcome = runInChild ([&]() -> std::string {
            auto path = mounted.getFullPathName().toRawUTF8();

            // The steps: a new mount namespace; all mounts made private so that nothing propagates
            // to the parent; path bound onto itself; the bind remounted read-only. Any refusal,
            // such as a missing mount right, turns into "skip".
            if (::unshare (CLONE_NEWNS) != 0 || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount (path, path, nullptr, MS_BIND, nullptr) != 0
                || ::mount (nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return "skip";

            return describe (c.uninstalling ? installer::uninstallBundle (bundle) : install (bundle, newZip));
        });

        ASSERT_TRUE (outcome.has_value());

        if (*outcome == "skip")
            GTEST_SKIP() << "cannot mount a read-only file system here";

        faults.add();
        EXPECT_EQ (*outcome, c.expected);
        // The tree seen outside the child's namespace must be as it was before the run.
        EXPECT_EQ (snapshot (mounted), before);
    }
}
