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
        const XDisplayCheck display (getApplicationName().toStdString());

        if (const auto& problem = display.getProblem())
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
            const auto side = maximumSide();
            getConstrainer()->setMaximumSize (side, side);
            setCachedComponentImage (new OversizeRepaintFilter (*this));
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        // The filter asks this window, which must outlive it: the base classes still repaint.
        ~MainWindow() override
        {
            setCachedComponentImage (nullptr);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

        // The window manager keeps to the maximum; a resize without one (or from a manager that
        // ignores it) is taken back here, before anything is laid out or painted at that size.
        void resized() override
        {
            if (isOversized())
            {
                {
                    const juce::ScopedValueSetter<bool> holdRepaints (takingBack, true);
                    setBoundsConstrained (getBounds());

                    if (isOversized())
                        setSize (juce::jmin (getWidth(), getConstrainer()->getMaximumWidth()),
                                 juce::jmin (getHeight(), getConstrainer()->getMaximumHeight()));
                }

                repaint();
                return;   // laid out by the resize just made
            }

            DocumentWindow::resized();
        }

        /** While a repaint would ask the renderer for a frame larger than the maximum: the window
            is that large, or is being made smaller (JUCE asks for the repaint while the native
            window still has the old size, and scales the area up to it). */
        bool mustHoldRepaints()
        {
            return takingBack || isOversized();
        }

    private:
        /** The largest display's longer side, in logical pixels, but never more than the software
            renderer can always allocate a frame for on any of them. */
        static int maximumSide()
        {
            constexpr double maxPhysicalSide = 4096.0;   // a 64 MB frame
            double side = 0.0, scale = 1.0;

            for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
            {
                side = juce::jmax (side, (double) juce::jmax (display.totalArea.getWidth(), display.totalArea.getHeight()));
                scale = juce::jmax (scale, display.scale);
            }

            const auto cap = maxPhysicalSide / scale;
            return (int) (side > 0.0 ? juce::jmin (side, cap) : cap);
        }

        bool isOversized()
        {
            return getWidth() > getConstrainer()->getMaximumWidth() || getHeight() > getConstrainer()->getMaximumHeight();
        }

        /** Passes every repaint on, except while mustHoldRepaints(): JUCE asks for a repaint of
            the whole new size before the window hears of it, and the renderer fails to allocate
            a frame that large. Taking the size back repaints everything. */
        class OversizeRepaintFilter final : public juce::CachedComponentImage
        {
        public:
            explicit OversizeRepaintFilter (MainWindow& w) : window (w) {}

            void paint (juce::Graphics& g) override { window.paintEntireComponent (g, false); }
            bool invalidateAll() override { return ! window.mustHoldRepaints(); }
            bool invalidate (const juce::Rectangle<int>&) override { return ! window.mustHoldRepaints(); }
            void releaseResources() override {}

        private:
            MainWindow& window;

            JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OversizeRepaintFilter)
        };

        bool takingBack = false;
        XEventQueueWatch xEvents;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (qf_installerApplication)
