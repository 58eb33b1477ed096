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
           4     4  format version, 1
           8     4  parameter count, 5 in version 1
          12    12  per parameter, in ParamIndex order (mix, size, damping, width, pre-delay):
                      u32 index (0, 1, 2, ...), then the plain value as an IEEE 754 double
          72        end: version 1 states are exactly 72 bytes

    A state is taken whole or not at all: a wrong magic, version, count or index, a short or long
    blob, or a value that is NaN, infinite or outside its parameter's range refuses all of it.
    A later version that adds parameters raises the version number.
*/
inline constexpr std::array<unsigned char, 4> stateMagic { 'C', 'V', 'R', '3' };
inline constexpr std::uint32_t stateVersion = 1;
inline constexpr std::size_t stateHeaderSize = 12;
inline constexpr std::size_t stateEntrySize = 12;
inline constexpr std::size_t stateSize = stateHeaderSize + stateEntrySize * numParameters;

using StateBytes = std::array<unsigned char, stateSize>;

/** The same parameters always give the same bytes. */
StateBytes writeState (const ReverbParameters& parameters) noexcept;

/** Reads exactly `size` bytes at `data` (which may be null when size is 0) and never past them. */
std::optional<ReverbParameters> readState (const void* data, std::size_t size) noexcept;

}   // namespace corvane
