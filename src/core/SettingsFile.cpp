#include "core/SettingsFile.h"

#include "core/HomeFolder.h"
#include "core/PosixFiles.h"
#include "core/TextChecks.h"

#include <expat.h>

#include <cerrno>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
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

    // Attribute name per format-table index.
    const char* const pathAttributes[3] = { "VST3_Path", "CLAP_Path", "LV2_Path" };

    juce::File homeOfUser (const juce::String& userName)
    {
        auto bufferSize = ::sysconf (_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer ((size_t) (bufferSize > 0 ? bufferSize : 16384));
        struct passwd entry {};
        struct passwd* found = nullptr;

        if (::getpwnam_r (userName.toRawUTF8(), &entry, buffer.data(), buffer.size(), &found) == 0
             && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return juce::File (juce::String::fromUTF8 (found->pw_dir));

        return {};
    }

    static_assert (std::is_same_v<XML_Char, char>, "expat must hand over UTF-8 text");

    using Attributes = std::vector<std::pair<juce::String, juce::String>>;

    // What the parser keeps of a settings file: the outer element's attributes, or why the file
    // was refused.
    struct ParsedSettings final
    {
        Attributes rootAttributes;
        juce::String problem;
    };

    struct ParserDeleter final
    {
        void operator() (XML_Parser parser) const noexcept   { XML_ParserFree (parser); }
    };

    struct ParseState final
    {
        XML_Parser parser = nullptr;
        int depth = 0;
        ParsedSettings parsed;

        void refuse (const juce::String& why)
        {
            parsed.problem = "line " + juce::String ((juce::uint64) XML_GetCurrentLineNumber (parser)) + ": " + why;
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
            return { {}, "out of memory" };

        ParseState state;
        state.parser = parser.get();

        XML_SetUserData (parser.get(), &state);
        XML_SetElementHandler (parser.get(), onStartElement, onEndElement);
        XML_SetStartDoctypeDeclHandler (parser.get(), onDoctype);
        XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

        if (XML_Parse (parser.get(), utf8.data(), (int) utf8.size(), XML_TRUE) != XML_STATUS_OK
             && state.parsed.problem.isEmpty())
        {
            state.parsed.problem = "line " + juce::String ((juce::uint64) XML_GetCurrentLineNumber (parser.get()))
                                    + ": " + juce::String::fromUTF8 (XML_ErrorString (XML_GetErrorCode (parser.get())));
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
        return { SettingsOutcome::notWellFormed, defaults, reason,
                 "Settings file not read (" + reason + "): using the default folders" };
    }

    SettingsResult readSettings (const juce::File& file, const FolderArray& defaults)
    {
        auto read = posix::readRegularFileCapped (file, maxSettingsFileSize);

        switch (read.status)
        {
            case posix::CappedRead::Status::ok:              break;
            case posix::CappedRead::Status::notRegularFile:  return refused (defaults, "not a regular file");
            case posix::CappedRead::Status::tooLarge:        return refused (defaults, "larger than "
                                                                              + juce::String (maxSettingsFileSize / 1024) + " KiB");
            case posix::CappedRead::Status::missing:
            case posix::CappedRead::Status::failed:          return refused (defaults, "unreadable: " + read.error);
        }

        auto bytes = text::withoutByteOrderMark (read.bytes);

        if (bytes.empty())
            return refused (defaults, "empty");

        if (! text::isValidUtf8 (bytes))
            return refused (defaults, "not UTF-8");

        auto parsed = parseSettingsXml (bytes);

        if (parsed.problem.isNotEmpty())
            return refused (defaults, parsed.problem);

        SettingsResult result { SettingsOutcome::loaded, defaults, {}, {} };
        juce::StringArray notAbsolute;

        for (size_t i = 0; i < 3; ++i)
        {
            juce::String path;

            for (auto& attribute : parsed.rootAttributes)
                if (attribute.first == pathAttributes[i])
                    path = attribute.second;

            if (path.isEmpty())
                continue;

            auto folder = resolveSettingsPath (path);

            // A relative path would depend on where the program happens to be started.
            if (folder == juce::File())
            {
                notAbsolute.add (pathAttributes[i]);
                continue;
            }

            result.folders[i] = folder;

            if (! folder.exists())
                (void) folder.createDirectory();   // failure shows at install time
        }

        result.notice = notAbsoluteNotice (notAbsolute);
        return result;
    }

    juce::String writeSettings (const juce::File& target, const juce::String& content)
    {
        auto folder = target.getParentDirectory();
        struct stat info {};

        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return "Settings folder missing";

        if (::lstat (target.getFullPathName().toRawUTF8(), &info) == 0)
            return "Something else is in the way of the settings file";

        auto temp = folder.getChildFile ("." + target.getFileName() + ".tmp-"
                                          + juce::String (::getpid()) + "-"
                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
        auto tempPath = temp.getFullPathName();
        const auto* bytes = content.toRawUTF8();
        auto size = content.getNumBytesAsUTF8();

        posix::FileDescriptor fd (::open (tempPath.toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));

        if (! fd.isValid())
            return posix::describeError (errno);

        auto fail = [&] (int error)
        {
            fd.close();
            ::unlink (tempPath.toRawUTF8());
            return posix::describeError (error);
        };

        if (auto error = posix::writeAll (fd.get(), bytes, size); error != 0)
            return fail (error);

        if (::fsync (fd.get()) != 0)
            return fail (errno);

        if (::fstat (fd.get(), &info) != 0)
            return fail (errno);

        if ((size_t) info.st_size != size)
            return fail (EIO);

        if (auto error = fd.close(); error != 0)
            return fail (error);

        // Never replace a file another installer wrote meanwhile.
        if (::renameat2 (AT_FDCWD, tempPath.toRawUTF8(), AT_FDCWD, target.getFullPathName().toRawUTF8(),
                         RENAME_NOREPLACE) != 0)
        {
            auto error = errno;

            if (error == EINVAL || error == ENOSYS)    // file system without RENAME_NOREPLACE
            {
                if (::link (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                    return fail (errno);

                ::unlink (tempPath.toRawUTF8());
                return {};
            }

            return fail (error);
        }

        return {};
    }
} // namespace

juce::File getSettingsFile (const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile (settingsFileName);
}

juce::String createSettingsText (const FolderArray& folders)
{
    juce::XmlElement element (settingsElementName);
    element.setAttribute ("Important_Note:", settingsNote);
    element.setAttribute (pathAttributes[1], folders[1].getFullPathName());
    element.setAttribute (pathAttributes[0], folders[0].getFullPathName());
    element.setAttribute (pathAttributes[2], folders[2].getFullPathName());

    // toString and writeTo (File) share one writer, so these are the bytes writeTo would write.
    return element.toString();
}

juce::File resolveSettingsPath (const juce::String& path)
{
    if (path == "~" || path.startsWith ("~/"))
    {
        auto home = getHomeFolder();
        return home == juce::File() ? juce::File() : home.getChildFile (path.substring (path.length() > 1 ? 2 : 1));
    }

    if (path.startsWithChar ('~'))
    {
        auto user = path.substring (1).upToFirstOccurrenceOf ("/", false, false);
        auto home = homeOfUser (user);
        return home == juce::File() ? juce::File() : home.getChildFile (path.fromFirstOccurrenceOf ("/", false, false));
    }

    // getChildFile takes the rest without the absolute-path assertion of File (String).
    if (path.startsWithChar ('/'))
        return juce::File ("/").getChildFile (path.substring (1));

    return {};
}

SettingsResult loadOrCreateSettings (const juce::File& settingsFolder, const FolderArray& defaults)
{
    auto file = getSettingsFile (settingsFolder);

    if (file.existsAsFile())
        return readSettings (file, defaults);

    if (auto error = writeSettings (file, createSettingsText (defaults)); error.isNotEmpty())
        return { SettingsOutcome::notWritten, defaults, error, {} };

    return { SettingsOutcome::written, defaults, {}, {} };
}

} // namespace installer
