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

        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            codePoint = c & 0x1Fu;
            minimum = 0x80;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            codePoint = c & 0x0Fu;
            minimum = 0x800;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            codePoint = c & 0x07u;
            minimum = 0x10000;
        }
        else
            return false;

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

bool jsonNumbersWithinReach (std::string_view utf8) noexcept
{
    size_t run = 0, maxRun = 0;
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

        if (c >= '0' && c <= '9')
        {
            if (run++ == 0)
            {
                // The first digit: an exponent's when an 'e' (and a sign) stands before it.
                auto before = i;

                if (before > 0 && (utf8[before - 1] == '+' || utf8[before - 1] == '-'))
                    --before;

                maxRun = before > 0 && (utf8[before - 1] == 'e' || utf8[before - 1] == 'E') ? 9 : 18;
            }

            if (run > maxRun)
                return false;

            continue;
        }

        run = 0;

        if (c == '"' || c == '\'')
            quote = c;

        // After a minus sign the reader takes the next character after white space for a digit,
        // whatever it is: ":" would add 10 and start a run the count above does not see.
        if (c == '-')
        {
            auto next = i + 1;

            while (next < utf8.size() && (utf8[next] == ' ' || utf8[next] == '\t' || utf8[next] == '\r' || utf8[next] == '\n'))
                ++next;

            if (next == utf8.size() || utf8[next] < '0' || utf8[next] > '9')
                return false;
        }
    }

    return true;
}

}   // namespace installer::text
