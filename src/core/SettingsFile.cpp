#include "core/SettingsFile.h"

#include "core/HomeFolder.h"
#include "core/PosixFiles.h"
#include "core/TextChecks.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

    SettingsResult refused (const FolderArray& defaults, const juce::String& reason)
    {
        return { SettingsOutcome::notWellFormed, defaults, reason };
    }

    SettingsResult readSettings (const juce::File& file, const FolderArray& defaults)
    {
        auto read = posix::readRegularFileCapped (file, maxSettingsFileSize);

        if (read.status != posix::CappedRead::Status::ok)
            return refused (defaults, read.error);

        auto bytes = text::withoutByteOrderMark (read.bytes);

        if (! text::isValidUtf8 (bytes))
            return refused (defaults, "Not valid UTF-8");

        if (auto problem = text::checkXml (bytes, maxSettingsNesting); problem.isNotEmpty())
            return refused (defaults, "Not well-formed: " + problem);

        // A String with no input source: the parser cannot reach any other file.
        juce::XmlDocument document (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
        auto element = document.getDocumentElement();

        if (element == nullptr)
            return refused (defaults, "Not well-formed: " + document.getLastParseError());

        SettingsResult result { SettingsOutcome::loaded, defaults, {} };

        for (size_t i = 0; i < 3; ++i)
        {
            auto path = element->getStringAttribute (pathAttributes[i]);

            if (path.isEmpty())
                continue;

            result.folders[i] = resolveSettingsPath (path);

            if (! result.folders[i].exists())
                (void) result.folders[i].createDirectory();   // failure shows at install time
        }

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
    if (path.isEmpty())
        return {};

    if (path == "~" || path.startsWith ("~/"))
        return getHomeFolder().getChildFile (path.substring (path.length() > 1 ? 2 : 1));

    if (path.startsWithChar ('~'))
    {
        auto user = path.substring (1).upToFirstOccurrenceOf ("/", false, false);

        if (auto home = homeOfUser (user); home != juce::File())
            return home.getChildFile (path.fromFirstOccurrenceOf ("/", false, false));
    }

    if (path.startsWithChar ('/'))
        return juce::File ("/").getChildFile (path.substring (1));

    // getChildFile takes relative paths without the absolute-path assertion of File (String).
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

SettingsResult loadOrCreateSettings (const juce::File& settingsFolder, const FolderArray& defaults)
{
    auto file = getSettingsFile (settingsFolder);

    if (file.existsAsFile())
        return readSettings (file, defaults);

    if (auto error = writeSettings (file, createSettingsText (defaults)); error.isNotEmpty())
        return { SettingsOutcome::notWritten, defaults, error };

    return { SettingsOutcome::written, defaults, {} };
}

} // namespace installer
