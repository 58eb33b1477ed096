#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** The licence agreement over the whole main screen: a title, the text in a word-wrapping
    editor, and the "X" that closes it. Edits last only as long as this panel object; the main
    screen builds a fresh one from the stored text at every opening.
*/
class panel_eula final : public juce::Component,
                         private juce::Button::Listener
{
public:
    explicit panel_eula (juce::String licenceText);
    ~panel_eula() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Closes the panel, whatever button it is given: the close button is the only one. */
    void buttonClicked (juce::Button*) override;

    /** The layout unit, written by the main screen before it gives the panel its bounds. */
    float unit = 9.0f;

    juce::TextEditor& getEditor() const { return *eulaEditor; }
    juce::TextButton& getCloseButton() const { return *closeButton; }

private:
    std::unique_ptr<juce::TextEditor> eulaEditor;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_eula)
};
