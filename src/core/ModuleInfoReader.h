#pragma once

#include <optional>
#include <string>
#include <string_view>

// The VST3 module-info file comes from whatever lies in the user's plug-in folder, so it gets a
// reader of its own instead of JUCE's JSON parser (which recurses without limit and adds up
// numbers with no overflow check). The reader builds nothing: it walks the text once, with its
// nesting capped, and notes where the top-level "Version" string stands.
namespace installer::moduleinfo
{

/** The text of the top-level "Version" string of a module-info text, its escapes decoded (also
    \uXXXX and surrogate pairs), as UTF-8; member names are compared with their escapes decoded too.

    The text must be one JSON object (RFC 8259) with nothing but white space around it. Trailing
    commas in objects and arrays (the VST3 tools write them) and single-quoted string values
    (where \' stands for a quote) are taken too. Objects and arrays may nest at most maxNesting
    deep (the outer object counts). Numbers are checked for their form, never converted.

    Gives nullopt when the text is not such an object, or when its last top-level "Version" is not
    a string (a number gets no version made up for it) or holds half a surrogate pair. The text
    may hold any character, control characters and NUL included: what is shown of it is the
    caller's choice. */
std::optional<std::string> topLevelVersion (std::string_view utf8, int maxNesting);

}   // namespace installer::moduleinfo
