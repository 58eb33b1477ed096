/*
 * Validates and cleans outside text code point by code point. decodeOne is the one strict UTF-8
 * decoder. isValidUtf8 runs it over the whole input and stops at the first failure or NUL.
 * cleanedForDisplay also runs it, but skips bad bytes and sorts each code point into white space,
 * control or format, or shown text. The functions share no state, and the two lookup helpers are
 * plain range tests. withoutByteOrderMark only narrows the view it is given and copies nothing.
 */
#include "core/TextChecks.h"

#include <cstdint>

namespace installer::text
{

namespace
{
    // The code point that starts at p, strict UTF-8 (NUL allowed), and its length in bytes; 0
    // when the bytes there are not UTF-8.
    size_t decodeOne (const unsigned char* p, const unsigned char* end, uint32_t& codePoint) noexcept
    {
        // The lead byte picks the length: below 0x80 is one byte, and 110xxxxx, 1110xxxx and
        // 11110xxx start 2, 3 and 4 bytes; a continuation byte or 0xF8 and above fails.
        auto c = *p;

        if (c < 0x80)
        {
            codePoint = c;
            return 1;
        }

        size_t extra = 0;
        // minimum is the smallest value that needs this length, so overlong forms are caught after
        // decoding: C0 80 decodes to 0, which is below 0x80, and is refused.
        uint32_t minimum = 0;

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
            return 0;

        // Fewer than extra bytes after the lead byte means the sequence is cut off by the end of
        // the input.
        if ((size_t) (end - p) <= extra)
            return 0;

        for (size_t i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return 0;

            codePoint = (codePoint << 6) | (p[i] & 0x3Fu);
        }

        // Four bytes can hold values up to 0x1FFFFF, so anything past U+10FFFF is refused here, as
        // are UTF-16 surrogate halves.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return 0;

        return extra + 1;
    }

    // Unicode's White_Space property.
    bool isWhiteSpace (uint32_t c) noexcept
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
               || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
               || c == 0x3000;
    }

    // General categories Cc and Cf (Unicode 15): controls, and characters that only steer how
    // others are shown (direction overrides, zero-width joiners and spaces, tags, ...).
    bool isControlOrFormat (uint32_t c) noexcept
    {
        struct Range
        {
            uint32_t first, last;
        };

        static constexpr Range ranges[] = {
            { 0x0000, 0x001F },
            { 0x007F, 0x009F },
            { 0x00AD, 0x00AD },
            { 0x0600, 0x0605 },
            { 0x061C, 0x061C },
            { 0x06DD, 0x06DD },
            { 0x070F, 0x070F },
            { 0x0890, 0x0891 },
            { 0x08E2, 0x08E2 },
            { 0x180E, 0x180E },
            { 0x200B, 0x200F },
            { 0x202A, 0x202E },
            { 0x2060, 0x2064 },
            { 0x2066, 0x206F },
            { 0xFEFF, 0xFEFF },
            { 0xFFF9, 0xFFFB },
            { 0x110BD, 0x110BD },
            { 0x110CD, 0x110CD },
            { 0x13430, 0x1343F },
            { 0x1BCA0, 0x1BCA3 },
            { 0x1D173, 0x1D17A },
            { 0xE0001, 0xE0001 },
            { 0xE0020, 0xE007F },
        };

        for (auto& range : ranges)
            if (c >= range.first && c <= range.last)
                return true;

        return false;
    }
}   // namespace

bool isValidUtf8 (std::string_view bytes) noexcept
{
    auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    auto* end = p + bytes.size();

    while (p < end)
    {
        uint32_t codePoint = 0;
        auto length = decodeOne (p, end, codePoint);

        // decodeOne accepts NUL as a one-byte code point; it is refused here instead, so a decoded
        // 0 fails the whole input.
        if (length == 0 || codePoint == 0)
            return false;

        p += length;
    }

    return true;
}

std::string cleanedForDisplay (std::string_view utf8, size_t maxCharacters)
{
    auto* p = reinterpret_cast<const unsigned char*> (utf8.data());
    auto* end = p + utf8.size();

    std::string out;
    size_t characters = 0;
    bool spaceDue = false;

    while (p < end && characters < maxCharacters)
    {
        uint32_t codePoint = 0;
        auto length = decodeOne (p, end, codePoint);

        if (length == 0)   // not UTF-8: that byte is dropped
        {
            ++p;
            continue;
        }

        const auto* bytes = p;
        p += length;

        // White space is tested before the control ranges, so tabs, line breaks and U+0085 become
        // a space instead of vanishing. The space is only owed and is written before the next
        // shown character, which drops leading and trailing runs.
        if (isWhiteSpace (codePoint))
        {
            spaceDue = ! out.empty();
            continue;
        }

        // A control or format character neither writes nor cancels an owed space: "a", space,
        // U+200B, space, "b" gives "a b".
        if (isControlOrFormat (codePoint))
            continue;

        if (spaceDue)
        {
            // A space that took the last allowed slot would end the result, so stop instead: with
            // maxCharacters 3, "ab cd" gives "ab".
            if (characters + 1 == maxCharacters)
                break;

            out += ' ';
            ++characters;
            spaceDue = false;
        }

        out.append (reinterpret_cast<const char*> (bytes), length);
        ++characters;
    }

    return out;
}

// Only the three-byte UTF-8 mark is removed, and only once.
std::string_view withoutByteOrderMark (std::string_view bytes) noexcept
{
    if (bytes.size() >= 3 && bytes.substr (0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix (3);

    return bytes;
}

}   // namespace installer::text
