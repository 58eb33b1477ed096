/*
 * Every 50 ms, checks whether Xlib's queue already holds X events that JUCE has not handled and,
 * if it does, runs JUCE's socket-readable handler for the X connection so they are processed
 * without waiting for new input.
 */
#include "XEventQueueWatch.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

XEventQueueWatch::XEventQueueWatch()
{
    startTimer (50);
}

XEventQueueWatch::~XEventQueueWatch()
{
    stopTimer();
}

void XEventQueueWatch::timerCallback()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    auto& x11 = *juce::X11Symbols::getInstance();
    int queued = 0;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready counts only what is already buffered, so this check never reads the
        // socket.
        queued = x11.xEventsQueued (display, QueuedAlready);
    }

    // The same handler JUCE runs when the socket is readable: it takes every queued event.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11.xConnectionNumber (display));
}
