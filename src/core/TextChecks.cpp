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

}   // namespace installer::text
