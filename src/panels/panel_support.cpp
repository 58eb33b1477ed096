/*
 * Builds the support panel: two icon tiles, DISCORD and MAIL, one under each header, with a
 * description to their right, then an about block. Each tile is a button drawn by paint, whose
 * fill follows the button's mouse state. A click is routed by the button's name: the close button
 * closes the panel, DISCORD opens the chat invitation, and MAIL opens a mailto link. That link
 * carries a system report read when the button is clicked.
 */
#include "panels/panel_support.h"

#include <JuceHeader.h>
#include <ProductConstants.h>

#include "LookAndFeel.h"
#include "core/LinkLauncher.h"
#include "panels/PanelFrame.h"

namespace
{
// Reads the embedded SVG and recolours its black parts to colorDark2 so the icon shows on the
// tile. The result is null when the data cannot be parsed, and paint then draws the tile without
// an icon.
std::unique_ptr<juce::Drawable> makeTileIcon (const char* data, int size)
{
    auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);

    if (drawable != nullptr)
        drawable->replaceColour (juce::Colours::black, colorDark2);

    return drawable;
}

juce::String escapeParameter (const juce::String& text)
{
    // In parameter mode the reserved characters, such as '&' and '=', are escaped too, so a
    // subject or body that contains them cannot end its field early. The last true keeps round
    // brackets as they are.
    return juce::URL::addEscapeChars (text, true, true);
}

// The link leaves exactly as composed: juce::URL would parse the query and escape it again
// (turning "()" into %28 %29).
void launch (const juce::String& link)
{
    (void) installer::openLink (juce::URL::createWithoutParsing (link));   // nowhere to say it failed
}
}

//==============================================================================
panel_support::panel_support()
{
    unit = 9.0f;

    discordIcon = makeTileIcon (BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize);
    mailIcon = makeTileIcon (BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize);

    closeButton = panel_frame::makeButton (*this, *this, "X");
    discordButton = panel_frame::makeButton (*this, *this, "DISCORD");
    mailButton = panel_frame::makeButton (*this, *this, "MAIL");
}

panel_support::~panel_support() = default;

//==============================================================================
void panel_support::resized()
{
    closeButton->setBounds (panel_frame::closeButtonBounds (unit));
    // The tiles are square, 10 by 10 units, at 15 and 35 down, each 8 units below the header that
    // paint draws at 7 and 27.
    discordButton->setBounds (panel_frame::units (unit, 10.0f, 15.0f, 10.0f, 10.0f).toNearestInt());
    mailButton->setBounds (panel_frame::units (unit, 10.0f, 35.0f, 10.0f, 10.0f).toNearestInt());
}

juce::Colour panel_support::tileColour (const juce::Button& button)
{
    // Both checks look at the button itself, not at its children. A pressed tile takes the
    // highlight colour, whether or not the mouse is still over it.
    if (button.isMouseButtonDown (false))
        return colorHighlight1;

    return colorLight2.withAlpha (button.isMouseOver (false) ? 0.75f : 0.5f);
}

juce::String panel_support::getAboutText() const
{
    return juce::String ("The ") + product::maker + " Toolcrate v" + ProjectInfo::versionString
           + " cross-platform installater. \nFeel free to drop us a line if you have any suggestions or questions "
             "concerning its use. You can edit the default installation paths in the text file found at "
           + settingsFolderPath + "/ToolcrateSettings.txt";
}

void panel_support::paint (juce::Graphics& g)
{
    g.fillAll (colorDark1);
    panel_frame::drawCloseMark (g, *closeButton, unit);

    // The height is given in units: 5 at unit 9 gives a 45-pixel font, drawn in a box 80 units
    // wide and 10 high.
    const auto header = [&g, this] (const juce::String& text, float y, float height, juce::Colour colour) {
        g.setColour (colour);
        g.setFont (height * unit);
        g.drawText (text, panel_frame::units (unit, 10.0f, y, 80.0f, 10.0f), juce::Justification::centredLeft, true);
    };

    // The text may wrap to 20 lines. A minimum horizontal scale of 0 makes JUCE use its default
    // squeeze limit.
    const auto fitted = [&g, this] (const juce::String& text, juce::Rectangle<int> box) {
        g.setColour (colorLight2);
        g.setFont (3.0f * unit);
        g.drawFittedText (text, box, juce::Justification::topLeft, 20, 0.0f);
    };

    // The tile's corner radius is one unit and its icon is inset by two. The description starts 12
    // units right of the tile's left edge, so at unit 9 it begins 108 pixels across, in a box 630
    // by 270 pixels.
    const auto tile = [&g, &fitted, this] (const juce::Button& button, juce::Drawable* icon, const juce::String& description) {
        const auto bounds = button.getBounds().toFloat();
        g.setColour (tileColour (button));
        g.fillRoundedRectangle (bounds, unit);

        if (icon != nullptr)
            icon->drawWithin (g, bounds.reduced (2.0f * unit), juce::RectanglePlacement::centred, 1.0f);

        fitted (description, bounds.translated (12.0f * unit, 0.0f).withSize (70.0f * unit, 30.0f * unit).toNearestInt());
    };

    header ("DISCORD", 7.0f, 5.0f, colorLight1);
    tile (*discordButton, discordIcon.get(),
          juce::String ("The ") + product::maker
              + " Discord is a vibrant community of musicians and producers, and this is the fastest way "
                "to get answers to simple questions. Just join and drop in the appropriate channel. ");

    header ("E-MAIL", 27.0f, 5.0f, colorLight1);
    tile (*mailButton, mailIcon.get(),
          "If you have more complicated questions, or matters that need to remain private, concerning account "
          "information, etc., feel free to email us.");

    // The maker's name is upper-cased to match the other headers. The smaller height of 3 marks
    // this as a section of plain text, not a tile.
    header ("ABOUT " + juce::String (product::maker).toUpperCase() + " TOOLCRATE", 57.0f, 3.0f, colorLight2);
    fitted (getAboutText(), panel_frame::units (unit, 10.0f, 65.0f, 80.0f, 30.0f).toNearestInt());
}

//==============================================================================
juce::String panel_support::composeMailLink (const juce::String& name, const juce::String& version,
                                             const juce::String& operatingSystem, const juce::String& device,
                                             const juce::String& cpu)
{
    // The body lists the product, then the operating system, device and CPU, one per line, and
    // ends with a prompt for the user's own account of the problem.
    juce::String body;
    body << "Product: " << name << " " << version << "\n"
         << "Operating System: " << operatingSystem << "\n"
         << "Device: " << device << "\n"
         << "CPU: " << cpu << "\n"
         << "\n"
         << "Your problem, and the steps to recreate it, if possible:\n";

    // Only the subject and the body are escaped; the support address goes in as it stands.
    return juce::String ("mailto:") + product::supportAddress
           + "?subject=" + escapeParameter (name + " help")
           + "&body=" + escapeParameter (body);
}

juce::String panel_support::getMailLink() const
{
    // One query each, in this order.
    const auto operatingSystem = juce::SystemStats::getOperatingSystemName();
    const auto device = juce::SystemStats::getDeviceDescription();
    const auto cpu = juce::SystemStats::getCpuModel();
    // The name and version come from the fields the main screen writes. The system values are read
    // at each call, so every click reports the machine as it is then.
    return composeMailLink (productName, productVersion, operatingSystem, device, cpu);
}

void panel_support::buttonClicked (juce::Button* button)
{
    // The dispatch goes by name; a button whose name matches none of the three falls through and
    // nothing happens.
    const auto name = button->getName();

    if (name == "X")
        panel_frame::close (*this);
    else if (name == "DISCORD")
        launch (product::chatInvitation);
    else if (name == "MAIL")
        launch (getMailLink());
}
