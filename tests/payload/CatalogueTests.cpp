// The generated resource catalogue: order, identifiers, lookups and terminators.

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
// One row per embedded resource: its generated identifier, original file name, and whether it is
// text, which decides how many zero bytes follow its data.
struct CatalogueEntry
{
    const char* identifier;
    const char* fileName;
    bool isText;
};

// Catalogue order is part of the interface: identifiers, tables and array names follow it.
const CatalogueEntry catalogue[] = {
    { "lv2_zip", "lv2.zip", false },
    { "clap_zip", "clap.zip", false },
    { "vst3_zip", "vst3.zip", false },
    { "SFProRoundedRegular_otf", "SF-Pro-Rounded-Regular.otf", false },
    { "SFProRoundedSemibold_otf", "SF-Pro-Rounded-Semibold.otf", false },
    { "qf_pelko_png", "qf_pelko.png", false },
    { "icon_aax_svg", "icon_aax.svg", true },
    { "icon_auv2_svg", "icon_auv2.svg", true },
    { "icon_auv3_svg", "icon_auv3.svg", true },
    { "icon_clap_svg", "icon_clap.svg", true },
    { "icon_discord_svg", "icon_discord.svg", true },
    { "icon_eula_svg", "icon_eula.svg", true },
    { "icon_help_svg", "icon_help.svg", true },
    { "icon_install_svg", "icon_install.svg", true },
    { "icon_lv2_svg", "icon_lv2.svg", true },
    { "icon_mail_svg", "icon_mail.svg", true },
    { "icon_manual_svg", "icon_manual.svg", true },
    { "icon_success_svg", "icon_success.svg", true },
    { "icon_vst3_svg", "icon_vst3.svg", true },
    { "icon_warning_svg", "icon_warning.svg", true },
    { "icon_web_svg", "icon_web.svg", true },
    { "icon_changelog_svg", "icon_changelog.svg", true },
    { "logo_quillfen_svg", "logo_quillfen.svg", true },
    { "CHANGELOG_md", "CHANGELOG.md", true },
};

// Maps a catalogue file name to the file its resource was made from: archives and fonts come from
// the generated payload folder, icons and images from resource subfolders, and anything else, here
// only CHANGELOG.md, from the resource root.
juce::File sourceFileFor (const juce::String& fileName)
{
    const juce::File resources (QF_RESOURCES_DIR);
    const juce::File generated (QF_PAYLOAD_BINARY_DIR);

    if (fileName.endsWith (".zip"))
        return generated.getChildFile ("archives").getChildFile (fileName);
    if (fileName.endsWith (".otf"))
        return generated.getChildFile ("fonts").getChildFile (fileName);
    if (fileName.endsWith (".svg"))
        return resources.getChildFile ("icons").getChildFile (fileName);
    if (fileName.endsWith (".png"))
        return resources.getChildFile ("images").getChildFile (fileName);
    return resources.getChildFile (fileName);
}
}

TEST (Catalogue, TablesListEveryResourceInOrder)
{
    // Asserted first so the loop's fixed bound of 24 never reads past either generated table.
    ASSERT_EQ (BinaryData::namedResourceListSize, 24);

    for (int i = 0; i < 24; ++i)
    {
        SCOPED_TRACE (catalogue[i].identifier);
        EXPECT_STREQ (BinaryData::namedResourceList[i], catalogue[i].identifier);
        EXPECT_STREQ (BinaryData::originalFilenames[i], catalogue[i].fileName);
    }
}

TEST (Catalogue, IdentifierIsFileNameWithDotsAsUnderscoresAndNoHyphens)
{
    // For example "SF-Pro-Rounded-Regular.otf" becomes "SF-Pro-Rounded-Regular_otf" and then
    // "SFProRoundedRegular_otf".
    for (const auto& entry : catalogue)
        EXPECT_EQ (juce::String (entry.fileName).replace (".", "_").removeCharacters ("-"),
                   juce::String (entry.identifier));
}

TEST (Catalogue, EveryResourceHoldsItsSourceFileFollowedByZeros)
{
    for (const auto& entry : catalogue)
    {
        SCOPED_TRACE (entry.fileName);
        int size = -1;
        const auto* data = BinaryData::getNamedResource (entry.identifier, size);
        ASSERT_NE (data, nullptr);

        juce::MemoryBlock onDisk;
        ASSERT_TRUE (sourceFileFor (entry.fileName).loadFileAsData (onDisk));
        // Sizes are compared before memcmp so the comparison never reads past the shorter buffer.
        ASSERT_EQ ((size_t) size, onDisk.getSize());
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0);

        // Text resources are string literals (one terminator), binary ones get two zeros.
        EXPECT_EQ (data[size], 0);

        // Only binary resources are checked for the second zero, which the single terminator of
        // text resources does not have.
        if (! entry.isText)
        {
            EXPECT_EQ (data[size + 1], 0);
        }
    }
}

TEST (Catalogue, NamedLookup)
{
    struct Case
    {
        const char* name;
        const char* expected;
        int expectedSize;
    };

    // Rows with a null expected pointer are misses, including the empty and null names.
    const Case cases[] = {
        { "CHANGELOG_md", BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize },
        { "vst3_zip", BinaryData::vst3_zip, BinaryData::vst3_zipSize },
        { "CHANGELOG.md", nullptr, 0 },   // a file name is not an identifier
        { "changelog_md", nullptr, 0 },   // identifiers are case-sensitive
        { "", nullptr, 0 },
        { nullptr, nullptr, 0 },
        // Selection is by hash alone: "mW" hashes like "lv" (31 * 'l' + 'v' == 31 * 'm' + 'W').
        { "mW2_zip", BinaryData::lv2_zip, BinaryData::lv2_zipSize },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name == nullptr ? "(null)" : c.name);
        // size starts at -1 so the check below also shows the lookup writes 0 on a miss.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.expected);
        EXPECT_EQ (size, c.expectedSize);
    }
}

TEST (Catalogue, OriginalFileNameLookup)
{
    // Hits return the same names originalFilenames holds; misses return nullptr rather than an
    // empty string.
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("SFProRoundedSemibold_otf"), "SF-Pro-Rounded-Semibold.otf");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("CHANGELOG_md"), "CHANGELOG.md");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("CHANGELOG.md"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("mW2_zip"), nullptr);   // exact match only
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
}
