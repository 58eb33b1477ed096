#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

struct _XDisplay;

//==============================================================================
/** Opens the X display that JUCE's window system would open: DISPLAY, or ":0.0" when it is unset
    or empty, through the libX11.so.6 that JUCE loads. Without one, JUCE builds a window on no
    screen and crashes; this is asked first, before any window code runs.

    The connection stays open while this object lives: kept until JUCE has its own, it keeps a
    server that has no other client from resetting between the two.
*/
class XDisplayCheck final
{
public:
    explicit XDisplayCheck (const std::string& programName);
    ~XDisplayCheck();

    /** Nothing when the display can be used, else one line for standard error naming the
        display and why (DISPLAY unset and nothing at ":0.0", no server answering, or the server
        refusing us, with the reason it gave). What the X libraries wrote to standard error
        meanwhile is in that line instead. */
    const std::optional<std::string>& getProblem() const noexcept { return problem; }

private:
    std::optional<std::string> open (const std::string& name, bool unset);

    std::optional<std::string> problem;
    _XDisplay* display = nullptr;
    int (*closeDisplay) (_XDisplay*) = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XDisplayCheck)
};
