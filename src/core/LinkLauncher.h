#pragma once

#include <juce_core/juce_core.h>

namespace installer
{

/** Opens an address in the desktop's handler: runs `xdg-open <address>` (found through PATH,
    absolute entries only) with the address as one argument and no shell, so quotes, spaces or
    "$(...)" in it are never interpreted. The address is juce::URL::toString (true), byte for
    byte. Addresses that are empty or start with '-' (they would read as options) are not opened.

    The program starts with only standard input, output and error open, with the environment
    this process was started with (not what it has set or unset since), in a session of its own.
    It is started from a detached process that init adopts, so nothing is left to reap and no
    message loop is needed: call from any thread.

    Returns whether the program was started; does not wait for it to finish. */
bool openLink (const juce::URL& address);

} // namespace installer
