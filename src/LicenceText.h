#pragma once

#include <juce_core/juce_core.h>

/** The licence agreement the EULA panel shows: plain ASCII, paragraphs separated by empty
    lines, lines unwrapped. */
extern const juce::String qf_eula;
