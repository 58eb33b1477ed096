// The change log panel's Markdown: text in, blocks out (parseMarkdown, trimRight), and each
// block's inline runs (appendInlineRuns). What must hold, checked from the source text and the
// runs rather than by running the parser's rules again:
//   - block types are known ones; Blank blocks are empty and never first or doubled; other
//     blocks hold text without trailing white space or line breaks, and there is one per
//     non-blank line after the title;
//   - the runs of a block are never empty, use only the fonts given, and joined give the block's
//     text less exactly the markers of the spans they opened and closed: walking the source,
//     a plain run is the next stretch of it verbatim, a bold or italic run is one or more spans
//     "**text**" or "*text*" whose texts joined give the run;
//   - a '*' left in plain text could not open a span: it has no closing marker after it with
//     something between.
// Only valid UTF-8 is given: the log is the product's own file, embedded at build time.

#include "FuzzSupport.h"

#include "core/TextChecks.h"
#include "panels/panel_changelog.h"

#include <cstdint>
#include <string_view>

namespace juce
{
// JUCE's own step of its message loop (juce_linux_Messaging.cpp); not in its headers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Three fonts that differ, so runs of different kinds never merge.
const juce::Font& regularFont()
{
    static const juce::Font font (10.0f, juce::Font::plain);
    return font;
}

const juce::Font& boldFont()
{
    static const juce::Font font (11.0f, juce::Font::bold);
    return font;
}

const juce::Font& italicFont()
{
    static const juce::Font font (12.0f, juce::Font::italic);
    return font;
}

const juce::Colour runColour { 0xff123456 };

bool isWhite (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isWhitespace (c);
}

bool startsWithAt (const std::u32string& text, size_t at, const std::u32string& marker)
{
    return at <= text.size() && text.compare (at, marker.size(), marker) == 0;
}

std::u32string toU32 (const juce::String& text)
{
    std::u32string out;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        out.push_back ((char32_t) *p);

    return out;
}

// The smallest k >= from where marker starts, or npos.
size_t findFrom (const std::u32string& text, const std::u32string& marker, size_t from)
{
    return from > text.size() ? std::u32string::npos : text.find (marker, from);
}

// Whether a span could open at `at` with this marker: a closing marker later, the first one
// after the opening, with something between.
bool couldOpen (const std::u32string& text, size_t at, const std::u32string& marker)
{
    if (! startsWithAt (text, at, marker))
        return false;

    const auto close = findFrom (text, marker, at + marker.size());
    return close != std::u32string::npos && close > at + marker.size();
}

void checkRuns (const juce::String& blockText)
{
    juce::AttributedString runs;
    panel_changelog::appendInlineRuns (runs, blockText, regularFont(), boldFont(), italicFont(), runColour);

    const auto source = toU32 (blockText);
    const auto joined = toU32 (runs.getText());
    const std::u32string bold = U"**", italic = U"*";
    size_t at = 0;   // where the source is consumed up to
    int previousEnd = 0;

    for (int r = 0; r < runs.getNumAttributes(); ++r)
    {
        const auto& attribute = runs.getAttribute (r);
        const auto range = attribute.range;

        QF_FUZZ_CHECK (range.getStart() == previousEnd && range.getLength() > 0);
        QF_FUZZ_CHECK (attribute.colour == runColour);
        previousEnd = range.getEnd();

        const auto text = joined.substr ((size_t) range.getStart(), (size_t) range.getLength());

        if (attribute.font == regularFont())
        {
            QF_FUZZ_CHECK (source.compare (at, text.size(), text) == 0);

            // A '*' left as plain text could open no span where it stands.
            for (size_t k = at; k < at + text.size(); ++k)
                if (source[k] == U'*')
                    QF_FUZZ_CHECK (! couldOpen (source, k, bold) && ! couldOpen (source, k, italic));

            at += text.size();
            continue;
        }

        QF_FUZZ_CHECK (attribute.font == boldFont() || attribute.font == italicFont());
        const auto& marker = attribute.font == boldFont() ? bold : italic;

        // One or more spans, back to back, whose texts joined give the run: each one opens with
        // the marker and ends at the first closing marker that leaves something between.
        for (size_t taken = 0; taken < text.size();)
        {
            QF_FUZZ_CHECK (startsWithAt (source, at, marker));
            const auto close = findFrom (source, marker, at + marker.size());
            QF_FUZZ_CHECK (close != std::u32string::npos && close > at + marker.size());

            const auto inner = source.substr (at + marker.size(), close - at - marker.size());
            QF_FUZZ_CHECK (text.compare (taken, inner.size(), inner) == 0);
            taken += inner.size();
            QF_FUZZ_CHECK (taken <= text.size());
            at = close + marker.size();
        }
    }

    QF_FUZZ_CHECK (previousEnd == (int) joined.size());
    QF_FUZZ_CHECK (at == source.size());
}

// Non-blank lines of the text after the first one, split on CR LF, CR and LF alike.
int countContentLines (const juce::String& text)
{
    int count = 0;
    bool titleSeen = false;
    bool blank = true;

    const auto endLine = [&] {
        if (! blank)
        {
            if (titleSeen)
                ++count;

            titleSeen = true;
        }

        blank = true;
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '\r' || c == '\n')
        {
            endLine();

            if (c == '\r' && *(p + 1) == '\n')
                ++p;
        }
        else if (! isWhite (c))
        {
            blank = false;
        }
    }

    endLine();
    return count;
}
}   // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    (void) qf_fuzz::enterScratchFolder (argc, argv);
    // Kept for the life of the process: JUCE's own statics go first at exit, and its shutdown
    // would then free them again.
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);

    if (! installer::text::isValidUtf8 (bytes))
        return -1;   // not kept in the corpus

    const auto markdown = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    // trimRight on the whole text: a prefix, with only white space cut and none left at its end.
    {
        const auto whole = toU32 (markdown);
        const auto trimmed = toU32 (panel_changelog::trimRight (markdown));
        QF_FUZZ_CHECK (whole.compare (0, trimmed.size(), trimmed) == 0);
        QF_FUZZ_CHECK (trimmed.empty() || ! isWhite ((juce::juce_wchar) trimmed.back()));

        for (size_t k = trimmed.size(); k < whole.size(); ++k)
            QF_FUZZ_CHECK (isWhite ((juce::juce_wchar) whole[k]));
    }

    const panel_changelog panel (markdown, "Product");
    const auto& blocks = panel.getBlocks();
    int contentBlocks = 0;

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto& block = blocks[b];
        QF_FUZZ_CHECK (block.type >= panel_changelog::Heading1 && block.type <= panel_changelog::Blank);

        if (block.type == panel_changelog::Blank)
        {
            QF_FUZZ_CHECK (block.text.isEmpty());
            QF_FUZZ_CHECK (b > 0 && blocks[b - 1].type != panel_changelog::Blank);
            continue;
        }

        ++contentBlocks;
        QF_FUZZ_CHECK (block.text.isNotEmpty());
        QF_FUZZ_CHECK (! isWhite (block.text.getLastCharacter()));
        QF_FUZZ_CHECK (! block.text.containsAnyOf ("\r\n"));
        QF_FUZZ_CHECK (markdown.contains (block.text));

        checkRuns (block.text);
    }

    QF_FUZZ_CHECK (contentBlocks == countContentLines (markdown));

    // What building the panel posted is handled, as the installer's message loop would, so
    // nothing piles up from one input to the next.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }

    return 0;
}
