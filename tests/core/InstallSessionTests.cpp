// The install session without a window: the settings step at start, the bundles' state, and
// installing or removing a selection with one result per format.

#include "TestSupport.h"

#include "core/InstallSession.h"

#include <ProductConstants.h>

#include <gtest/gtest.h>

using namespace testing_support;
using installer::FormatId;
using installer::InstallSession;

namespace
{
const installer::PluginFormat& vst3 = installer::getFormat (FormatId::vst3);
const installer::PluginFormat& clap = installer::getFormat (FormatId::clap);
const installer::PluginFormat& lv2 = installer::getFormat (FormatId::lv2);

InstallSession::Selection selection (bool withVst3, bool withClap, bool withLv2)
{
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

    ASSERT_EQ (installer::pluginFormats.size(), std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& format = installer::pluginFormats[i];
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (format.id, rows[i].id);
        EXPECT_EQ (&installer::getFormat (rows[i].id), &format);
        EXPECT_STREQ (format.name, rows[i].name);
        EXPECT_STREQ (format.extension, rows[i].extension);
        EXPECT_STREQ (format.settingsAttribute, rows[i].attribute);
        EXPECT_STREQ (format.defaultFolder, rows[i].folder);
        EXPECT_EQ (format.hasModuleInfo, rows[i].moduleInfo);

        // Each row's own archive: a zip whose first entry is that format's bundle.
        const std::string archive (format.getArchiveData(), format.getArchiveSize());
        ASSERT_GT (archive.size(), 30u);
        EXPECT_EQ (archive.substr (0, 4), std::string ("PK\x03\x04", 4));
        const auto bundleName = std::string (product::name) + format.extension;
        EXPECT_EQ (archive.substr (30, bundleName.size()), bundleName);
    }
}

//==============================================================================
TEST (InstallSession, StartsWithTheDefaultFoldersAndWritesTheSettingsFile)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    EXPECT_EQ (session.getSettingsFolder(), home / "Music/Quillfen");
    EXPECT_EQ (session.getFormatFolders(), (installer::FolderArray { home / ".vst3", home / ".clap", home / ".lv2" }));
    EXPECT_EQ (session.getStartupNotice(), "");
    EXPECT_TRUE ((home / "Music/Quillfen/ToolcrateSettings.txt").existsAsFile());

    EXPECT_EQ (session.getBundle (vst3), productBundle (home / ".vst3", ".vst3"));
    EXPECT_EQ (session.getBundle (clap), productBundle (home / ".clap", ".clap"));
    EXPECT_EQ (session.getBundle (lv2), productBundle (home / ".lv2", ".lv2"));
}

TEST (InstallSession, FollowsTheSettingsFileAndSaysWhatItDidNotFollow)
{
    TemporaryHome home;
    makeFolder (home / "Music/Quillfen");
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Toolcrate_Settings VST3_Path=\"~/plugins/vst3\" CLAP_Path=\"plugins/clap\"/>");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    EXPECT_EQ (session.getFormatFolders(), (installer::FolderArray { home / "plugins/vst3", home / ".clap", home / ".lv2" }));
    EXPECT_EQ (session.getStartupNotice(), "CLAP_Path is not an absolute path: using the default folder");
}

TEST (InstallSession, WithoutAUsableHomeFolderEveryFormatFailsWithTheReason)
{
    ScopedEnv home ("HOME", "/tmp/caf\xe9-home");   // not UTF-8

    InstallSession session (product::name, product::version);
    session.loadSettings();

    const juce::String reason ("The home folder (HOME) is not a valid UTF-8 path");
    EXPECT_EQ (session.getStartupNotice(), reason + ": nothing can be installed");
    EXPECT_EQ (session.getSettingsFolder(), juce::File());
    EXPECT_EQ (session.getFormatFolders(), installer::FolderArray {});
    EXPECT_EQ (session.getBundle (clap), juce::File());
    EXPECT_EQ (session.probe (clap).stateText, "NOT INSTALLED");

    const auto report = session.run (selection (true, true, true), false);
    EXPECT_TRUE (report.anyFailed());
    EXPECT_EQ (report.failureText, "VST3: " + reason + "; CLAP: " + reason + "; LV2: " + reason);

    for (auto& result : report.results)
    {
        ASSERT_TRUE (result.has_value());
        EXPECT_FALSE (result->ok);
        EXPECT_EQ (result->error, reason);
    }

    for (auto& format : installer::pluginFormats)
        EXPECT_FALSE (productBundle (juce::File ("/").getChildFile (format.defaultFolder), format.extension).exists())
            << format.name;
}

TEST (InstallSession, InstallsAndRemovesOnlyTheSelectedFormats)
{
    TemporaryHome home;
    InstallSession session (product::name, product::version);
    session.loadSettings();

    auto report = session.run (selection (true, false, true), false);
    EXPECT_FALSE (report.anyFailed());
    EXPECT_EQ (report.failureText, "");
    ASSERT_TRUE (report.results[(size_t) FormatId::vst3].has_value());
    EXPECT_TRUE (report.results[(size_t) FormatId::vst3]->ok);
    EXPECT_FALSE (report.results[(size_t) FormatId::clap].has_value());
    ASSERT_TRUE (report.results[(size_t) FormatId::lv2].has_value());
    EXPECT_TRUE (report.results[(size_t) FormatId::lv2]->ok);

    EXPECT_TRUE (session.getBundle (vst3).getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile());
    EXPECT_FALSE (session.getBundle (clap).exists());
    EXPECT_TRUE (session.getBundle (lv2).getChildFile ("manifest.ttl").existsAsFile());

    // The embedded VST3 bundle names the version it carries.
    EXPECT_EQ (session.probe (vst3).stateText, "v" + juce::String (product::version) + " INSTALLED");
    EXPECT_EQ (session.probe (clap).stateText, "NOT INSTALLED");
    EXPECT_EQ (session.probe (lv2).stateText, "INSTALLED");

    report = session.run (selection (true, true, false), true);
    EXPECT_FALSE (report.anyFailed());
    EXPECT_TRUE (report.results[(size_t) FormatId::clap].has_value());   // nothing there counts as removed
    EXPECT_FALSE (session.getBundle (vst3).exists());
    EXPECT_TRUE (session.getBundle (lv2).exists());
}

TEST (InstallSession, FailuresAreJoinedInTableOrderAndTheOthersGoAhead)
{
    TemporaryHome home;
    writeFile (home / "blocker", "a file where folders should be");
    makeFolder (home / "Music/Quillfen");
    writeFile (home / "Music/Quillfen/ToolcrateSettings.txt",
               "<Toolcrate_Settings LV2_Path=\"~/blocker/lv2\" CLAP_Path=\"~/blocker/clap\"/>");

    InstallSession session (product::name, product::version);
    session.loadSettings();

    const auto report = session.run (selection (true, true, true), false);
    EXPECT_TRUE (report.anyFailed());
    EXPECT_EQ (report.failureText, "CLAP: Not a directory; LV2: Not a directory");
    EXPECT_TRUE (report.results[(size_t) FormatId::vst3]->ok);
    EXPECT_TRUE (session.getBundle (vst3).isDirectory());
}

TEST (InstallSession, AnUnchangedModuleInfoIsReadOnce)
{
    TemporaryHome home;
    InstallSession session (product::name, product::version);
    session.loadSettings();

    const auto info = session.getBundle (vst3).getChildFile ("Contents/Resources/moduleinfo.json");
    writeTree (info.getParentDirectory(), { { "moduleinfo.json", "{\"Version\": \"0.9\"}" } });

    for (int paint = 0; paint < 3; ++paint)
        EXPECT_EQ (session.probe (vst3).stateText, "v0.9 NEEDS UPDATE");

    EXPECT_EQ (session.getModuleInfoCache().getNumReads(), 1);
}
