// A bare JUCE application: one 600 x 600 window filled with the installer's stripe colour.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct Fill final : juce::Component
{
    Fill() { setSize (600, 600); }
    // Filling the whole component opaquely puts this colour at pixel (300, 3), where
    // StartupBench's timeToFirstFrame waits for 0094d8.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff0094d8)); }
};

struct Window final : juce::DocumentWindow
{
    // The title is the WM name StartupBench searches for.
    Window() : DocumentWindow ("minimal_window", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        // The window owns the content and takes its 600 x 600 size, which centreWithSize then
        // reuses.
        setContentOwned (new Fill(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};
}

class MinimalApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "minimal_window"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    // Lets a new launch start while another copy is still running.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<Window> window;
};

START_JUCE_APPLICATION (MinimalApplication)
