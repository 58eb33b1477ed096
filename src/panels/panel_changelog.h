#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

//==============================================================================
/** The product's change log: its Markdown parsed once into blocks (headings, paragraphs,
    bullets, blank runs), laid out as styled, word-wrapped text in a vertically scrolling area
    under a title line, with the "X" that closes it.
*/
class panel_changelog final : public juce::Component,
                              private juce::Button::Listener
{
public:
    enum BlockType : int
    {
        Heading1 = 0,
        Heading2 = 1,
        Heading3 = 2,
        Paragraph = 3,
        Bullet = 4,
        Blank = 5
    };

    /** One source line (or one run of empty lines, for Blank). */
    struct Block
    {
        int type;
        juce::String text;   // without its marker; empty for Blank
    };

    class ChangelogContent;

    panel_changelog (const juce::String& markdownText, const juce::String& productName);
    ~panel_changelog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Closes the panel, whatever button it is given: the close button is the only one. */
    void buttonClicked (juce::Button*) override;

    //==============================================================================
    /** Appends the text's blocks to `blocks`. Each line makes at most one block; the first
        non-empty line (the document's title) makes none. */
    void parseMarkdown (const juce::String& text);

    /** The text without its trailing whitespace. */
    static juce::String trimRight (const juce::String& text);

    /** Appends the block text's runs: plain text in `regular`, "**bold**" spans in `bold`,
        "*italic*" spans in `italic`, all in `colour`. Spans do not nest; a marker without a
        closing one, or around nothing, is plain text. */
    static void appendInlineRuns (juce::AttributedString& target, const juce::String& text,
                                  const juce::Font& regular, const juce::Font& bold,
                                  const juce::Font& italic, juce::Colour colour);

    //==============================================================================
    /** The layout unit, written by the main screen before it gives the panel its bounds. */
    float unit = 9.0f;

    const std::vector<Block>& getBlocks() const { return blocks; }
    ChangelogContent& getContent() const { return *content; }
    juce::Viewport& getViewport() const { return *viewport; }
    juce::TextButton& getCloseButton() const { return *closeButton; }

private:
    juce::String productName;
    std::vector<Block> blocks;
    std::unique_ptr<ChangelogContent> content;   // the viewport shows it but does not own it
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_changelog)
};

//==============================================================================
/** The scrolled text: lays the blocks out for a width, keeps the result, and paints it. */
class panel_changelog::ChangelogContent final : public juce::Component
{
public:
    struct LaidBlock
    {
        int type;
        juce::AttributedString text;
        float y = 0.0f;   // top of the text, below the block's space before
        float height = 0.0f;   // measured text height
        float indent = 0.0f;
    };

    explicit ChangelogContent (const std::vector<Block>& blocksToShow);
    ~ChangelogContent() override;

    /** Lays every block out for `width` pixels and unit `unit`, and takes the resulting size. */
    void layoutForWidth (int width, float unit);

    void paint (juce::Graphics&) override;

    const std::vector<LaidBlock>& getLaidBlocks() const { return laidBlocks; }
    int getContentWidth() const { return contentWidth; }
    float getUnit() const { return unit; }

private:
    const std::vector<Block>& blocks;
    std::vector<LaidBlock> laidBlocks;
    int contentWidth = 0;
    float unit = 9.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangelogContent)
};
