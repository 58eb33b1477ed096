#include <JuceHeader.h>

#include <cstdio>
#include <cstdlib>

#include "LookAndFeel.h"
#include "MainComponent.h"
#include "XDisplayCheck.h"
#include "XEventQueueWatch.h"

//==============================================================================
class qf_installerApplication final : public juce::JUCEApplication
{
public:
    qf_installerApplication() = default;

    const juce::String getApplicationName() override { return ProjectInfo::projectName; }
    const juce::String getApplicationVersion() override { return ProjectInfo::versionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // Before anything that needs a screen, the settings step included: without a display
        // JUCE would go on to a window on no screen, and crash.
        if (const auto problem = findXDisplayProblem (getApplicationName().toStdString()))
        {
            std::fprintf (stderr, "%s\n", problem->c_str());
            setApplicationReturnValue (1);
            quit();
            return;
        }

        // Every text is drawn with the embedded faces, but making the first typeface from
        // memory has JUCE open every font installed on the system to build a list that nothing
        // here reads (well over 100 ms of start-up). An empty search path skips that; a
        // JUCE_FONT_PATH the user set stays as it is.
        setenv ("JUCE_FONT_PATH", "/dev/null", 0);

        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void systemRequestedQuit() override
    {
        quit();
    }

    void anotherInstanceStarted (const juce::String&) override {}

    //==============================================================================
    /** The one window: square, resizable, holding the main screen. */
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (juce::String name)
            : DocumentWindow (name,
                              // Looked up before the main screen installs its look-and-feel.
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent(), true);
            setResizable (true, true);
            getConstrainer()->setFixedAspectRatio (1.0);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        XEventQueueWatch xEvents;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (qf_installerApplication)
