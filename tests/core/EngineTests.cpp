/*
 * Runs the install engine end to end on real folders: fresh installs, updates, uninstalls, entry
 * times, archives made by the zip tool, refused archives, and failures from permissions, a
 * file-size limit, a full disk, outside kills, two installers at once and a held folder lock. Most
 * tests make a destination with an older bundle beside an outside tree that must stay untouched,
 * run the engine, and compare snapshots with expectedTree. Cases that need another user, a
 * resource limit, a mount or a kill run in a forked child, which returns its outcome as text such
 * as failed|reason for the parent to check. faults.add is called once for each failure a test
 * brings about, and step hooks let a test count, watch or react to the engine's named steps.
 */
#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using namespace engine_fixtures;

//==============================================================================
TEST (InstallEngine, InstallsEachBundleKindIntoAMissingFolder)
{
    struct Case
    {
        std::string name;
        std::vector<ZipItem> items;
    };

    // Each case installs into a destination three levels deep that does not yet exist, so the
    // engine must create the missing folders.
    for (auto& c : { Case { vst3Name, vst3Items (product::version) }, Case { clapName, clapItems() }, Case { lv2Name, lv2Items() } })
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        auto destination = temp / "not/yet/there";
        auto bundle = destination.getChildFile (juce::String (c.name));

        auto result = install (bundle, makeZip (c.items));
        ASSERT_TRUE (result.ok) << result.error;

        // Exactly the archive's content, files 0644 and folders 0755 whatever the archive
        // stored (0755 for every file here), and nothing hidden left next to it.
        EXPECT_EQ (snapshot (bundle), expectedTree (c.items, c.name));
        // No staging or moved-aside entry may remain beside the new bundle.
        EXPECT_TRUE (hiddenNames (destination).empty());
    }
}

TEST (InstallEngine, AppliesEntryTimes)
{
    TempFolder temp;
    auto bundle = vst3In (temp.get());
    ASSERT_TRUE (install (bundle, makeZip (vst3Items (product::version))).ok);

    // mktime takes years since 1900 and months counted from zero, and tm_isdst -1 lets it decide
    // daylight saving itself. The expected time is read as local time, because DOS times in a zip
    // carry no zone.
    struct tm expected = {};
    expected.tm_year = 2021 - 1900;
    expected.tm_mon = 5;
    expected.tm_mday = 15;
    expected.tm_hour = 13;
    expected.tm_min = 45;
    expected.tm_sec = 30;
    expected.tm_isdst = -1;

    struct stat info = {};
    ASSERT_EQ (::stat (bundle.getChildFile ("Contents/Resources/moduleinfo.json").getFullPathName().toRawUTF8(), &info), 0);
    // The entry's time must be set as both the modification time and the access time.
    EXPECT_EQ (info.st_mtime, ::mktime (&expected));
    EXPECT_EQ (info.st_atime, ::mktime (&expected));
}

TEST (InstallEngine, UnpacksWhatInfoZipWrites)
{
    // The test needs the system zip tool and is skipped where that tool is missing.
    if (::system ("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";

    TempFolder temp;
    auto source = temp / "source";
    // The library is made of compressible bytes, so zip stores it deflated, and it is marked
    // executable, so the archive carries mode 0755.
    writeTree (source.getChildFile (juce::String (vst3Name)),
               { { "Contents/x86_64-linux/" + libraryName, compressibleBytes (300000, 9) },
                 { "Contents/Resources/moduleinfo.json", "{\"Version\": \"" + std::string (product::version) + "\"}" } });
    check (::chmod (source.getChildFile (juce::String (vst3Name + "/Contents/x86_64-linux/" + libraryName)).getFullPathName().toRawUTF8(), 0755) == 0,
           "chmod the library");

    auto zipFile = temp / "vst3.zip";
    // zip runs from inside the source folder, so the entry names start at the bundle folder, as
    // the engine expects.
    auto command = "cd '" + source.getFullPathName().toStdString() + "' && zip -q -r '"
                   + zipFile.getFullPathName().toStdString() + "' " + vst3Name;
    ASSERT_EQ (::system (command.c_str()), 0);

    auto bundle = vst3In (temp / "dest");
    auto result = install (bundle, readFile (zipFile));
    ASSERT_TRUE (result.ok) << result.error;

    auto expected = snapshot (source.getChildFile (juce::String (vst3Name)));
    // The source snapshot holds the library at 0755, but the engine writes every file as 0644, so
    // only that one entry's expected value is rewritten.
    expected["Contents/x86_64-linux/" + libraryName] = "file:" + std::to_string (0644) + ":" + compressibleBytes (300000, 9);
    EXPECT_EQ (snapshot (bundle), expected);
}

TEST (InstallEngine, TakesTheTrueTimeFromInfoZipsTimestampField)
{
    if (::system ("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip is not installed";

    // Zipped nine hours east of UTC: the DOS time says 21:00, the extended timestamp 12:00 UTC.
    TempFolder temp;
    auto source = temp / "source";
    writeTree (source, { { clapName, "plug-in" } });
    // touch -d @seconds sets the file's time from a Unix time. TZ moves zip's local DOS time to
    // another zone, while its extended timestamp field stays in UTC.
    auto command = "cd '" + source.getFullPathName().toStdString() + "' && touch -d @1795176000 " + clapName
                   + " && TZ=JST-9 zip -q '" + (temp / "clap.zip").getFullPathName().toStdString() + "' " + clapName;
    ASSERT_EQ (::system (command.c_str()), 0);

    auto bundle = (temp / "dest").getChildFile (juce::String (clapName));
    ASSERT_TRUE (install (bundle, readFile (temp / "clap.zip")).ok);

    struct stat info = {};
    ASSERT_EQ (::stat (bundle.getFullPathName().toRawUTF8(), &info), 0);
    // The engine must take the UTC field; reading the DOS time as local time would be off by the
    // zone difference.
    EXPECT_EQ (info.st_mtime, 1795176000);
    EXPECT_EQ (info.st_atime, 1795176000);
}

TEST (InstallEngine, UpdateLeavesExactlyTheArchiveContent)
{
    TempFolder temp;
    auto bundle = vst3In (temp / "dest");
    auto outside = temp / "outside";
    // makeOldBundle fills both the bundle and the outside folder, and the comma expression takes
    // the outside snapshot only after that.
    auto outsideBefore = (makeOldBundle (bundle, outside), snapshot (outside));

    // A read-only folder in the old bundle must not stop the update.
    check (::chmod (bundle.getChildFile ("Contents/Resources").getFullPathName().toRawUTF8(), 0555) == 0, "chmod Resources");

    auto items = vst3Items (product::version);
    auto result = install (bundle, makeZip (items));
    ASSERT_TRUE (result.ok) << result.error;

    EXPECT_EQ (snapshot (bundle), expectedTree (items, vst3Name));
    // A file that only the old bundle had must be gone, not merged into the new bundle.
    EXPECT_FALSE (bundle.getChildFile ("Contents/Resources/extra-from-3.1.txt").exists());
    EXPECT_EQ (snapshot (outside), outsideBefore);
    EXPECT_TRUE (hiddenNames (temp / "dest").empty());
}

TEST (InstallEngine, ReplacesASymbolicLinkAtTheBundlePath)
{
    for (auto& name : { vst3Name, clapName })
    {
        SCOPED_TRACE (name);
        TempFolder temp;
        auto target = temp / "elsewhere";
        writeTree (target, { { "keep.txt", "keep" } });
        auto targetBefore = snapshot (target);

        auto destination = temp / "dest";
        ASSERT_TRUE (destination.createDirectory());
        auto bundle = destination.getChildFile (juce::String (name));
        // The bundle path is made a symbolic link to a folder outside the destination, which the
        // install must replace and never write through.
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), bundle.getFullPathName().toRawUTF8()), 0);

        auto items = name == vst3Name ? vst3Items (product::version) : clapItems();
        auto result = install (bundle, makeZip (items));
        ASSERT_TRUE (result.ok) << result.error;

        EXPECT_FALSE (bundle.isSymbolicLink());
        EXPECT_EQ (snapshot (bundle), expectedTree (items, name));
        EXPECT_EQ (snapshot (target), targetBefore);

        // Uninstalling a link removes the link only.
        ASSERT_TRUE (bundle.deleteRecursively (false));
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), bundle.getFullPathName().toRawUTF8()), 0);
        result = installer::uninstallBundle (bundle);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_FALSE (bundle.exists() || bundle.isSymbolicLink());
        EXPECT_EQ (snapshot (target), targetBefore);
    }
}

TEST (InstallEngine, Uninstalls)
{
    TempFolder temp;
    auto destination = temp / "dest";
    auto bundle = vst3In (destination);
    auto outside = temp / "outside";
    makeOldBundle (bundle, outside);
    auto outsideBefore = snapshot (outside);

    // The outside tree makeOldBundle created must survive the uninstall unchanged.
    auto result = installer::uninstallBundle (bundle);
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_FALSE (bundle.exists());
    EXPECT_TRUE (destination.isDirectory());
    EXPECT_TRUE (hiddenNames (destination).empty());
    EXPECT_EQ (snapshot (outside), outsideBefore);

    // Nothing there, and not even a destination folder: both are success and change nothing.
    EXPECT_TRUE (installer::uninstallBundle (bundle).ok);
    // Uninstalling under a folder that was never made must succeed without creating it.
    auto neverMade = temp / "never/made";
    EXPECT_TRUE (installer::uninstallBundle (vst3In (neverMade)).ok);
    EXPECT_FALSE (neverMade.exists());

    // A CLAP bundle is a single file.
    auto clap = destination.getChildFile (juce::String (clapName));
    writeFile (clap, "clap");
    EXPECT_TRUE (installer::uninstallBundle (clap).ok);
    EXPECT_FALSE (clap.exists());
}

//==============================================================================
// Archives that must be refused, leaving the old bundle exactly as it was.
struct BadArchive
{
    const char* what;
    std::function<std::string()> make;
    const char* error;
};

static std::vector<BadArchive> badArchives()
{
    // with adds one extra entry to an otherwise good VST3 archive, so each case differs from a
    // valid archive by that entry alone.
    auto with = [] (ZipItem extra) {
        auto items = vst3Items (product::version);
        items.push_back (std::move (extra));
        return makeZip (items);
    };

    // Each case pairs a built archive with the exact message it must be refused with. In the list,
    // 0120777 is the symbolic-link file type with all permission bits, flags 1 sets the zip
    // encryption bit, a wrong CRC and a truncated archive both count as damage, and an archive
    // with no entries holds no bundle.
    return {
        { "entry climbing out", [=] { return with (fileItem (vst3Name + "/../escaped.txt", "x")); },
          "Archive entry with '..', '.' or an empty name part" },
        { "absolute entry", [=] { return with (fileItem ("/tmp/qf-absolute.txt", "x")); },
          "Archive entry with an absolute name" },
        { "symbolic link entry", [=] { auto link = fileItem (vst3Name + "/Contents/link", "/etc", false);
                                       // The entry is marked as a symbolic link through its Unix
                                       // mode, and its data names a link target.
                                       link.unixMode = 0120777; return with (link); },
          "Archive holds a symbolic link" },
        { "entry beside the bundle", [=] { return with (fileItem (clapName, "x")); },
          "Archive entry outside the bundle" },
        { "dot part", [=] { return with (fileItem (vst3Name + "/./x", "x")); },
          "Archive entry with '..', '.' or an empty name part" },
        { "backslash", [=] { return with (fileItem (vst3Name + "\\..\\x", "x")); },
          "Archive entry with an unusable name" },
        { "encrypted entry", [=] { auto item = fileItem (vst3Name + "/secret", "x"); item.flags = 1; return with (item); },
          "Archive entry is encrypted" },
        { "unknown compression", [=] { auto item = fileItem (vst3Name + "/bz", "x", false); item.method = 12; return with (item); },
          "Archive uses an unsupported compression method" },
        { "wrong CRC", [=] { auto item = fileItem (vst3Name + "/crc", compressibleBytes (5000, 4)); item.crcOverride = 1234; return with (item); },
          "Damaged archive" },
        { "cut off", [=] { auto zip = makeZip (vst3Items (product::version)); return zip.substr (0, zip.size() / 2); },
          "Damaged archive" },
        { "not a zip", [=] { return std::string (1000, 'x'); }, "Damaged archive" },
        { "no entries", [=] { return makeZip ({}); }, "Archive holds no bundle" },
    };
}

TEST (InstallEngine, RefusesBadArchivesAndKeepsTheOldBundle)
{
    for (auto& bad : badArchives())
    {
        SCOPED_TRACE (bad.what);
        TempFolder temp;
        auto destination = temp / "dest";
        auto bundle = vst3In (destination);
        auto before = makeOldBundle (bundle, temp / "outside");

        // make() runs inside the loop, so each case builds its own archive against a fresh
        // destination.
        auto result = install (bundle, bad.make());
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.error, bad.error);
        EXPECT_EQ (snapshot (bundle), before);
        EXPECT_TRUE (hiddenNames (destination).empty());
        // Neither the escaping entry nor the absolute one may have been written, not even partly.
        EXPECT_FALSE ((temp / "escaped.txt").exists());
        EXPECT_FALSE (juce::File ("/tmp/qf-absolute.txt").exists());
    }
}

//==============================================================================
TEST (InstallEngine, ReadOnlyDestinationFailsWithReasonAndKeepsTheBundle)
{
    FaultCount faults;
    TempFolder temp;
    // The test folder is opened to 0755 so that an unprivileged child can still reach the
    // destination inside it.
    check (::chmod (temp.get().getFullPathName().toRawUTF8(), 0755) == 0, "chmod the test folder");
    auto destination = temp / "dest";
    auto bundle = vst3In (destination);
    auto before = makeOldBundle (bundle, temp / "outside");
    auto zip = makeZip (vst3Items (product::version));
    // As root the mode is left alone: the destination was created by root, so the unprivileged
    // user the child becomes cannot write to it anyway.
    bool asRoot = ::geteuid() == 0;

    if (! asRoot)
        check (::chmod (destination.getFullPathName().toRawUTF8(), 0555) == 0, "chmod the destination");

    // Root writes anywhere: the child drops to an unprivileged user first.
    auto outcome = runInChild ([&]() -> std::string {
        if (asRoot && ! becomeUnprivileged())
            return "skip";

        // If the child can still write the folder, the case cannot be shown here and is skipped.
        if (::access (destination.getFullPathName().toRawUTF8(), W_OK) == 0)
            return "skip";

        return describe (install (bundle, zip)) + "/" + describe (installer::uninstallBundle (bundle));
    });

    // The mode is restored before any assertion, so the folder is writable again whatever the
    // outcome.
    check (::chmod (destination.getFullPathName().toRawUTF8(), 0755) == 0, "chmod the destination back");
    ASSERT_TRUE (outcome.has_value());

    if (*outcome == "skip")
        GTEST_SKIP() << "cannot make a folder read-only for this process";

    // Two failures are counted here: the refused install and the refused uninstall.
    faults.add (2);
    EXPECT_EQ (*outcome, "failed|Permission denied/failed|Permission denied");
    EXPECT_EQ (snapshot (bundle), before);
    EXPECT_TRUE (hiddenNames (destination).empty());
}

TEST (InstallEngine, WriteCutShortByFileSizeLimit)
{
    FaultCount faults;
    TempFolder temp;
    auto destination = temp / "dest";
    auto bundle = vst3In (destination);
    auto before = makeOldBundle (bundle, temp / "outside");
    // The archive unpacks to more than the 1 MiB file-size limit set in the child, so some write
    // must fail.
    auto zip = makeZip (vst3Items (product::version, 3 * 1024 * 1024));

    auto outcome = runInChild ([&] {
        struct rlimit limit
        {
            1024 * 1024, 1024 * 1024
        };

        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG, "File too large",
        // instead of ending the child.
        if (::signal (SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            return std::string ("cannot limit the file size");

        return describe (install (bundle, zip));
    });

    ASSERT_TRUE (outcome.has_value());
    faults.add();
    EXPECT_EQ (*outcome, "failed|File too large");
    EXPECT_EQ (snapshot (bundle), before);
    EXPECT_TRUE (hiddenNames (destination).empty());
}

TEST (InstallEngine, WriteCutShortByFullDisk)
{
    FaultCount faults;
    TempFolder temp;
    auto mountPoint = temp / "small";
    ASSERT_TRUE (mountPoint.createDirectory());
    // The old archive fits into the 1 MiB tmpfs and the new one does not, so the first install
    // succeeds and the update runs out of space.
    auto zipOld = makeZip (vst3Items (olderVersion, 100000));
    auto zipNew = makeZip (vst3Items (product::version, 3 * 1024 * 1024));

    // A private mount namespace: the small tmpfs vanishes with the child.
    auto outcome = runInChild ([&]() -> std::string {
        // unshare gives the child its own mount namespace, and making / recursively private keeps
        // the tmpfs from reaching the parent's view. Any failure among the three calls skips the
        // test.
        if (::unshare (CLONE_NEWNS) != 0
            || ::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
            return "skip";

        auto destination = mountPoint.getChildFile (".vst3");
        auto bundle = vst3In (destination);

        if (! install (bundle, zipOld).ok)
            return "old bundle not installed";

        auto before = snapshot (bundle);
        auto result = describe (install (bundle, zipNew));
        // The outcome reads result/unchanged-or-changed/count of hidden names, so the expected
        // value holds the failure, an untouched bundle and no leftovers at once.
        return result + "/" + (snapshot (bundle) == before ? "unchanged" : "changed")
               + "/" + std::to_string (hiddenNames (destination).size());
    });

    ASSERT_TRUE (outcome.has_value());

    if (*outcome == "skip")
        GTEST_SKIP() << "cannot mount a small tmpfs here";

    faults.add();
    EXPECT_EQ (*outcome, "failed|No space left on device/unchanged/0");
}

//==============================================================================
// Kills from outside land wherever the child happens to be (inside a write, between two steps),
// which the kills at named points (InstallEngineKills) cannot show. Each is sent as soon as the
// child reports one more step reached, never after a sleep, so the spread of the kills over the
// run follows the child's own progress on any machine. That a kill at every point of the unpack
// leaves the bundle whole is InstallEngineKills' to show, deterministically.
TEST (InstallEngine, KillDuringInstallLeavesOldOrNewAndNextRunCleansUp)
{
    TempFolder temp;
    // The large archive gives the update enough steps for the kills below to spread over it.
    auto items = largeVst3Items (7);
    auto zip = makeZip (items);
    auto complete = expectedTree (items, vst3Name);

    // How many steps an undisturbed update of the same kind passes.
    size_t stepCount = 0;
    {
        // The steps are counted on a separate folder pair, so the real destination still starts
        // with an untouched old bundle.
        auto bundle = vst3In (temp / "undisturbed");
        makeOldBundle (bundle, temp / "undisturbed-outside");
        StepLog log;
        auto result = install (bundle, zip);
        ASSERT_TRUE (result.ok) << result.error;
        stepCount = log.steps.size();
    }
    // With more than 100 steps the fractions fall on distinct steps; for 200 steps, the kills
    // follow steps 0, 2, 20, 50, 100, 150, 180 and 198.
    ASSERT_GT (stepCount, 100u);

    auto destination = temp / "dest";
    auto bundle = vst3In (destination);
    makeOldBundle (bundle, temp / "outside");
    int killedBeforeTheEnd = 0;
    FaultCount faults;

    for (auto fraction : { 0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99 })
    {
        auto killAfter = (size_t) ((double) stepCount * fraction);
        SCOPED_TRACE ("killed after step " + std::to_string (killAfter) + " of " + std::to_string (stepCount));
        // Each round starts from what the previous kill left, old or new, and is compared with
        // that.
        auto previous = snapshot (bundle);

        int progress[2];
        ASSERT_EQ (::pipe (progress), 0);
        auto pid = ::fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            ::close (progress[0]);
            // The hook writes one byte for each step reached, so the parent can follow the child's
            // progress while it runs.
            installer::steps::setStepHook ([&] (installer::steps::Step, std::string_view) {
                const char reached = 0;
                (void) ! ::write (progress[1], &reached, 1);
            });
            (void) installer::installBundle (bundle, zip.data(), zip.size());   // the disk shows how far it got
            ::_exit (0);
        }

        ::close (progress[1]);

        // The pipe closes early only if the child ends first.
        char reached = 0;
        // The loop reads killAfter + 1 bytes, which means it waits until step index killAfter has
        // been reported, or it stops at end of file once the child has finished and closed the
        // pipe.
        for (size_t seen = 0; seen <= killAfter && ::read (progress[0], &reached, 1) == 1;)
            ++seen;

        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        ::close (progress[0]);

        // Only a child ended by the signal counts as killed; a child that reached _exit first
        // finished its install.
        if (WIFSIGNALED (status))
        {
            faults.add();
            ++killedBeforeTheEnd;
        }

        // Either the bundle that was there, or the complete new one: never anything between.
        auto now = snapshot (bundle);
        // The bundle path must hold exactly the previous tree or the complete new one.
        EXPECT_TRUE (now == previous || now == complete);

        // The leftovers are hidden, and nothing in them is named like a bundle, so a host
        // searching the folder recursively finds just the one at the bundle path.
        EXPECT_EQ (strayEntries (destination, vst3Name), std::vector<std::string>());
    }

    std::cout << "[ kills    ] " << killedBeforeTheEnd << " of 8 landed before the run ended\n";

    // A final undisturbed install must clear whatever the kills left behind.
    auto small = vst3Items ("3.2.2");
    auto result = install (bundle, makeZip (small));
    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_EQ (snapshot (bundle), expectedTree (small, vst3Name));
    EXPECT_TRUE (hiddenNames (destination).empty());
}

TEST (InstallEngine, TwoInstallersAtOnceDoNotDisturbEachOther)
{
    TempFolder temp;
    auto destination = temp / "dest";
    auto bundle = vst3In (destination);

    // The two archives differ, so the final bundle shows which child's install came last.
    auto itemsA = largeVst3Items (11, 150);
    auto itemsB = largeVst3Items (12, 150);
    auto zipA = makeZip (itemsA);
    auto zipB = makeZip (itemsB);

    // Each child installs its archive four times. A refusal because the folder is busy is retried
    // until 120 seconds have passed, and any other failure, or a refusal after the deadline, is
    // recorded.
    auto repeatInstall = [&] (const std::string& zip) {
        return [&bundle, &zip] {
            std::string failures;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);

            // Finding the folder busy for too long is a clean refusal: try that install again.
            for (int i = 0; i < 4; ++i)
            {
                for (;;)
                {
                    auto r = installer::installBundle (bundle, zip.data(), zip.size());

                    if (r.ok)
                        break;

                    if (! r.error.startsWith ("another installer is using ") || std::chrono::steady_clock::now() > deadline)
                    {
                        failures += r.error.toStdString() + ";";
                        break;
                    }
                }
            }

            return failures.empty() ? std::string ("ok") : failures;
        };
    };

    auto a = startChild (repeatInstall (zipA));
    auto b = startChild (repeatInstall (zipB));
    auto resultA = finishChild (a);
    auto resultB = finishChild (b);

    ASSERT_TRUE (resultA.has_value());
    ASSERT_TRUE (resultB.has_value());
    EXPECT_EQ (*resultA, "ok");
    EXPECT_EQ (*resultB, "ok");

    auto now = snapshot (bundle);
    // Either child's last install may win, but the bundle must equal one archive exactly and never
    // a mix of the two.
    EXPECT_TRUE (now == expectedTree (itemsA, vst3Name) || now == expectedTree (itemsB, vst3Name));
    EXPECT_TRUE (hiddenNames (destination).empty());
}

//==============================================================================
namespace
{
// Another process that holds the destination folder's lock until released, or for at most
// holdLimit so that an installer that waits for it forever cannot hang the test run.
class LockHolder final
{
public:
    // The child takes an exclusive flock on the folder and answers y or n on a pipe. The
    // constructor waits for that byte, so the lock is held once it returns.
    explicit LockHolder (const juce::File& folder, std::chrono::seconds holdLimit = std::chrono::seconds (20))
    {
        int ready[2];
        check (::pipe (ready) == 0, "pipe");
        pid = ::fork();
        check (pid >= 0, "fork");

        if (pid == 0)
        {
            ::close (ready[0]);
            // The lock stays with the child's open descriptor, so it is freed only when the child
            // exits or is killed.
            auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            char answer = fd >= 0 && ::flock (fd, LOCK_EX) == 0 ? 'y' : 'n';

            if (::write (ready[1], &answer, 1) != 1 || answer != 'y')
                ::_exit (1);

            // Sleeping for holdLimit and then exiting frees the lock, even if the parent never
            // calls release.
            std::this_thread::sleep_for (holdLimit);
            ::_exit (0);
        }

        ::close (ready[1]);
        char answer = 0;
        auto n = ::read (ready[0], &answer, 1);
        ::close (ready[0]);
        check (n == 1 && answer == 'y', "take the lock in another process");
    }

    ~LockHolder() { release(); }

    // Kills the child and reaps it. Setting pid to -1 turns repeated calls, including the
    // destructor's, into no-ops.
    void release()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (LockHolder)
};
}   // namespace

TEST (InstallEngine, BusyDestinationFailsSoonWithReasonAndChangesNothing)
{
    using Clock = std::chrono::steady_clock;
    FaultCount faults;

    for (bool uninstalling : { false, true })
    {
        SCOPED_TRACE (uninstalling ? "uninstall" : "install");
        TempFolder temp;
        auto destination = temp / "dest";
        auto bundle = vst3In (destination);
        makeOldBundle (bundle, temp / "outside");

        // A leftover of a killed run: only removed under the lock.
        writeTree (destination.getChildFile ("." + vst3Name + ".qf-staging-1-dead"), { { "bundle/x", "x" } });
        auto before = snapshot (destination);
        auto zip = makeZip (vst3Items (product::version, 1000));

        // The lock is held for up to 20 seconds by default, longer than the 10-second bound below,
        // so the run must give up while the lock is still held.
        LockHolder other (destination);
        faults.add();
        auto start = Clock::now();
        auto result = uninstalling ? installer::uninstallBundle (bundle) : install (bundle, zip);
        auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();

        EXPECT_EQ (describe (result), "failed|another installer is using " + destination.getFullPathName().toStdString());
        EXPECT_LT (waitedMs, 10000);
        // The whole destination, the dead staging leftover included, must be unchanged, because
        // leftovers are only removed under the lock.
        EXPECT_EQ (snapshot (destination), before);
    }
}

TEST (InstallEngine, WaitsBrieflyForAnotherInstallerToFinish)
{
    TempFolder temp;
    auto destination = temp / "dest";
    ASSERT_TRUE (destination.createDirectory());
    auto bundle = vst3In (destination);
    auto items = vst3Items (product::version, 1000);

    // The other installer finishes as soon as we have found the folder busy once.
    LockHolder other (destination);
    int busy = 0;
    // On the first lockBusy step only, the hook frees the lock, and busy counts every busy step
    // the install meets.
    installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view) {
        if (step == installer::steps::Step::lockBusy && busy++ == 0)
            other.release();
    });

    auto result = install (bundle, makeZip (items));
    // The hook is cleared, so later tests run without it.
    installer::steps::setStepHook ({});

    ASSERT_TRUE (result.ok) << result.error;
    EXPECT_GE (busy, 1);
    EXPECT_EQ (snapshot (bundle), expectedTree (items, vst3Name));
}

TEST (InstallEngine, ReadOnlyDestinationOwnedByTheUserStaysReadOnly)
{
    FaultCount faults;

    for (bool uninstalling : { false, true })
    {
        SCOPED_TRACE (uninstalling ? "uninstall" : "install");
        TempFolder temp;
        check (::chmod (temp.get().getFullPathName().toRawUTF8(), 0755) == 0, "chmod the temporary folder");
        auto destination = temp / "dest";
        auto bundle = vst3In (destination);
        auto before = makeOldBundle (bundle, temp / "outside");

        // A leftover of a killed run, which cannot go while the folder is read-only.
        writeTree (destination.getChildFile ("." + vst3Name + ".qf-staging-1-dead"), { { "bundle/x", "x" } });

        bool asRoot = ::geteuid() == 0;

        // As root the destination is handed to the unprivileged user, so the child owns it and
        // could change its mode, which the engine must not do.
        if (asRoot)
            chownTree (destination, unprivilegedUser, unprivilegedGroup);

        check (::chmod (destination.getFullPathName().toRawUTF8(), 0555) == 0, "make the destination read-only");
        auto zip = makeZip (vst3Items (product::version, 1000));

        auto outcome = runInChild ([&]() -> std::string {
            if (! becomeUnprivileged())
                return "skip";

            return describe (uninstalling ? installer::uninstallBundle (bundle) : install (bundle, zip));
        });

        struct stat info = {};
        ASSERT_EQ (::stat (destination.getFullPathName().toRawUTF8(), &info), 0);
        // The folder must still be 0555 after the child has run, and this is checked before the
        // skip decision.
        EXPECT_EQ (info.st_mode & 07777, 0555u);

        ASSERT_TRUE (outcome.has_value());

        if (*outcome == "skip")
            GTEST_SKIP() << "cannot run as an unprivileged user here";

        faults.add();
        EXPECT_EQ (*outcome, "failed|Permission denied");
        EXPECT_EQ (snapshot (bundle), before);
    }
}
