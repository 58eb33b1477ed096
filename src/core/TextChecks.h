#pragma once

#include <string_view>

// Checks run on outside text before a parser sees it. JUCE 7.0.5's JSON parser recurses without
// limit and reads past the end of invalid UTF-8; text that passes these checks is safe to hand
// to it. The settings file is read by expat, which gets only strict UTF-8 too.
namespace installer::text
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL bytes. */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** Removes a leading UTF-8 byte-order mark. */
std::string_view withoutByteOrderMark (std::string_view bytes) noexcept;

/** Checks that brackets and braces outside strings nest at most maxDepth deep. */
bool jsonNestingWithin (std::string_view utf8, int maxDepth) noexcept;

/** Checks that every run of digits outside strings is at most 18 long, or 9 after an exponent's
    'e' (and sign), and that a minus sign outside strings comes before a digit. JUCE 7.0.5's JSON
    reader adds up a number's digits in a 64-bit integer and its exponent's in a 32-bit one,
    with no overflow checks, and takes whatever follows a minus sign for a digit. */
bool jsonNumbersWithinReach (std::string_view utf8) noexcept;

}   // namespace installer::text
