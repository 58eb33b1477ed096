#pragma once

#include "core/Result.h"

namespace installer
{

/** Opens an address in the desktop's handler. Tries xdg-open, x-www-browser, firefox, mozilla,
    google-chrome, chromium-browser, opera and konqueror in turn, each found through PATH
    (absolute entries only) and given the address as its one argument with no shell, so quotes,
    spaces or "$(...)" in it are never interpreted. Like the shell's `a || b || ...`, a missing
    program, one that cannot be executed or one that exits with a non-zero status passes the
    address on to the next; the first that exits with status 0 ends the chain.

    The address is juce::URL::toString (true), byte for byte. Addresses that are empty or start
    with '-' (they would read as options) are not opened.

    The programs start with only standard input, output and error open, with the environment
    this process was started with (not what it has set or unset since), in a session of their
    own. They are started from a detached process that init adopts, so nothing is left to reap
    and no message loop is needed: call from any thread.

    Succeeds once one of the programs has started; does not wait for it to finish. */
Result openLink (const juce::URL& address);

}   // namespace installer
