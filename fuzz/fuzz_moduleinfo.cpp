// The VST3 module-info reader of the install-state probe: a file's bytes in, the version its tile
// shows out, or "" when there is none. What is shown is the file's top-level "Version" string,
// escapes decoded, as one clean line: never a number made into text, never more than
// maxShownVersionLength characters, no control or format characters, no white space at its ends
// or twice in a row. In a file without escapes it is the cleaned text of a whole "Version" string
// written in the file.

#include "FuzzSupport.h"

#include "core/InstallStateProbe.h"
#include "core/TextChecks.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace
{
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that must never reach a tile: C0 and C1 controls, and the format characters that
// turn text around or hide in it (direction marks, embeddings, overrides and isolates,
// zero-width spaces and joiners, the byte-order mark).
bool isForbidden (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// Whether a "Version" member of the file, as written between its quotes, cleans to shown.
bool isCleanedFromAVersionString (std::string_view bytes, const std::string& shown)
{
    const std::string_view key ("\"Version\"");

    for (auto at = bytes.find (key); at != std::string_view::npos; at = bytes.find (key, at + 1))
    {
        auto pos = at + key.size();

        while (pos < bytes.size() && isSpace (bytes[pos]))
            ++pos;

        if (pos == bytes.size() || bytes[pos] != ':')
            continue;

        ++pos;

        while (pos < bytes.size() && isSpace (bytes[pos]))
            ++pos;

        if (pos == bytes.size() || (bytes[pos] != '"' && bytes[pos] != '\''))
            continue;

        const auto close = bytes.find (bytes[pos], pos + 1);

        if (close != std::string_view::npos
            && installer::text::cleanedForDisplay (bytes.substr (pos + 1, close - pos - 1), installer::maxShownVersionLength) == shown)
            return true;
    }

    return false;
}
}   // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    (void) qf_fuzz::enterScratchFolder (argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto version = installer::parseModuleInfoVersion (bytes);

    if (version.isNotEmpty())
    {
        const auto utf8 = version.toStdString();
        QF_FUZZ_CHECK (size <= installer::maxModuleInfoSize);
        QF_FUZZ_CHECK (installer::text::isValidUtf8 (utf8));
        QF_FUZZ_CHECK ((size_t) version.length() <= installer::maxShownVersionLength);
        QF_FUZZ_CHECK (! isSpace (utf8.front()) && ! isSpace (utf8.back()) && utf8.find ("  ") == std::string::npos);

        for (auto c : version)
            QF_FUZZ_CHECK (! isForbidden (c));

        // Already one clean line: cleaning it again changes nothing.
        QF_FUZZ_CHECK (installer::text::cleanedForDisplay (utf8, installer::maxShownVersionLength) == utf8);

        if (bytes.find ('\\') == std::string_view::npos)
            QF_FUZZ_CHECK (isCleanedFromAVersionString (bytes, utf8));
    }

    // A copy in a buffer of its own, exactly as long: the same answer, and no read past its end.
    auto copy = std::make_unique<char[]> (size);

    if (size > 0)
        std::memcpy (copy.get(), data, size);

    QF_FUZZ_CHECK (installer::parseModuleInfoVersion ({ copy.get(), size }) == version);
    return 0;
}
