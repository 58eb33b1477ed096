#pragma once

#include <string_view>

// Checks run on outside text before a parser sees it: the settings file's reader (expat) and
// the module-info reader get strict UTF-8 only, so neither meets a byte sequence it might take
// differently from the next program that reads the file.
namespace installer::text
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL bytes. */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** Removes a leading UTF-8 byte-order mark. */
std::string_view withoutByteOrderMark (std::string_view bytes) noexcept;

}   // namespace installer::text
