#pragma once

// The parameters as hosts see them, and how their values are shown: the same table of texts is
// checked against the VST3 (through JUCE's host) and the CLAP (through value_to_text). LV2 hosts
// format values themselves.

#include <cstdint>

namespace corvane_test
{
/** Parameter order: mix, size, damping, width, pre-delay. */
inline constexpr const char* parameterNames[] { "Mix", "Size", "Damping", "Width", "Pre-delay" };
inline constexpr double parameterMaxima[] { 1.0, 1.0, 1.0, 1.0, 200.0 };

/** A plain value; JUCE's host hands it over as a float fraction of the range, the CLAP host as a double. */
struct ShownValue
{
    std::uint32_t parameter;
    double value;
    const char* text;
};

/** What every format shows. */
inline constexpr ShownValue shownValues[] {
    { 0, 0.0, "0 %" },
    { 0, 0.3, "30 %" },
    { 0, 0.42, "42 %" },
    { 1, 0.5, "50 %" },
    { 1, 0.0625, "6 %" },
    { 2, 0.25, "25 %" },
    { 2, 1.0, "100 %" },
    { 3, 0.375, "38 %" },
    { 3, 0.875, "88 %" },
    { 3, 0.9375, "94 %" },
    { 3, 0.125, "13 %" },   // half-way: away from zero
    { 0, 0.625, "63 %" },
    { 4, 0.0, "0.0 ms" },
    { 4, 0.78125, "0.8 ms" },
    { 4, 6.25, "6.2 ms" },
    { 4, 10.0, "10.0 ms" },
    { 4, 12.5, "12.5 ms" },
    { 4, 18.75, "18.8 ms" },
    { 4, 50.0, "50.0 ms" },
    { 4, 200.0, "200.0 ms" },
};

}   // namespace corvane_test
