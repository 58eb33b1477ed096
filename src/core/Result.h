#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace installer
{

//==============================================================================
/** Success, or failure with a short reason the user can read, e.g. "No space left on device" or
    "Archive entry outside the bundle". Everything in the core that can fail says so with one of
    these; it cannot be dropped without a (void) that shows it was meant.
*/
struct [[nodiscard]] Result final
{
    bool ok = true;
    juce::String error;   // the reason when ok is false; empty otherwise

    static Result success() { return {}; }
    static Result failure (juce::String reason) { return { false, std::move (reason) }; }

    /** A failure with the system's text for an errno value, e.g. "Permission denied". */
    static Result fromErrno (int errorNumber);
};

}   // namespace installer
