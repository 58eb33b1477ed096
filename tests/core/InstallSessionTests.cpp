// The install session without a window: the settings step at start, the bundles' state, and
// installing or removing a selection with one result per format.

#include "EngineFixtures.h"

#include "core/InstallSession.h"

#include <ProductConstants.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

using namespace testing_support;
using engine_fixtures::LockHolder;
using installer::FormatId;
using installer::InstallSession;

namespace
{
// References into the format table, taken once and shared by the tests below.
const installer::PluginFormat& vst3 = installer::getFormat (FormatId::vst3);
const installer::PluginFormat& clap = installer::getFormat (FormatId::clap);
const installer::PluginFormat& lv2 = installer::getFormat (FormatId::lv2);

// Builds a Selection indexed by each FormatId cast to size_t. The three flags map to the three
// table formats.
InstallSession::Selection selection (bool withVst3, bool withClap, bool withLv2)
{
    // Value-initialised, so any format that is not set below stays unselected.
    InstallSession::Selection selected {};
    selected[(size_t) FormatId::vst3] = withVst3;
    selected[(size_t) FormatId::clap] = withClap;
    selected[(size_t) FormatId::lv2] = withLv2;
    return selected;
}
}

//==============================================================================
TEST (PluginFormats, OneRowPerFormatWithItsEmbeddedArchive)
{
    // The expected fields of each pluginFormats entry, listed in table order.
    struct Row
    {
        FormatId id;
        const char* name;
        const char* extension;
        const char* attribute;
        const char* folder;
        bool moduleInfo;
    };
    const Row rows[] = {
        { FormatId::vst3, "VST3", ".vst3", "VST3_Path", ".vst3", true },
        { FormatId::clap, "CLAP", ".clap", "CLAP_Path", ".clap", false },
        { FormatId::lv2, "LV2", ".lv2", "LV2_Path", ".lv2", false },
    };

    // The sizes are compared first, so a missing or extra format fails here and the loop never
    // reads past rows.
    ASSERT_EQ (installer::pluginFormats.size(), std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& format = installer::pluginFormats[i];
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (format.id, rows[i].id);
        // getFormat must return the table entry itself, so its address is compared rather than its
        // fields.
        EXPECT_EQ (&installer::getFormat (rows[i].id), &format);
        EXPECT_STREQ (format.name, rows[i].name);
        EXPECT_STREQ (format.extension, rows[i].extension);
        EXPECT_STREQ (format.settingsAttribute, rows[i].attribute);
        EXPECT_STREQ (format.defaultFolder, rows[i].folder);
        EXPECT_EQ (format.hasModuleInfo, rows[i].moduleInfo);

        // Each row's own archive: a zip whose first entry is that format's bundle.
        const std::string archive (format.getArchiveData(), format.getArchiveSize());
        // A zip local file header is 30 bytes long before the entry name, so the name checked
        // below starts at offset 30. The first four bytes are the header signature.
        ASSERT_GT (archive.size(), 30u);
        EXPECT_EQ (archive.substr (0, 4), std::string ("PK\x03\x04", 4));
        // The first entry's name is product::name followed by the format's extension, for example
        // product::name + ".clap".
        const auto bundleName = std::string (product::name) + format.extension;
        EXPECT_EQ (archive.substr (30, bundleName.size()), bundleName);
    }
}

//==============================================================================
TEST (InstallSession, StartsWithTheDefaultFoldersAndWritesTheSettingsFile)
{
    TemporaryHome home;
    // The settings folder exists before the session starts. The test then expects the settings
    // file to be written into it.
    makeFolder (home / "Music/Quillfen");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    EXPECT_EQ (session.getSettingsFolder(), home / "Music/Quillfen");
    // With no settings file, each format folder is the home folder joined with that format's
    // defaultFolder, in table order.
    EXPECT_EQ (session.getFormatFolders(), (installer::FolderArray { home / ".vst3", home / ".clap", home / ".lv2" }));
    EXPECT_EQ (session.getStartupNotice(), "");
    EXPECT_TRUE ((home / "Music/Quillfen/ToolcrateSettings.txt").existsAsFile());

    // getBundle names the product bundle inside each format folder even when nothing has been
    // installed yet.
    EXPECT_EQ (session.getBundle (vst3), productBundle (home / ".vst3", ".vst3"));
    EXPECT_EQ (session.getBundle (clap), productBundle (home / ".clap", ".clap"));
    EXPECT_EQ (session.getBundle (lv2), productBundle (home / ".lv2", ".lv2"));
}

TEST (InstallSession, FollowsTheSettingsFileAndSaysWhatItDidNotFollow)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");
    // VST3 gets a path starting with "~/". CLAP gets a relative path. LV2 is left out.
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Toolcrate_Settings VST3_Path=\"~/plugins/vst3\" CLAP_Path=\"plugins/clap\"/>");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    // "~/" expands against the home folder. The relative CLAP path falls back to the default, and
    // the absent LV2 attribute keeps its default with no notice.
    EXPECT_EQ (session.getFormatFolders(), (installer::FolderArray { home / "plugins/vst3", home / ".clap", home / ".lv2" }));
    EXPECT_EQ (session.getStartupNotice(), "CLAP_Path is not an absolute path: using the default folder");
}

TEST (InstallSession, WithoutAUsableHomeFolderEveryFormatFailsWithTheReason)
{
    ScopedEnv home ("HOME", "/tmp/caf\xe9-home");   // not UTF-8

    InstallSession session (product::name, product::version);
    session.loadSettings();

    const juce::String reason ("The home folder (HOME) is not a valid UTF-8 path");
    // The same reason is shown at start with a suffix, and again for every format in the run
    // report.
    EXPECT_EQ (session.getStartupNotice(), reason + ": nothing can be installed");
    EXPECT_EQ (session.getSettingsFolder(), juce::File());
    // An empty FolderArray: no format folder at all, not even a default one.
    EXPECT_EQ (session.getFormatFolders(), installer::FolderArray {});
    EXPECT_EQ (session.getBundle (clap), juce::File());
    // Probing a format that has no bundle path reports it as not installed instead of failing.
    EXPECT_EQ (session.probe (clap).stateText, "NOT INSTALLED");

    const auto report = session.run (selection (true, true, true), false);
    EXPECT_TRUE (report.anyFailed());
    // failureText joins each failed format as "Name: error" with "; " between them, in table
    // order.
    EXPECT_EQ (report.failureText, "VST3: " + reason + "; CLAP: " + reason + "; LV2: " + reason);

    for (auto& result : report.results)
    {
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->ok);
        EXPECT_EQ (result->error, reason);
    }

    // Nothing was written under the default folders taken from the root, so an unusable home is
    // not replaced by "/".
    for (auto& format : installer::pluginFormats)
        EXPECT_FALSE (productBundle (juce::File ("/").getChildFile (format.defaultFolder), format.extension).exists())
            << format.name;
}

TEST (InstallSession, InstallsAndRemovesOnlyTheSelectedFormats)
{
    TemporaryHome home;
    InstallSession session (product::name, product::version);
    session.loadSettings();

    // The second argument chooses install (false) or removal (true), as the later call shows.
    auto report = session.run (selection (true, false, true), false);
    EXPECT_FALSE (report.anyFailed());
    EXPECT_EQ (report.failureText, "");
    ASSERT_TRUE (report.results[(size_t) FormatId::vst3].has_value());
    EXPECT_TRUE (report.results[(size_t) FormatId::vst3]->ok);
    // An unselected format has no result at all. That is different from a result that failed.
    EXPECT_FALSE (report.results[(size_t) FormatId::clap].has_value());
    ASSERT_TRUE (report.results[(size_t) FormatId::lv2].has_value());
    EXPECT_TRUE (report.results[(size_t) FormatId::lv2]->ok);

    // Each format's bundle is checked by a file only that format carries.
    EXPECT_TRUE (session.getBundle (vst3).getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_FALSE (session.getBundle (clap).exists());
    EXPECT_TRUE (session.getBundle (lv2).getChildFile ("manifest.ttl").existsAsFile());

    // The embedded VST3 bundle names the version it carries.
    EXPECT_EQ (session.probe (vst3).stateText, "v" + juce::String (product::version) + " INSTALLED");
    // The state text is "v<version> INSTALLED" when the bundle names a version, "INSTALLED" when
    // it exists without one, and "NOT INSTALLED" when it is absent.
    EXPECT_EQ (session.probe (clap).stateText, "NOT INSTALLED");
    EXPECT_EQ (session.probe (lv2).stateText, "INSTALLED");

    // This removes VST3 and CLAP. CLAP was never installed, and LV2 is not selected, so it stays.
    report = session.run (selection (true, true, false), true);
    EXPECT_FALSE (report.anyFailed());
    EXPECT_TRUE (report.results[(size_t) FormatId::clap].has_value());   // nothing there counts as removed
    EXPECT_FALSE (session.getBundle (vst3).exists());
    EXPECT_TRUE (session.getBundle (lv2).exists());
}

TEST (InstallSession, FailuresAreJoinedInTableOrderAndTheOthersGoAhead)
{
    TemporaryHome home;
    // A plain file where a folder is needed, so making folders under it fails with the system's
    // "Not a directory".
    writeFile (home / "blocker", "a file where folders should be");
    makeFolder (home / "Music/Quillfen");
    // LV2 is listed before CLAP here, so the failure text below shows that table order wins over
    // the order in the settings file.
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Toolcrate_Settings LV2_Path=\"~/blocker/lv2\" CLAP_Path=\"~/blocker/clap\"/>");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    const auto report = session.run (selection (true, true, true), false);
    EXPECT_TRUE (report.anyFailed());
    EXPECT_EQ (report.failureText, "CLAP: Not a directory; LV2: Not a directory");
    // VST3 keeps its default folder, which the blocker does not affect, so it installs even though
    // the other two fail.
    EXPECT_TRUE (report.results[(size_t) FormatId::vst3]->ok);
    EXPECT_TRUE (session.getBundle (vst3).isDirectory());
}

TEST (InstallSession, AnUnchangedModuleInfoIsReadOnce)
{
    TemporaryHome home;
    InstallSession session (product::name, product::version);
    session.loadSettings();

    const auto info = session.getBundle (vst3).getChildFile ("Contents/Resources/moduleinfo.json");
    // Writes a moduleinfo.json naming an older version into an otherwise empty bundle path.
    writeTree (info.getParentDirectory(), { { "moduleinfo.json", "{\"Version\": \"0.9\"}" } });

    // Three probes stand in for three repaints. The file does not change between them, so the
    // cache must answer the last two without reading it.
    for (int paint = 0; paint < 3; ++paint)
        EXPECT_EQ (session.probe (vst3).stateText, "v0.9 NEEDS UPDATE");

    EXPECT_EQ (session.getModuleInfoCache().getNumReads(), 1);
}

//==============================================================================
namespace
{
// What the embedded archive of a format unpacks to.
TreeSnapshot embeddedTree (const installer::PluginFormat& format)
{
    // The scratch folder is removed when the function returns, after the snapshot has been taken.
    TempFolder scratch;
    const auto bundle = productBundle (scratch.get(), format.extension);
    const auto installed = installer::installBundle (bundle, format.getArchiveData(), format.getArchiveSize());
    check (installed.ok, "unpack the embedded archive: " + installed.error.toStdString());
    return snapshot (bundle);
}

InstallSession::Selection only (const installer::PluginFormat& format)
{
    InstallSession::Selection selected {};
    selected[(size_t) format.id] = true;
    return selected;
}

// An update of the format killed between the two renames of a swap without RENAME_EXCHANGE: the
// bundle path is empty, the old bundle aside and the new one complete in a hidden folder.
void interruptUpdate (InstallSession& session, const installer::PluginFormat& format)
{
    using engine_fixtures::Format;
    using installer::steps::Step;
    // Maps installer::FormatId to the fixture's own Format enum, which has the same three formats.
    const auto kind = format.id == FormatId::vst3 ? Format::vst3 : format.id == FormatId::clap ? Format::clap
                                                                                               : Format::lv2;
    // An older bundle labelled 3.1.0, so that the run below is an update and not a first install.
    const auto oldItems = engine_fixtures::bundleItems (kind, "3.1.0", 3, 1);
    const auto installed = engine_fixtures::install (session.getBundle (format), makeZip (oldItems));
    check (installed.ok, "install an old bundle: " + installed.error.toStdString());

    engine_fixtures::PlainRenamesOnly plain;
    // killedAtStep runs the update and stops it when the step hook reports oldMovedAside. check
    // fails the test if it was not stopped there.
    check (engine_fixtures::killedAtStep ([&] { (void) session.run (only (format), false); },
                                          [] (Step step, std::string_view) { return step == Step::oldMovedAside; }),
           "kill the update between its renames");
    check (! session.getBundle (format).exists(), "leave the bundle path empty");
}
}   // namespace

TEST (InstallSession, InterruptedUpdatesAreRepairedAtStartBeforeAnythingLooksAtTheBundles)
{
    // A fresh home for each format, so one format's interrupted update cannot affect the next.
    for (auto& interrupted : installer::pluginFormats)
    {
        SCOPED_TRACE (interrupted.name);
        TemporaryHome home;
        const auto expected = embeddedTree (interrupted);

        {
            // The earlier session is destroyed at the end of this scope, before the new one
            // starts, as if its process had ended mid-update.
            InstallSession earlier (product::name, product::version);
            earlier.loadSettings();
            interruptUpdate (earlier, interrupted);
        }

        InstallSession session (product::name, product::version);
        session.loadSettings();
        // The repair needs the folders that loadSettings resolves, and it runs before any probe or
        // run looks at a bundle.
        session.repairFolders();

        EXPECT_EQ (session.getStartupNotice(), "");
        EXPECT_TRUE (session.probe (interrupted).bundleExists);
        // The repair finishes the new bundle, which is the embedded tree, and does not restore the
        // old 3.1.0 one.
        EXPECT_TRUE (snapshot (session.getBundle (interrupted)) == expected) << "not the complete new bundle";
        // No hidden leftovers from the swap stay in the format folder.
        EXPECT_EQ (hiddenNames (session.getBundle (interrupted).getParentDirectory()), std::vector<std::string>());

        // The other formats install as before; the repaired one stays.
        auto others = selection (true, true, true);
        // The repaired format is left out of the run, so running the other formats must not
        // disturb its bundle.
        others[(size_t) interrupted.id] = false;
        EXPECT_FALSE (session.run (others, false).anyFailed());
        EXPECT_TRUE (snapshot (session.getBundle (interrupted)) == expected);
    }

    // Folders that do not exist are not made by a repair.
    TemporaryHome fresh;
    InstallSession session (product::name, product::version);
    session.loadSettings();
    session.repairFolders();
    EXPECT_EQ (session.getStartupNotice(), "");
    EXPECT_EQ (hiddenNames (fresh.folder), std::vector<std::string>());
    EXPECT_FALSE ((fresh / ".vst3").exists());
}

TEST (InstallSession, ARepairThatCannotRunIsSaidInTheStartupNoticeAndChangesNothing)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");
    // A relative CLAP_Path also produces a settings notice, so the expected text shows how both
    // notices are joined.
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt", "<Toolcrate_Settings CLAP_Path=\"plugins/clap\"/>");

    {
        InstallSession earlier (product::name, product::version);
        earlier.loadSettings();
        interruptUpdate (earlier, vst3);
    }

    const auto folder = home / ".vst3";
    const auto before = snapshot (folder);
    // Holds the VST3 folder's lock for the rest of the test, so the repair finds that folder busy.
    LockHolder otherInstaller (folder);

    InstallSession session (product::name, product::version);
    session.loadSettings();
    session.repairFolders();

    // The settings notice comes first, then the unrepaired runs, each named as "Name: reason".
    EXPECT_EQ (session.getStartupNotice(), "CLAP_Path is not an absolute path: using the default folder; "
                                           "Interrupted runs not repaired: VST3: another installer is using "
                                               + folder.getFullPathName());
    // Compared against the snapshot taken before the lock was held, so any change made while the
    // folder was busy is caught.
    EXPECT_TRUE (snapshot (folder) == before) << "the folder changed while another installer held it";
}

TEST (InstallSession, OtherInstallersAreWaitedForOnceForTheWholeRun)
{
    using Clock = std::chrono::steady_clock;

    // locked is indexed by FormatId, like Selection.
    struct Case
    {
        const char* what;
        std::array<bool, installer::numFormats> locked;
        bool uninstall;
    };

    const Case cases[] = {
        { "every folder busy, install", { true, true, true }, false },
        { "every folder busy, uninstall", { true, true, true }, true },
        { "the first folder busy: the others at once", { true, false, false }, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome home;
        InstallSession session (product::name, product::version);
        session.loadSettings();

        std::vector<std::unique_ptr<LockHolder>> otherInstallers;

        for (auto& format : installer::pluginFormats)
        {
            // The parent folders are made first, so each lock has a folder to hold.
            makeFolder (session.getBundle (format).getParentDirectory());

            if (c.locked[(size_t) format.id])
                otherInstallers.push_back (std::make_unique<LockHolder> (session.getBundle (format).getParentDirectory()));
        }

        std::vector<Clock::time_point> waits;
        // Records the time of each lockBusy report. The hook is cleared right after the run, so
        // later code does not call into this test's locals.
        installer::steps::setStepHook ([&] (installer::steps::Step step, std::string_view) {
            if (step == installer::steps::Step::lockBusy)
                waits.push_back (Clock::now());
        });
        const auto report = session.run (selection (true, true, true), c.uninstall);
        installer::steps::setStepHook ({});

        for (auto& format : installer::pluginFormats)
        {
            const auto& result = report.results[(size_t) format.id];
            ASSERT_TRUE (result.has_value()) << format.name;
            // describe gives "failed|<error>" or "ok|". Locked formats must fail naming their
            // folder, and the others must succeed.
            EXPECT_EQ (engine_fixtures::describe (*result), c.locked[(size_t) format.id] ? "failed|another installer is using " + session.getBundle (format).getParentDirectory().getFullPathName().toStdString() : "ok|")
                << format.name;
        }

        // Waiting happens only before one deadline: never for longer, whatever the number of busy folders.
        ASSERT_FALSE (waits.empty());
        // This measures from the first busy report to the last. If each busy folder waited
        // lockPatience on its own, the reports for three busy folders would span more than one
        // lockPatience.
        const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds> (waits.back() - waits.front()).count();
        EXPECT_LT (waitedMs, std::chrono::milliseconds (installer::lockPatience).count());
    }
}
