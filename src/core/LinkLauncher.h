#pragma once

#include <juce_core/juce_core.h>

namespace installer
{

/** Opens an address in the desktop's handler: runs `xdg-open <address>` (found through PATH)
    with the address as one argument and no shell, so quotes, spaces or "$(...)" in it are never
    interpreted. The address is juce::URL::toString (true). Addresses that are empty or start
    with '-' (they would read as options) are not opened.

    Call on the message thread. The child is reaped: finished children are collected by a timer
    on the message thread, so no zombie stays behind. Returns whether xdg-open was started. */
bool openLink (const juce::URL& address);

/** Link processes started but not yet reaped. */
int getNumPendingLinkProcesses();

} // namespace installer
