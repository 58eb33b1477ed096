// The settings file as start-up reads it: bytes in, either the folders the file names (the
// rest at their defaults, paths that were not absolute named in the notice) or the defaults and
// the reason the file was refused. Nothing on disk may change: HOME and the working directory
// are a scratch folder that must stay empty.

#include "FuzzSupport.h"

#include "core/BundlePaths.h"
#include "core/SettingsFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>

namespace
{
std::string scratch;
installer::FolderArray defaults;

// UTF-8 as the reader demands it, written out from the encoding's table rather than shared
// with the reader: no NUL, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isStrictUtf8 (std::string_view text)
{
    size_t i = 0;

    while (i < text.size())
    {
        const auto b0 = (unsigned char) text[i];
        const auto at = [&] (size_t k) { return i + k < text.size() ? (unsigned char) text[i + k] : 0u; };
        const auto cont = [&] (size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
            return i + k < text.size() && at (k) >= low && at (k) <= high;
        };

        if (b0 >= 0x01 && b0 <= 0x7F)
            i += 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF && cont (1))
            i += 2;
        else if (b0 == 0xE0 && cont (1, 0xA0) && cont (2))
            i += 3;
        else if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && cont (1) && cont (2))
            i += 3;
        else if (b0 == 0xED && cont (1, 0x80, 0x9F) && cont (2))
            i += 3;
        else if (b0 == 0xF0 && cont (1, 0x90) && cont (2) && cont (3))
            i += 4;
        else if (b0 >= 0xF1 && b0 <= 0xF3 && cont (1) && cont (2) && cont (3))
            i += 4;
        else if (b0 == 0xF4 && cont (1, 0x80, 0x8F) && cont (2) && cont (3))
            i += 4;
        else
            return false;
    }

    return true;
}

// An absolute path in the form the rest of the installer expects: no empty, "." or ".." parts.
bool isCleanAbsolute (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (! path.startsWithChar ('/'))
        return false;

    if (path == "/")
        return true;

    auto parts = juce::StringArray::fromTokens (path.substring (1), "/", {});

    for (auto& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return false;

    return ! path.endsWithChar ('/');
}

// The outer element's attributes with their values as written, read from the text on its own.
// Only used on text expat took, which is well-formed and has no DOCTYPE: before the outer element
// there can only be white space, the declaration, comments and processing instructions. An
// attribute value written empty is empty after expat's reading, and only then.
std::map<std::string, std::string_view> outerAttributes (std::string_view text)
{
    std::map<std::string, std::string_view> attributes;
    size_t i = 0;
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto skipSpace = [&] {
        while (i < text.size() && isSpace (text[i]))
            ++i;
    };

    for (;;)
    {
        skipSpace();

        const auto skipPast = [&] (const char* opening, const char* closing) {
            if (text.compare (i, std::strlen (opening), opening) != 0)
                return false;

            const auto end = text.find (closing, i + std::strlen (opening));
            i = end == std::string_view::npos ? text.size() : end + std::strlen (closing);
            return true;
        };

        if (! skipPast ("<!--", "-->") && ! skipPast ("<?", "?>"))
            break;
    }

    if (i >= text.size() || text[i] != '<')
        return attributes;

    ++i;

    while (i < text.size() && ! isSpace (text[i]) && text[i] != '>' && text[i] != '/')
        ++i;

    for (;;)
    {
        skipSpace();

        if (i >= text.size() || text[i] == '>' || text[i] == '/')
            return attributes;

        const auto nameStart = i;

        while (i < text.size() && ! isSpace (text[i]) && text[i] != '=')
            ++i;

        const std::string name (text.substr (nameStart, i - nameStart));
        skipSpace();
        ++i;   // '='
        skipSpace();

        if (i >= text.size())
            return attributes;

        const auto quote = text[i++];
        const auto end = text.find (quote, i);

        if (end == std::string_view::npos)
            return attributes;

        attributes[name] = text.substr (i, end - i);
        i = end + 1;
    }
}

bool sameResult (const installer::SettingsResult& a, const installer::SettingsResult& b)
{
    return a.outcome == b.outcome && a.folders == b.folders && a.file.ok == b.file.ok
           && a.file.error == b.file.error && a.notice == b.notice;
}
}   // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    scratch = qf_fuzz::enterScratchFolder (argc, argv);
    defaults = installer::getDefaultFolders (juce::File (scratch));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using installer::SettingsOutcome;

    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    std::vector<juce::File> named;
    const auto result = installer::readSettingsBytes (bytes, defaults, &named);

    QF_FUZZ_CHECK (result.outcome == SettingsOutcome::loaded || result.outcome == SettingsOutcome::notWellFormed);

    if (result.outcome == SettingsOutcome::notWellFormed)
    {
        // Refused: all defaults, and the user is told why.
        QF_FUZZ_CHECK (result.folders == defaults);
        QF_FUZZ_CHECK (! result.file.ok && result.file.error.isNotEmpty());
        QF_FUZZ_CHECK (result.notice.contains (result.file.error));
        QF_FUZZ_CHECK (named.empty());
    }
    else
    {
        auto text = bytes;

        if (text.substr (0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix (3);

        QF_FUZZ_CHECK (result.file.ok);
        QF_FUZZ_CHECK (size <= installer::maxSettingsFileSize);
        QF_FUZZ_CHECK (! text.empty() && isStrictUtf8 (text));
        QF_FUZZ_CHECK (named.size() <= installer::numFormats);
        QF_FUZZ_CHECK (result.notice.isEmpty() || result.notice.endsWith ("using the default folder")
                       || result.notice.endsWith ("using the default folders"));

        const auto attributes = outerAttributes (text);

        size_t namedIndex = 0;

        for (auto& format : installer::pluginFormats)
        {
            const auto index = (size_t) format.id;
            const auto& folder = result.folders[index];
            const bool inNotice = result.notice.contains (format.settingsAttribute);
            const auto attribute = attributes.find (format.settingsAttribute);
            const auto written = attribute != attributes.end() ? attribute->second : std::string_view();

            // Every folder is absolute, whether the file named it or not.
            QF_FUZZ_CHECK (isCleanAbsolute (folder));

            if (written.empty())
            {
                // Not named (or named empty): the default, silently.
                QF_FUZZ_CHECK (! inNotice);
                QF_FUZZ_CHECK (folder == defaults[index]);
            }
            else if (inNotice)
            {
                // Named but not absolute: the default, and the user is told. A value written
                // with a leading '/' is absolute whatever follows.
                QF_FUZZ_CHECK (written[0] != '/');
                QF_FUZZ_CHECK (folder == defaults[index]);
            }
            else
            {
                // Taken: it is the next folder handed out for creation. Only '/', '~' or a
                // reference standing for one of them starts an absolute path.
                QF_FUZZ_CHECK (written[0] == '/' || written[0] == '~' || written[0] == '&');
                QF_FUZZ_CHECK (namedIndex < named.size() && named[namedIndex] == folder);
                ++namedIndex;
            }
        }

        // Every folder handed out for creation is one of the result's, in format order.
        QF_FUZZ_CHECK (namedIndex == named.size());
    }

    // The same bytes give the same answer.
    QF_FUZZ_CHECK (sameResult (installer::readSettingsBytes (bytes, defaults), result));

    // Through the file, as start-up reads it, the answer is the same. Only when the file names
    // no folders: the file reader creates those, anywhere.
    if (named.empty())
    {
        const auto settingsFolder = juce::File (scratch).getChildFile ("settings");
        QF_FUZZ_CHECK (settingsFolder.createDirectory());
        {
            std::ofstream out (installer::getSettingsFile (settingsFolder).getFullPathName().toStdString(), std::ios::binary);
            out.write (bytes.data(), (std::streamsize) bytes.size());
            QF_FUZZ_CHECK (out.good());
        }

        const auto fromFile = installer::loadOrCreateSettings (settingsFolder, defaults);
        QF_FUZZ_CHECK (sameResult (fromFile, result));
        qf_fuzz::removeTree (settingsFolder.getFullPathName().toStdString());
    }

    // Nothing was written: the scratch folder (HOME, working directory) is still empty.
    QF_FUZZ_CHECK (qf_fuzz::listTree (scratch).empty());
    return 0;
}
