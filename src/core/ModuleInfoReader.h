#pragma once

#include <optional>
#include <string_view>

// The VST3 module-info file comes from whatever lies in the user's plug-in folder, so it gets a
// reader of its own instead of JUCE's JSON parser (which recurses without limit and adds up
// numbers with no overflow check). The reader builds nothing: it walks the text once, with its
// nesting capped, and notes where the top-level "Version" string stands.
namespace installer::moduleinfo
{

/** The top-level "Version" of a module-info text, exactly as written between its quotes.

    The text must be one JSON object (RFC 8259) with nothing but white space around it. Trailing
    commas in objects and arrays (the VST3 tools write them) and single-quoted string values are
    taken too. Objects and arrays may nest at most maxNesting deep (the outer object counts).
    Numbers are checked for their form, never converted.

    Gives nullopt when the text is not such an object, or when its last top-level "Version" is not
    a string, holds an escape sequence or a DEL character: a tile shows only text the file holds. */
std::optional<std::string_view> topLevelVersion (std::string_view utf8, int maxNesting) noexcept;

}   // namespace installer::moduleinfo
