#include "core/SettingsFile.h"

#include "core/HomeFolder.h"
#include "core/PosixFiles.h"
#include "core/TextChecks.h"

#include <expat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace installer
{

namespace
{
    const char* const settingsFileName = "ToolcrateSettings.txt";
    const char* const settingsElementName = "Toolcrate_Settings";

    const char* const settingsNote =
        "These are the paths that all Quillfen installers will use for their respective formats. "
        "Edit them to personal taste, but keep in mind that some formats have specific homes. "
        "Use this feature at your own risk; follow the naming and separator conventions exactly "
        "as you see them, or you could end up with unintended consequences. If you delete this "
        "file, the next time you run the Toolcrate for any QF product, a new one with the default "
        "locations will be written.";

    // The order the maker's own installers write the paths in.
    constexpr FormatId writtenOrder[] = { FormatId::clap, FormatId::vst3, FormatId::lv2 };

    static_assert (std::is_same_v<XML_Char, char>, "expat must hand over UTF-8 text");

    using Attributes = std::vector<std::pair<juce::String, juce::String>>;

    // What the parser keeps of a settings file: the outer element's attributes, or why the file
    // was refused.
    struct ParsedSettings final
    {
        Attributes rootAttributes;
        Result read;
    };

    struct ParserDeleter final
    {
        void operator() (XML_Parser parser) const noexcept { XML_ParserFree (parser); }
    };

    struct ParseState final
    {
        XML_Parser parser = nullptr;
        int depth = 0;
        ParsedSettings parsed;

        void refuse (const juce::String& why)
        {
            parsed.read = Result::failure ("line " + juce::String ((juce::uint64) XML_GetCurrentLineNumber (parser)) + ": " + why);
            XML_StopParser (parser, XML_FALSE);
        }
    };

    void XMLCALL onStartElement (void* userData, const XML_Char*, const XML_Char** attributes)
    {
        auto& state = *static_cast<ParseState*> (userData);

        if (++state.depth > maxSettingsNesting)
        {
            state.refuse ("elements nested more than " + juce::String (maxSettingsNesting) + " deep");
            return;
        }

        // Only the outer element's attributes name folders.
        if (state.depth == 1)
            for (auto** attribute = attributes; attribute[0] != nullptr; attribute += 2)
                state.parsed.rootAttributes.emplace_back (juce::String::fromUTF8 (attribute[0]),
                                                          juce::String::fromUTF8 (attribute[1]));
    }

    void XMLCALL onEndElement (void* userData, const XML_Char*)
    {
        --static_cast<ParseState*> (userData)->depth;
    }

    // A document type declaration is the only way to define entities or pull in other files,
    // and settings files never need one.
    void XMLCALL onDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<ParseState*> (userData)->refuse ("DOCTYPE not allowed");
    }

    ParsedSettings parseSettingsXml (std::string_view utf8)
    {
        // The encoding given here overrides any declaration in the file: the bytes were checked
        // as UTF-8 and are read as UTF-8.
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));

        if (parser == nullptr)
            return { {}, Result::failure ("out of memory") };

        ParseState state;
        state.parser = parser.get();

        XML_SetUserData (parser.get(), &state);
        XML_SetElementHandler (parser.get(), onStartElement, onEndElement);
        XML_SetStartDoctypeDeclHandler (parser.get(), onDoctype);
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

        if (XML_Parse (parser.get(), utf8.data(), (int) utf8.size(), XML_TRUE) != XML_STATUS_OK
            && state.parsed.read.ok)
        {
            state.parsed.read = Result::failure ("line " + juce::String ((juce::uint64) XML_GetCurrentLineNumber (parser.get()))
                                                 + ": " + juce::String::fromUTF8 (XML_ErrorString (XML_GetErrorCode (parser.get()))));
        }

        return std::move (state.parsed);
    }

    // "CLAP_Path is not an absolute path: ...", "VST3_Path and LV2_Path are not ...", or empty.
    juce::String notAbsoluteNotice (const juce::StringArray& names)
    {
        if (names.isEmpty())
            return {};

        if (names.size() == 1)
            return names[0] + " is not an absolute path: using the default folder";

        return names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1]
               + " are not absolute paths: using the default folders";
    }

    SettingsResult refused (const FolderArray& defaults, const juce::String& reason)
    {
        return { SettingsOutcome::notWellFormed, defaults, Result::failure (reason),
                 "Settings file not read (" + reason + "): using the default folders" };
    }

    SettingsResult readSettings (const juce::File& file, const FolderArray& defaults)
    {
        std::string content;

        if (auto read = posix::readRegularFileCapped (file, maxSettingsFileSize, content); ! read.ok)
            return refused (defaults, read.error);

        std::vector<juce::File> named;
        auto result = readSettingsBytes (content, defaults, &named);

        for (auto& folder : named)
            if (! folder.exists())
                (void) folder.createDirectory();   // failure shows at install time

        return result;
    }

    const char* const temporaryTag = ".tmp-";

    // "<pid>-<hex digits>": the rest of a name that hiddenName made. The pid, or 0.
    pid_t pidOfTemporary (std::string_view rest)
    {
        const auto dash = rest.find ('-');

        if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size())
            return 0;

        pid_t pid = 0;

        for (auto c : rest.substr (0, dash))
        {
            if (c < '0' || c > '9')
                return 0;

            pid = pid * 10 + (c - '0');
        }

        for (auto c : rest.substr (dash + 1))
            if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return 0;

        return pid;
    }

    // A write that was killed leaves its temporary file in a folder other programs share:
    // remove those of our name whose process is gone. Files of live processes, of other users
    // and anything named otherwise stay.
    void removeStaleTemporaries (const juce::File& settingsFolder)
    {
        posix::FileDescriptor folder (::open (settingsFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<posix::FolderEntry> entries;

        if (! folder.isValid() || ! posix::listFolder (folder.get(), entries).ok)
            return;

        const auto prefix = posix::hiddenPrefix (settingsFileName, temporaryTag);

        for (auto& entry : entries)
        {
            if (entry.name.rfind (prefix, 0) != 0)
                continue;

            const auto pid = pidOfTemporary (std::string_view (entry.name).substr (prefix.size()));
            struct stat info = {};

            if (pid <= 0 || pid == ::getpid() || ::kill (pid, 0) == 0 || errno != ESRCH)
                continue;

            if (::fstatat (folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode)
                && info.st_uid == ::geteuid())
                (void) ::unlinkat (folder.get(), entry.name.c_str(), 0);   // one that stays is tried next time
        }
    }

    Result writeSettings (const juce::File& target, const juce::String& content)
    {
        auto folder = target.getParentDirectory();
        struct stat info = {};

        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return Result::failure ("Settings folder missing");

        if (::lstat (target.getFullPathName().toRawUTF8(), &info) == 0)
            return Result::failure ("Something else is in the way of the settings file");

        auto temp = folder.getChildFile (juce::String::fromUTF8 (posix::hiddenName (target.getFileName().toStdString(), temporaryTag).c_str()));
        auto tempPath = temp.getFullPathName();
        const auto* bytes = content.toRawUTF8();
        auto size = content.getNumBytesAsUTF8();

        posix::FileDescriptor fd (::open (tempPath.toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));

        if (! fd.isValid())
            return Result::fromErrno (errno);

        auto fail = [&] (Result failure) {
            (void) fd.close();   // the file goes anyway
            ::unlink (tempPath.toRawUTF8());
            return failure;
        };

        if (auto written = posix::writeAll (fd.get(), bytes, size); ! written.ok)
            return fail (written);

        if (::fsync (fd.get()) != 0)
            return fail (Result::fromErrno (errno));

        if (::fstat (fd.get(), &info) != 0)
            return fail (Result::fromErrno (errno));

        if ((size_t) info.st_size != size)
            return fail (Result::fromErrno (EIO));

        if (auto closed = fd.close(); ! closed.ok)
            return fail (closed);

        // Never replace a file another installer wrote meanwhile.
        if (::renameat2 (AT_FDCWD, tempPath.toRawUTF8(), AT_FDCWD, target.getFullPathName().toRawUTF8(),
                         RENAME_NOREPLACE)
            != 0)
        {
            auto error = errno;

            if (error == EINVAL || error == ENOSYS)   // file system without RENAME_NOREPLACE
            {
                if (::link (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                    return fail (Result::fromErrno (errno));

                ::unlink (tempPath.toRawUTF8());
                return Result::success();
            }

            return fail (Result::fromErrno (error));
        }

        return Result::success();
    }
}   // namespace

juce::File getSettingsFile (const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile (settingsFileName);
}

juce::String createSettingsText (const FolderArray& folders)
{
    juce::XmlElement element (settingsElementName);
    element.setAttribute ("Important_Note:", settingsNote);
    for (auto id : writtenOrder)
        element.setAttribute (getFormat (id).settingsAttribute, folders[(size_t) id].getFullPathName());

    // toString and writeTo (File) share one writer, so these are the bytes writeTo would write.
    return element.toString();
}

juce::File resolveSettingsPath (const juce::String& path)
{
    // The rest is joined part by part: getChildFile would take a rest that starts with '/' as
    // absolute ("~//a" would be "/a"), a part that starts with '~' as another home folder
    // ("/~root" would be root's home), and would keep a trailing "." or ".." in the path.
    const auto below = [] (const juce::File& folder, const juce::String& rest) {
        if (folder == juce::File())
            return juce::File();

        auto joined = folder.getFullPathName();

        for (auto& part : juce::StringArray::fromTokens (rest, "/", {}))
        {
            if (part.isEmpty() || part == ".")
                continue;

            if (part == "..")
                joined = joined.upToLastOccurrenceOf ("/", false, false);
            else
                joined = (joined == "/" ? joined : joined + "/") + part;

            if (joined.isEmpty())
                joined = "/";
        }

        return juce::File (joined);
    };

    if (path == "~" || path.startsWith ("~/"))
        return below (getHomeFolder(), path.substring (1));

    if (path.startsWithChar ('~'))
    {
        auto user = path.substring (1).upToFirstOccurrenceOf ("/", false, false);
        return below (getHomeFolderOfUser (user), path.fromFirstOccurrenceOf ("/", false, false));
    }

    if (path.startsWithChar ('/'))
        return below (juce::File ("/"), path);

    return {};
}

SettingsResult readSettingsBytes (std::string_view content, const FolderArray& defaults,
                                  std::vector<juce::File>* namedFolders)
{
    // The file reader stops at the cap already; bytes from elsewhere get the same limit.
    if (content.size() > maxSettingsFileSize)
        return refused (defaults, "larger than " + juce::String (maxSettingsFileSize / 1024) + " KiB");

    auto bytes = text::withoutByteOrderMark (content);

    if (bytes.empty())
        return refused (defaults, "empty");

    if (! text::isValidUtf8 (bytes))
        return refused (defaults, "not UTF-8");

    // Expat reads the mark itself. Stripped here, a second mark would pass as the first.
    auto parsed = parseSettingsXml (content);

    if (! parsed.read.ok)
        return refused (defaults, parsed.read.error);

    SettingsResult result { SettingsOutcome::loaded, defaults, Result::success(), {} };
    juce::StringArray notAbsolute;

    for (auto& format : pluginFormats)
    {
        juce::String path;

        for (auto& attribute : parsed.rootAttributes)
            if (attribute.first == format.settingsAttribute)
                path = attribute.second;

        if (path.isEmpty())
            continue;

        auto folder = resolveSettingsPath (path);

        // A relative path would depend on where the program happens to be started.
        if (folder == juce::File())
        {
            notAbsolute.add (format.settingsAttribute);
            continue;
        }

        result.folders[(size_t) format.id] = folder;

        if (namedFolders != nullptr)
            namedFolders->push_back (folder);
    }

    result.notice = notAbsoluteNotice (notAbsolute);
    return result;
}

SettingsResult loadOrCreateSettings (const juce::File& settingsFolder, const FolderArray& defaults)
{
    auto file = getSettingsFile (settingsFolder);
    removeStaleTemporaries (settingsFolder);
    struct stat info = {};

    // Whatever is at the name, a folder or a link that leads nowhere included, is the user's:
    // the reader says why it is not a readable file.
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return readSettings (file, defaults);

    if (auto written = writeSettings (file, createSettingsText (defaults)); ! written.ok)
        return { SettingsOutcome::notWritten, defaults, written, {} };

    return { SettingsOutcome::written, defaults, Result::success(), {} };
}

}   // namespace installer
