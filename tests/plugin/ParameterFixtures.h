#pragma once

// The parameters as hosts see them, and how their values are shown: the same table of texts is
// checked against the VST3 (through JUCE's host) and the CLAP (through value_to_text). LV2 hosts
// format values themselves.

#include <cstdint>
#include <ostream>

namespace corvane_test
{
/** Parameter order: mix, size, damping, width, pre-delay, bypass. */
inline constexpr const char* parameterNames[] { "Mix", "Size", "Damping", "Width", "Pre-delay", "Bypass" };
inline constexpr double parameterMaxima[] { 1.0, 1.0, 1.0, 1.0, 200.0, 1.0 };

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
    { 5, 0.0, "Off" },
    { 5, 1.0, "On" },
};

/** Typed text and what every format makes of it: a plain value, or refused. */
struct TypedValue
{
    std::uint32_t parameter;
    const char* text;
    double value;
    bool refused;
};

inline void PrintTo (const TypedValue& row, std::ostream* os)
{
    *os << parameterNames[row.parameter] << " \"" << row.text << "\"";
}

inline constexpr double refused = -1.0;

inline constexpr TypedValue typedValues[] {
    // A number, the unit or none, spaces around them.
    { 0, "42 %", 0.42, false },
    { 0, "42%", 0.42, false },
    { 0, "42", 0.42, false },
    { 0, "  42 %  ", 0.42, false },
    { 0, "\t42\t%", 0.42, false },
    { 0, "+42", 0.42, false },
    { 0, "4.2e1 %", 0.42, false },
    { 0, "4200E-2", 0.42, false },
    { 0, ".5", 0.005, false },
    { 0, "5.", 0.05, false },
    { 0, "150 %", 1.0, false },   // outside the range: its nearest end
    { 0, "-5 %", 0.0, false },
    { 0, "-0", 0.0, false },   // not -0
    { 4, "12.5 ms", 12.5, false },
    { 4, "12.5ms", 12.5, false },
    { 4, "12.5", 12.5, false },
    { 4, "300 ms", 200.0, false },
    { 4, "-0.0 ms", 0.0, false },
    { 5, "On", 1.0, false },
    { 5, "off", 0.0, false },
    { 5, "OFF", 0.0, false },
    { 5, " 1 ", 1.0, false },
    { 5, "0", 0.0, false },
    // Anything else.
    { 0, "0x10", refused, true },
    { 0, "0x1p3", refused, true },
    { 0, "nan", refused, true },
    { 0, "NaN %", refused, true },
    { 0, "inf", refused, true },
    { 0, "-inf", refused, true },
    { 0, "infinity", refused, true },
    { 0, "", refused, true },
    { 0, "   ", refused, true },
    { 0, "%", refused, true },
    { 0, ".", refused, true },
    { 0, "-", refused, true },
    { 0, "42 ms", refused, true },
    { 0, "42 %%", refused, true },
    { 0, "42 % x", refused, true },
    { 0, "4 2", refused, true },
    { 0, "1,5", refused, true },
    { 0, "1e", refused, true },
    { 0, "1e+", refused, true },
    { 0, "--5", refused, true },
    { 0, "+-5", refused, true },
    { 0, "42 percent", refused, true },
    { 0, "1e400", refused, true },   // no double holds it
    { 4, "12.5 %", refused, true },
    { 4, "12.5 s", refused, true },
    { 4, "ms", refused, true },
    { 4, "12.5 MS", refused, true },
    { 5, "2", refused, true },
    { 5, "0.5", refused, true },
    { 5, "yes", refused, true },
    { 5, "true", refused, true },
    { 5, "On %", refused, true },
    { 5, "", refused, true },
};

}   // namespace corvane_test
