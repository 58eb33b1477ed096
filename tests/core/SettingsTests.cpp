#include "TestSupport.h"

#include "core/BundlePaths.h"
#include "core/HomeFolder.h"
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using installer::FolderArray;
using installer::SettingsOutcome;

namespace
{
    FolderArray foldersUnder (const juce::String& home)
    {
        return installer::getDefaultFolders (juce::File (home));
    }

    std::string passwdHome()
    {
        auto* entry = ::getpwuid (::getuid());
        return entry != nullptr ? entry->pw_dir : "";
    }

    // The file's bytes and modification time: "untouched" means both unchanged.
    struct FileState
    {
        std::string bytes;
        juce::int64 modified;
        bool operator== (const FileState& o) const { return bytes == o.bytes && modified == o.modified; }
    };

    FileState stateOf (const juce::File& file)
    {
        return { readFile (file), file.getLastModificationTime().toMilliseconds() };
    }
} // namespace

//==============================================================================
TEST (HomeFolder, UsesHomeOnlyWhenItIsAnAbsolutePath)
{
    {
        ScopedEnv home ("HOME", "/some/where/else");
        EXPECT_EQ (installer::getHomeFolder().getFullPathName(), "/some/where/else");
    }

    for (const char* value : { (const char*) nullptr, "", "relative/home", "~" })
    {
        ScopedEnv home ("HOME", value);
        EXPECT_EQ (installer::getHomeFolder().getFullPathName().toStdString(), passwdHome())
            << "HOME=" << (value != nullptr ? value : "(unset)");
    }
}

//==============================================================================
// Written bytes, spelled out in full: the XML declaration, an empty line, the note, then the
// three paths wrapped after 60 characters with 19 spaces of indent, CR LF throughout.
struct WrittenCase
{
    const char* home;
    const char* expected;
};

#define QF_NOTE "These are the paths that all Quillfen installers will use for their respective formats. " \
    "Edit them to personal taste, but keep in mind that some formats have specific homes. Use this feature " \
    "at your own risk; follow the naming and separator conventions exactly as you see them, or you could end " \
    "up with unintended consequences. If you delete this file, the next time you run the Toolcrate for any " \
    "QF product, a new one with the default locations will be written."

static const WrittenCase writtenCases[] =
{
    { "/home/user",     // 10 characters: all three paths on line 4
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "\r\n"
      "<Toolcrate_Settings Important_Note:=\"" QF_NOTE "\"\r\n"
      "                    CLAP_Path=\"/home/user/.clap\" VST3_Path=\"/home/user/.vst3\" LV2_Path=\"/home/user/.lv2\"/>\r\n" },

    { "/home/user12",   // 12 characters: LV2_Path moves to line 5
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "\r\n"
      "<Toolcrate_Settings Important_Note:=\"" QF_NOTE "\"\r\n"
      "                    CLAP_Path=\"/home/user12/.clap\" VST3_Path=\"/home/user12/.vst3\"\r\n"
      "                    LV2_Path=\"/home/user12/.lv2\"/>\r\n" },

    { "/home/user/a-long-home-folder-for-tests-xy",   // 42 characters: one path per line
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "\r\n"
      "<Toolcrate_Settings Important_Note:=\"" QF_NOTE "\"\r\n"
      "                    CLAP_Path=\"/home/user/a-long-home-folder-for-tests-xy/.clap\"\r\n"
      "                    VST3_Path=\"/home/user/a-long-home-folder-for-tests-xy/.vst3\"\r\n"
      "                    LV2_Path=\"/home/user/a-long-home-folder-for-tests-xy/.lv2\"/>\r\n" },
};

TEST (SettingsFile, WritesExactBytesWhenMissing)
{
    for (auto& c : writtenCases)
    {
        SCOPED_TRACE (c.home);
        TempFolder temp;
        auto defaults = foldersUnder (c.home);

        EXPECT_EQ (installer::createSettingsText (defaults).toStdString(), c.expected);

        auto result = installer::loadOrCreateSettings (temp.get(), defaults);
        EXPECT_EQ (result.outcome, SettingsOutcome::written) << result.error;
        EXPECT_EQ (result.folders, defaults);

        auto file = temp / "ToolcrateSettings.txt";
        EXPECT_EQ (readFile (file), c.expected);

        struct stat info {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0644u);

        // Only the settings file: no temporary file left, no destination folder created.
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_TRUE (hiddenNames (temp.get()).empty());
        EXPECT_FALSE (defaults[0].exists());
    }
}

TEST (SettingsFile, WrittenFileReadsBackAsTheSameFolders)
{
    TempFolder temp;
    auto defaults = foldersUnder (temp.get().getFullPathName() + "/h\xc3\xb6me \"&<x>");
    ASSERT_EQ (installer::loadOrCreateSettings (temp.get(), defaults).outcome, SettingsOutcome::written);

    // Non-ASCII and markup characters are escaped, so the file stays plain ASCII.
    auto bytes = readFile (temp / "ToolcrateSettings.txt");
    EXPECT_EQ (bytes.find_first_of ("\x80\xc3"), std::string::npos);

    auto reread = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/elsewhere"));
    EXPECT_EQ (reread.outcome, SettingsOutcome::loaded) << reread.error;
    EXPECT_EQ (reread.folders, defaults);
}

TEST (SettingsFile, NothingWrittenWithoutSettingsFolderOrWithAFolderInTheWay)
{
    TempFolder temp;
    auto defaults = foldersUnder ("/home/user");

    auto missing = temp / "Music/Quillfen";
    auto result = installer::loadOrCreateSettings (missing, defaults);
    EXPECT_EQ (result.outcome, SettingsOutcome::notWritten);
    EXPECT_EQ (result.folders, defaults);
    EXPECT_FALSE (missing.exists());
    EXPECT_FALSE (missing.getParentDirectory().exists());

    auto inTheWay = temp / "ToolcrateSettings.txt";
    ASSERT_TRUE (inTheWay.createDirectory());
    writeFile (inTheWay.getChildFile ("keep"), "keep");

    result = installer::loadOrCreateSettings (temp.get(), defaults);
    EXPECT_EQ (result.outcome, SettingsOutcome::notWritten);
    EXPECT_EQ (result.folders, defaults);
    EXPECT_TRUE (inTheWay.isDirectory());
    EXPECT_EQ (readFile (inTheWay.getChildFile ("keep")), "keep");
    EXPECT_TRUE (hiddenNames (temp.get()).empty());
}

//==============================================================================
TEST (SettingsFile, ReadsPathsFromAnyRootElementAndCreatesTheFolders)
{
    TempFolder temp;
    auto base = temp.get().getFullPathName();
    writeFile (temp / "ToolcrateSettings.txt",
               "<?xml version=\"1.0\"?>\n<!-- written by another installer -->\n"
               "<OtherInstaller LV2_Path=\"" + (base + "/l/v/2").toStdString() + "\"\n"
               "  VST3_Path='" + (base + "/vst3/").toStdString() + "' CLAP_Path=\"" + (base + "/c&amp;lap").toStdString() + "\"/>\n");

    auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
    ASSERT_EQ (result.outcome, SettingsOutcome::loaded) << result.error;
    EXPECT_EQ (result.folders[0].getFullPathName(), base + "/vst3");
    EXPECT_EQ (result.folders[1].getFullPathName(), base + "/c&lap");
    EXPECT_EQ (result.folders[2].getFullPathName(), base + "/l/v/2");

    for (auto& folder : result.folders)
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
}

TEST (SettingsFile, ResolvesHomeAndRelativePathsAndKeepsDefaultsForMissingOnes)
{
    TempFolder temp;
    auto home = temp / "home";
    auto work = temp / "work";
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (work.createDirectory());
    ScopedEnv homeEnv ("HOME", home.getFullPathName().toRawUTF8());

    auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (work.setAsCurrentWorkingDirectory());

    writeFile (temp / "ToolcrateSettings.txt",
               "<Toolcrate_Settings VST3_Path=\"~/plugins/vst3\" CLAP_Path=\"\" LV2_Path=\"rel/lv2\"/>");

    auto defaults = foldersUnder ("/home/user");
    auto result = installer::loadOrCreateSettings (temp.get(), defaults);
    previousDirectory.setAsCurrentWorkingDirectory();

    ASSERT_EQ (result.outcome, SettingsOutcome::loaded) << result.error;
    EXPECT_EQ (result.folders[0], home.getChildFile ("plugins/vst3"));
    EXPECT_EQ (result.folders[1], defaults[1]);                 // empty attribute keeps the default
    EXPECT_EQ (result.folders[2], work.getChildFile ("rel/lv2"));
    EXPECT_TRUE (result.folders[0].isDirectory());
    EXPECT_TRUE (result.folders[2].isDirectory());

    writeFile (temp / "ToolcrateSettings.txt", "<Toolcrate_Settings LV2_Path=\"~\"/>");   // others missing
    result = installer::loadOrCreateSettings (temp.get(), defaults);
    ASSERT_EQ (result.outcome, SettingsOutcome::loaded) << result.error;
    EXPECT_EQ (result.folders[0], defaults[0]);
    EXPECT_EQ (result.folders[1], defaults[1]);
    EXPECT_EQ (result.folders[2], home);
}

//==============================================================================
// Every one of these must leave the defaults and the file exactly as they were, without
// reading anything else and without crashing.
struct BadFile
{
    const char* what;
    std::string content;
};

static std::vector<BadFile> badFiles()
{
    std::string deep;

    for (int i = 0; i < 30000; ++i)
        deep += "<a>";

    for (int i = 0; i < 30000; ++i)
        deep += "</a>";

    // Deep but under the size cap: only the nesting limit stops this one.
    std::string deepButSmall;

    for (int i = 0; i < 20000; ++i)
        deepButSmall += "<a>";

    std::string oneTooDeep;

    for (int i = 0; i <= installer::maxSettingsNesting; ++i)
        oneTooDeep = "<a>" + oneTooDeep + "</a>";

    std::string tooLarge = "<Toolcrate_Settings VST3_Path=\"/x\"/>\n<!--" + std::string (64 * 1024, ' ') + "-->";

    return {
        { "not XML", "VST3_Path=/tmp/x\n" },
        { "empty", "" },
        { "only a declaration", "<?xml version=\"1.0\"?>" },
        { "DOCTYPE with SYSTEM entity naming /dev/zero",
          "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"/dev/zero\">\n<a VST3_Path=\"&x;\"/>" },
        { "DOCTYPE with internal entity", "<!DOCTYPE a [<!ENTITY x \"/tmp/evil\">]><a VST3_Path=\"&x;\"/>" },
        { "30,000 nested elements", deep },
        { "20,000 nested elements in 60,000 bytes", deepButSmall },
        { "one level too deep", oneTooDeep },
        { "invalid UTF-8 in a value", "<a b=\"\xF8" },
        { "overlong UTF-8", "<a VST3_Path=\"/tmp/\xC0\xAF\"/>" },
        { "unknown entity", "<a VST3_Path=\"&nope;\"/>" },
        { "character reference at the end", "<a VST3_Path=\"&#x" },
        { "character reference to NUL", "<a VST3_Path=\"&#0;\"/>" },
        { "NUL byte", std::string ("<a VST3_Path=\"/tmp/x\0y\"/>", 24) },
        { "unterminated element", "<Toolcrate_Settings VST3_Path=\"/tmp/x\"" },
        { "unclosed children", "<a><b><c>" },
        { "over 64 KiB", tooLarge },
    };
}

TEST (SettingsFile, RefusesBadFilesAndLeavesThemAlone)
{
    for (auto& bad : badFiles())
    {
        SCOPED_TRACE (bad.what);
        TempFolder temp;
        auto file = temp / "ToolcrateSettings.txt";
        writeFile (file, bad.content);
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (2020, 0, 1, 12, 0)));
        auto before = stateOf (file);

        auto defaults = foldersUnder ("/home/user");
        auto result = installer::loadOrCreateSettings (temp.get(), defaults);

        EXPECT_EQ (result.outcome, SettingsOutcome::notWellFormed);
        EXPECT_EQ (result.folders, defaults);
        EXPECT_TRUE (stateOf (file) == before);
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}

TEST (SettingsFile, AcceptsFilesAtTheLimits)
{
    TempFolder temp;
    auto path = (temp.get().getFullPathName() + "/v").toStdString();

    // Exactly the size cap.
    std::string large = "<a VST3_Path=\"" + path + "\"/><!--";
    large += std::string (installer::maxSettingsFileSize - large.size() - 3, ' ') + "-->";
    ASSERT_EQ (large.size(), installer::maxSettingsFileSize);

    // Exactly the nesting limit, the paths on the outer element.
    std::string deep = "<a VST3_Path=\"" + path + "\">";

    for (int i = 1; i < installer::maxSettingsNesting; ++i)
        deep += "<b>";

    for (int i = 1; i < installer::maxSettingsNesting; ++i)
        deep += "</b>";

    deep += "</a>";

    for (auto& content : { large, deep })
    {
        writeFile (temp / "ToolcrateSettings.txt", content);
        auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
        EXPECT_EQ (result.outcome, SettingsOutcome::loaded) << result.error;
        EXPECT_EQ (result.folders[0], temp / "v");
    }
}

TEST (SettingsFile, WriteCutShortLeavesNoFile)
{
    TempFolder temp;

    auto error = runInChild ([&]
    {
        ::signal (SIGXFSZ, SIG_IGN);
        struct rlimit limit { 100, 100 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
        return std::string (result.outcome == SettingsOutcome::notWritten ? "notWritten: " : "other: ")
                + result.error.toStdString();
    });

    ASSERT_TRUE (error.has_value());
    EXPECT_EQ (*error, "notWritten: File too large");
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}
