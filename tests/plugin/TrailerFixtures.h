#pragma once

// Component states ending in the trailer JUCE's VST3 client reads from every state a host
// restores, crafted as a hostile preset or project would hold them: the plug-in's bytes, a zero
// 64-bit marker, private data, its 64-bit size, and "JUCEPrivateData". The client subtracts that
// size without a check and, for a plug-in without its own bypass parameter, parses the private
// data as a ValueTree (recursively, counts unchecked). Plain C++ only, like StateFixtures.h.

#include "StateFixtures.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace corvane_test
{
inline constexpr char juceTrailerName[] = "JUCEPrivateData";

inline void putU64 (Bytes& out, std::uint64_t v)
{
    putU32 (out, static_cast<std::uint32_t> (v));
    putU32 (out, static_cast<std::uint32_t> (v >> 32));
}

// `statedSize` is what the trailer claims the private data holds.
inline Bytes withTrailer (Bytes pluginBytes, const Bytes& privateData, std::uint64_t statedSize)
{
    putU64 (pluginBytes, 0);
    pluginBytes.insert (pluginBytes.end(), privateData.begin(), privateData.end());
    putU64 (pluginBytes, statedSize);
    pluginBytes.insert (pluginBytes.end(), juceTrailerName, juceTrailerName + sizeof (juceTrailerName) - 1);
    return pluginBytes;
}

inline Bytes withTrailer (Bytes pluginBytes, const Bytes& privateData)
{
    return withTrailer (std::move (pluginBytes), privateData, privateData.size());
}

// The size that makes the client hand over exactly `handedOver` bytes (it keeps the low 32 bits
// of its wrapped 64-bit difference) for a trailer with no private data after `before` bytes.
inline std::uint64_t sizeHandingOver (std::size_t before, std::uint32_t handedOver)
{
    const std::uint64_t total = before + 8 + 8 + (sizeof (juceTrailerName) - 1);
    return (std::uint64_t { 1 } << 32) + total - 31 - handedOver;
}

// JUCE's binary ValueTree: the type as a NUL-terminated string, a compressed property count,
// the properties, a compressed child count, the children. A compressed int is a byte holding its
// length, then that many little-endian bytes.
inline void putCompressed (Bytes& out, std::uint32_t v)
{
    Bytes digits;
    for (; v > 0; v >>= 8)
        digits.push_back (static_cast<unsigned char> (v));
    out.push_back (static_cast<unsigned char> (digits.size()));
    out.insert (out.end(), digits.begin(), digits.end());
}

inline void putName (Bytes& out, const char* name)
{
    out.insert (out.end(), name, name + std::char_traits<char>::length (name) + 1);
}

// A tree nested `depth` levels deep, each node with one child.
inline Bytes nestedTree (int depth)
{
    Bytes out;
    out.reserve (static_cast<std::size_t> (depth) * 5 + 8);
    for (int i = 0; i < depth; ++i)
    {
        putName (out, "a");
        putCompressed (out, 0);
        putCompressed (out, 1);
    }
    putName (out, "a");
    putCompressed (out, 0);
    putCompressed (out, 0);
    return out;
}

// A tree with one property whose value is an array nested `depth` deep.
inline Bytes nestedVarArray (int depth)
{
    Bytes out;
    putName (out, juceTrailerName);
    putCompressed (out, 1);
    putName (out, "Bypass");
    for (int i = 0; i < depth; ++i)
    {
        putCompressed (out, 1);   // the var's byte count: only its sign is looked at
        out.push_back (7);   // array
        putCompressed (out, 1);
    }
    putCompressed (out, 1);
    out.push_back (3);   // false
    putCompressed (out, 0);
    return out;
}

// A tree that claims 0x7fffffff properties and holds none.
inline Bytes hugePropertyCount()
{
    Bytes out;
    putName (out, juceTrailerName);
    putCompressed (out, 0x7fffffffu);
    return out;
}

struct TrailerState
{
    std::string name;   // also a test name
    Bytes bytes;
    bool loads;   // true: the bytes before the trailer are a state, and load; false: refused
};

inline void PrintTo (const TrailerState& state, std::ostream* os)
{
    *os << state.name << " (" << state.bytes.size() << " bytes)";
}

// The plug-in's bytes before each trailer hold sessionValues (the first version has no bypass).
inline std::vector<TrailerState> trailerStates()
{
    const auto firstVersion = encodeFirstVersion (sessionValues);
    const auto current = encodeState (sessionValues);
    std::vector<TrailerState> cases;

    // Sizes past the start of the bytes.
    cases.push_back ({ "Size0x10000000", withTrailer (firstVersion, {}, 0x10000000u), false });
    cases.push_back ({ "Size0x40000000", withTrailer (firstVersion, {}, 0x40000000u), false });
    cases.push_back ({ "Size1000000After30Bytes", withTrailer (Bytes (current.begin(), current.begin() + 30), {}, 1000000u), false });
    cases.push_back ({ "SizeOneMoreThanTheBytes", withTrailer (firstVersion, {}, firstVersion.size() + 9), false });
    cases.push_back ({ "SizeAllOnes", withTrailer (firstVersion, {}, ~std::uint64_t { 0 }), false });

    // Sizes that wrap round to exactly a state's size, over 51 bytes: shorter than either.
    for (const std::uint32_t size : { 84u, 72u })
    {
        const Bytes before (current.begin(), current.begin() + 20);
        cases.push_back ({ "SizeWrapsTo" + std::to_string (size) + "Over51Bytes", withTrailer (before, {}, sizeHandingOver (before.size(), size)), false });
    }
    cases.push_back ({ "NothingBeforeTheTrailer", withTrailer ({}, {}), false });

    // Hostile private data behind a sound trailer, after a state of the first version.
    cases.push_back ({ "TreeNested100000Deep", withTrailer (firstVersion, nestedTree (100000)), true });
    cases.push_back ({ "TreeNested1000000Deep", withTrailer (firstVersion, nestedTree (1000000)), true });
    cases.push_back ({ "VarArrayNested200000Deep", withTrailer (firstVersion, nestedVarArray (200000)), true });
    cases.push_back ({ "PropertyCount0x7fffffff", withTrailer (firstVersion, hugePropertyCount()), true });

    // What the client itself writes behind a plug-in with its own bypass: no private data.
    cases.push_back ({ "OwnEmptyTrailer", withTrailer (current, {}), true });
    return cases;
}

}   // namespace corvane_test
