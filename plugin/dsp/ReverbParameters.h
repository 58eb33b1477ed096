#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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
    bool bypass = false;   // the output fades to the input, and the tail is dropped
};

enum class ParamIndex : std::uint32_t
{
    mix,
    size,
    damping,
    width,
    preDelay,
    bypass
};

enum class ParamKind
{
    percent,   // stored as 0..1, shown and typed as 0..100 with "%"
    milliseconds,
    toggle   // 0 or 1, shown as "Off" or "On"; every format marks it as its bypass
};

struct ParameterInfo
{
    ParamIndex index;
    const char* id;   // stable identifier hosts keep automation under
    const char* name;
    const char* unit;   // shown after the value
    ParamKind kind;
    float minValue;
    float maxValue;
    float defaultValue;
};

inline constexpr float maxPreDelayMs = 200.0f;

inline constexpr std::array<ParameterInfo, 6> parameterInfos { {
    { ParamIndex::mix, "mix", "Mix", "%", ParamKind::percent, 0.0f, 1.0f, 0.3f },
    { ParamIndex::size, "size", "Size", "%", ParamKind::percent, 0.0f, 1.0f, 0.5f },
    { ParamIndex::damping, "damping", "Damping", "%", ParamKind::percent, 0.0f, 1.0f, 0.5f },
    { ParamIndex::width, "width", "Width", "%", ParamKind::percent, 0.0f, 1.0f, 1.0f },
    { ParamIndex::preDelay, "predelay", "Pre-delay", "ms", ParamKind::milliseconds, 0.0f, maxPreDelayMs, 10.0f },
    { ParamIndex::bypass, "bypass", "Bypass", "", ParamKind::toggle, 0.0f, 1.0f, 0.0f },
} };

inline constexpr std::size_t numParameters = parameterInfos.size();

constexpr bool isPercent (const ParameterInfo& info) noexcept
{
    return info.kind == ParamKind::percent;
}

constexpr bool isToggle (const ParameterInfo& info) noexcept
{
    return info.kind == ParamKind::toggle;
}

/** How every format shows a value: whole percents ("13 %", half-way away from zero), one
    decimal and the unit ("10.0 ms"), or "Off" and "On". Values outside the range show as its
    nearest end. */
inline std::string formatValue (const ParameterInfo& info, double value)
{
    if (! (value >= info.minValue))
        value = info.minValue;   // NaN too
    if (value > info.maxValue)
        value = info.maxValue;

    if (isToggle (info))
        return value >= 0.5 ? "On" : "Off";

    char text[64] {};

    if (isPercent (info))
        std::snprintf (text, sizeof (text), "%ld %%", std::lround (value * 100.0));
    else
        std::snprintf (text, sizeof (text), "%.1f %s", value, info.unit);

    return text;
}

/** The one reader of typed values, for every format: the whole text must be a decimal number
    (sign, digits, point, exponent; no hex, no "nan" or "inf") with the parameter's unit or none,
    spaces around them allowed; a toggle takes "On", "Off", 0 or 1. Anything else is refused.
    The value comes back in plain units, clamped to the range; -0 comes back as 0. */
inline std::optional<double> parseValue (const ParameterInfo& info, std::string_view text)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t'; };
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    const auto sameWord = [&lower] (std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (lower (a[i]) != lower (b[i]))
                return false;
        return true;
    };

    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);

    if (isToggle (info))
    {
        if (sameWord (text, "on") || text == "1")
            return 1.0;
        if (sameWord (text, "off") || text == "0")
            return 0.0;
        return std::nullopt;
    }

    // The number: [+-] digits [. digits] [e [+-] digits], with a digit before or after the point.
    std::size_t end = 0;
    const bool negative = end < text.size() && text[end] == '-';
    if (end < text.size() && (text[end] == '-' || text[end] == '+'))
        ++end;
    const std::size_t numberStart = end;
    std::size_t digits = 0;
    for (; end < text.size() && isDigit (text[end]); ++end)
        ++digits;
    if (end < text.size() && text[end] == '.')
        for (++end; end < text.size() && isDigit (text[end]); ++end)
            ++digits;
    if (digits == 0)
        return std::nullopt;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
    {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+'))
            ++exponent;
        if (exponent >= text.size() || ! isDigit (text[exponent]))
            return std::nullopt;
        for (end = exponent; end < text.size() && isDigit (text[end]); ++end)
        {
        }
    }

    auto rest = text.substr (end);
    while (! rest.empty() && isSpace (rest.front()))
        rest.remove_prefix (1);
    if (! rest.empty() && rest != info.unit)
        return std::nullopt;

    double number = 0.0;
    const auto* first = text.data() + numberStart;
    const auto* last = text.data() + end;
    const auto result = std::from_chars (first, last, number);
    if (result.ec != std::errc() || result.ptr != last || ! std::isfinite (number))
        return std::nullopt;
    if (negative)
        number = -number;

    if (isPercent (info))
        number /= 100.0;
    if (! (number >= info.minValue))
        number = info.minValue;
    if (number > info.maxValue)
        number = info.maxValue;
    return number == 0.0 ? 0.0 : number;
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
    if (isToggle (info))
        return value >= 0.5f ? 1.0f : 0.0f;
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
        case ParamIndex::bypass: return p.bypass ? 1.0f : 0.0f;
    }
    return 0.0f;
}

/** Stores the value clamped to the parameter's range (a toggle rounds to 0 or 1). */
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
        case ParamIndex::bypass: p.bypass = value >= 0.5f; break;
    }
}

}   // namespace corvane
