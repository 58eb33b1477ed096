#pragma once

#include <optional>
#include <string>

/** Opens and closes the X display that JUCE's window system would open: DISPLAY, or ":0.0" when
    it is unset or empty, through the libX11.so.6 that JUCE loads. Without one, JUCE builds a
    window on no screen and crashes; this is asked first, before any window code runs.

    Returns nothing when the display can be used, else one line for standard error naming the
    display and why (DISPLAY unset and nothing at ":0.0", no server answering, or the server
    refusing us, with the reason it gave). Anything the X libraries write to standard error
    meanwhile is taken into that line instead. */
std::optional<std::string> findXDisplayProblem (const std::string& programName);
