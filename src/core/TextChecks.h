#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// Checks run on outside text before JUCE's parsers see it. JUCE 7.0.5's XmlDocument and JSON
// parsers recurse without limit, read past the end of invalid UTF-8, and XmlDocument reads
// SYSTEM entities from disk; text that passes these checks is safe to hand to them.
namespace installer::text
{

/** Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL bytes. */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** Removes a leading UTF-8 byte-order mark. */
std::string_view withoutByteOrderMark (std::string_view bytes) noexcept;

/** Checks a small XML document before juce::XmlDocument parses it. Accepts a strict subset of
    XML: an optional declaration, comments and processing instructions, then one element tree of
    at most maxDepth levels with well-formed tags and attributes, CDATA sections, and only the
    five predefined entities and numeric character references naming valid characters. Refuses
    DOCTYPE and every other markup declaration, so no entity can be defined or read from disk.
    Anything after the outer element is ignored, as the parser ignores it.
    Returns an empty string when the text is acceptable, else the reason. */
juce::String checkXml (std::string_view utf8, int maxDepth);

/** Checks that brackets and braces outside strings nest at most maxDepth deep. */
bool jsonNestingWithin (std::string_view utf8, int maxDepth) noexcept;

} // namespace installer::text
