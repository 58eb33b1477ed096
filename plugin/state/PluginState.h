#pragma once

#include "ReverbParameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane
{

/*  The saved state of every format (VST3, LV2 and CLAP write the same bytes), small enough to be
    read field by field without any general-purpose parser. All integers are little-endian:

      offset  size  field
           0     4  magic "CVR3"
           4     4  format version, 2
           8     4  parameter count, 6 in version 2
          12    12  per parameter, in ParamIndex order (mix, size, damping, width, pre-delay,
                      bypass): u32 index (0, 1, 2, ...), then the plain value as an IEEE 754
                      double; bypass is exactly 0 or 1
          84        end: version 2 states are exactly 84 bytes

    Version 1 is the same without bypass: count 5, 72 bytes. It still loads, with bypass off.

    A state is taken whole or not at all: a wrong magic, version, count or index, a short or long
    blob, or a value that is NaN, infinite or outside its parameter's range refuses all of it.
    A later version that adds parameters raises the version number.
*/
inline constexpr std::array<unsigned char, 4> stateMagic { 'C', 'V', 'R', '3' };
inline constexpr std::uint32_t stateVersion = 2;
inline constexpr std::size_t stateHeaderSize = 12;
inline constexpr std::size_t stateEntrySize = 12;
inline constexpr std::size_t stateSize = stateHeaderSize + stateEntrySize * numParameters;

inline constexpr std::size_t firstVersionParameters = 5;
inline constexpr std::size_t firstVersionStateSize = stateHeaderSize + stateEntrySize * firstVersionParameters;

using StateBytes = std::array<unsigned char, stateSize>;

/** The same parameters always give the same bytes, in the current version. */
StateBytes writeState (const ReverbParameters& parameters) noexcept;

/** Reads `size` bytes at `data` (which may be null when size is 0), in either version.

    Nothing past `size` is read, and less when the bytes hold the name of the trailer JUCE's VST3
    client appends ("JUCEPrivateData"): a crafted trailer makes that client hand over a size
    larger than the bytes it holds, and those bytes always end in that name. The reader stops
    at its first occurrence and refuses the state; no state of ours contains it, as every 15
    bytes of one hold a zero byte.
*/
std::optional<ReverbParameters> readState (const void* data, std::size_t size) noexcept;

}   // namespace corvane
