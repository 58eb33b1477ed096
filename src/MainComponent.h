#pragma once

#include "LicenceText.h"
#include "LookAndFeel.h"
#include "core/InstallSession.h"
#include "panels/panel_changelog.h"
#include "panels/panel_eula.h"
#include "panels/panel_support.h"

#include <array>
#include <bitset>
#include <memory>
#include <optional>

/** The installer's fixed vocabulary, defined once in MainComponent.cpp; the format lists are
    views of installer::pluginFormats. The first three format names and the extras names are
    both the buttons' names and their captions. */
extern const juce::StringArray extra_names;   // "EULA", "MANUAL", "WEBSITE", "SUPPORT", "CHANGES"
extern const juce::StringArray format_names;   // "VST3", "CLAP", "LV2", then three we do not install
extern const juce::StringArray format_extensions;   // ".vst3", ".clap", ".lv2"

/** A format tile's state line, e.g. "v3.1.0 NEEDS UPDATE", for this width at this font: a
    version too long for it is shortened with "...", never the state, so the tile always says
    what lies on disk. */
juce::String fitTileStateLine (const installer::InstallState& state, const juce::Font& font, float width);

//==============================================================================
/** The main screen: format tiles with their install state, the extras and INSTALL. It shows
    what the install session says and passes the clicks on to it. Everything is painted here;
    the buttons are invisible hit areas laid over the painted tiles.
*/
class MainComponent final : public juce::Component,
                            private juce::Button::Listener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;

    /** The status-line text for a pointer over the named button, or nothing when that
        button leaves the line as it is. Reads the disk for the format buttons. */
    std::optional<juce::String> getHoverText (const juce::String& buttonName) const;

    /** The bundle of the format at this index of the table: its destination folder / product
        name + extension, or an empty File when it has no folder. */
    juce::File getBundle (int formatIndex) const;

    bool isFormatSelected (int formatIndex) const { return formatSelected[(size_t) formatIndex]; }
    bool isInstallDone() const { return installDone; }
    bool isInstallFailed() const { return installFailed; }
    bool isUninstallMode() const { return uninstallMode; }
    float getUnit() const { return unit; }
    juce::String getStatusText() const { return statusLabel->getText(); }
    const juce::File& getSettingsFolder() const { return settingsFolder; }
    const juce::File& getFormatFolder (int j) const { return formatFolders[(size_t) j]; }

    // The information panels, while they exist (also after they closed themselves).
    panel_eula* getEulaPanel() const { return eulaPanel.get(); }
    panel_support* getSupportPanel() const { return supportPanel.get(); }
    panel_changelog* getChangelogPanel() const { return changelogPanel.get(); }

private:
    void modifierChanged (int bit, bool isSet);
    void followShiftKey();
    void runInstallEngine();
    void openEulaPanel();
    void openSupportPanel();
    void openChangelogPanel();
    void placePanel (juce::Component& panel);
    std::unique_ptr<juce::TextButton> makeButton (const juce::String& name);
    juce::Colour tileColour (const juce::Button&) const;

    std::bitset<4> lastModifiers;
    CustomLookAndFeel lookAndFeel;   // declared before every child, so it outlives them all
    float unit = 6.0f;

    juce::String productName;
    juce::String productVersion;
    juce::String platformSuffix;

    std::array<std::unique_ptr<juce::TextButton>, 5> extraButtons;
    std::array<std::unique_ptr<juce::TextButton>, installer::numFormats> formatButtons;
    std::unique_ptr<juce::TextButton> installButton;
    std::unique_ptr<juce::TextButton> selectAllButton;

    std::unique_ptr<panel_eula> eulaPanel;
    std::unique_ptr<panel_support> supportPanel;
    std::unique_ptr<panel_changelog> changelogPanel;

    std::unique_ptr<juce::Label> statusLabel;

    std::array<std::unique_ptr<juce::Drawable>, installer::numFormats> formatIcons;
    std::array<std::unique_ptr<juce::Drawable>, 5> extraIcons;   // last: the INSTALL icon
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> changelogIcon;
    std::unique_ptr<juce::Drawable> warningIcon;   // shown when an install fails

    juce::URL websiteURL;
    juce::URL manualURL;
    juce::File settingsFolder;
    juce::String startupNotice;   // why the settings were not followed; back after each hover

    bool uninstallMode = false;
    bool installDone = false;
    bool installFailed = false;
    juce::String failureText;   // "CLAP: No space left on device; ...", kept on the status line

    std::array<bool, installer::numFormats> formatSelected {};
    installer::FolderArray formatFolders;   // as the session found them at start

    std::unique_ptr<installer::InstallSession> installSession;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
