/*
 * Pulls the string value of the top-level "Version" member out of a JSON text without building a
 * tree. Reader walks the text once with a cursor, validates every value, and records only the
 * outer object's Version. It succeeds only if the whole text, apart from surrounding whitespace,
 * is one object within the nesting limit. readString only checks escapes and keeps the raw span;
 * decode later turns that span into UTF-8, relying on those checks. Value strings may also use
 * single quotes, and \' is accepted as an escape.
 */
#include "core/ModuleInfoReader.h"

#include <cstdint>
#include <string>

namespace installer::moduleinfo
{
namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    bool isHexDigit (char c) noexcept
    {
        return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // The four hex digits at the start of digits, which were checked to be there.
    uint32_t hexValue (std::string_view digits) noexcept
    {
        uint32_t value = 0;

        // Example: "00e9" gives 0xE9; (c | 0x20) lowercases A to F, so both cases map to 10 to 15.
        for (auto c : digits.substr (0, 4))
            value = value * 16 + (uint32_t) (isDigit (c) ? c - '0' : (c | 0x20) - 'a' + 10);

        return value;
    }

    void appendUtf8 (std::string& out, uint32_t c)
    {
        // Encodes one code point in the shortest UTF-8 form; for example, 0xE9 takes the second
        // branch and gives 0xC3 0xA9.
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xC0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xE0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            // Reached only with combined surrogate pairs, whose values lie in 0x10000 to 0x10FFFF,
            // so four bytes are enough.
            out += (char) (0xF0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3F));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
    }

    // The text of a string whose escapes were checked by Reader::readString, escapes decoded.
    // nullopt when a \u escape is half of a surrogate pair without the other half: no
    // character stands for that.
    std::optional<std::string> decode (std::string_view raw)
    {
        std::string out;
        out.reserve (raw.size());

        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != '\\')
            {
                out += raw[i];
                continue;
            }

            // readString guaranteed a character after every backslash, so ++i stays inside raw.
            const auto escape = raw[++i];

            if (escape != 'u')
            {
                const std::string_view from ("\"'\\/bfnrt"), to ("\"'\\/\b\f\n\r\t");
                // find cannot miss: readString rejected any escape not in this list, and from and
                // to line up position by position.
                out += to[from.find (escape)];
                continue;
            }

            auto c = hexValue (raw.substr (i + 1));
            // Leaves i on the last hex digit; the loop's ++i steps past it.
            i += 4;

            if (c >= 0xDC00 && c <= 0xDFFF)
                return std::nullopt;

            if (c >= 0xD800 && c <= 0xDBFF)
            {
                if (raw.substr (i + 1, 2) != "\\u")
                    return std::nullopt;

                // readString validated this second escape like the first, so four hex digits
                // follow it.
                const auto low = hexValue (raw.substr (i + 3));

                if (low < 0xDC00 || low > 0xDFFF)
                    return std::nullopt;

                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }

            appendUtf8 (out, c);
        }

        return out;
    }

    class Reader
    {
    public:
        Reader (std::string_view textToRead, int maxNestingDepth) noexcept
            : text (textToRead), maxDepth (maxNestingDepth) {}

        // Anything other than an object at the top, or text after it, yields nullopt even if a
        // Version was seen.
        std::optional<std::string> read()
        {
            skipSpace();

            if (! at ('{') || ! readObject (true))
                return std::nullopt;

            skipSpace();
            return pos == text.size() ? version : std::nullopt;
        }

    private:
        struct StringToken
        {
            std::string_view raw;   // between the quotes
            bool plain = true;   // no escapes: raw is the text
        };

        bool at (char c) const noexcept { return pos < text.size() && text[pos] == c; }
        bool atDigit() const noexcept { return pos < text.size() && isDigit (text[pos]); }

        void skipSpace() noexcept
        {
            // Only the four JSON whitespace characters are skipped; any other stray byte later
            // fails the parse.
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
                ++pos;
        }

        void skipDigits() noexcept
        {
            while (atDigit())
                ++pos;
        }

        // From the opening quote, which is also the closing one.
        bool readString (StringToken& token) noexcept
        {
            // The quote may be ' or ", and only the same character ends the string.
            const auto quote = text[pos++];
            const auto start = pos;
            token.plain = true;

            while (pos < text.size())
            {
                const auto c = text[pos];

                if (c == quote)
                {
                    token.raw = text.substr (start, pos - start);
                    ++pos;
                    return true;
                }

                // Raw control characters are rejected; they must be escaped.
                if ((unsigned char) c < 0x20)
                    return false;

                if (c == '\\')
                {
                    token.plain = false;

                    if (++pos == text.size())
                        return false;

                    if (text[pos] == 'u')
                    {
                        for (int i = 0; i < 4; ++i)
                            if (++pos == text.size() || ! isHexDigit (text[pos]))
                                return false;
                    }
                    else if (std::string_view ("\"'\\/bfnrt").find (text[pos]) == std::string_view::npos)
                    {
                        return false;
                    }
                }

                // After an escape, pos is on its last character, so an escaped quote is never
                // taken as the closing one.
                ++pos;
            }

            return false;
        }

        // Example: "01" reads only "0", and the caller then fails because "1" is neither ',' nor
        // the closing bracket.
        bool readNumber() noexcept
        {
            if (at ('-'))
                ++pos;

            if (! atDigit())
                return false;

            if (at ('0'))
                ++pos;
            else
                skipDigits();

            if (at ('.'))
            {
                ++pos;

                if (! atDigit())
                    return false;

                skipDigits();
            }

            if (at ('e') || at ('E'))
            {
                ++pos;

                if (at ('+') || at ('-'))
                    ++pos;

                if (! atDigit())
                    return false;

                skipDigits();
            }

            return true;
        }

        bool readWord (std::string_view word) noexcept
        {
            // substr clamps at the end of the text, so a truncated "tru" compares unequal instead
            // of reading past it.
            if (text.substr (pos, word.size()) != word)
                return false;

            pos += word.size();
            return true;
        }

        bool readValue() noexcept
        {
            if (pos == text.size())
                return false;

            switch (text[pos])
            {
                case '{': return readObject (false);
                case '[': return readArray();
                case '"':
                case '\'':
                {
                    StringToken ignored;
                    return readString (ignored);
                }
                case 't': return readWord ("true");
                case 'f': return readWord ("false");
                case 'n': return readWord ("null");
                default: return readNumber();
            }
        }

        bool readObject (bool isOuter) noexcept
        {
            // Objects and arrays share one depth count; with a limit of 64, the 65th nested opener
            // fails.
            if (++depth > maxDepth)
                return false;

            ++pos;

            for (;;)
            {
                skipSpace();

                if (at ('}'))
                    break;

                StringToken key;

                // Keys must be double-quoted, unlike values.
                if (! at ('"') || ! readString (key))
                    return false;

                skipSpace();

                if (! at (':'))
                    return false;

                ++pos;
                skipSpace();

                if (isOuter && (key.plain ? key.raw == "Version" : decode (key.raw) == std::optional<std::string> ("Version")))
                {
                    // The last member of a name wins, as in most readers.
                    StringToken value;
                    const bool isString = at ('"') || at ('\'');

                    if (isString ? ! readString (value) : ! readValue())
                        return false;

                    // Reset first, so a later non-string Version, or one with a lone surrogate,
                    // clears an earlier string value.
                    version.reset();

                    if (isString)
                        version = value.plain ? std::optional<std::string> (value.raw) : decode (value.raw);
                }
                else if (! readValue())
                {
                    return false;
                }

                skipSpace();

                // A comma directly before } is accepted, because the loop checks for } again after
                // skipping it.
                if (at (','))
                    ++pos;
                else if (! at ('}'))
                    return false;
            }

            ++pos;
            --depth;
            return true;
        }

        bool readArray() noexcept
        {
            if (++depth > maxDepth)
                return false;

            ++pos;

            for (;;)
            {
                skipSpace();

                if (at (']'))
                    break;

                if (! readValue())
                    return false;

                skipSpace();

                // As in readObject, a comma directly before ] is accepted.
                if (at (','))
                    ++pos;
                else if (! at (']'))
                    return false;
            }

            ++pos;
            --depth;
            return true;
        }

        std::string_view text;
        size_t pos = 0;
        int depth = 0;
        const int maxDepth;
        std::optional<std::string> version;
    };
}   // namespace

std::optional<std::string> topLevelVersion (std::string_view utf8, int maxNesting)
{
    // A fresh Reader per call, so cursor, depth and found version never carry over between texts.
    return Reader (utf8, maxNesting).read();
}

}   // namespace installer::moduleinfo
