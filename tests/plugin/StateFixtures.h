#pragma once

// Saved states built byte by byte from the documented layout, independent of the plug-in's own
// writer, and the table of damaged or hostile states every host test feeds to the plug-in.
// Plain C++ only: the CLAP host test links no JUCE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace corvane_test
{
using Bytes = std::vector<unsigned char>;

// Plain values in parameter order: mix, size, damping, width, pre-delay (ms), bypass (0 or 1).
using Values = std::array<double, 6>;

inline constexpr std::size_t bypassIndex = 5;

// Dyadic fractions of each range: the hosts' normalised values carry them without rounding, so
// every format can hold exactly these. Bypass is off: an LV2 host drives it from its own port.
inline constexpr Values sessionValues { 0.75, 0.25, 0.5, 0.125, 50.0, 0.0 };

// What a target holds before a damaged state is offered; every field but bypass differs from the above.
inline constexpr Values targetValues { 0.625, 0.875, 0.375, 0.5, 100.0, 0.0 };

inline void putU32 (Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<unsigned char> (v >> (8 * i)));
}

inline void putF64 (Bytes& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    putU32 (out, static_cast<std::uint32_t> (bits));
    putU32 (out, static_cast<std::uint32_t> (bits >> 32));
}

// One state, field by field, so a case can spoil any one of them. Version 2 carries all six
// parameters; version 1 (the first) the five before bypass.
struct StateImage
{
    std::array<unsigned char, 4> magic { 'C', 'V', 'R', '3' };
    std::uint32_t version = 2;
    std::vector<std::pair<std::uint32_t, double>> entries;
    bool countFromEntries = true;
    std::uint32_t count = 0;

    explicit StateImage (const Values& values = sessionValues, std::uint32_t formatVersion = 2)
        : version (formatVersion)
    {
        const std::uint32_t numEntries = formatVersion == 1 ? 5 : 6;
        for (std::uint32_t i = 0; i < numEntries; ++i)
            entries.emplace_back (i, values[i]);
    }

    Bytes bytes() const
    {
        Bytes out (magic.begin(), magic.end());
        putU32 (out, version);
        putU32 (out, countFromEntries ? static_cast<std::uint32_t> (entries.size()) : count);
        for (const auto& [id, value] : entries)
        {
            putU32 (out, id);
            putF64 (out, value);
        }
        return out;
    }
};

inline Bytes encodeState (const Values& values)
{
    return StateImage (values).bytes();
}

// The first version's layout: 72 bytes, no bypass.
inline Bytes encodeFirstVersion (const Values& values)
{
    return StateImage (values, 1).bytes();
}

// The values a first-version state of these gives: bypass off.
inline Values withBypassOff (Values values)
{
    values[bypassIndex] = 0.0;
    return values;
}

// JUCE's binary XML wrapper (copyXmlToBinary): "VC2!", the text length, the UTF-8 text, a NUL.
// JUCE plug-ins commonly save their state this way, so hosts may offer such blobs.
inline Bytes juceBinaryXml (const std::string& text)
{
    Bytes out;
    putU32 (out, 0x21324356u);
    putU32 (out, static_cast<std::uint32_t> (text.size() + 1));
    out.insert (out.end(), text.begin(), text.end());
    out.push_back (0);
    return out;
}

// Deep enough to run any recursive parser off an 8 MiB stack.
inline constexpr int nestingDepth = 200000;

struct BadState
{
    std::string name;   // also a test name: letters and digits only
    Bytes bytes;
};

// Test output names the case rather than dumping its bytes.
inline void PrintTo (const BadState& state, std::ostream* os)
{
    *os << state.name << " (" << state.bytes.size() << " bytes)";
}

inline std::vector<BadState> badStates()
{
    std::vector<BadState> cases;
    const auto valid = encodeState (sessionValues);
    const auto add = [&cases] (std::string name, Bytes bytes) { cases.push_back ({ std::move (name), std::move (bytes) }); };

    add ("Empty", {});
    add ("OneByte", { 'C' });
    add ("HeaderOnly", Bytes (valid.begin(), valid.begin() + 12));
    add ("TruncatedByOne", Bytes (valid.begin(), valid.end() - 1));
    add ("TruncatedMidEntry", Bytes (valid.begin(), valid.begin() + 30));

    auto trailing = valid;
    trailing.push_back (0);
    add ("TrailingByte", trailing);
    auto twice = valid;
    twice.insert (twice.end(), valid.begin(), valid.end());
    add ("StateTwice", twice);

    {
        StateImage s;
        s.magic = { 'C', 'V', 'R', '2' };
        add ("WrongMagic", s.bytes());
    }
    for (const std::uint32_t version : { 0u, 3u, 0xffffffffu })
    {
        StateImage s;
        s.version = version;
        add ("Version" + std::to_string (version), s.bytes());
    }
    {
        StateImage s (sessionValues, 1);
        s.entries.pop_back();
        add ("Version1FourParameters", s.bytes());
    }
    {
        StateImage s (sessionValues, 1);
        s.entries.emplace_back (5, 0.0);
        add ("Version1SixParameters", s.bytes());
    }
    {
        StateImage s;
        s.entries.pop_back();
        add ("Version2FiveParameters", s.bytes());
    }
    {
        StateImage s;
        s.entries.emplace_back (6, 0.5);
        add ("Version2SevenParameters", s.bytes());
    }
    {
        StateImage s;
        s.countFromEntries = false;
        s.count = 0xffffffffu;
        add ("HugeCount", s.bytes());
    }
    {
        StateImage s;
        s.countFromEntries = false;
        s.count = 0;
        add ("CountZeroWithEntries", s.bytes());
    }
    {
        StateImage s;
        std::swap (s.entries[0].first, s.entries[1].first);
        add ("IndicesSwapped", s.bytes());
    }
    {
        StateImage s;
        s.entries[1].first = 0;
        add ("IndexRepeated", s.bytes());
    }
    {
        StateImage s;
        s.entries[4].first = 77;
        add ("UnknownIndex", s.bytes());
    }
    {
        StateImage s;
        std::swap (s.entries[4].first, s.entries[5].first);
        add ("BypassBeforePreDelay", s.bytes());
    }

    struct BadValue
    {
        const char* name;
        std::size_t index;
        double value;
    };
    const BadValue badValues[] {
        { "MixNaN", 0, std::numeric_limits<double>::quiet_NaN() },
        { "SizeNegativeNaN", 1, -std::numeric_limits<double>::quiet_NaN() },
        { "DampingInfinite", 2, std::numeric_limits<double>::infinity() },
        { "WidthMinusInfinite", 3, -std::numeric_limits<double>::infinity() },
        { "MixAboveOne", 0, 1.5 },
        { "WidthBelowZero", 3, -0.25 },
        { "PreDelayNegative", 4, -1.0 },
        { "PreDelayJustAboveMax", 4, 200.001 },
        { "PreDelayHuge", 4, 1.0e300 },
        { "SizeTiniestBelowZero", 1, -std::numeric_limits<double>::denorm_min() },
        { "BypassHalf", 5, 0.5 },
        { "BypassTwo", 5, 2.0 },
        { "BypassJustAboveZero", 5, std::numeric_limits<double>::denorm_min() },
        { "BypassJustBelowOne", 5, 1.0 - std::numeric_limits<double>::epsilon() },
        { "BypassMinusOne", 5, -1.0 },
        { "BypassNaN", 5, std::numeric_limits<double>::quiet_NaN() },
    };
    for (const auto& bad : badValues)
    {
        StateImage s;
        s.entries[bad.index].second = bad.value;
        add (bad.name, s.bytes());
    }

    // A parameter tree as XML, the way JUCE plug-ins commonly save it: refused like any other.
    add ("XmlFromOlderBuild", juceBinaryXml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                             "<CorvaneReverb3>\n"
                                             "  <PARAM id=\"damping\" value=\"0.25\"/>\n"
                                             "  <PARAM id=\"mix\" value=\"0.75\"/>\n"
                                             "  <PARAM id=\"predelay\" value=\"50.0\"/>\n"
                                             "  <PARAM id=\"size\" value=\"0.25\"/>\n"
                                             "  <PARAM id=\"width\" value=\"0.125\"/>\n"
                                             "</CorvaneReverb3>\n"));
    add ("XmlSelfReferringEntity", juceBinaryXml ("<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>"));
    // JUCE 7.0.5's expander looks for a nested reference at the entity's token index rather than
    // at its '&', so the loop it really follows needs the '&' at that index.
    add ("XmlSelfReferringEntityExpanded", juceBinaryXml ("<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>"));
    {
        std::string text;
        text.reserve (static_cast<std::size_t> (nestingDepth) * 7);
        for (int i = 0; i < nestingDepth; ++i)
            text += "<a>";
        for (int i = 0; i < nestingDepth; ++i)
            text += "</a>";
        add ("XmlDeeplyNested", juceBinaryXml (text));
    }
    add ("XmlWithoutWrapper", Bytes { '<', 'a', '/', '>' });

    {
        // What JUCE's VST3 client puts last in what it saves, at the end of a state's bytes.
        const std::string name = "JUCEPrivateData";
        Bytes bytes (valid.begin(), valid.end() - static_cast<std::ptrdiff_t> (name.size()));
        bytes.insert (bytes.end(), name.begin(), name.end());
        add ("EndsInJucesTrailerName", bytes);
    }

    Bytes noise (valid.size());
    std::uint32_t seed = 12345u;
    for (auto& b : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char> (seed >> 24);
    }
    add ("Noise", noise);
    noise.resize (72);
    add ("NoiseOfTheFirstVersionsSize", noise);
    return cases;
}

}   // namespace corvane_test
