/*
 * Shows a markdown change log in a scrolling panel. The constructor turns the text into a flat
 * list of blocks (headings, bullets, paragraphs and blank gaps). ChangelogContent lays each block
 * out as a word-wrapped AttributedString inside a viewport, and appendInlineRuns splits a block's
 * text into plain, bold and italic runs from "**" and "*" markers. resized sizes the viewport and
 * lays the content out for its visible width. The content's paint only draws what that layout
 * stored, so nothing shows until layoutForWidth has run.
 */
#include "panels/panel_changelog.h"

#include "LookAndFeel.h"
#include "panels/PanelFrame.h"

#include <cstring>

//==============================================================================
panel_changelog::panel_changelog (const juce::String& markdownText, const juce::String& name)
    : productName (name)
{
    // unit is fixed at 9 pixels per layout unit. Blocks must be filled before the content is built
    // from them.
    unit = 9.0f;
    parseMarkdown (markdownText);

    content = std::make_unique<ChangelogContent> (blocks);

    viewport = std::make_unique<juce::Viewport> (juce::String());
    addAndMakeVisible (*viewport);
    // With false, the viewport does not delete the content; the content member keeps owning it.
    viewport->setViewedComponent (content.get(), false);
    // A vertical bar appears only when needed and there is never a horizontal one, so the visible
    // width depends on the text's height.
    viewport->setScrollBarsShown (true, false, false, false);

    closeButton = panel_frame::makeButton (*this, *this, "X");
}

panel_changelog::~panel_changelog() = default;

void panel_changelog::paint (juce::Graphics& g)
{
    g.fillAll (colorDark1);
    panel_frame::drawTitle (g, "CHANGELOG - " + productName.toUpperCase(), unit);
    panel_frame::drawCloseMark (g, *closeButton, unit);
}

void panel_changelog::resized()
{
    viewport->setBounds (panel_frame::contentArea (unit));

    // A layout can bring the scroll bar in or take it away, and with it change the width the
    // text has. A second one settles it: narrower text is never shorter, wider never taller.
    content->layoutForWidth (viewport->getMaximumVisibleWidth(), unit);

    if (content->getContentWidth() != viewport->getMaximumVisibleWidth())
        content->layoutForWidth (viewport->getMaximumVisibleWidth(), unit);
    closeButton->setBounds (panel_frame::closeButtonBounds (unit));
}

// Only the close button has this panel as its listener, so any click closes the panel.
void panel_changelog::buttonClicked (juce::Button*)
{
    panel_frame::close (*this);
}

//==============================================================================
juce::String panel_changelog::trimRight (const juce::String& text)
{
    // Walks back from the terminating null over white space, stopping at the start; String (start,
    // end) then copies only the kept part.
    auto end = text.getCharPointer().findTerminatingNull();
    const auto start = text.getCharPointer();

    while (end != start)
    {
        auto previous = end;
        --previous;

        if (! juce::CharacterFunctions::isWhitespace (*previous))
            break;

        end = previous;
    }

    return juce::String (start, end);
}

void panel_changelog::parseMarkdown (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);

    bool titleSeen = false;

    for (const auto& line : lines)
    {
        const auto s = trimRight (line).trimStart();

        if (s.isEmpty())
        {
            // Each run of blank lines becomes one Blank block, and none comes before the first
            // shown block; trailing blank lines still leave one Blank at the end.
            if (titleSeen && ! blocks.empty() && blocks.back().type != Blank)
                blocks.push_back ({ Blank, {} });

            continue;
        }

        // The first non-empty line is dropped whatever its form, even a bullet or a "## " line.
        if (! titleSeen)
        {
            titleSeen = true;   // the document's own title is not shown
            continue;
        }

        // A marker needs its space: "#Title" is a paragraph. "* item" is a bullet, but "**bold**"
        // is a paragraph because its second character is not a space.
        if (s.startsWith ("### "))
            blocks.push_back ({ Heading3, s.substring (4) });
        else if (s.startsWith ("## "))
            blocks.push_back ({ Heading2, s.substring (3) });
        else if (s.startsWith ("# "))
            blocks.push_back ({ Heading1, s.substring (2) });
        else if (s.startsWith ("- ") || s.startsWith ("* "))
            blocks.push_back ({ Bullet, s.substring (2) });
        else
            blocks.push_back ({ Paragraph, s });
    }
}

void panel_changelog::appendInlineRuns (juce::AttributedString& target, const juce::String& text,
                                        const juce::Font& regular, const juce::Font& bold,
                                        const juce::Font& italic, juce::Colour colour)
{
    // Indexed as code points; juce::String's operator[] would walk the UTF-8 from the start.
    const auto utf32 = text.toUTF32();
    const auto* chars = utf32.getAddress();
    const int n = (int) utf32.length();

    const auto slice = [chars] (int from, int to) {
        return juce::String (juce::CharPointer_UTF32 (chars + from), (size_t) (to - from));
    };

    // Returns the first position at or after from where the ASCII marker matches the code points,
    // or -1 when there is none.
    const auto find = [chars, n] (const char* marker, int from) {
        const int length = (int) std::strlen (marker);

        for (int k = from; k + length <= n; ++k)
        {
            int matched = 0;
            while (matched < length && chars[k + matched] == (juce::juce_wchar) marker[matched])
                ++matched;

            if (matched == length)
                return k;
        }

        return -1;
    };

    juce::String pending;
    const auto flush = [&] {
        if (pending.isNotEmpty())
        {
            target.append (pending, regular, colour);
            pending.clear();
        }
    };

    int i = 0;
    int plainStart = 0;   // pending holds chars[plainStart, i) between spans

    const auto takePending = [&] { pending = slice (plainStart, i); };

    // A span from i to the next closing marker, with something between: its text in font, and
    // plain text again after it. False when there is no such span.
    const auto takeSpan = [&] (const char* marker, const juce::Font& font) {
        const int length = (int) std::strlen (marker);
        // The search starts after the opening marker, and the closing one must lie beyond that
        // point, so empty spans such as "****" are refused.
        const auto c = find (marker, i + length);

        if (c <= i + length)
            return false;

        takePending();
        flush();
        target.append (slice (i + length, c), font, colour);
        i = c + length;
        plainStart = i;
        return true;
    };

    // Example "a **b** c": at i 2 the closing "**" is found at 5, so "a " goes out plain, "b" goes
    // out bold, and scanning resumes at 7. An opening marker with no closing one stays in the
    // text: "**x" falls back to "*", finds no close, and both stars are kept.
    while (i < n)
    {
        if (chars[i] == '*')
        {
            if (i + 1 < n && chars[i + 1] == '*' && takeSpan ("**", bold))
                continue;

            if (takeSpan ("*", italic))
                continue;
        }

        ++i;   // plain
    }

    // Emits the plain text after the last span, or the whole text when there was no span.
    takePending();
    flush();
}

//==============================================================================
namespace
{
struct BlockStyle
{
    float height;   // in units
    bool heading;   // bold base; "**" adds nothing, "*" makes it bold italic
    juce::Colour colour;
    float spaceBefore, spaceAfter, indent;   // in units
};

BlockStyle styleFor (int type)
{
    switch (type)
    {
        case panel_changelog::Heading1: return { 5.0f, true, colorLight1, 1.5f, 0.6f, 0.0f };
        case panel_changelog::Heading2: return { 4.0f, true, colorLight1, 1.0f, 0.5f, 0.0f };
        case panel_changelog::Heading3: return { 3.5f, true, colorLight1, 0.8f, 0.4f, 0.0f };
        case panel_changelog::Bullet: return { 3.0f, false, colorLight2, 0.0f, 0.3f, 4.0f };
        default: return { 3.0f, false, colorLight2, 0.0f, 0.3f, 0.0f };
    }
}
}

panel_changelog::ChangelogContent::ChangelogContent (const std::vector<Block>& blocksToShow)
    : blocks (blocksToShow)
{
}

panel_changelog::ChangelogContent::~ChangelogContent() = default;

// Blocks are stacked from y = u: a Blank takes 1.5 u, and any other block takes spaceBefore, its
// wrapped height and spaceAfter. At unit 9, a Heading1 starts 13.5 px below the end of the
// previous block.
void panel_changelog::ChangelogContent::layoutForWidth (int width, float newUnit)
{
    unit = newUnit;
    contentWidth = width;
    const auto u = unit;

    float y = u;
    laidBlocks.clear();
    laidBlocks.reserve (blocks.size());

    for (const auto& block : blocks)
    {
        LaidBlock laid { block.type, {}, 0.0f, 0.0f, 0.0f };

        if (block.type == Blank)
        {
            laid.y = y;
            laid.height = 1.5f * u;
            y = laid.height + y;
            laidBlocks.push_back (std::move (laid));
            continue;
        }

        const auto style = styleFor (block.type);
        const auto height = style.height * u;
        const auto spaceBefore = style.spaceBefore * u;
        const auto spaceAfter = style.spaceAfter * u;
        const auto indent = style.indent * u;

        // For headings, regular is already bold and italic becomes bold italic.
        const juce::Font regular (height, style.heading ? juce::Font::bold : juce::Font::plain);
        const juce::Font bold (height, juce::Font::bold);
        const juce::Font italic (height, style.heading ? juce::Font::bold | juce::Font::italic : juce::Font::italic);

        laid.text.clear();
        laid.text.setJustification (juce::Justification::topLeft);
        laid.text.setWordWrap (juce::AttributedString::byWord);
        appendInlineRuns (laid.text, block.text, regular, style.heading ? regular : bold, italic, style.colour);

        juce::TextLayout layout;
        // The wrap width keeps the indent on the left and one unit on the right: at width 600 and
        // unit 9, a bullet wraps at 600 - 36 - 9 = 555.
        layout.createLayout (laid.text, (float) contentWidth - indent - u);
        const auto h = layout.getHeight();

        laid.height = h;
        laid.indent = indent;
        laid.y = y + spaceBefore;
        y = (laid.y + h) + spaceAfter;
        laidBlocks.push_back (std::move (laid));
    }

    // One more unit is added below the last block, and the resulting height is what the viewport
    // scrolls over.
    setSize (contentWidth, juce::roundToInt (u + y));
}

void panel_changelog::ChangelogContent::paint (juce::Graphics& g)
{
    const auto u = unit;

    for (const auto& laid : laidBlocks)
    {
        if (laid.type == Blank)
            continue;

        // The bullet mark sits half a unit in, inside the 4-unit indent, level with the top of its
        // block.
        if (laid.type == Bullet)
        {
            g.setColour (colorLight2);
            g.setFont (juce::Font (3.0f * u, juce::Font::bold));
            g.drawText (juce::String::charToString ((juce::juce_wchar) 0x2022),
                        juce::Rectangle<float> (0.5f * u, laid.y, 3.0f * u, 3.5f * u).toNearestInt(),
                        juce::Justification::topLeft, false);
        }

        // Drawn at the width the layout was made for, so lines break where layoutForWidth measured
        // them, with one extra unit of height.
        laid.text.draw (g, { laid.indent, laid.y, (float) contentWidth - laid.indent - u, laid.height + u });
    }
}
