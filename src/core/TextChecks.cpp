#include "core/TextChecks.h"

#include <cstdint>

namespace installer::text
{

bool isValidUtf8 (std::string_view bytes) noexcept
{
    auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    auto* end = p + bytes.size();

    while (p < end)
    {
        auto c = *p;

        if (c == 0)
            return false;

        if (c < 0x80)
        {
            ++p;
            continue;
        }

        size_t extra = 0;
        uint32_t codePoint = 0, minimum = 0;

        if      ((c & 0xE0) == 0xC0) { extra = 1; codePoint = c & 0x1Fu; minimum = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; codePoint = c & 0x0Fu; minimum = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; codePoint = c & 0x07u; minimum = 0x10000; }
        else return false;

        if ((size_t) (end - p) <= extra)
            return false;

        for (size_t i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        }

        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;

        p += extra + 1;
    }

    return true;
}

std::string_view withoutByteOrderMark (std::string_view bytes) noexcept
{
    if (bytes.size() >= 3 && bytes.substr (0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix (3);

    return bytes;
}

namespace
{
    // Characters JUCE's XmlDocument takes as part of a name, restricted to ASCII so both sides
    // agree on where every name ends.
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }

    bool isXmlChar (int64_t c) noexcept
    {
        return c == 0x9 || c == 0xA || c == 0xD
                || (c >= 0x20 && c <= 0xD7FF)
                || (c >= 0xE000 && c <= 0xFFFD)
                || (c >= 0x10000 && c <= 0x10FFFF);
    }

    class XmlScanner final
    {
    public:
        XmlScanner (std::string_view t, int depthLimit) : text (t), maxDepth (depthLimit) {}

        juce::String run()
        {
            skipMisc();

            if (startsWith ("<?xml"))
            {
                if (! skipPast ("?>"))
                    return "unterminated declaration";

                skipMisc();
            }

            if (startsWith ("<!"))
                return "markup declarations are not accepted";

            if (atEnd() || peek() != '<')
                return "no element";

            return element (1);
        }

    private:
        std::string_view text;
        size_t pos = 0;
        int maxDepth;

        bool atEnd() const noexcept                     { return pos >= text.size(); }
        char peek (size_t ahead = 0) const noexcept     { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }
        bool startsWith (std::string_view s) const      { return text.substr (pos, s.size()) == s; }

        bool skipPast (std::string_view terminator)
        {
            auto found = text.find (terminator, pos);

            if (found == std::string_view::npos)
                return false;

            pos = found + terminator.size();
            return true;
        }

        void skipSpaces()
        {
            while (! atEnd() && isSpace (peek()))
                ++pos;
        }

        // Whitespace, comments and processing instructions: what may come before the element.
        bool skipMisc()
        {
            for (;;)
            {
                skipSpaces();

                if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<?") && ! startsWith ("<?xml"))
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        size_t readName()
        {
            auto start = pos;

            while (! atEnd() && isNameChar (peek()))
                ++pos;

            return pos - start;
        }

        // At '&': the five predefined entities or a numeric reference to a valid character.
        juce::String reference()
        {
            ++pos;

            for (auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (name))
                {
                    pos += std::string_view (name).size();
                    return {};
                }
            }

            if (peek() != '#')
                return "unknown entity";

            ++pos;
            bool hex = peek() == 'x';
            pos += hex ? 1 : 0;

            int64_t value = 0;
            int digits = 0;

            for (;; ++pos)
            {
                auto c = peek();
                int digit = -1;

                if (c >= '0' && c <= '9')                 digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')     digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')     digit = c - 'A' + 10;
                else break;

                if (++digits > 8)
                    return "character reference too long";

                value = value * (hex ? 16 : 10) + digit;
            }

            if (digits == 0 || peek() != ';' || ! isXmlChar (value))
                return "bad character reference";

            ++pos;
            return {};
        }

        juce::String attributeValue()
        {
            auto quote = peek();

            if (quote != '"' && quote != '\'')
                return "attribute value not quoted";

            ++pos;

            for (;;)
            {
                if (atEnd())
                    return "unterminated attribute value";

                auto c = peek();

                if (c == quote)
                {
                    ++pos;
                    return {};
                }

                if (c == '<')
                    return "'<' in attribute value";

                if (c == '&')
                {
                    if (auto error = reference(); error.isNotEmpty())
                        return error;
                }
                else
                {
                    ++pos;
                }
            }
        }

        // At '<' of a start tag; reads the element with everything inside it.
        juce::String element (int depth)
        {
            if (depth > maxDepth)
                return "elements nested too deeply";

            ++pos;

            if (readName() == 0)
                return "element name missing";

            for (;;)
            {
                auto hadSpace = ! atEnd() && isSpace (peek());
                skipSpaces();

                if (startsWith ("/>"))
                {
                    pos += 2;
                    return {};
                }

                if (peek() == '>')
                {
                    ++pos;
                    return content (depth);
                }

                if (! hadSpace || readName() == 0)
                    return "malformed tag";

                skipSpaces();

                if (peek() != '=')
                    return "malformed attribute";

                ++pos;
                skipSpaces();

                if (auto error = attributeValue(); error.isNotEmpty())
                    return error;
            }
        }

        juce::String content (int depth)
        {
            for (;;)
            {
                if (atEnd())
                    return "unclosed element";

                auto c = peek();

                if (c == '&')
                {
                    if (auto error = reference(); error.isNotEmpty())
                        return error;

                    continue;
                }

                if (c != '<')
                {
                    ++pos;
                    continue;
                }

                if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return "unterminated comment";
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipPast ("]]>"))
                        return "unterminated CDATA section";
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast ("?>"))
                        return "unterminated processing instruction";
                }
                else if (startsWith ("</"))
                {
                    pos += 2;

                    if (readName() == 0)
                        return "malformed end tag";

                    skipSpaces();

                    if (peek() != '>')
                        return "malformed end tag";

                    ++pos;
                    return {};
                }
                else if (peek (1) == '!')
                {
                    return "markup declarations are not accepted";
                }
                else if (auto error = element (depth + 1); error.isNotEmpty())
                {
                    return error;
                }
            }
        }
    };
} // namespace

juce::String checkXml (std::string_view utf8, int maxDepth)
{
    return XmlScanner (utf8, maxDepth).run();
}

bool jsonNestingWithin (std::string_view utf8, int maxDepth) noexcept
{
    int depth = 0;
    char quote = 0;

    for (size_t i = 0; i < utf8.size(); ++i)
    {
        auto c = utf8[i];

        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;

            continue;
        }

        // The JSON reader also takes single-quoted strings.
        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }

    return true;
}

} // namespace installer::text
