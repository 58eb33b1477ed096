#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane
{

/** The user-facing controls, in plain units. Every wrapper (JUCE's VST3/LV2 client and the CLAP
    entry) builds its parameter list from parameterInfos, so ids, ranges and defaults agree.
*/
struct ReverbParameters
{
    float mix = 0.3f;   // 0 = dry only, 1 = wet only
    float size = 0.5f;   // decay: 0 short room .. 1 very long hall
    float damping = 0.5f;   // high-frequency loss in the tail
    float width = 1.0f;   // 0 = mono tail, 1 = full stereo tail
    float preDelayMs = 10.0f;   // gap before the tail starts
};

enum class ParamIndex : std::uint32_t
{
    mix,
    size,
    damping,
    width,
    preDelay
};

struct ParameterInfo
{
    ParamIndex index;
    const char* id;   // stable identifier hosts keep automation under
    const char* name;
    const char* unit;   // shown after the value (see isPercent)
    float minValue;
    float maxValue;
    float defaultValue;
};

inline constexpr float maxPreDelayMs = 200.0f;

inline constexpr std::array<ParameterInfo, 5> parameterInfos { {
    { ParamIndex::mix, "mix", "Mix", "%", 0.0f, 1.0f, 0.3f },
    { ParamIndex::size, "size", "Size", "%", 0.0f, 1.0f, 0.5f },
    { ParamIndex::damping, "damping", "Damping", "%", 0.0f, 1.0f, 0.5f },
    { ParamIndex::width, "width", "Width", "%", 0.0f, 1.0f, 1.0f },
    { ParamIndex::preDelay, "predelay", "Pre-delay", "ms", 0.0f, maxPreDelayMs, 10.0f },
} };

inline constexpr std::size_t numParameters = parameterInfos.size();

/** Percentages are stored as 0..1 and shown, and typed, as 0..100. */
constexpr bool isPercent (const ParameterInfo& info) noexcept
{
    return std::string_view (info.unit) == "%";
}

/** How every format shows a value: whole percents ("13 %", half-way away from zero) or one
    decimal and the unit ("10.0 ms"). Values outside the range show as its nearest end. */
inline std::string formatValue (const ParameterInfo& info, double value)
{
    if (! (value >= info.minValue))
        value = info.minValue;   // NaN too
    if (value > info.maxValue)
        value = info.maxValue;

    char text[64] {};

    if (isPercent (info))
        std::snprintf (text, sizeof (text), "%ld %%", std::lround (value * 100.0));
    else
        std::snprintf (text, sizeof (text), "%.1f %s", value, info.unit);

    return text;
}

inline const ParameterInfo& infoFor (ParamIndex index) noexcept
{
    const auto i = static_cast<std::size_t> (index);
    return parameterInfos[i < numParameters ? i : 0];
}

inline float clampToRange (ParamIndex index, float value) noexcept
{
    const auto& info = infoFor (index);
    // NaN fails both comparisons; map it to the default rather than let it into the filters.
    if (! (value >= info.minValue))
        return value != value ? info.defaultValue : info.minValue;
    return value > info.maxValue ? info.maxValue : value;
}

inline float getParameter (const ReverbParameters& p, ParamIndex index) noexcept
{
    switch (index)
    {
        case ParamIndex::mix: return p.mix;
        case ParamIndex::size: return p.size;
        case ParamIndex::damping: return p.damping;
        case ParamIndex::width: return p.width;
        case ParamIndex::preDelay: return p.preDelayMs;
    }
    return 0.0f;
}

/** Stores the value clamped to the parameter's range. */
inline void setParameter (ReverbParameters& p, ParamIndex index, float value) noexcept
{
    value = clampToRange (index, value);
    switch (index)
    {
        case ParamIndex::mix: p.mix = value; break;
        case ParamIndex::size: p.size = value; break;
        case ParamIndex::damping: p.damping = value; break;
        case ParamIndex::width: p.width = value; break;
        case ParamIndex::preDelay: p.preDelayMs = value; break;
    }
}

}   // namespace corvane
