// The change log: Markdown lines to blocks, block text to styled runs, and the scrolled
// layout built from them.

#include "UiTestSupport.h"

#include <JuceHeader.h>
#include <ProductConstants.h>

#include <sstream>

namespace
{
using namespace ui_test;
using Block = panel_changelog::Block;
using LaidBlock = panel_changelog::ChangelogContent::LaidBlock;

std::string typeName (int type)
{
    switch (type)
    {
        case panel_changelog::Heading1: return "H1";
        case panel_changelog::Heading2: return "H2";
        case panel_changelog::Heading3: return "H3";
        case panel_changelog::Paragraph: return "P";
        case panel_changelog::Bullet: return "-";
        case panel_changelog::Blank: return "blank";
        default: return "?" + std::to_string (type);
    }
}

// "H2[Heading] blank -[one]": easy to read in a failure message.
std::string describe (const std::vector<Block>& blocks)
{
    std::string out;
    for (const auto& b : blocks)
    {
        if (! out.empty())
            out += ' ';
        out += typeName (b.type);
        if (b.type != panel_changelog::Blank)
            out += "[" + b.text.toStdString() + "]";
    }
    return out;
}

std::vector<Block> parse (const juce::String& markdown)
{
    panel_changelog panel (markdown, product::name);
    return panel.getBlocks();
}

// Runs as "P[text] B[text] I[text]", telling the fonts apart by their style. Made when asked
// for: a Font built during static initialisation reaches JUCE's typeface cache before it exists.
juce::Font plainFont() { return { 10.0f, juce::Font::plain }; }
juce::Font boldFont() { return { 10.0f, juce::Font::bold }; }
juce::Font italicFont() { return { 10.0f, juce::Font::italic }; }

std::string describe (const juce::AttributedString& runs)
{
    std::string out;
    for (int i = 0; i < runs.getNumAttributes(); ++i)
    {
        const auto& a = runs.getAttribute (i);
        const auto text = runs.getText().substring (a.range.getStart(), a.range.getEnd());
        const auto tag = a.font == boldFont() ? "B" : a.font == italicFont() ? "I"
                                                  : a.font == plainFont()    ? "P"
                                                                             : "?";
        out += (i > 0 ? " " : "") + std::string (tag) + "[" + text.toStdString() + "]";
    }
    return out;
}

juce::String embeddedChangelog()
{
    return juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
}

// A panel as the main screen opens it, at a given unit and width.
struct OpenedPanel
{
    ScopedInstallerLookAndFeel lookAndFeel;
    juce::Component host;
    panel_changelog panel;

    OpenedPanel (const juce::String& markdown, float unit, int width)
        : panel (markdown, product::name)
    {
        host.setSize (width, width);
        host.addAndMakeVisible (panel, -1);
        panel.unit = unit;
        panel.setBounds (host.getLocalBounds());
    }

    const std::vector<LaidBlock>& laid() const { return panel.getContent().getLaidBlocks(); }
};
}

//==============================================================================
TEST (ChangelogParser, LinesBecomeBlocks)
{
    struct Case
    {
        const char* markdown;
        const char* blocks;
    };
    const Case cases[] = {
        // Nothing to show: no text, only empty lines, or only the document's title.
        { "", "" },
        { "\n\n \t \n", "" },
        { "Title", "" },
        { "Title\n", "" },
        { "## Not a block either\n", "" },
        { "\n\n  Title\n\n- one", "-[one]" },

        // The three kinds of line end; a CR LF pair ends one line, not two.
        { "T\n## A\n- b", "H2[A] -[b]" },
        { "T\r## A\r- b", "H2[A] -[b]" },
        { "T\r\n## A\r\n- b", "H2[A] -[b]" },
        { "T\r\n## A\r\n\r\n- b", "H2[A] blank -[b]" },
        { "T\r\r- b", "-[b]" },

        // Blank runs: one block per run, none before the first block, one at the end.
        { "First\n\n## Heading\n\n- one\n- two\n", "H2[Heading] blank -[one] -[two] blank" },
        { "T\n- a\n\n\n\n- b", "-[a] blank -[b]" },
        { "T\n- a\n \t \n- b", "-[a] blank -[b]" },
        { "T\n- a\n\n\n", "-[a] blank" },

        // Markers: exact, case-sensitive, followed by a space; the first match wins.
        { "T\n# One", "H1[One]" },
        { "T\n## Two", "H2[Two]" },
        { "T\n### Three", "H3[Three]" },
        { "T\n#### Four", "P[#### Four]" },
        { "T\n#word", "P[#word]" },
        { "T\n* star", "-[star]" },
        { "T\n*word* rest", "P[*word* rest]" },
        { "T\n-\tx", "P[-\tx]" },
        { "T\n- ", "P[-]" },
        { "T\n*", "P[*]" },
        { "T\n##", "P[##]" },

        // Leading whitespace never matters; the text after a marker is not trimmed again.
        { "T\n    - nested", "-[nested]" },
        { "T\n##   Wide", "H2[  Wide]" },
        { "T\n\t### Deep\t", "H3[Deep]" },
        { "T\n\v\f- a \v", "-[a]" },

        // Everything else is a paragraph, as written.
        { "T\n1. item\n+ plus\n> quote\n```", "P[1. item] P[+ plus] P[> quote] P[```]" },
        { "T\nline one\nline two", "P[line one] P[line two]" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (parse (c.markdown)), c.blocks) << "markdown: " << juce::String (c.markdown).replace ("\n", "\\n").replace ("\r", "\\r");
}

TEST (ChangelogParser, ParseAppendsToTheBlocksItHas)
{
    panel_changelog panel ("Title\n- a", "P");
    ASSERT_EQ (describe (panel.getBlocks()), "-[a]");

    // A second text starts with its own title, and the blocks so far stay.
    panel.parseMarkdown ("Other title\n- b\n");
    EXPECT_EQ (describe (panel.getBlocks()), "-[a] -[b] blank");
}

TEST (ChangelogParser, TrimRightRemovesOnlyTrailingWhitespace)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "", "" },
        { " \t\r\n\v\f", "" },
        { "abc \t\r\n", "abc" },
        { "  abc", "  abc" },
        { "a b  ", "a b" },
        { "caf\xc3\xa9 ", "caf\xc3\xa9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (panel_changelog::trimRight (juce::String::fromUTF8 (c.in)), juce::String::fromUTF8 (c.out)) << c.in;
}

TEST (ChangelogParser, InlineRuns)
{
    struct Case
    {
        const char* text;
        const char* runs;
    };
    const Case cases[] = {
        { "", "" },
        { "plain text", "P[plain text]" },
        { "**Fixed:** rest", "B[Fixed:] P[ rest]" },
        { "a *b* c **d** e", "P[a ] I[b] P[ c ] B[d] P[ e]" },
        { "****", "P[****]" },   // an empty bold span is no span
        { "**", "P[**]" },
        { "**a", "P[**a]" },   // unclosed
        { "*abc", "P[*abc]" },
        { "**a*", "P[*] I[a]" },   // the failed "**" leaves its second "*"
        { "a * b", "P[a * b]" },   // a lone "*" is plain
        { "***a***", "B[*a] P[*]" },
        { "**bold *x* y**", "B[bold *x* y]" },   // no nesting
        { "*it**x", "I[it] P[*x]" },   // italic ends at the first "*"
        { "** **", "B[ ]" },
        { "`code` and \\*x*", "P[`code` and \\] I[x]" },
        { "caf\xc3\xa9 **\xc3\xbc** \xc3\xb1", "P[caf\xc3\xa9 ] B[\xc3\xbc] P[ \xc3\xb1]" },   // code points, not bytes
    };

    for (const auto& c : cases)
    {
        juce::AttributedString runs;
        panel_changelog::appendInlineRuns (runs, juce::String::fromUTF8 (c.text), plainFont(), boldFont(), italicFont(), colorHighlight3);
        EXPECT_EQ (describe (runs), c.runs) << c.text;

        for (int i = 0; i < runs.getNumAttributes(); ++i)
            EXPECT_EQ (runs.getAttribute (i).colour, colorHighlight3) << c.text;
    }
}

TEST (ChangelogParser, InlineRunsOnlyAppend)
{
    juce::AttributedString runs;
    runs.setJustification (juce::Justification::centred);
    runs.setWordWrap (juce::AttributedString::none);
    runs.append ("before ", plainFont(), colorLight1);

    panel_changelog::appendInlineRuns (runs, "**x**", plainFont(), boldFont(), italicFont(), colorLight2);

    EXPECT_EQ (runs.getText(), "before x");
    EXPECT_EQ (runs.getJustification(), juce::Justification::centred);
    EXPECT_EQ (runs.getWordWrap(), juce::AttributedString::none);
    EXPECT_EQ (runs.getNumAttributes(), 2);
}

TEST (ChangelogParser, EmbeddedChangelog)
{
    const auto markdown = embeddedChangelog();
    ASSERT_EQ (markdown.getNumBytesAsUTF8(), (size_t) BinaryData::CHANGELOG_mdSize);

    const auto blocks = parse (markdown);
    ASSERT_EQ (blocks.size(), 31u) << describe (blocks);

    // Five sections, each: heading, blank, two to four bullets, blank.
    std::string shape;
    for (const auto& b : blocks)
        shape += b.type == panel_changelog::Heading2 ? 'H' : b.type == panel_changelog::Bullet ? '-'
                                                         : b.type == panel_changelog::Blank    ? '_'
                                                                                               : '?';
    EXPECT_EQ (shape, "H_---_H_----_H_---_H_--_H_----_");
    EXPECT_EQ (blocks[0].text, "v" + juce::String (product::version));   // the newest entry is the version carried

    int boldLeadIns = 0;
    for (const auto& b : blocks)
    {
        if (b.type != panel_changelog::Bullet)
            continue;

        juce::AttributedString runs;
        panel_changelog::appendInlineRuns (runs, b.text, plainFont(), boldFont(), italicFont(), colorLight2);
        const auto description = describe (runs);
        SCOPED_TRACE (description);

        EXPECT_EQ (description.find ("I["), std::string::npos);   // no italic span anywhere

        if (b.text.startsWith ("**"))
        {
            ++boldLeadIns;
            EXPECT_EQ (description.substr (0, 2), "B[");
            EXPECT_EQ (runs.getAttribute (1).font, plainFont());
        }

        if (b.text.contains ("`"))
        {
            EXPECT_TRUE (runs.getText().contains ("`~/.")) << "backtick spans stay plain text";
        }
    }
    EXPECT_GE (boldLeadIns, 5);
}

//==============================================================================
TEST (ChangelogViewer, LayoutRules)
{
    const juce::String markdown ("Title\n"
                                 "# One\n"
                                 "## Two\n"
                                 "### Three\n"
                                 "\n\n"
                                 "A paragraph with **bold** and *italic*.\n"
                                 "- A bullet\n");

    for (float u : { 6.0f, 9.0f })
    {
        SCOPED_TRACE (u);
        OpenedPanel opened (markdown, u, juce::roundToInt (100.0f * u));
        const auto& content = opened.panel.getContent();
        const auto& laid = opened.laid();
        ASSERT_EQ (laid.size(), 7u);

        const int width = opened.panel.getViewport().getMaximumVisibleWidth();
        EXPECT_EQ (width, juce::roundToInt (92.0f * u));   // short enough to need no scroll bar
        EXPECT_EQ (content.getContentWidth(), width);
        EXPECT_EQ (content.getUnit(), u);

        struct Expected
        {
            int type;
            float before, after, indent;
        };
        const Expected expected[] = {
            { panel_changelog::Heading1, 1.5f, 0.6f, 0 },
            { panel_changelog::Heading2, 1.0f, 0.5f, 0 },
            { panel_changelog::Heading3, 0.8f, 0.4f, 0 },
            { panel_changelog::Blank, 0, 0, 0 },
            { panel_changelog::Paragraph, 0, 0.3f, 0 },
            { panel_changelog::Bullet, 0, 0.3f, 4 },
            { panel_changelog::Blank, 0, 0, 0 },
        };

        float y = u;   // the first block starts one unit down
        for (size_t i = 0; i < laid.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto& l = laid[i];
            const auto& e = expected[i];
            EXPECT_EQ (l.type, e.type);
            EXPECT_NEAR (l.indent, e.indent * u, 1.0e-4f);

            if (l.type == panel_changelog::Blank)
            {
                EXPECT_NEAR (l.y, y, 1.0e-3f);
                EXPECT_NEAR (l.height, 1.5f * u, 1.0e-4f);
                EXPECT_TRUE (l.text.getText().isEmpty());
                y += 1.5f * u;
                continue;
            }

            // Measured at the text's own width: the content less the indent and a unit of margin.
            juce::TextLayout measured;
            measured.createLayout (l.text, (float) width - l.indent - u);
            EXPECT_NEAR (l.height, measured.getHeight(), 1.0e-3f);
            EXPECT_GT (l.height, 0.0f);

            EXPECT_NEAR (l.y, y + e.before * u, 1.0e-3f);
            y = l.y + l.height + e.after * u;

            EXPECT_EQ (l.text.getJustification(), juce::Justification::topLeft);
            EXPECT_EQ (l.text.getWordWrap(), juce::AttributedString::byWord);
        }

        EXPECT_EQ (content.getHeight(), juce::roundToInt (u + y));
        EXPECT_EQ (content.getWidth(), width);
    }
}

TEST (ChangelogViewer, FontsAndColoursPerBlockType)
{
    OpenedPanel opened ("Title\n# H1 **b** *i*\n## H2 **b** *i*\n### H3 **b** *i*\nP **b** *i*\n- L **b** *i*\n", 6.0f, 600);
    const auto& laid = opened.laid();
    ASSERT_EQ (laid.size(), 6u);   // and a closing blank

    struct Expected
    {
        float height;
        juce::Colour colour;
        int plain, bold, italic;
    };
    const auto B = juce::Font::bold, I = juce::Font::italic, N = juce::Font::plain;
    const Expected expected[] = {
        { 5.0f, colorLight1, B, B, B | I },   // in headings "**" changes nothing, "*" adds italic
        { 4.0f, colorLight1, B, B, B | I },
        { 3.5f, colorLight1, B, B, B | I },
        { 3.0f, colorLight2, N, B, I },
        { 3.0f, colorLight2, N, B, I },
    };

    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (i);
        const auto& text = laid[i].text;
        const auto& e = expected[i];

        // Runs: "<name> ", "b", " ", "i"; a heading's bold run merges with its plain neighbours.
        std::vector<std::pair<std::string, juce::Font>> runs;
        for (int a = 0; a < text.getNumAttributes(); ++a)
        {
            const auto& attribute = text.getAttribute (a);
            EXPECT_EQ (attribute.colour, e.colour);
            EXPECT_NEAR (attribute.font.getHeight(), e.height * 6.0f, 1.0e-4f);
            runs.push_back ({ text.getText().substring (attribute.range.getStart(), attribute.range.getEnd()).toStdString(), attribute.font });
        }

        ASSERT_FALSE (runs.empty());
        EXPECT_EQ (runs.front().second.getStyleFlags(), e.plain);
        EXPECT_EQ (runs.back().first, "i");
        EXPECT_EQ (runs.back().second.getStyleFlags(), e.italic);

        for (const auto& [runText, font] : runs)
            if (runText == "b")
            {
                EXPECT_EQ (font.getStyleFlags(), e.bold);
            }

        EXPECT_EQ (runs.size(), e.plain == e.bold ? 2u : 4u);
    }
}

TEST (ChangelogViewer, EmptyAndUnsizedContent)
{
    // A text of one line is only a title: nothing to lay out, the content two units tall.
    OpenedPanel opened ("Just a title\n", 9.0f, 900);
    EXPECT_TRUE (opened.panel.getBlocks().empty());
    EXPECT_TRUE (opened.laid().empty());
    EXPECT_EQ (opened.panel.getContent().getHeight(), 18);
    EXPECT_EQ (opened.panel.getContent().getWidth(), opened.panel.getViewport().getMaximumVisibleWidth());

    // Never given a size: never laid out.
    panel_changelog unsized (embeddedChangelog(), product::name);
    EXPECT_EQ (unsized.getBlocks().size(), 31u);
    EXPECT_TRUE (unsized.getContent().getLaidBlocks().empty());
    EXPECT_EQ (unsized.getContent().getBounds(), juce::Rectangle<int>());
    EXPECT_EQ (unsized.getWidth(), 0);
}

TEST (ChangelogViewer, ViewportScrollsVerticallyOnly)
{
    OpenedPanel opened (embeddedChangelog(), 6.0f, 600);
    auto& viewport = opened.panel.getViewport();

    EXPECT_EQ (viewport.getBounds(), juce::Rectangle<int> (24, 72, 552, 480));
    EXPECT_EQ (viewport.getViewedComponent(), &opened.panel.getContent());
    EXPECT_TRUE (viewport.isVerticalScrollBarShown());
    EXPECT_FALSE (viewport.isHorizontalScrollBarShown());

    // Laid out for the width left beside the scroll bar.
    EXPECT_LT (viewport.getMaximumVisibleWidth(), 552);
    EXPECT_EQ (opened.panel.getContent().getContentWidth(), viewport.getMaximumVisibleWidth());
    EXPECT_GT (opened.panel.getContent().getHeight(), 480);   // the embedded log needs scrolling

    // Scrolling moves the content, and only a new size lays it out again.
    viewport.setViewPosition (0, 100);
    EXPECT_EQ (opened.panel.getContent().getY(), -100);
    opened.panel.setSize (615, 615);
    EXPECT_EQ (opened.panel.getContent().getY(), -100);
}

TEST (ChangelogViewer, PaintsBulletsOnceAndKeepsTheRightMargin)
{
    // A bullet that wraps over several lines, made of narrow words so lines end near the margin.
    juce::String words;
    for (int i = 0; i < 400; ++i)
        words << "ii ";

    OpenedPanel opened ("Title\n- " + words + "\n", 6.0f, 600);
    auto& content = opened.panel.getContent();
    const auto& laid = opened.laid();
    ASSERT_EQ (laid.size(), 2u);
    ASSERT_GT (laid[0].height, 3.0f * 18.0f);   // several lines

    const auto image = snapshot (content);
    const auto u = 6;
    const auto w = content.getWidth();
    const auto top = juce::roundToInt (laid[0].y), bottom = juce::roundToInt (laid[0].y + laid[0].height);

    // The mark, once, at 0.5 u from the left edge; wrapped lines start at the 4 u indent.
    const auto markColumn = juce::Rectangle<int> (0, top, 4 * u - 1, bottom - top);
    const auto firstLine = markColumn.withHeight (3 * u + u / 2);
    EXPECT_GT (countPixels (image, firstLine, colorLight2, 60), 5);
    EXPECT_EQ (countPixels (image, markColumn.withTrimmedTop (firstLine.getHeight() + 2), colorLight2, 60), 0);
    EXPECT_EQ (countPixels (image, { 0, top, 3, bottom - top }, colorLight2, 60), 0);   // nothing left of 0.5 u
    EXPECT_GT (countPixels (image, { 4 * u, top + 3 * u + 4, 2 * u, bottom - top - 3 * u - 4 }, colorLight2, 60), 20);

    // No text in the last unit; text close to it.
    EXPECT_EQ (countPixels (image, { w - u, 0, u, image.getHeight() }, colorLight2, 60), 0);
    EXPECT_GT (countPixels (image, { w - 4 * u, top, 3 * u, bottom - top }, colorLight2, 60), 20);
}

TEST (ChangelogViewer, KeepsTheRightMarginBesideTheScrollBarFromTheFirstPaint)
{
    // The scroll bar comes with the first layout, which must not leave the text under it.
    for (int size : { 600, 700, 900 })
    {
        SCOPED_TRACE (size);
        const auto u = size / 100;
        OpenedPanel opened (embeddedChangelog(), (float) u, size);
        auto& viewport = opened.panel.getViewport();
        ASSERT_TRUE (viewport.isVerticalScrollBarShown());

        const auto visible = viewport.getMaximumVisibleWidth();
        EXPECT_EQ (opened.panel.getContent().getContentWidth(), visible);

        // In the panel as painted: no text in the last unit left of the scroll bar, and text
        // close to it. Headings are colorLight1, the rest colorLight2.
        const auto image = snapshot (opened.panel);
        const auto area = viewport.getBounds();
        const juce::Rectangle<int> margin (area.getX() + visible - u, area.getY(), u, area.getHeight());
        const juce::Rectangle<int> nearMargin (area.getX() + visible - 4 * u, area.getY(), 3 * u, area.getHeight());
        EXPECT_EQ (countPixels (image, margin, colorLight2, 60) + countPixels (image, margin, colorLight1, 60), 0);
        EXPECT_GT (countPixels (image, nearMargin, colorLight2, 60), 20);
    }
}
