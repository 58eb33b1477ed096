// Events that sit in Xlib's queue while the X socket has nothing more to read must still reach
// the window.

// gtest first: the X headers define None, Bool and Status as macros.
#include <gtest/gtest.h>

#include "XEventQueueWatch.h"

#include <functional>

namespace
{
// Runs the message loop until the condition holds or the time is up (once per process: a
// stopped loop does not start again).
bool runLoopUntil (std::function<bool()> condition, int timeoutMs)
{
    struct Stopper final : private juce::Timer
    {
        Stopper (std::function<bool()> c, int timeout) : condition (std::move (c)), deadline (juce::Time::getMillisecondCounter() + (juce::uint32) timeout)
        {
            startTimer (10);
        }

        void timerCallback() override
        {
            if (condition() || juce::Time::getMillisecondCounter() > deadline)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        std::function<bool()> condition;
        juce::uint32 deadline;
    };

    Stopper stopper (condition, timeoutMs);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return condition();
}
}

TEST (XEventQueueWatch, HandsOverEventsLeftInXlibsQueue)
{
    juce::Component window;
    window.setSize (300, 300);
    window.setVisible (true);
    window.addToDesktop (0);
    ASSERT_NE (window.getPeer(), nullptr);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    auto& x11 = *juce::X11Symbols::getInstance();
    const auto id = (::Window) window.getPeer()->getNativeHandle();

    // A window manager resizes the window, over a connection of its own.
    auto* manager = XOpenDisplay (nullptr);
    ASSERT_NE (manager, nullptr);
    XResizeWindow (manager, id, 420, 420);
    XSync (manager, False);
    XCloseDisplay (manager);

    // What a pointer query during a paint does: a round trip that reads the resulting event
    // into Xlib's queue, leaving the socket with nothing to read.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11.xSync (display, False);
        ASSERT_GT (x11.xEventsQueued (display, QueuedAlready), 0);
    }

    XEventQueueWatch watch;
    EXPECT_TRUE (runLoopUntil ([&window] { return window.getWidth() == 420; }, 3000))
        << "still " << window.getWidth() << " wide";

    window.removeFromDesktop();
}
