#include "core/ModuleInfoReader.h"

namespace installer::moduleinfo
{
namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    bool isHexDigit (char c) noexcept
    {
        return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    class Reader
    {
    public:
        Reader (std::string_view textToRead, int maxNestingDepth) noexcept
            : text (textToRead), maxDepth (maxNestingDepth) {}

        std::optional<std::string_view> read() noexcept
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
            bool plain = true;   // no escapes, no DEL
        };

        bool at (char c) const noexcept { return pos < text.size() && text[pos] == c; }
        bool atDigit() const noexcept { return pos < text.size() && isDigit (text[pos]); }

        void skipSpace() noexcept
        {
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

                if ((unsigned char) c < 0x20)
                    return false;

                if (c == 0x7F)
                    token.plain = false;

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

                ++pos;
            }

            return false;
        }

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
            if (++depth > maxDepth)
                return false;

            ++pos;

            for (;;)
            {
                skipSpace();

                if (at ('}'))
                    break;

                StringToken key;

                if (! at ('"') || ! readString (key))
                    return false;

                skipSpace();

                if (! at (':'))
                    return false;

                ++pos;
                skipSpace();

                if (isOuter && key.plain && key.raw == "Version")
                {
                    // The last member of a name wins, as in most readers.
                    StringToken value;
                    const bool isString = at ('"') || at ('\'');

                    if (isString ? ! readString (value) : ! readValue())
                        return false;

                    version = isString && value.plain ? std::optional (value.raw) : std::nullopt;
                }
                else if (! readValue())
                {
                    return false;
                }

                skipSpace();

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
        std::optional<std::string_view> version;
    };
}   // namespace

std::optional<std::string_view> topLevelVersion (std::string_view utf8, int maxNesting) noexcept
{
    return Reader (utf8, maxNesting).read();
}

}   // namespace installer::moduleinfo
