/*
 * Serialises ReverbParameters to the fixed little-endian layout described in PluginState.h and
 * reads it back. Small put and get helpers build each integer and double byte by byte, so the
 * bytes do not depend on the machine's byte order. writeState fills every entry from
 * parameterInfos in index order. readState checks the size first, then scans for the trailer name,
 * then the header, then each entry, and returns parameters only when every check passes.
 */
#include "PluginState.h"

#include <cstring>

namespace corvane
{
namespace
{
    // 12 + 12×6 = 84 and 12 + 12×5 = 72, so any change to the parameter list stops the build here.
    static_assert (stateSize == 84 && firstVersionStateSize == 72, "a new layout needs a new version");

    constexpr char juceTrailerName[] = "JUCEPrivateData";
    // Excludes the terminating zero, so 15 bytes are compared.
    constexpr std::size_t juceTrailerNameLength = sizeof (juceTrailerName) - 1;

    // Reads forwards and no further than the first occurrence's last byte (see readState).
    bool holdsJuceTrailerName (const unsigned char* bytes, std::size_t size) noexcept
    {
        // Written as start + length <= size so that a blob shorter than the name runs no iteration
        // at all instead of wrapping around.
        for (std::size_t start = 0; start + juceTrailerNameLength <= size; ++start)
        {
            std::size_t matched = 0;
            while (matched < juceTrailerNameLength && bytes[start + matched] == static_cast<unsigned char> (juceTrailerName[matched]))
                ++matched;
            if (matched == juceTrailerNameLength)
                return true;
        }
        return false;
    }

    void putU32 (unsigned char* out, std::uint32_t v) noexcept
    {
        // Least significant byte first: 2 is written as 02 00 00 00.
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<unsigned char> (v >> (8 * i));
    }

    std::uint32_t getU32 (const unsigned char* in) noexcept
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t> (in[i]) << (8 * i);
        return v;
    }

    void putF64 (unsigned char* out, double value) noexcept
    {
        std::uint64_t bits = 0;
        // memcpy copies the double's bits without aliasing, and the low word goes first to match
        // the little-endian layout.
        std::memcpy (&bits, &value, sizeof (bits));
        putU32 (out, static_cast<std::uint32_t> (bits));
        putU32 (out + 4, static_cast<std::uint32_t> (bits >> 32));
    }

    double getF64 (const unsigned char* in) noexcept
    {
        const std::uint64_t bits = getU32 (in) | static_cast<std::uint64_t> (getU32 (in + 4)) << 32;
        double value = 0.0;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
}   // namespace

//==============================================================================
StateBytes writeState (const ReverbParameters& parameters) noexcept
{
    StateBytes bytes {};
    std::memcpy (bytes.data(), stateMagic.data(), stateMagic.size());
    putU32 (bytes.data() + 4, stateVersion);
    putU32 (bytes.data() + 8, static_cast<std::uint32_t> (numParameters));

    for (const auto& info : parameterInfos)
    {
        const auto index = static_cast<std::uint32_t> (info.index);
        // Entries are placed by index: bypass, index 5, starts at 12 + 12×5 = 72.
        unsigned char* entry = bytes.data() + stateHeaderSize + stateEntrySize * index;
        double value = clampToRange (info.index, getParameter (parameters, info.index));
        if (value == 0.0)
            value = 0.0;   // -0 and +0 are the same setting: give them one encoding
        putU32 (entry, index);
        putF64 (entry + 4, value);
    }
    return bytes;
}

std::optional<ReverbParameters> readState (const void* data, std::size_t size) noexcept
{
    // The size is checked before any byte is looked at, so nothing past `size` is ever read.
    if (data == nullptr || (size != stateSize && size != firstVersionStateSize))
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (holdsJuceTrailerName (bytes, size))
        return std::nullopt;

    const auto version = getU32 (bytes + 4);
    // The count follows the version before the version is checked; the size and count checks below
    // then refuse a version-1 header on 84 bytes or a version-2 header on 72.
    const std::size_t count = version == stateVersion ? numParameters : firstVersionParameters;
    if (std::memcmp (bytes, stateMagic.data(), stateMagic.size()) != 0
        || (version != stateVersion && version != 1)
        || size != stateHeaderSize + stateEntrySize * count
        || getU32 (bytes + 8) != count)
        return std::nullopt;

    ReverbParameters parameters;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& info = parameterInfos[i];
        const auto index = static_cast<std::uint32_t> (info.index);
        const unsigned char* entry = bytes + stateHeaderSize + stateEntrySize * index;
        if (getU32 (entry) != index)
            return std::nullopt;

        // NaN fails both comparisons, and the infinities lie outside every range.
        const double value = getF64 (entry + 4);
        // The range is checked in double before the cast to float, so a value that would only
        // round into range is still refused.
        if (! (value >= double { info.minValue } && value <= double { info.maxValue }))
            return std::nullopt;
        if (isToggle (info) && value != 0.0 && value != 1.0)
            return std::nullopt;

        // -0 and +0 are the same setting; -0 would show as "-0.0 ms" and save differently.
        setParameter (parameters, info.index, value == 0.0 ? 0.0f : static_cast<float> (value));
    }
    return parameters;
}

}   // namespace corvane
