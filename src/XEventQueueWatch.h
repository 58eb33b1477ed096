#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Hands X events that JUCE 7 left in Xlib's queue over to its event loop.

    JUCE reads events from the X socket only when the socket turns readable. Some calls it makes
    outside that handler (a pointer query for isMouseOver during a paint, the check for finished
    shared-memory images after one) read pending events into Xlib's queue as a side effect; with
    nothing more arriving, they wait there unseen: a resize is not repainted, a hover not shown,
    until the user moves the mouse again. A short timer looks at the queue, without any I/O.
*/
class XEventQueueWatch final : private juce::Timer
{
public:
    XEventQueueWatch();
    ~XEventQueueWatch() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEventQueueWatch)
};
