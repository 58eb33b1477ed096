/*
 * Tests the settings step: finding the home folder, writing a default settings file byte for byte,
 * reading the three plug-in folder paths from the root element of an XML settings file, resolving
 * "~" and dot segments, refusing malformed or hostile files while leaving them unchanged, the
 * one-line notice, size and nesting limits, and clearing temporaries of killed writes. Most cases
 * run installer::loadOrCreateSettings through loadInChild in a forked child, so a crash fails one
 * case and the child's result returns as NUL-separated text. Tests then compare the paths under
 * the settings folder and an empty working folder against an expected set, so any file or folder
 * made elsewhere fails the case.
 */
#include "TestSupport.h"

#include "core/BundlePaths.h"
#include "core/HomeFolder.h"
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
using installer::FolderArray;
using installer::SettingsOutcome;

namespace
{
// Default folders for the given home, in the order VST3, CLAP, LV2 that the tests index them by.
FolderArray foldersUnder (const juce::String& home)
{
    return installer::getDefaultFolders (juce::File (home));
}

// Home folder of the real user from the password database, or an empty string when there is no
// entry; the expected fallback when HOME cannot be used.
std::string passwdHome()
{
    auto* entry = ::getpwuid (::getuid());
    return entry != nullptr ? entry->pw_dir : "";
}

// The file's bytes and modification time: "untouched" means both unchanged.
struct FileState
{
    // Whole content of the file, as read.
    std::string bytes;
    // Modification time in milliseconds; tests first set it to a fixed past time, so any rewrite,
    // even of identical bytes, changes it.
    juce::int64 modified;
    // Equal only when both the bytes and the modification time match.
    bool operator== (const FileState& o) const { return bytes == o.bytes && modified == o.modified; }
};

// Reads both parts at once, taken before and after a settings step to show the file was left
// alone.
FileState stateOf (const juce::File& file)
{
    return { readFile (file), file.getLastModificationTime().toMilliseconds() };
}

// Text for each outcome as the case tables spell it; notWellFormed is "refused".
const char* outcomeName (SettingsOutcome outcome)
{
    switch (outcome)
    {
        case SettingsOutcome::loaded: return "loaded";
        case SettingsOutcome::notWellFormed: return "refused";
        case SettingsOutcome::written: return "written";
        case SettingsOutcome::notWritten: return "notWritten";
    }

    // Reached only by a value outside the four enumerators.
    return "?";
}

// What one settings step did, carried out of a forked child.
struct ChildRun
{
    // outcomeName's text, or the child's whole setup-failure message when it could not start the
    // settings step.
    std::string outcome;
    // Full path of each chosen folder, in the order VST3, CLAP, LV2.
    std::array<std::string, 3> folders;
    // The settings result's file.error text: why the file was refused or not written, empty
    // otherwise.
    std::string error;
    // The one-line notice meant for the main screen; empty when there is nothing to tell.
    std::string notice;
};

// Runs the settings step in a forked child with the given working directory, so a crash
// shows as a failed run instead of ending the test process. nullopt when the child died.
// With dropRights a child running as root continues as "nobody", whom file modes bind.
std::optional<ChildRun> loadInChild (const juce::File& settingsFolder, const FolderArray& defaults,
                                     const juce::File& workingDirectory, bool dropRights = false)
{
    // Everything in the lambda runs in the child, so the changed working directory and dropped
    // rights never reach the test process.
    auto text = runInChild ([&] {
        // The working directory is an empty folder of the test's own, checked afterwards, so a
        // relative path resolved against it would leave a trace there.
        if (! workingDirectory.setAsCurrentWorkingDirectory())
            return std::string ("cannot enter ") + workingDirectory.getFullPathName().toStdString();

        // Only a child running as root drops rights; any other child already runs under its own
        // rights and continues unchanged.
        if (dropRights && ::getuid() == 0 && ! becomeUnprivileged())
            return std::string ("cannot drop root rights");

        auto result = installer::loadOrCreateSettings (settingsFolder, defaults);
        std::string out = outcomeName (result.outcome);

        // Fields are joined with NUL bytes, which no POSIX path can contain: outcome, three
        // folders, error and notice make six fields.
        for (auto& folder : result.folders)
            out += '\0' + folder.getFullPathName().toStdString();

        return out + '\0' + result.file.error.toStdString() + '\0' + result.notice.toStdString();
    });

    // No text means the child ended without returning one, such as by a crash.
    if (! text.has_value())
        return std::nullopt;

    std::vector<std::string> fields;

    // Splits at each NUL; the last field runs to the end, where find returns npos. "a\0b" gives
    // "a" and "b", and text without a NUL gives one field.
    for (size_t start = 0;;)
    {
        auto end = text->find ('\0', start);
        fields.push_back (text->substr (start, end - start));

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    ChildRun run;
    run.outcome = fields[0];   // a setup failure in the child lands here, whole

    // A setup failure returns one field and leaves the other members empty; only the full
    // six-field form fills them.
    if (fields.size() == 6)
    {
        run.folders = { fields[1], fields[2], fields[3] };
        run.error = fields[4];
        run.notice = fields[5];
    }

    return run;
}

// Every path under root, relative to it, folders and files alike.
std::set<std::string> pathsUnder (const juce::File& root)
{
    // Relative paths of everything under root, used as the expected set of what a settings step
    // may leave behind.
    std::set<std::string> paths;

    for (auto& entry : snapshot (root))
        if (! entry.first.empty())
            paths.insert (entry.first);

    return paths;
}

// Puts the test folder, without its leading '/', in place of each "{T}". Works on the bytes
// so that invalid UTF-8 and NUL bytes in a fixture stay exactly as written.
std::string withTestFolder (std::string text, const juce::File& folder)
{
    // The leading '/' is dropped because fixtures write "/{T}" or "&#47;{T}": for folder "/tmp/x",
    // "/{T}/v" becomes "/tmp/x/v".
    auto path = folder.getFullPathName().substring (1).toStdString();

    // The search resumes past the inserted path, so a test folder whose path itself contains "{T}"
    // is not replaced again.
    for (auto at = text.find ("{T}"); at != std::string::npos; at = text.find ("{T}", at + path.size()))
        text.replace (at, 3, path);

    return text;
}

// The relative folder path and each folder above it: what creating it leaves behind.
void addWithParents (std::set<std::string>& paths, const std::string& folder)
{
    // For "l/v/2" this adds "l" and "l/v"; the line after it adds "l/v/2" itself, matching the
    // folders that creating it makes.
    for (auto slash = folder.find ('/'); slash != std::string::npos; slash = folder.find ('/', slash + 1))
        paths.insert (folder.substr (0, slash));

    paths.insert (folder);
}
}   // namespace

//==============================================================================
TEST (HomeFolder, UsesHomeOnlyWhenItIsAnAbsolutePath)
{
    {
        // An absolute HOME is used as it is, even when it names a folder that need not exist.
        ScopedEnv home ("HOME", "/some/where/else");
        EXPECT_EQ (installer::getHomeFolder().getFullPathName(), "/some/where/else");
    }

    // A null value stands for an unset HOME, as the failure message shows; it, the empty value, a
    // relative path and a bare "~" all fall back to the password database.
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
    // Home folder the defaults are derived from; its length decides where the path attributes
    // wrap.
    const char* home;
    // Complete file content expected, compared both with createSettingsText and with the bytes
    // written to disk.
    const char* expected;
};

// Pasted into each expected text by string-literal concatenation, so it must match the written
// note byte for byte.
#define QF_NOTE "These are the paths that all Quillfen installers will use for their respective formats. "                 \
                "Edit them to personal taste, but keep in mind that some formats have specific homes. Use this feature "   \
                "at your own risk; follow the naming and separator conventions exactly as you see them, or you could end " \
                "up with unintended consequences. If you delete this file, the next time you run the Toolcrate for any "   \
                "QF product, a new one with the default locations will be written."

// Each expected text also ends its last line, the one closing with "/>", with CR LF.
static const WrittenCase writtenCases[] = {
    { "/home/user",   // 10 characters: all three paths on line 4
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
        // The same defaults are given to createSettingsText and to loadOrCreateSettings, so both
        // must produce the same bytes.
        auto defaults = foldersUnder (c.home);

        EXPECT_EQ (installer::createSettingsText (defaults).toStdString(), c.expected);

        // The settings file does not exist in the fresh folder, so the step must write it.
        auto result = installer::loadOrCreateSettings (temp.get(), defaults);
        EXPECT_EQ (result.outcome, SettingsOutcome::written) << result.file.error;
        // After a write the folders in use are the defaults that were written.
        EXPECT_EQ (result.folders, defaults);

        auto file = temp / "ToolcrateSettings.txt";
        EXPECT_EQ (readFile (file), c.expected);

        struct stat info = {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so exactly 0644 with
        // none of those set is required.
        EXPECT_EQ (info.st_mode & 07777, 0644u);

        // Only the settings file: no temporary file left.
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_TRUE (hiddenNames (temp.get()).empty());
    }

    // Writing the defaults makes none of their folders. Looked for under a folder of the test's
    // own: whether anything exists under /home/user is no business of this test's.
    TempFolder temp;
    const auto home = temp / "home";
    ASSERT_TRUE (home.createDirectory());
    // Written with defaults under an empty folder, so any default folder created would show up in
    // the count that follows.
    ASSERT_EQ (installer::loadOrCreateSettings (temp.get(), foldersUnder (home.getFullPathName())).outcome, SettingsOutcome::written);
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST (SettingsFile, WrittenFileReadsBackAsTheSameFolders)
{
    TempFolder temp;
    // The home name holds a non-ASCII character, a space, a double quote, an ampersand and angle
    // brackets, all of which the written attribute values must survive.
    auto defaults = foldersUnder (temp.get().getFullPathName() + "/h\xc3\xb6me \"&<x>");
    ASSERT_EQ (installer::loadOrCreateSettings (temp.get(), defaults).outcome, SettingsOutcome::written);

    // Non-ASCII and markup characters are escaped, so the file stays plain ASCII.
    auto bytes = readFile (temp / "ToolcrateSettings.txt");
    EXPECT_EQ (bytes.find_first_of ("\x80\xc3"), std::string::npos);

    // Different defaults are passed the second time, so the folders can only equal the first
    // defaults if they were read from the file.
    auto reread = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/elsewhere"));
    EXPECT_EQ (reread.outcome, SettingsOutcome::loaded) << reread.file.error;
    EXPECT_EQ (reread.folders, defaults);
}

TEST (SettingsFile, NothingWrittenWithoutSettingsFolderOrWithAFolderInTheWay)
{
    TempFolder temp;
    auto defaults = foldersUnder ("/home/user");

    // The settings folder and its parent are both missing; the step neither writes the file nor
    // makes either folder.
    auto missing = temp / "Music/Quillfen";
    auto result = installer::loadOrCreateSettings (missing, defaults);
    EXPECT_EQ (result.outcome, SettingsOutcome::notWritten);
    EXPECT_EQ (result.folders, defaults);
    EXPECT_FALSE (missing.exists());
    EXPECT_FALSE (missing.getParentDirectory().exists());

    // A folder stands at the settings file's name with a file inside, so a write that replaced it
    // would destroy that file.
    auto inTheWay = temp / "ToolcrateSettings.txt";
    ASSERT_TRUE (inTheWay.createDirectory());
    writeFile (inTheWay.getChildFile ("keep"), "keep");

    result = installer::loadOrCreateSettings (temp.get(), defaults);
    // The folder is refused like a malformed file: the defaults are used and the folder and its
    // content remain.
    EXPECT_EQ (result.outcome, SettingsOutcome::notWellFormed);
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
    // The root element has another name, a comment comes before it, one value is single-quoted,
    // one ends in '/' and one holds "&amp;", and the attributes are not in the VST3, CLAP, LV2
    // order.
    writeFile (temp / "ToolcrateSettings.txt",
               "<?xml version=\"1.0\"?>\n<!-- written by another installer -->\n"
               "<OtherInstaller LV2_Path=\""
                   + (base + "/l/v/2").toStdString() + "\"\n"
                                                       "  VST3_Path='"
                   + (base + "/vst3/").toStdString() + "' CLAP_Path=\"" + (base + "/c&amp;lap").toStdString() + "\"/>\n");

    auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
    ASSERT_EQ (result.outcome, SettingsOutcome::loaded) << result.file.error;
    // The trailing slash is gone from the VST3 folder, and the entity in the CLAP path is decoded
    // to '&'.
    EXPECT_EQ (result.folders[0].getFullPathName(), base + "/vst3");
    EXPECT_EQ (result.folders[1].getFullPathName(), base + "/c&lap");
    EXPECT_EQ (result.folders[2].getFullPathName(), base + "/l/v/2");

    // Folders named in a file that was read are created.
    for (auto& folder : result.folders)
        EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
}

// Each path attribute on its own: absolute after "~" is resolved, or ignored with a word. HOME
// is "{T}/home" and the working directory an empty folder of its own; expected folders are
// under the test folder.
struct PathCase
{
    // Label for the case, passed to SCOPED_TRACE.
    const char* what;
    std::array<const char*, 3> values;   // VST3, CLAP, LV2 attribute values; nullptr: absent
    std::array<const char*, 3> folders;   // nullptr keeps the default
    // Expected notice, naming every attribute that was present but not usable; empty when there is
    // none.
    const char* notice;
};

// Notice wording follows the count: one name takes "is ... path ... folder", two are joined with
// "and", three take commas and "and", both plurals. An empty value is neither used nor named, and
// "~name" for an unknown user counts as not absolute.
static const PathCase pathCases[] = {
    { "absolute paths", { "/{T}/v", "/{T}/c", "/{T}/l/v/2" }, { "v", "c", "l/v/2" }, "" },
    { "home and an empty value", { "~/plugins/vst3", "", "rel/lv2" }, { "home/plugins/vst3" }, "LV2_Path is not an absolute path: using the default folder" },
    { "home alone, the others absent", { nullptr, nullptr, "~" }, { nullptr, nullptr, "home" }, "" },
    { "home with a bare slash", { "~/", nullptr, nullptr }, { "home" }, "" },
    { "a relative path", { "rel/vst3", nullptr, nullptr }, {}, "VST3_Path is not an absolute path: using the default folder" },
    { "dot paths", { "./v", "../c", nullptr }, {}, "VST3_Path and CLAP_Path are not absolute paths: using the default folders" },
    { "all three relative", { "v", ".", ".." }, {}, "VST3_Path, CLAP_Path and LV2_Path are not absolute paths: using the default folders" },
    { "a user without a home", { nullptr, "~no-such-user-qf/c", nullptr }, {}, "CLAP_Path is not an absolute path: using the default folder" },
    { "a space before the slash", { " /{T}/v", "/{T}/c", nullptr }, { nullptr, "c" }, "VST3_Path is not an absolute path: using the default folder" },
    { "a drive letter", { nullptr, nullptr, "C:\\plugins\\lv2" }, {}, "LV2_Path is not an absolute path: using the default folder" },
    { "a tilde further in", { "x/~/v", nullptr, "~/l" }, { nullptr, nullptr, "home/l" }, "VST3_Path is not an absolute path: using the default folder" },
    { "empty values", { "", "", "" }, {}, "" },
};

TEST (SettingsFile, UsesOnlyAbsolutePathsAndNamesTheOthers)
{
    for (auto& c : pathCases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp, work;
        auto home = temp / "home";
        ASSERT_TRUE (home.createDirectory());
        // HOME is set in the test process before the fork, so the child inherits it and "~"
        // resolves under temp/home.
        ScopedEnv homeEnv ("HOME", home.getFullPathName().toRawUTF8());

        static const char* const names[] = { "VST3_Path", "CLAP_Path", "LV2_Path" };
        std::string content = "<Toolcrate_Settings";

        // Attributes appear only for present values, in VST3, CLAP, LV2 order.
        for (size_t i = 0; i < 3; ++i)
            if (c.values[i] != nullptr)
                content += std::string (" ") + names[i] + "=\"" + c.values[i] + "\"";

        writeFile (temp / "ToolcrateSettings.txt", withTestFolder (content + "/>", temp.get()));
        // The defaults lie under temp/default-home, which is never made; the expected path set
        // leaves it out, so creating a default folder fails the case.
        auto defaults = installer::getDefaultFolders (temp / "default-home");
        auto run = loadInChild (temp.get(), defaults, work.get());

        if (! run.has_value())
        {
            ADD_FAILURE() << "the settings step crashed";
            continue;
        }

        // A file whose paths are partly ignored still counts as loaded; only the notice tells of
        // them.
        EXPECT_EQ (run->outcome, "loaded") << run->error;
        EXPECT_EQ (run->notice, c.notice);

        // Starting set: the settings file and the home folder the test made itself.
        std::set<std::string> expectedPaths { "ToolcrateSettings.txt", "home" };

        for (size_t i = 0; i < 3; ++i)
        {
            // A named folder is expected under the test folder, or the default for that format
            // when none is named.
            auto expected = c.folders[i] != nullptr ? temp.get().getChildFile (c.folders[i]) : defaults[i];
            EXPECT_EQ (run->folders[i], expected.getFullPathName().toStdString()) << "format " << i;

            if (c.folders[i] != nullptr)
                addWithParents (expectedPaths, c.folders[i]);
        }

        // Named folders are created; nothing anywhere else, least of all in the working directory.
        EXPECT_EQ (pathsUnder (temp.get()), expectedPaths);
        EXPECT_TRUE (pathsUnder (work.get()).empty());
    }
}

TEST (SettingsFile, ResolvesPathsWithoutTheWorkingDirectory)
{
    TempFolder temp;
    // HOME points at the test folder, so "~" forms must resolve to it, while "~user" forms must
    // use the password database.
    ScopedEnv homeEnv ("HOME", temp.get().getFullPathName().toRawUTF8());
    auto* entry = ::getpwuid (::getuid());
    ASSERT_NE (entry, nullptr);
    // The "~user" cases expect pw_dir unchanged, which holds only for an absolute home.
    ASSERT_EQ (entry->pw_dir[0], '/');
    juce::String user (entry->pw_name), userHome (entry->pw_dir);
    auto self = temp.get().getFullPathName();

    // An empty expected path means resolveSettingsPath gives an empty File: the value is not
    // usable. Dot segments and repeated slashes are removed, with "/.." staying at "/".
    const std::pair<juce::String, juce::String> cases[] = {
        { "~", self },
        { "~/", self },
        { "~/a/b", self + "/a/b" },
        { "~" + user, userHome },
        { "~" + user + "/a", userHome + "/a" },
        { "/a/./b/../c", "/a/c" },
        { "/", "/" },
        { "", "" },
        { "a", "" },
        { "./a", "" },
        { "../a", "" },
        { "~no-such-user-qf", "" },
        { "~no-such-user-qf/a", "" },
        { " /a", "" },
        { "~//a", self + "/a" },   // still under the home folder, as in a shell
        { "~" + user + "//a", userHome + "/a" },
        { "//a//b", "/a/b" },
        { "///", "/" },
        { "/a/b/..", "/a" },   // no "." or ".." is left in a folder's path
        { "/a/.", "/a" },
        { "/..", "/" },
        { "~/a/..", self },
        { "/~" + user, "/~" + user },   // a '~' inside a path is only a character
        { "~/~" + user + "/a", self + "/~" + user + "/a" },
    };

    for (auto& [path, expected] : cases)
        EXPECT_EQ (installer::resolveSettingsPath (path).getFullPathName(), expected) << "\"" << path << "\"";
}

//==============================================================================
// Every one of these must leave the defaults and the file exactly as they were, without
// reading anything else and without crashing.
struct BadFile
{
    // Label for the case, passed to SCOPED_TRACE.
    const char* what;
    // Whole file content, written as it is; may hold bytes that are not valid UTF-8.
    std::string content;
};

static std::vector<BadFile> badFiles()
{
    std::string deep;

    // 30,000 "<a>" and 30,000 "</a>" make 210,000 bytes, over both the size cap and the nesting
    // limit.
    for (int i = 0; i < 30000; ++i)
        deep += "<a>";

    for (int i = 0; i < 30000; ++i)
        deep += "</a>";

    // Deep but under the size cap: only the nesting limit stops this one.
    std::string deepButSmall;

    // 20,000 three-byte tags make 60,000 bytes, below 64 KiB.
    for (int i = 0; i < 20000; ++i)
        deepButSmall += "<a>";

    std::string oneTooDeep;

    // The loop runs maxSettingsNesting + 1 times, each adding one level around the last, so the
    // result is one level past the limit.
    for (int i = 0; i <= installer::maxSettingsNesting; ++i)
        oneTooDeep = "<a>" + oneTooDeep + "</a>";

    // 65,536 spaces inside a comment put the file over 64 KiB while leaving a valid settings
    // element at its start.
    std::string tooLarge = "<Toolcrate_Settings VST3_Path=\"/x\"/>\n<!--" + std::string (64 * 1024, ' ') + "-->";

    // The NUL-byte row passes an explicit length so the string keeps the NUL, where constructing
    // from a character pointer would stop at it.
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
        // A separate empty working folder, checked after the run, shows that nothing was created
        // relative to it.
        TempFolder temp, work;
        auto file = temp / "ToolcrateSettings.txt";
        writeFile (file, bad.content);
        // A fixed past modification time makes any rewrite detectable, even one that writes back
        // the same bytes.
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (2020, 0, 1, 12, 0)));
        auto before = stateOf (file);

        auto defaults = foldersUnder ("/home/user");
        auto run = loadInChild (temp.get(), defaults, work.get());

        if (! run.has_value())
        {
            ADD_FAILURE() << "the settings step crashed";
            continue;
        }

        EXPECT_EQ (run->outcome, "refused");
        // Every refusal must come with a notice, whatever its reason.
        EXPECT_NE (run->notice, "");

        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (run->folders[i], defaults[i].getFullPathName().toStdString()) << "format " << i;

        EXPECT_TRUE (stateOf (file) == before);
        // Only the file itself under the settings folder: no folders made and no temporaries left.
        EXPECT_EQ (pathsUnder (temp.get()), std::set<std::string> { "ToolcrateSettings.txt" });
        EXPECT_TRUE (pathsUnder (work.get()).empty());
    }
}

//==============================================================================
// Files written to trip up a reader: each is read by the rules of XML or refused as a whole.
// "{T}" stands for the test folder without its leading '/', so "&#47;{T}" spells it too.
struct HostileCase
{
    // Label for the case, passed to SCOPED_TRACE.
    const char* what;
    // File content with "{T}" placeholders, replaced by withTestFolder before the file is written.
    std::string content;
    const char* refusal;   // part of the reason; nullptr when the file is read
    std::array<const char*, 3> folders {};   // when read: folder under the test folder per format,
        // nullptr keeps the default
};

static std::vector<HostileCase> hostileCases()
{
    std::string oneTooDeep, atTheCap;

    // maxSettingsNesting + 1 wrappings: one level past the limit.
    for (int i = 0; i <= installer::maxSettingsNesting; ++i)
        oneTooDeep = "<a>" + oneTooDeep + "</a>";

    // maxSettingsNesting - 1 inner elements plus the outer one below give exactly
    // maxSettingsNesting levels, with the path on the outer element.
    for (int i = 1; i < installer::maxSettingsNesting; ++i)
        atTheCap = "<b>" + atTheCap + "</b>";

    atTheCap = "<a VST3_Path=\"/{T}/v\">" + atTheCap + "</a>";

    // One byte over the cap, well-formed otherwise. The test folder's path length does not
    // matter: the paths are outside the padding.
    std::string oneByteTooLarge = "<a VST3_Path=\"/tmp/v\"/><!--";
    // Padding is the cap plus one, less the prefix and the 3 bytes of "-->", so the total is one
    // byte over the cap: with the 27-byte prefix, 27 + (cap + 1 - 30) + 3 = cap + 1.
    oneByteTooLarge += std::string (installer::maxSettingsFileSize + 1 - oneByteTooLarge.size() - 3, ' ') + "-->";

    return {
        // After the outer element only white space, comments and processing instructions.
        { "text after the root element", "<a VST3_Path=\"/{T}/v\"/>trailing", "junk after document element" },
        { "a second element after the root", "<a VST3_Path=\"/{T}/v\"/><b CLAP_Path=\"/{T}/c\"/>",
          "junk after document element" },
        { "a character reference after the root", "<a VST3_Path=\"/{T}/v\"/>&#65;", "not well-formed" },
        { "a CDATA section after the root", "<a VST3_Path=\"/{T}/v\"/><![CDATA[x]]>", "junk after document element" },
        { "white space, a comment and a PI after the root",
          "<a VST3_Path=\"/{T}/v\"/>\n<!-- after -->\n<?note after?>\n",
          nullptr,
          { "v" } },

        // Processing instructions and comments in odd places.
        { "a PI without a target hiding a DOCTYPE with a self-referring entity",
          "<?><a/>?><!DOCTYPE a [<!ENTITY x \"&&x;\">]><a VST3_Path=\"&x;\"/>", "not well-formed (invalid token)" },
        { "a PI with '?>' look-alikes and '<!DOCTYPE' inside, then the root",
          "<?note ? > ?' '?\" <!DOCTYPE a [<!ENTITY x \"&x;\">]> ?>\n<a VST3_Path=\"/{T}/v\"/>",
          nullptr,
          { "v" } },
        { "a PI inside the root", "<a VST3_Path=\"/{T}/v\"><?note <!DOCTYPE a> ?></a>", nullptr, { "v" } },
        { "an XML declaration after a comment", "<!-- first --><?xml version=\"1.0\"?><a VST3_Path=\"/{T}/v\"/>",
          "XML or text declaration not at start of entity" },
        { "an XML declaration inside the root", "<a VST3_Path=\"/{T}/v\"><?xml version=\"1.0\"?></a>",
          "XML or text declaration not at start of entity" },
        { "a comment holding a DOCTYPE and a decoy root",
          "<!-- <!DOCTYPE a [<!ENTITY x \"&x;\">]> <a VST3_Path=\"/{T}/decoy\"/> -->\n<a VST3_Path=\"/{T}/v\"/>",
          nullptr,
          { "v" } },
        { "a comment holding a DOCTYPE inside the root",
          "<a VST3_Path=\"/{T}/v\"><!-- <!DOCTYPE a> --></a>",
          nullptr,
          { "v" } },
        { "a comment with a double hyphen inside", "<!-- a -- b --><a VST3_Path=\"/{T}/v\"/>", "not well-formed (invalid token)" },
        { "an unterminated comment hiding the root", "<!-- <a VST3_Path=\"/{T}/v\"/>", "unclosed token" },
        { "a CDATA section holding markup", "<a VST3_Path=\"/{T}/v\"><![CDATA[<!DOCTYPE a> &x; <b/>]]></a>", nullptr, { "v" } },

        // No document type declaration anywhere.
        { "a DOCTYPE before the root", "<!DOCTYPE a><a VST3_Path=\"/{T}/v\"/>", "line 1: DOCTYPE not allowed" },
        { "a DOCTYPE after a PI", "<?note x?>\n<!DOCTYPE a>\n<a VST3_Path=\"/{T}/v\"/>", "line 2: DOCTYPE not allowed" },
        { "a DOCTYPE after the declaration and a comment",
          "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE a []>\n<a VST3_Path=\"/{T}/v\"/>", "line 3: DOCTYPE not allowed" },
        { "a DOCTYPE after the root", "<a VST3_Path=\"/{T}/v\"/><!DOCTYPE a>", "junk after document element" },
        { "a DOCTYPE inside the root", "<a VST3_Path=\"/{T}/v\"><!DOCTYPE a></a>", "not well-formed (invalid token)" },

        // Only the five predefined entities and character references.
        { "a self-referring entity", "<!DOCTYPE a [<!ENTITY x \"&x;\">]><a VST3_Path=\"/{T}/&x;\"/>", "DOCTYPE" },
        { "mutually referring entities",
          "<!DOCTYPE a [<!ENTITY x \"&y;\"><!ENTITY y \"&x;\">]><a VST3_Path=\"/{T}/&x;\"/>", "DOCTYPE" },
        { "an external entity",
          "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/hostname\">]><a VST3_Path=\"/{T}/v\">&x;</a>", "DOCTYPE" },
        { "an external parameter entity",
          "<!DOCTYPE a [<!ENTITY % p SYSTEM \"/etc/hostname\"> %p;]><a VST3_Path=\"/{T}/v\"/>", "DOCTYPE" },
        { "an undefined entity in an attribute", "<a VST3_Path=\"/{T}/&x;\"/>", "undefined entity" },
        { "an undefined entity in content", "<a VST3_Path=\"/{T}/v\">&x;</a>", "undefined entity" },
        { "an entity reference without ';'", "<a VST3_Path=\"/{T}/&amp\"/>", "not well-formed (invalid token)" },
        { "the predefined entities", "<a VST3_Path=\"/{T}/a&amp;b&lt;c&gt;d&quot;e&apos;f\"/>", nullptr, { "a&b<c>d\"e'f" } },
        { "character references", "<a VST3_Path=\"&#47;{T}&#x2F;v\" CLAP_Path=\"/{T}/&#99;lap\"/>", nullptr, { "v", "clap" } },
        { "a character reference to a non-character", "<a VST3_Path=\"/{T}/&#xFFFE;\"/>",
          "reference to invalid character number" },
        { "a character reference to a surrogate", "<a VST3_Path=\"/{T}/&#xD800;\"/>",
          "reference to invalid character number" },

        // Nesting and size.
        { "one level deeper than the cap", oneTooDeep, "elements nested more than" },
        { "exactly as deep as the cap", atTheCap, nullptr, { "v" } },
        { "64 KiB and one byte", oneByteTooLarge, "larger than 64 KiB" },

        // UTF-8 only, whatever the declaration says.
        { "ISO-8859-1 declared, UTF-8 bytes",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a VST3_Path=\"/{T}/h\xC3\xB6r\"/>",
          nullptr,
          { "h\xC3\xB6r" } },
        { "ISO-8859-1 declared, an ISO-8859-1 byte",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a VST3_Path=\"/{T}/h\xF6r\"/>", "not UTF-8" },
        { "an unknown encoding declared", "<?xml version=\"1.0\" encoding=\"x-made-up\"?><a VST3_Path=\"/{T}/v\"/>", nullptr, { "v" } },
        { "a UTF-8 byte-order mark", "\xEF\xBB\xBF<a VST3_Path=\"/{T}/v\"/>", nullptr, { "v" } },
        { "two UTF-8 byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF<a VST3_Path=\"/{T}/v\"/>",
          "not well-formed (invalid token)" },
        { "a UTF-16 byte-order mark", std::string ("\xFF\xFE<\0a\0/\0>\0", 10), "not UTF-8" },
        { "a truncated UTF-8 sequence", "<a VST3_Path=\"/{T}/\xE2\x82\"/>", "not UTF-8" },

        // Only the outer element's attributes count, each at most once.
        { "a duplicate attribute", "<a VST3_Path=\"/{T}/v\" VST3_Path=\"/{T}/w\"/>", "duplicate attribute" },
        { "attributes on nested elements",
          "<a VST3_Path=\"/{T}/v\"><b CLAP_Path=\"/{T}/c\"/><a LV2_Path=\"/{T}/l\"/></a>",
          nullptr,
          { "v" } },
        { "paths only on a nested element", "<a><b VST3_Path=\"/{T}/v\"/></a>", nullptr },
        { "attribute names in another case", "<a vst3_path=\"/{T}/v\"/>", nullptr },
        { "prefixed attribute names", "<x:a xmlns:x=\"urn:x\" x:VST3_Path=\"/{T}/w\" CLAP_Path=\"/{T}/c\"/>", nullptr, { nullptr, "c" } },
        { "an unquoted attribute value", "<a VST3_Path=/{T}/v/>", "not well-formed (invalid token)" },
        { "a '<' in an attribute value", "<a VST3_Path=\"/{T}/<v\"/>", "not well-formed (invalid token)" },
        { "mismatched end tag", "<a VST3_Path=\"/{T}/v\"><b></a></b>", "mismatched tag" },
        { "only white space", " \r\n\t", "line 2: no element found" },
    };
}

TEST (SettingsFile, ReadsHostileFilesByTheRulesOfXml)
{
    for (auto& c : hostileCases())
    {
        SCOPED_TRACE (c.what);
        TempFolder temp, work;
        // Placeholders are replaced before writing, so the refusal and folder checks see the real
        // test-folder path.
        auto content = withTestFolder (c.content, temp.get());

        auto file = temp / "ToolcrateSettings.txt";
        writeFile (file, content);
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (2020, 0, 1, 12, 0)));
        auto before = stateOf (file);

        // Defaults under a folder that is never made, so any default folder created would appear
        // among the paths checked below.
        auto defaults = installer::getDefaultFolders (temp / "default-home");
        auto run = loadInChild (temp.get(), defaults, work.get());

        if (! run.has_value())
        {
            ADD_FAILURE() << "the settings step crashed";
            continue;
        }

        std::set<std::string> expectedPaths { "ToolcrateSettings.txt" };

        if (c.refusal != nullptr)
        {
            EXPECT_EQ (run->outcome, "refused");
            EXPECT_NE (run->error.find (c.refusal), std::string::npos) << run->error;
            // The notice wraps the error text in one fixed sentence, so both must agree for every
            // refusal.
            EXPECT_EQ (run->notice, "Settings file not read (" + run->error + "): using the default folders");
        }
        else
        {
            EXPECT_EQ (run->outcome, "loaded") << run->error;
            EXPECT_EQ (run->notice, "");
        }

        for (size_t i = 0; i < 3; ++i)
        {
            // A refused file uses every default, so folders listed for the case are ignored then.
            auto* named = c.refusal == nullptr ? c.folders[i] : nullptr;
            auto expected = named != nullptr ? temp.get().getChildFile (juce::String::fromUTF8 (named)) : defaults[i];
            EXPECT_EQ (run->folders[i], expected.getFullPathName().toStdString()) << "format " << i;

            if (named != nullptr)
                addWithParents (expectedPaths, named);
        }

        // Read or refused, the settings file keeps its bytes and modification time.
        EXPECT_TRUE (stateOf (file) == before);
        EXPECT_EQ (pathsUnder (temp.get()), expectedPaths);
        EXPECT_TRUE (pathsUnder (work.get()).empty());
    }
}

//==============================================================================
// What the main screen is told. A settings file that was not followed earns one line; a missing
// file, or a missing settings folder, is the normal first run and earns none.
enum class Fixture
{
    // Each fixture is set up at the settings file's name in the test folder before the run.
    file,   // the content, as the settings file
    unreadableFile,   // the content, in a file the reader may not open
    fifo,   // a named pipe at the file's name
    folder,   // a folder at the file's name
    linkToFile,   // a symbolic link to a file holding the content
    danglingLink,   // a symbolic link to nothing
    linkLoop,   // a symbolic link to itself
    nothing,   // no settings file
    noSettingsFolder   // not even the settings folder
};

struct NoticeCase
{
    const char* what;
    // What stands at the settings file's name before the run.
    Fixture fixture;
    // Bytes for the file and link-target fixtures; ignored by the others.
    std::string content;
    // Expected outcomeName text.
    const char* outcome;
    // Expected notice; empty for the normal first run and for a file that was read.
    const char* notice;
};

// A byte-order mark alone is reported as empty. "<a/>" has no path attributes, so even the rows
// that load it keep the defaults.
static const NoticeCase noticeCases[] = {
    { "empty", Fixture::file, "", "refused", "Settings file not read (empty): using the default folders" },
    { "only a byte-order mark", Fixture::file, "\xEF\xBB\xBF", "refused",
      "Settings file not read (empty): using the default folders" },
    { "not UTF-8", Fixture::file, "<a VST3_Path=\"/x\xFF\"/>", "refused",
      "Settings file not read (not UTF-8): using the default folders" },
    { "too large", Fixture::file, std::string (installer::maxSettingsFileSize + 1, ' '), "refused",
      "Settings file not read (larger than 64 KiB): using the default folders" },
    { "not well-formed", Fixture::file, "<a/>\n<b/>", "refused",
      "Settings file not read (line 2: junk after document element): using the default folders" },
    { "a DOCTYPE", Fixture::file, "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>", "refused",
      "Settings file not read (line 2: DOCTYPE not allowed): using the default folders" },
    { "too deep", Fixture::file, "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a/></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a></a>",
      "refused", "Settings file not read (line 1: elements nested more than 16 deep): using the default folders" },
    { "unreadable", Fixture::unreadableFile, "<a/>", "refused",
      "Settings file not read (unreadable: Permission denied): using the default folders" },
    { "a named pipe", Fixture::fifo, "", "refused",
      "Settings file not read (not a regular file): using the default folders" },
    { "a folder", Fixture::folder, "", "refused",
      "Settings file not read (not a regular file): using the default folders" },
    { "a link to nothing", Fixture::danglingLink, "", "refused",
      "Settings file not read (unreadable: No such file or directory): using the default folders" },
    { "a link loop", Fixture::linkLoop, "", "refused",
      "Settings file not read (unreadable: Too many levels of symbolic links): using the default folders" },
    { "read", Fixture::file, "<a/>", "loaded", "" },
    { "read through a link", Fixture::linkToFile, "<a/>", "loaded", "" },
    { "missing: written", Fixture::nothing, "", "written", "" },
    { "no settings folder", Fixture::noSettingsFolder, "", "notWritten", "" },
};

TEST (SettingsFile, TellsInOneLineWhyTheFileWasNotRead)
{
    static_assert (installer::maxSettingsNesting == 16, "the \"too deep\" row nests 17 elements");

    for (auto& c : noticeCases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp, work;
        // For the missing-folder case the settings folder lies two levels below temp and is never
        // made; file still names temp's settings file, which that case leaves absent.
        auto settingsFolder = c.fixture == Fixture::noSettingsFolder ? temp / "Music/Quillfen" : temp.get();
        auto file = temp / "ToolcrateSettings.txt";

        switch (c.fixture)
        {
            case Fixture::file:
                writeFile (file, c.content);
                break;

            case Fixture::unreadableFile:
                writeFile (file, c.content);
                // Mode 0 stops an unprivileged reader only; root bypasses file modes when reading,
                // which is why the run below drops rights for this fixture.
                ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
                ASSERT_EQ (::chmod (temp.get().getFullPathName().toRawUTF8(), 0755), 0);   // "nobody" may look in
                break;

            case Fixture::fifo:
                // A named pipe would block a plain open for reading until a writer appears, so the
                // step must refuse it without opening it that way.
                ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0);
                break;

            case Fixture::folder:
                ASSERT_TRUE (file.createDirectory());
                break;

            case Fixture::linkToFile:
                writeFile (temp / "elsewhere.txt", c.content);
                // The relative target resolves beside the link, to elsewhere.txt in the test
                // folder.
                ASSERT_EQ (::symlink ("elsewhere.txt", file.getFullPathName().toRawUTF8()), 0);
                break;

            case Fixture::danglingLink:
                ASSERT_EQ (::symlink ("unmounted/ToolcrateSettings.txt", file.getFullPathName().toRawUTF8()), 0);
                break;

            case Fixture::linkLoop:
                // A link naming itself makes opening fail with ELOOP, whose message the notice
                // carries.
                ASSERT_EQ (::symlink ("ToolcrateSettings.txt", file.getFullPathName().toRawUTF8()), 0);
                break;

            case Fixture::nothing:
            case Fixture::noSettingsFolder:
                break;
        }

        // A snapshot taken before the run, so every case but the missing file can be required to
        // leave the test folder exactly as it was.
        auto before = snapshot (temp.get());
        auto defaults = installer::getDefaultFolders (temp / "default-home");
        // Rights are dropped only for the unreadable-file case, where root would otherwise read
        // the file despite its mode.
        auto run = loadInChild (settingsFolder, defaults, work.get(), c.fixture == Fixture::unreadableFile);

        if (! run.has_value())
        {
            ADD_FAILURE() << "the settings step crashed";
            continue;
        }

        EXPECT_EQ (run->outcome, c.outcome) << run->error;
        EXPECT_EQ (run->notice, c.notice);

        // Every row keeps the defaults: refused files, files without path attributes, a freshly
        // written file and a missing folder alike.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (run->folders[i], defaults[i].getFullPathName().toStdString()) << "format " << i;

        // Only a missing file is written; anything else stays exactly as it was.
        if (c.fixture == Fixture::nothing)
            EXPECT_EQ (pathsUnder (temp.get()), std::set<std::string> { "ToolcrateSettings.txt" });
        else
            EXPECT_EQ (snapshot (temp.get()), before);

        // Whatever the outcome, nothing is created under the working directory.
        EXPECT_TRUE (pathsUnder (work.get()).empty());
    }
}

TEST (SettingsFile, AcceptsFilesAtTheLimits)
{
    TempFolder temp;
    auto path = (temp.get().getFullPathName() + "/v").toStdString();

    // Exactly the size cap.
    std::string large = "<a VST3_Path=\"" + path + "\"/><!--";
    // Padding is the cap less the prefix and the 3 bytes of "-->", so the file is exactly at the
    // cap; the assertion below confirms it.
    large += std::string (installer::maxSettingsFileSize - large.size() - 3, ' ') + "-->";
    ASSERT_EQ (large.size(), installer::maxSettingsFileSize);

    // Exactly the nesting limit, the paths on the outer element.
    std::string deep = "<a VST3_Path=\"" + path + "\">";

    // The outer element plus maxSettingsNesting - 1 inner ones reach the limit exactly, with the
    // path on the outer element.
    for (int i = 1; i < installer::maxSettingsNesting; ++i)
        deep += "<b>";

    for (int i = 1; i < installer::maxSettingsNesting; ++i)
        deep += "</b>";

    deep += "</a>";

    for (auto& content : { large, deep })
    {
        writeFile (temp / "ToolcrateSettings.txt", content);
        auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
        EXPECT_EQ (result.outcome, SettingsOutcome::loaded) << result.file.error;
        // Both files name the same VST3 folder, so each must give it as folders[0].
        EXPECT_EQ (result.folders[0], temp / "v");
    }
}

TEST (SettingsFile, WriteCutShortLeavesNoFile)
{
    TempFolder temp;

    auto error = runInChild ([&] {
        // Soft and hard limits of 100 bytes, below the length of the default settings text, so the
        // write is cut short.
        struct rlimit limit
        {
            100, 100
        };

        // With SIGXFSZ ignored, a write past the limit fails with EFBIG, whose message is "File
        // too large", instead of ending the child.
        if (::signal (SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            return std::string ("cannot limit the file size");

        auto result = installer::loadOrCreateSettings (temp.get(), foldersUnder ("/home/user"));
        return std::string (result.outcome == SettingsOutcome::notWritten ? "notWritten: " : "other: ")
               + result.file.error.toStdString();
    });

    // The child returned text, so the cut write was reported and not fatal.
    ASSERT_TRUE (error.has_value());
    EXPECT_EQ (*error, "notWritten: File too large");
    // Hidden names are counted here because ignoreHiddenFiles is not passed, so a temporary left
    // behind would fail the check.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST (SettingsFile, TemporariesOfKilledWritesGoButNothingElse)
{
    // A pid that no longer runs: a child that has ended and been waited for.
    const auto deadPid = [] {
        // The child exits at once and is waited for, so its pid names no running process when the
        // test uses it.
        auto pid = ::fork();
        check (pid >= 0, "fork");

        if (pid == 0)
            ::_exit (0);

        check (::waitpid (pid, nullptr, 0) == pid, "wait for the child");
        return std::to_string (pid);
    };

    // Temporary names are this prefix, a pid, '-' and a suffix. Of the leftovers set up below,
    // only the killed write's temporary and the dead pid's "-1f2e3d" file are expected to go;
    // every other name is added to kept.
    const std::string ours = ".ToolcrateSettings.txt.tmp-";
    // Only root can give a file to another user, so the file owned by another user is made only
    // then.
    const bool asRoot = ::geteuid() == 0;

    for (bool fileExists : { false, true })
    {
        SCOPED_TRACE (fileExists ? "settings file there: read" : "settings file missing: written");
        TempFolder temp, home;
        auto defaults = foldersUnder (home.get().getFullPathName());   // a read file's folders are made
        std::set<std::string> kept;

        // A write killed for real: the file-size limit's signal ends it in the middle of a write.
        auto killed = runInChild ([&] {
            struct rlimit limit
            {
                100, 100
            };

            if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
                return std::string ("cannot limit the file size");

            (void) installer::loadOrCreateSettings (temp.get(), defaults);
            return std::string ("not killed");
        });
        // Any returned text means the write finished or failed without killing the child; it is
        // printed with the failure.
        ASSERT_FALSE (killed.has_value()) << *killed;
        // The killed write left exactly one hidden file, and its name starts with the temporary
        // prefix.
        ASSERT_EQ (hiddenNames (temp.get()).size(), 1u);
        ASSERT_EQ (hiddenNames (temp.get())[0].rfind (ours, 0), 0u);

        const auto dead = deadPid();
        // A leftover of a write by a process that has ended, which the step is expected to remove.
        writeFile (temp.get().getChildFile (ours + dead + "-1f2e3d"), "killed");

        // A write of a process that runs: this one's, and another's.
        int ready[2];
        // The child blocks reading the pipe until the test closes its write end, so its pid still
        // runs while the settings step looks at the folder.
        check (::pipe (ready) == 0, "pipe");
        auto running = ::fork();
        check (running >= 0, "fork");

        if (running == 0)
        {
            ::close (ready[1]);
            // The child closes its own copy of the write end, so its read sees end of file once
            // the test closes the other copy.
            char c = 0;
            (void) ::read (ready[0], &c, 1);
            ::_exit (0);
        }

        // Temporaries named with this process's pid and with the running child's pid: both
        // processes are alive, so both files must remain.
        for (auto& name : { ours + std::to_string (::getpid()) + "-abc", ours + std::to_string (running) + "-abc" })
        {
            writeFile (temp.get().getChildFile (name), "being written");
            kept.insert (name);
        }

        // Names of other programs, or of other kinds, however close to ours.
        for (auto& name : { ours + dead, ours + dead + "-", ours + "-abc", ours + dead + "-xyz", ours + dead + "-ABC", ours + dead + "-abc.bak",
                            ours + "x" + dead + "-abc", ours.substr (1) + dead + "-abc", std::string (".OtherSettings.txt.tmp-") + dead + "-abc" })
        {
            writeFile (temp.get().getChildFile (name), "someone else's");
            kept.insert (name);
        }

        // A folder and a symbolic link under names of the temporary form, with the dead pid, must
        // also remain.
        makeFolder (temp.get().getChildFile (ours + dead + "-abcd"));
        kept.insert (ours + dead + "-abcd");
        check (::symlink ("elsewhere", temp.get().getChildFile (ours + dead + "-abce").getFullPathName().toRawUTF8()) == 0, "symlink");
        kept.insert (ours + dead + "-abce");

        if (asRoot)
        {
            auto file = temp.get().getChildFile (ours + dead + "-abcf");
            writeFile (file, "another user's");
            check (::chown (file.getFullPathName().toRawUTF8(), unprivilegedUser, unprivilegedGroup) == 0, "chown");
            kept.insert (ours + dead + "-abcf");
        }

        if (fileExists)
        {
            // With the file present the step reads it instead of writing, and leftovers must still
            // be handled the same way.
            writeFile (temp / "ToolcrateSettings.txt", installer::createSettingsText (defaults).toStdString());
            kept.insert ("ToolcrateSettings.txt");
        }

        // Run while the blocked child still holds its pid.
        auto result = installer::loadOrCreateSettings (temp.get(), defaults);

        ::close (ready[1]);
        ::close (ready[0]);
        ::waitpid (running, nullptr, 0);

        EXPECT_EQ (result.outcome, fileExists ? SettingsOutcome::loaded : SettingsOutcome::written) << result.file.error;
        // Added in both cases: the step writes the file when it is missing, so it is expected
        // among the names either way.
        kept.insert ("ToolcrateSettings.txt");
        // Lists every name in the folder, hidden ones included; a failed listing counts as an
        // empty folder and fails the comparison.
        const auto names = namesIn (temp.get().getFullPathName().toStdString()).value_or (std::vector<std::string>());
        EXPECT_EQ (std::set<std::string> (names.begin(), names.end()), kept);
    }
}
