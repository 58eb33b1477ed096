#pragma once

#include <string>
#include <string_view>

// Checks run on outside text before a parser sees it: the settings file's reader (expat) and
// the module-info reader get strict UTF-8 only, so neither meets a byte sequence it might take
// differently from the next program that reads the file. And what of such text may be shown.
namespace installer::text
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL bytes. */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** Outside text made fit to be shown on one line: each run of white space (line breaks and tabs
    included) becomes one space, other control and format characters (direction overrides,
    zero-width characters, NUL, ...) are removed, and the ends are trimmed; of that, at most the
    first maxCharacters code points are kept, with no space at the end. Bytes that are not UTF-8
    are dropped. */
std::string cleanedForDisplay (std::string_view utf8, size_t maxCharacters);

/** Removes a leading UTF-8 byte-order mark. */
std::string_view withoutByteOrderMark (std::string_view bytes) noexcept;

}   // namespace installer::text
