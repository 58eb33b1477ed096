/*
 * Builds and runs the installer's main screen. The constructor loads the icons and opens an
 * install session whose settings and folders everything else reads. It also creates invisible
 * buttons, and paint uses their bounds and mouse state to draw every tile itself. Clicks are
 * dispatched by button name: format tiles toggle formatSelected, and INSTALL passes that selection
 * and the Shift-driven uninstallMode to the session. INSTALL then sets installDone, which hides
 * the tiles and switches paint to the outcome picture, while hovering writes help into the status
 * line and info buttons open covering panels.
 */
#include "MainComponent.h"

#include <JuceHeader.h>
#include <ProductConstants.h>

#include "core/LinkLauncher.h"

#include <iostream>

namespace
{
using installer::pluginFormats;

// Safe while static objects are built: the table is constant-initialised.
juce::StringArray namesOfFormats()
{
    // Names follow the order of pluginFormats, so format_names[j] labels formatButtons[j] and
    // matches pluginFormats[j]. The three names added below sit after every tile index.
    juce::StringArray names;

    for (auto& format : pluginFormats)
        names.add (format.name);

    names.addArray ({ "AAX", "AudioUnit V2", "AudioUnit V3" });   // the maker's other platforms: no tile here
    return names;
}

juce::StringArray extensionsOfFormats()
{
    juce::StringArray extensions;

    for (auto& format : pluginFormats)
        extensions.add (format.extension);

    return extensions;
}
}

//==============================================================================
const juce::StringArray extra_names { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "CHANGES" };
const juce::StringArray format_names = namesOfFormats();
const juce::StringArray format_extensions = extensionsOfFormats();

namespace
{
constexpr int numFormats = (int) installer::numFormats;
// Matches the five entries of extra_names and the five slots of extraButtons and extraIcons.
constexpr int numExtras = 5;

std::unique_ptr<juce::Drawable> makeIcon (const char* data, int size, bool recolour)
{
    // Parses the embedded image bytes. Recolouring swaps pure black for the tile-face dark
    // colorDark2.
    auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
    jassert (drawable != nullptr);

    if (recolour)
        drawable->replaceColour (juce::Colours::black, colorDark2);

    return drawable;
}

// The index of the format tile with this name, or -1 for any other button.
int formatTileIndex (const juce::String& name)
{
    // Linear search by exact name over the tile formats only, so the names appended to
    // format_names never match.
    for (size_t j = 0; j < pluginFormats.size(); ++j)
        if (name == pluginFormats[j].name)
            return (int) j;

    return -1;
}

// A float rectangle in layout units.
juce::Rectangle<float> units (float unit, float x, float y, float w, float h)
{
    // Every argument is in units. With unit 6, units (6, 4, 30, 45, 10) gives x 24, y 180, width
    // 270, height 60.
    return { x * unit, y * unit, w * unit, h * unit };
}
}

juce::String fitTileStateLine (const installer::InstallState& state, const juce::Font& font, float width)
{
    // The full state text is kept when there is no installed version to shorten or when it already
    // fits. Otherwise the version is cut from its end, one character at a time, until "v", the
    // version, "... " and the state name fit. For version 1.2.3 that tries 1.2.3, then 1.2., then
    // 1.2, and so on. If even an empty version is too wide, the result is "v... " plus the state
    // name, which may still overflow.
    if (state.installedVersion.isEmpty() || font.getStringWidthFloat (state.stateText) <= width)
        return state.stateText;

    const auto tail = "... " + state.stateName;
    auto version = state.installedVersion;

    while (version.isNotEmpty() && font.getStringWidthFloat ("v" + version + tail) > width)
        version = version.dropLastCharacters (1);

    // trimEnd drops any trailing whitespace the cut left at the end of the version.
    return "v" + version.trimEnd() + tail;
}

//==============================================================================
MainComponent::MainComponent()
{
    // Installed as the default, so every component without its own look-and-feel draws with it,
    // this screen's children included.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // A starting value only: resized() recomputes it from the real width when setSize below
    // changes the size.
    unit = 9.0f;
    uninstallMode = false;
    installDone = false;

    // Slots 0 to 2 are filled in the order VST3, CLAP, LV2, and paint draws formatIcons[j] on tile
    // j, so this order has to match pluginFormats. extraIcons[4] is the install picture used on
    // the INSTALL tile and the success screen, while the CHANGES tile draws changelogIcon.
    formatIcons[0] = makeIcon (BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, true);
    formatIcons[1] = makeIcon (BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, true);
    formatIcons[2] = makeIcon (BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, true);
    extraIcons[0] = makeIcon (BinaryData::icon_eula_svg, BinaryData::icon_eula_svgSize, true);
    extraIcons[1] = makeIcon (BinaryData::icon_manual_svg, BinaryData::icon_manual_svgSize, true);
    extraIcons[2] = makeIcon (BinaryData::icon_web_svg, BinaryData::icon_web_svgSize, true);
    extraIcons[3] = makeIcon (BinaryData::icon_help_svg, BinaryData::icon_help_svgSize, true);
    extraIcons[4] = makeIcon (BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, true);
    changelogIcon = makeIcon (BinaryData::icon_changelog_svg, BinaryData::icon_changelog_svgSize, true);
    // The logo and warning keep their own colours here; paint recolours the logo around each draw.
    logo = makeIcon (BinaryData::logo_quillfen_svg, BinaryData::logo_quillfen_svgSize, false);
    warningIcon = makeIcon (BinaryData::icon_warning_svg, BinaryData::icon_warning_svgSize, false);

    // The failure picture stays in the palette: the sign in the colour of "FAILED!", its mark
    // cut out to the background.
    warningIcon->replaceColour (juce::Colour (0xffffaa00), colorHighlight4);
    warningIcon->replaceColour (juce::Colours::white, colorDark1);

    platformSuffix = " for Linux";

    // Only the first underscore becomes a space, so "A_B_C" shows as "A B_C".
    productName = juce::String (product::name).replaceFirstOccurrenceOf ("_", " ");
    productVersion = product::version;

    websiteURL = juce::URL (product::pageAddress);
    manualURL = juce::URL (product::pageAddress);

    // Settings are loaded before folders are repaired, and both happen before any bundle is
    // checked below or the folder paths are copied.
    installSession = std::make_unique<installer::InstallSession> (productName, productVersion);
    installSession->loadSettings();
    installSession->repairFolders();   // before anything looks at the bundles
    settingsFolder = installSession->getSettingsFolder();
    formatFolders = installSession->getFormatFolders();

    for (int i = 0; i < numExtras; ++i)
        extraButtons[(size_t) i] = makeButton (extra_names[i]);

    for (int j = 0; j < numFormats; ++j)
    {
        // A format whose bundle already exists starts selected, so a plain INSTALL click updates
        // what is there.
        formatSelected[(size_t) j] = getBundle (j).exists();
        formatButtons[(size_t) j] = makeButton (format_names[j]);
    }

    installButton = makeButton ("INSTALL");
    selectAllButton = makeButton ("SELECT_ALL");

    // Without a startup notice the line shows the installer's version. The notice is kept so the
    // line can return to it when the mouse leaves a button.
    statusLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*statusLabel);
    statusLabel->setJustificationType (juce::Justification::centred);
    statusLabel->setColour (juce::Label::textColourId, colorLight2.withAlpha (0.5f));
    statusLabel->setMinimumHorizontalScale (1.0f);   // a long text ends in "...", never squeezed
    startupNotice = installSession->getStartupNotice();
    statusLabel->setText (startupNotice.isNotEmpty() ? startupNotice : juce::String (ProjectInfo::versionString),
                          juce::dontSendNotification);

    if (startupNotice.isNotEmpty())
        std::cerr << startupNotice << std::endl;   // in full: the status line may cut it short

    // Last on purpose: the size change runs resized(), which sets bounds on every button and so
    // needs them all built.
    setSize (600, 600);
}

// Members go in reverse order, every child before the look-and-feel it used.
MainComponent::~MainComponent() = default;

std::unique_ptr<juce::TextButton> MainComponent::makeButton (const juce::String& name)
{
    auto button = std::make_unique<juce::TextButton>();
    addAndMakeVisible (*button);
    button->setName (name);
    // Fully transparent but still visible, so it keeps taking clicks and hover while paint draws
    // its tile from its bounds and mouse state. The name is the key that buttonClicked and
    // getHoverText switch on.
    button->setAlpha (0.0f);
    button->addListener (this);
    return button;
}

juce::File MainComponent::getBundle (int formatIndex) const
{
    return installSession->getBundle (pluginFormats[(size_t) formatIndex]);
}

//==============================================================================
void MainComponent::resized()
{
    // Layout uses the width only, at 1% per unit, so a 600-pixel width gives unit 6. The window
    // keeps a fixed 1:1 aspect ratio, so the height follows.
    unit = (float) getWidth() * 0.01f;

    auto tile = units (unit, 4.0f, 73.5f, 10.0f, 10.0f);

    // The five extra tiles run left to right 11.5 units apart, at x 4, 15.5, 27, 38.5 and 50. With
    // unit 6, the first is at 24, 441, sized 60 by 60.
    for (auto& button : extraButtons)
    {
        button->setBounds (tile.toNearestInt());
        tile.translate (11.5f * unit, 0.0f);
    }

    // INSTALL reuses the last tile's y and size, moved to x 86 at the right edge.
    tile.setX (86.0f * unit);
    installButton->setBounds (tile.toNearestInt());

    selectAllButton->setBounds (units (unit, 77.0f, 22.0f, 19.0f, 5.0f).toNearestInt());

    formatButtons[0]->setBounds (units (unit, 4.0f, 30.0f, 45.0f, 10.0f).toNearestInt());
    formatButtons[1]->setBounds (units (unit, 51.0f, 30.0f, 45.0f, 10.0f).toNearestInt());
    formatButtons[2]->setBounds (units (unit, 4.0f, 42.0f, 45.0f, 10.0f).toNearestInt());

    juce::Font statusFont (lookAndFeel.getFont (0));
    statusFont.setHeight (3.0f * unit);
    statusLabel->setFont (statusFont);
    statusLabel->setBounds (units (unit, 4.0f, 90.0f, 92.0f, 3.0f).toNearestInt());

    // Panels follow the new size, open or closed: the unit first, so their own layout uses it.
    if (eulaPanel != nullptr)
    {
        eulaPanel->unit = unit;
        placePanel (*eulaPanel);
    }

    if (supportPanel != nullptr)
    {
        supportPanel->unit = unit;
        placePanel (*supportPanel);
    }

    if (changelogPanel != nullptr)
    {
        changelogPanel->unit = unit;
        placePanel (*changelogPanel);
    }
}

juce::Colour MainComponent::tileColour (const juce::Button& button) const
{
    // Pressed wins over hover: the tile is green while held, grey at 75% under the mouse, and 50%
    // otherwise.
    if (button.isMouseButtonDown (false))
        return colorHighlight1;

    return colorLight2.withAlpha (button.isMouseOver (false) ? 0.75f : 0.5f);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.fillAll (colorDark1);

    g.setColour (colorHighlight2);
    g.fillRect (units (unit, 0.0f, 0.0f, 100.0f, 1.0f));

    g.setColour (colorLight2.withAlpha (0.5f));
    // Three dots sit near the bottom-right corner: the lower one 1.5 units in from each edge, the
    // others 2 units above it and 2 units to its left.
    const auto dot = juce::Rectangle<float> (unit, unit).withCentre ({ width - 1.5f * unit, height - 1.5f * unit });
    g.fillEllipse (dot);
    g.fillEllipse (dot.translated (0.0f, -2.0f * unit));
    g.fillEllipse (dot.translated (-2.0f * unit, 0.0f));

    g.setFont (juce::Font (lookAndFeel.getFont (0)));

    const juce::Rectangle<float> titleArea (4.0f * unit, 8.0f * unit, width, 12.0f * unit);
    g.setColour (colorLight2);
    g.setFont (9.0f * unit);
    g.drawText (productName.toUpperCase() + " DEMO", titleArea, juce::Justification::topLeft, true);

    g.setColour (colorLight2.withAlpha (0.5f));
    g.setFont (4.0f * unit);
    g.drawText ("Version " + productVersion + platformSuffix, titleArea, juce::Justification::bottomLeft, true);

    // The drawable is kept between paints, so black is swapped to light for this draw and back
    // afterwards, leaving black in place for the next paint to find.
    logo->replaceColour (juce::Colours::black, colorLight1);
    logo->drawWithin (g, units (unit, 4.0f, 2.5f, 26.7f, 3.7f),
                      juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    logo->replaceColour (colorLight1, juce::Colours::black);

    g.setColour (colorLight2.withAlpha (0.5f));
    g.setFont (3.0f * unit);
    g.drawSingleLineText ("TOOLCRATE", (int) (75.0f * unit), (int) (4.0f * unit), juce::Justification::left);
    g.setFont (2.0f * unit);
    g.drawSingleLineText (juce::String ("v") + ProjectInfo::versionString,
                          (int) (75.0f * unit), (int) (6.0f * unit), juce::Justification::left);

    g.setColour (colorLight2);
    g.setFont (4.0f * unit);
    g.drawSingleLineText ("FORMATS", (int) (4.0f * unit), (int) (26.0f * unit), juce::Justification::left);
    g.fillRect (units (unit, 4.0f, 27.5f, 92.0f, 0.25f));

    g.setFont (4.0f * unit);
    g.drawSingleLineText ("EXTRAS", (int) (4.0f * unit), (int) (70.0f * unit), juce::Justification::left);
    g.fillRect (units (unit, 4.0f, 71.5f, 92.0f, 0.25f));

    g.setFont (2.25f * unit);

    for (int i = 0; i < numExtras; ++i)
    {
        const auto& button = *extraButtons[(size_t) i];
        const auto bounds = button.getBounds().toFloat();

        g.setColour (tileColour (button));
        g.fillRoundedRectangle (bounds, unit);

        // Indices 0 to 3 draw their own icon; index 4, CHANGES, draws changelogIcon.
        auto& icon = i < 4 ? *extraIcons[(size_t) i] : *changelogIcon;
        icon.drawWithin (g, bounds.reduced (2.0f * unit), juce::RectanglePlacement::centred, 1.0f);

        g.setColour (colorLight2);
        // The label box is the tile moved 3.5 units down, with text at its bottom, so names sit
        // below the tile.
        g.drawText (extra_names[i], bounds.translated (0.0f, 3.5f * unit), juce::Justification::centredBottom, true);
    }

    {
        const auto bounds = installButton->getBounds().toFloat();
        g.setColour (tileColour (*installButton));
        g.fillRoundedRectangle (bounds, unit);
        // extraIcons[4] serves as the INSTALL picture, and the label reads UNINSTALL while
        // uninstallMode is on.
        extraIcons[4]->drawWithin (g, bounds.reduced (1.5f * unit), juce::RectanglePlacement::centred, 1.0f);

        g.setColour (colorLight2);
        g.setFont (2.25f * unit);
        g.drawText (uninstallMode ? "UNINSTALL" : "INSTALL", bounds.translated (0.0f, 3.5f * unit),
                    juce::Justification::centredBottom, true);
    }

    // After an install, only the outcome is drawn in the formats area. Returning here skips the
    // select-all button and the format tiles, whose buttons runInstallEngine has hidden.
    if (installDone)
    {
        const auto area = units (unit, 4.0f, 28.0f, 92.0f, 38.0f);

        if (installFailed)
        {
            warningIcon->drawWithin (g, area.reduced (12.0f * unit), juce::RectanglePlacement::centred, 1.0f);
            g.setColour (colorHighlight4);
        }
        else
        {
            // The shared install icon is turned green for the success picture and then turned
            // back, so the INSTALL tile drawn on later paints keeps its dark icon.
            extraIcons[4]->replaceColour (colorDark2, colorHighlight1);
            extraIcons[4]->drawWithin (g, area.reduced (12.0f * unit), juce::RectanglePlacement::centred, 1.0f);
            extraIcons[4]->replaceColour (colorHighlight1, colorDark2);
            g.setColour (colorLight1);
        }

        g.setFont (8.0f * unit);
        g.drawText (installFailed ? "FAILED!" : "SUCCESS!", area, juce::Justification::centredBottom, true);
        return;
    }

    {
        const auto bounds = selectAllButton->getBounds().toFloat();
        const auto pressed = selectAllButton->isMouseButtonDown (false);
        g.setFont (2.7f * unit);
        g.setColour (pressed ? colorHighlight1 : colorLight2.withAlpha (0.1f));
        g.fillRoundedRectangle (bounds, unit);
        g.setColour (pressed ? colorDark2 : colorLight2);
        g.drawText ("SELECT ALL", bounds, juce::Justification::centred, true);
    }

    for (int j = 0; j < numFormats; ++j)
    {
        // probe is called for each tile on every paint, and its result picks both the fill colour
        // and the state line.
        const auto state = installSession->probe (pluginFormats[(size_t) j]);
        const auto& button = *formatButtons[(size_t) j];
        const auto bounds = button.getBounds().toFloat();
        const auto hovered = button.isMouseOver (false);

        // An existing bundle that needs an update fills with colorHighlight4 and a current one
        // with colorHighlight2, while an absent bundle uses faint colorLight2. Hover raises the
        // opacity in each case.
        if (state.bundleExists)
            g.setColour ((state.needsUpdate ? colorHighlight4 : colorHighlight2).withAlpha (hovered ? 1.0f : 0.9f));
        else
            g.setColour (colorLight2.withAlpha (hovered ? 0.5f : 0.35f));

        g.fillRoundedRectangle (bounds, unit);

        // Selection shows as a colorHighlight3 outline over the fill, independent of install
        // state.
        if (formatSelected[(size_t) j])
        {
            g.setColour (colorHighlight3);
            g.drawRoundedRectangle (bounds, unit, 0.5f * unit);
        }

        // The left 10 units hold the icon, so the name and state line share the rest, inset by 1.5
        // units.
        const auto textArea = bounds.reduced (1.5f * unit).withTrimmedLeft (10.0f * unit);
        g.setColour (colorDark1);
        g.setFont (2.975f * unit);
        g.drawText (format_names[j], textArea, juce::Justification::topLeft, true);
        g.setFont (2.55f * unit);
        g.drawText (fitTileStateLine (state, g.getCurrentFont(), textArea.getWidth()), textArea,
                    juce::Justification::bottomLeft, true);

        auto iconArea = bounds;
        iconArea.setWidth (10.0f * unit);
        formatIcons[(size_t) j]->drawWithin (g, iconArea.reduced (unit), juce::RectanglePlacement::centred, 1.0f);
    }
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    // Buttons are told apart by name only, and a format tile is matched by formatTileIndex before
    // INSTALL and SELECT_ALL are checked.
    const auto name = button->getName();

    if (name == "EULA")
        openEulaPanel();
    else if (name == "WEBSITE")
        (void) installer::openLink (websiteURL);   // a browser that does not appear says it all
    else if (name == "MANUAL")
        (void) installer::openLink (manualURL);
    else if (name == "SUPPORT")
        openSupportPanel();
    else if (name == "CHANGES")
        openChangelogPanel();
    else if (const auto j = formatTileIndex (name); j >= 0)
    {
        formatSelected[(size_t) j] = ! formatSelected[(size_t) j];
        repaint();
    }
    else if (name == "INSTALL")
    {
        // The mode is the Shift state of this click: a Shift released outside the window
        // never reached us as a key event.
        followShiftKey();
        runInstallEngine();
    }
    else if (name == "SELECT_ALL")
    {
        // Selects every format, installed or not; nothing here deselects them all.
        formatSelected.fill (true);
        repaint();
    }
}

//==============================================================================
// Each opening builds a fresh panel (replacing, and so destroying, the one before), adds it
// above every child, hands it what it shows and covers the main screen with it.
void MainComponent::openEulaPanel()
{
    eulaPanel = std::make_unique<panel_eula> (qf_eula);
    addAndMakeVisible (*eulaPanel, -1);
    eulaPanel->unit = unit;
    placePanel (*eulaPanel);
}

void MainComponent::openSupportPanel()
{
    supportPanel = std::make_unique<panel_support>();
    addAndMakeVisible (*supportPanel, -1);
    supportPanel->unit = unit;
    supportPanel->settingsFolderPath = settingsFolder.getFullPathName();
    supportPanel->productName = productName;
    supportPanel->productVersion = productVersion;
    placePanel (*supportPanel);
}

void MainComponent::openChangelogPanel()
{
    // The release notes are decoded from the embedded data on every opening.
    const auto markdown = juce::String::createStringFromData (BinaryData::CHANGELOG_md, BinaryData::CHANGELOG_mdSize);
    changelogPanel = std::make_unique<panel_changelog> (markdown, productName);
    addAndMakeVisible (*changelogPanel, -1);
    changelogPanel->unit = unit;
    placePanel (*changelogPanel);
}

// The main screen sits at its window's origin, so its bounds are exactly its own surface.
void MainComponent::placePanel (juce::Component& panel)
{
    // Always-on-top keeps the panel above the buttons, which are its siblings.
    panel.setBounds (getBounds());
    panel.setAlwaysOnTop (true);
}

//==============================================================================
void MainComponent::runInstallEngine()
{
    // Hands the session the whole selection and the mode. The report's results hold one optional
    // entry per format, empty for formats that were not processed.
    const auto report = installSession->run (formatSelected, uninstallMode);

    // Every format that was processed is deselected, whatever came of it.
    for (size_t j = 0; j < formatSelected.size(); ++j)
        if (report.results[j].has_value())
            formatSelected[j] = false;

    // Nothing here clears installDone, so after one run the screen stays on the outcome view and
    // no tile can start another.
    installDone = true;
    installFailed = report.anyFailed();
    failureText = report.failureText;

    for (auto& button : formatButtons)
        button->setVisible (false);

    selectAllButton->setVisible (false);
    installButton->setVisible (false);

    // Hiding the hovered INSTALL button has just cleared the line; a failure stays in view.
    if (installFailed)
    {
        statusLabel->setText (failureText, juce::dontSendNotification);
        std::cerr << failureText << std::endl;   // in full: the status line may cut it short
    }

    repaint();
}

std::optional<juce::String> MainComponent::getHoverText (const juce::String& name) const
{
    // Only names listed here get help text. Any other, such as SELECT_ALL, returns nothing and
    // leaves the status line as it is.
    if (name == "EULA")
        return juce::String ("Click to read End-User License Agreement");
    if (name == "MANUAL")
        return juce::String ("Click to open product manual in your web browser");
    if (name == "WEBSITE")
        return juce::String ("Click to open product page on the ") + product::maker + " website";
    if (name == "SUPPORT")
        return juce::String ("Email and Discord support");
    if (name == "CHANGES")
        return juce::String ("Click to view release notes");

    if (const auto j = formatTileIndex (name); j >= 0)
    {
        // An existing bundle turns the offer into an update to this product's version.
        if (getBundle (j).exists())
            return "Select to update " + name + " to " + productVersion;

        return "Select to install " + name;
    }

    if (name == "INSTALL")
        return juce::String ("Click to install selected. ") + "Shift-click to uninstall selected";

    return std::nullopt;
}

void MainComponent::buttonStateChanged (juce::Button* button)
{
    // Runs first so that a Shift press or release since the last event reaches the INSTALL label
    // before the text changes.
    followShiftKey();

    // On leaving, the line returns to the startup notice, or after an install to failureText from
    // the report.
    if (! button->isMouseOver (false))
    {
        // The notice holds until an install has its own outcome to show.
        statusLabel->setText (installDone ? failureText : startupNotice, juce::dontSendNotification);
        return;
    }

    if (const auto text = getHoverText (button->getName()))
        statusLabel->setText (*text, juce::dontSendNotification);
}

//==============================================================================
void MainComponent::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    // Only the low four flag bits are tracked, and XOR with the last flags leaves just the bits
    // that flipped. For example, last 0000 and now 0001 (Shift alone pressed, in JUCE's flags)
    // gives changed 0001 and one call, modifierChanged (0, true).
    const std::bitset<4> now ((unsigned long long) (modifiers.getRawFlags() & 0xf));
    const auto changed = now ^ lastModifiers;

    for (int bit = 0; bit < 4; ++bit)
        if (changed.test ((size_t) bit))
            modifierChanged (bit, now.test ((size_t) bit));

    lastModifiers = now;
}

// The modifiers as the event being handled saw them, for when a key change never reached us.
void MainComponent::followShiftKey()
{
    // When nothing has changed this does nothing, since only differences from lastModifiers reach
    // modifierChanged.
    modifierKeysChanged (juce::ModifierKeys::currentModifiers);
}

void MainComponent::modifierChanged (int bit, bool isSet)
{
    // Bit 0 is JUCE's Shift flag and the only one that sets a mode. Any change still repaints, so
    // the INSTALL label follows uninstallMode.
    if (bit == 0)
        uninstallMode = isSet;

    repaint();
}
