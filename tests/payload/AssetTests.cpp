// The embedded fonts, PNG, SVG images and change log: the formats and shapes the installer
// and its screens rely on.

#include <BinaryData.h>
#include <ProductConstants.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <map>
#include <set>

namespace
{
// Decodes exactly size bytes, as BinaryData arrays carry their length separately.
juce::String asText (const char* data, int size) { return juce::String::fromUTF8 (data, size); }

// OpenType and PNG fields are big-endian; be32 of 00 00 04 00 is 1024.
int be16 (const juce::uint8* p) { return (p[0] << 8) | p[1]; }
juce::uint32 be32 (const juce::uint8* p) { return ((juce::uint32) be16 (p) << 16) | (juce::uint32) be16 (p + 2); }

// usWeightClass from the font's OS/2 table, or -1.
int weightClass (const char* data, int size)
{
    const auto* b = reinterpret_cast<const juce::uint8*> (data);
    // numTables sits at byte 4 of the 12-byte offset table, and the 16-byte table records follow
    // it.
    const int numTables = be16 (b + 4);

    // The bound stops before any record that would run past the end of the data.
    for (int i = 0; i < numTables && 12 + 16 * (i + 1) <= size; ++i)
    {
        // Each record is tag, checksum, offset, length, so the table offset is at record + 8;
        // usWeightClass sits 4 bytes into the OS/2 table, after version and xAvgCharWidth.
        const auto* record = b + 12 + 16 * i;
        if (std::memcmp (record, "OS/2", 4) == 0)
            return be16 (b + be32 (record + 8) + 4);
    }

    return -1;
}

// Decides which layout rules an SVG must follow and the size it is rendered at.
enum class Group
{
    formatIcon,
    tileIcon,
    logo
};

// Pairs one embedded SVG with its group and the exact set of opaque ARGB colours its rendering may
// and must use.
struct SvgCase
{
    const char* label;
    const char* data;
    int size;
    Group group;
    std::set<juce::uint32> opaqueColours;   // every fully opaque pixel has one of these
};

// ARGB values with full alpha, directly comparable with Colour::getARGB of rendered pixels.
constexpr juce::uint32 black = 0xff000000, nearBlack = 0xff1d1d1b, white = 0xffffffff,
                       green = 0xff28c937, orange = 0xffffaa00;

std::vector<SvgCase> svgCases()
{
    using namespace BinaryData;
    return {
        { "icon_aax", icon_aax_svg, icon_aax_svgSize, Group::formatIcon, { black } },
        { "icon_auv2", icon_auv2_svg, icon_auv2_svgSize, Group::formatIcon, { black } },
        { "icon_auv3", icon_auv3_svg, icon_auv3_svgSize, Group::formatIcon, { black } },
        { "icon_clap", icon_clap_svg, icon_clap_svgSize, Group::formatIcon, { black } },
        { "icon_lv2", icon_lv2_svg, icon_lv2_svgSize, Group::formatIcon, { black } },
        { "icon_vst3", icon_vst3_svg, icon_vst3_svgSize, Group::formatIcon, { black } },
        { "icon_discord", icon_discord_svg, icon_discord_svgSize, Group::tileIcon, { black } },
        { "icon_eula", icon_eula_svg, icon_eula_svgSize, Group::tileIcon, { black } },
        { "icon_help", icon_help_svg, icon_help_svgSize, Group::tileIcon, { black } },
        { "icon_install", icon_install_svg, icon_install_svgSize, Group::tileIcon, { black } },
        { "icon_manual", icon_manual_svg, icon_manual_svgSize, Group::tileIcon, { black } },
        { "icon_web", icon_web_svg, icon_web_svgSize, Group::tileIcon, { black } },
        { "icon_changelog", icon_changelog_svg, icon_changelog_svgSize, Group::tileIcon, { black } },
        { "icon_mail", icon_mail_svg, icon_mail_svgSize, Group::tileIcon, { nearBlack } },
        { "icon_success", icon_success_svg, icon_success_svgSize, Group::tileIcon, { green, white } },
        { "icon_warning", icon_warning_svg, icon_warning_svgSize, Group::tileIcon, { orange, white } },
        { "logo_quillfen", logo_quillfen_svg, logo_quillfen_svgSize, Group::logo, { black } },
    };
}

// Renders the drawable centred into a cleared ARGB image and counts pixels by exact ARGB value,
// skipping any with alpha below 255 so anti-aliased edges do not count as colours.
std::map<juce::uint32, int> opaqueColourCounts (const juce::Drawable& drawable, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

    std::map<juce::uint32, int> counts;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() == 255)
                ++counts[c.getARGB()];

    return counts;
}

// Depth-first search through the element and all its descendants for the tag name.
bool hasElementNamed (const juce::XmlElement& e, const juce::String& name)
{
    if (e.hasTagName (name))
        return true;

    for (auto* child : e.getChildIterator())
        if (hasElementNamed (*child, name))
            return true;

    return false;
}
}

TEST (Fonts, AreOpenTypeCffRegularAndSemibold)
{
    struct Case
    {
        const char* label;
        const char* data;
        int size;
        int weight;
    };
    const Case cases[] = {
        { "regular", BinaryData::SFProRoundedRegular_otf, BinaryData::SFProRoundedRegular_otfSize, 400 },
        { "semibold", BinaryData::SFProRoundedSemibold_otf, BinaryData::SFProRoundedSemibold_otfSize, 600 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // OpenType fonts with CFF outlines begin with the tag "OTTO", unlike TrueType-outline
        // fonts.
        EXPECT_EQ (juce::String (c.data, 4), "OTTO");
        // 400 and 600 are the standard OS/2 weight classes for regular and semibold.
        EXPECT_EQ (weightClass (c.data, c.size), c.weight);

        // Creating a typeface from memory and measuring a word shows the font is usable for
        // drawing, not just that its header matches.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_GT (juce::Font (typeface).withHeight (20.0f).getStringWidthFloat ("INSTALL"), 0.0f);
    }
}

TEST (Png, Is1024SquareRgbaNotInterlacedWithText)
{
    const auto* b = reinterpret_cast<const juce::uint8*> (BinaryData::qf_pelko_png);
    const int size = BinaryData::qf_pelko_pngSize;
    // The eight-byte signature comes first, then the first chunk: its length at 8, type at 12, and
    // IHDR's width and height at 16 and 20.
    ASSERT_EQ (std::memcmp (b, "\x89PNG\r\n\x1a\n", 8), 0);
    ASSERT_EQ (std::memcmp (b + 12, "IHDR", 4), 0);
    EXPECT_EQ (be32 (b + 16), 1024u);
    EXPECT_EQ (be32 (b + 20), 1024u);
    EXPECT_EQ (b[24], 8);   // bit depth
    EXPECT_EQ (b[25], 6);   // RGBA
    EXPECT_EQ (b[28], 0);   // not interlaced

    int textChunks = 0;
    bool ended = false;
    // Each chunk is length, type, data and CRC, so a step is 12 plus the data length; ended is
    // reassigned every chunk, so it tells whether the last whole chunk was IEND.
    for (int pos = 8; pos + 12 <= size;)
    {
        const auto length = (int) be32 (b + pos);
        const juce::String type (reinterpret_cast<const char*> (b + pos + 4), 4);
        textChunks += (type == "tEXt" || type == "iTXt" || type == "zTXt") ? 1 : 0;
        ended = type == "IEND";
        pos += 12 + length;
    }
    EXPECT_GT (textChunks, 0);
    EXPECT_TRUE (ended);

    // Decoding the whole file shows the chunks form a loadable image of the stated size.
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::qf_pelko_png, (size_t) size);
    EXPECT_EQ (image.getWidth(), 1024);
    EXPECT_EQ (image.getHeight(), 1024);
}

TEST (Svg, FilesFollowTheirGroupsRules)
{
    for (const auto& c : svgCases())
    {
        SCOPED_TRACE (c.label);
        const auto text = asText (c.data, c.size);
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (xml->hasTagName ("svg"));
        EXPECT_FALSE (hasElementNamed (*xml, "text"));   // lettering is drawn as paths

        // Format icons are 32-unit view boxes that scale to any box; tile icons are fixed
        // 256-pixel squares without an XML declaration; the logo fills its container at a 1000 by
        // 131 view box.
        switch (c.group)
        {
            case Group::formatIcon:
                EXPECT_TRUE (text.startsWith ("<?xml"));
                EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 32 32");
                EXPECT_FALSE (xml->hasAttribute ("width") || xml->hasAttribute ("height"));
                break;
            case Group::tileIcon:
                EXPECT_FALSE (text.contains ("<?xml"));
                EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 256 256");
                EXPECT_EQ (xml->getStringAttribute ("width"), "256");
                EXPECT_EQ (xml->getStringAttribute ("height"), "256");
                break;
            case Group::logo:
                EXPECT_TRUE (text.startsWith ("<?xml"));
                EXPECT_EQ (xml->getStringAttribute ("viewBox"), "0 0 1000 131");
                EXPECT_EQ (xml->getStringAttribute ("width"), "100%");
                EXPECT_EQ (xml->getStringAttribute ("height"), "100%");
                break;
        }
    }
}

TEST (Svg, RenderInTheirColoursAndRecolourCleanly)
{
    for (const auto& c : svgCases())
    {
        SCOPED_TRACE (c.label);
        auto drawable = juce::Drawable::createFromImageData (c.data, (size_t) c.size);
        ASSERT_NE (drawable, nullptr);

        // The logo renders at its own view-box size so it fills the image; the square icons all
        // render at 128.
        const int width = c.group == Group::logo ? 1000 : 128;
        const int height = c.group == Group::logo ? 131 : 128;
        auto counts = opaqueColourCounts (*drawable, width, height);

        // Solid artwork of the stated colours, each colour actually used.
        for (const auto& [colour, count] : counts)
            EXPECT_EQ (c.opaqueColours.count (colour), 1u) << std::hex << colour;

        // counts[colour] inserts zero for a colour never drawn, which then fails the check.
        for (auto colour : c.opaqueColours)
            EXPECT_GT (counts[colour], 0) << std::hex << colour;

        // The screens repaint black artwork in their own colour: nothing pure black may survive,
        // while the near-black mail icon is left alone by that replacement.
        const auto replacement = juce::Colour (0xff171717);
        // replaceColour changes every pure black in the drawable to 0xff171717, a value distinct
        // from both black and the mail icon's near-black, so a surviving black pixel shows up in
        // the new counts.
        drawable->replaceColour (juce::Colours::black, replacement);
        counts = opaqueColourCounts (*drawable, width, height);
        EXPECT_EQ (counts.count (black), 0u);

        // Only artwork drawn in black must show the replacement; the success and warning icons may
        // have none of it.
        if (c.opaqueColours.count (black) != 0)
        {
            EXPECT_GT (counts[replacement.getARGB()], 0);
        }
    }
}

TEST (Changelog, HasTheShapeTheViewerExpects)
{
    const juce::String text = asText (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    const auto* bytes = reinterpret_cast<const juce::uint8*> (BinaryData::CHANGELOG_md);

    EXPECT_NE (bytes[0], 0xef);   // no byte-order mark
    EXPECT_FALSE (text.containsChar ('\r'));
    EXPECT_TRUE (text.endsWithChar ('\n'));

    // Counts characters rather than bytes, so the multi-byte em dash counts once.
    int nonAscii = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        nonAscii += *p > 127 ? 1 : 0;
    EXPECT_EQ (nonAscii, 1);   // the title's em dash

    juce::StringArray lines;
    // The test expects the final newline to leave an empty last line, index 32 of 33.
    lines.addLines (text);
    ASSERT_EQ (lines.size(), 33);
    EXPECT_TRUE (lines[0].startsWith ("# " + juce::String (product::name) + juce::String::fromUTF8 (" \xe2\x80\x94 ")));
    EXPECT_TRUE (lines[1].isEmpty());
    EXPECT_TRUE (lines[32].isEmpty());

    juce::StringArray versions;
    std::vector<int> bulletsPerSection;
    int boldLeadIns = 0, inlineBoldBullets = 0, plainBullets = 0, backtickBullets = 0;

    // After the title and its blank line, every line must be a version heading, a bullet or blank;
    // each heading opens a new bullet count and must be followed by a blank line.
    for (int i = 2; i < lines.size(); ++i)
    {
        const auto& line = lines[i];

        if (line.startsWith ("## v"))
        {
            versions.add (line.substring (4));
            bulletsPerSection.push_back (0);
            EXPECT_TRUE (lines[i + 1].isEmpty());
        }
        else if (line.startsWith ("- "))
        {
            ASSERT_FALSE (bulletsPerSection.empty());
            ++bulletsPerSection.back();

            const auto body = line.substring (2);
            // Removing "**" shortens the body by two characters each time, so this counts removed
            // characters: one bold span such as "**a** b" removes 4, hence the % 4 check and 3 * 4
            // for three spans.
            const int boldMarkers = body.length() - body.replace ("**", "").length();
            EXPECT_EQ (boldMarkers % 4, 0) << line;   // "**" markers come in pairs
            EXPECT_FALSE (body.replace ("**", "").containsChar ('*')) << line;   // no italics

            // The classes are exclusive: bullets opening in bold, bullets with exactly three
            // inline bold spans, and bullets without bold; one with one or two inline spans falls
            // in none.
            if (body.startsWith ("**"))
                ++boldLeadIns;
            else if (boldMarkers == 3 * 4)
                ++inlineBoldBullets;
            else if (boldMarkers == 0)
                ++plainBullets;

            // The text after the first backtick must contain '/', so a bullet with `a/b` passes.
            if (body.containsChar ('`'))
            {
                ++backtickBullets;
                EXPECT_TRUE (body.fromFirstOccurrenceOf ("`", false, false).containsChar ('/')) << line;
            }
        }
        else
        {
            EXPECT_TRUE (line.isEmpty()) << "unexpected line: " << line;
        }
    }

    ASSERT_EQ (versions.size(), 5);
    EXPECT_EQ (versions[0], product::version);   // the newest entry is this release
    EXPECT_EQ (versions[4], "3.0.0");
    // Each version needs three dot-separated parts, and compareNatural compares numbers by value,
    // so 3.10.0 sorts above 3.9.0 where plain string order would not.
    for (int i = 0; i < versions.size(); ++i)
    {
        EXPECT_EQ (juce::StringArray::fromTokens (versions[i], ".", "").size(), 3) << versions[i];
        if (i > 0)
        {
            EXPECT_GT (versions[i - 1].compareNatural (versions[i]), 0);   // newest first
        }
    }

    // 3 + 4 + 3 + 2 + 4 gives 16 bullets, and 9 + 1 + 6 classified ones is also 16, so these
    // totals also require every bullet to fall into one class.
    EXPECT_EQ (bulletsPerSection, (std::vector<int> { 3, 4, 3, 2, 4 }));
    EXPECT_EQ (boldLeadIns, 9);
    EXPECT_EQ (inlineBoldBullets, 1);
    EXPECT_EQ (plainBullets, 6);
    EXPECT_EQ (backtickBullets, 2);
}

// Typefaces, drawables and image rendering need the GUI side of the framework, initialised once
// for the whole run.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
