#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** Support and about: a tile that opens the maker's Discord invitation, a tile that opens a
    support e-mail pre-filled with a system report, and the installer's version with the place
    of its settings file. Only the "X" closes it.
*/
class panel_support final : public juce::Component,
                            private juce::Button::Listener
{
public:
    panel_support();
    ~panel_support() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** "X" closes the panel, "DISCORD" and "MAIL" open their links; anything else does nothing. */
    void buttonClicked (juce::Button*) override;

    /** The support e-mail link: "mailto:" + address + "?subject=" + escaped subject + "&body="
        + escaped system report, escaped as URL parameters that keep "()" as they are. */
    static juce::String composeMailLink (const juce::String& productName, const juce::String& productVersion,
                                         const juce::String& operatingSystem, const juce::String& device,
                                         const juce::String& cpu);

    /** The link for this panel's product and this machine, queried now. */
    juce::String getMailLink() const;

    /** The about text, with the settings file's place. */
    juce::String getAboutText() const;

    /** The fill of the DISCORD or MAIL tile for that button's current mouse state. */
    static juce::Colour tileColour (const juce::Button&);

    //==============================================================================
    // Written by the main screen before it gives the panel its bounds.
    float unit = 9.0f;
    juce::String settingsFolderPath;
    juce::String productName;
    juce::String productVersion;

    juce::TextButton& getCloseButton() const { return *closeButton; }
    juce::TextButton& getMailButton() const { return *mailButton; }
    juce::TextButton& getDiscordButton() const { return *discordButton; }

private:
    std::unique_ptr<juce::TextButton> closeButton;
    std::unique_ptr<juce::TextButton> mailButton;
    std::unique_ptr<juce::TextButton> discordButton;
    std::unique_ptr<juce::Drawable> discordIcon;
    std::unique_ptr<juce::Drawable> mailIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_support)
};
