#pragma once

// Test signals and their measures, shared by the tests that run the plug-in in a host.
// Plain C++ only: the CLAP host test links no JUCE.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane_test
{
/** Two channels of samples. */
using Signal = std::vector<std::vector<float>>;

inline Signal impulse (std::size_t n)
{
    Signal s (2, std::vector<float> (n, 0.0f));
    s[0][0] = s[1][0] = 1.0f;
    return s;
}

/** Deterministic white noise between -0.5 and 0.5. */
inline Signal noise (std::size_t n)
{
    Signal s (2, std::vector<float> (n));
    std::uint32_t seed = 99u;
    for (auto& channel : s)
        for (auto& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
        }
    return s;
}

inline double energy (const Signal& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (const auto& channel : s)
        for (std::size_t i = from; i < std::min (to, channel.size()); ++i)
            sum += double { channel[i] } * channel[i];
    return sum;
}

inline bool allFinite (const Signal& s)
{
    return std::all_of (s.begin(), s.end(), [] (const auto& c) { return std::all_of (c.begin(), c.end(), [] (float x) { return std::isfinite (x); }); });
}

}   // namespace corvane_test
