// The plug-in's saved state, as every format loads it: bytes in, parameters out or refused.
// Read directly (the reader all three formats share) and through the CLAP entry, whose stream
// hands the bytes over in pieces of several sizes. What must hold:
//   - an accepted state gives finite parameters inside their ranges, and round-trips: writing
//     it gives bytes that read back to the very same parameters and write again unchanged; a
//     state in the writer's own form (every value a float, no negative zero) comes back byte
//     for byte;
//   - a refused state leaves the plug-in's parameters as they were, and no rescan is asked for;
//   - nothing past the given bytes is read (the fuzzer's buffer and a copy of exact size).

#include "FuzzSupport.h"

#include "ClapAbi.h"
#include "PluginState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" const clap_plugin_entry_t clap_entry;

namespace
{
using corvane::ReverbParameters;

const clap_plugin_t* plugin = nullptr;
const clap_plugin_state_t* stateExtension = nullptr;
const clap_plugin_params_t* paramsExtension = nullptr;
int rescans = 0;

void countRescan (const clap_host_t*, std::uint32_t) { ++rescans; }
void ignoreClear (const clap_host_t*, clap_id, std::uint32_t) {}
void ignoreRequest (const clap_host_t*) {}

const clap_host_params_t hostParams { countRescan, ignoreClear, ignoreRequest };

const void* hostExtension (const clap_host_t*, const char* id)
{
    return std::strcmp (id, CLAP_EXT_PARAMS) == 0 ? &hostParams : nullptr;
}

const clap_host_t host { { 1, 2, 0 }, nullptr, "fuzz_state", "qf", "", "1", hostExtension, ignoreRequest, ignoreRequest, ignoreRequest };

// Plain values in parameter order, as the host sees them.
using Values = std::array<double, corvane::numParameters>;

Values valuesOf (const ReverbParameters& parameters)
{
    Values values {};

    for (auto& info : corvane::parameterInfos)
        values[(size_t) info.index] = corvane::getParameter (parameters, info.index);

    return values;
}

Values pluginValues()
{
    Values values {};

    for (clap_id id = 0; id < values.size(); ++id)
        QF_FUZZ_CHECK (paramsExtension->get_value (plugin, id, &values[id]));

    return values;
}

bool sameBits (const Values& a, const Values& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (a)) == 0;
}

// The writer's own form, judged from the layout: a 72-byte state whose every value is a float
// and not a negative zero.
bool isCanonical (const uint8_t* data, size_t size)
{
    if (size != corvane::stateSize)
        return false;

    for (size_t i = 0; i < corvane::numParameters; ++i)
    {
        double value = 0.0;
        std::memcpy (&value, data + corvane::stateHeaderSize + corvane::stateEntrySize * i + 4, sizeof (value));

        if (! (static_cast<double> (static_cast<float> (value)) == value) || (value == 0.0 && std::signbit (value)))
            return false;
    }

    return true;
}

struct Source
{
    const uint8_t* data;
    size_t size, position, piece;
};

bool loadThroughClap (const uint8_t* data, size_t size, size_t piece)
{
    Source source { data, size, 0, piece };
    const clap_istream_t stream { &source, [] (const clap_istream_t* s, void* buffer, std::uint64_t wanted) -> std::int64_t {
                                     auto& from = *static_cast<Source*> (s->ctx);
                                     const auto n = std::min<std::uint64_t> ({ wanted, from.piece, from.size - from.position });

                                     if (n > 0)
                                         std::memcpy (buffer, from.data + from.position, (size_t) n);

                                     from.position += (size_t) n;
                                     return (std::int64_t) n;
                                 } };
    return stateExtension->load (plugin, &stream);
}

std::vector<uint8_t> saveThroughClap()
{
    std::vector<uint8_t> saved;
    const clap_ostream_t stream { &saved, [] (const clap_ostream_t* s, const void* buffer, std::uint64_t n) -> std::int64_t {
                                     auto& to = *static_cast<std::vector<uint8_t>*> (s->ctx);
                                     const auto* bytes = static_cast<const uint8_t*> (buffer);
                                     to.insert (to.end(), bytes, bytes + n);
                                     return (std::int64_t) n;
                                 } };
    QF_FUZZ_CHECK (stateExtension->save (plugin, &stream));
    return saved;
}

// What the plug-in holds before each load: valid, and different from the defaults.
const ReverbParameters before { 0.625f, 0.875f, 0.375f, 0.5f, 100.0f };
}   // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    (void) qf_fuzz::enterScratchFolder (argc, argv);

    QF_FUZZ_CHECK (clap_entry.init ("fuzz_state"));
    const auto* factory = static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
    QF_FUZZ_CHECK (factory != nullptr);
    plugin = factory->create_plugin (factory, &host, factory->get_plugin_descriptor (factory, 0)->id);
    QF_FUZZ_CHECK (plugin != nullptr && plugin->init (plugin));
    stateExtension = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
    paramsExtension = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
    QF_FUZZ_CHECK (stateExtension != nullptr && paramsExtension != nullptr);

    std::atexit ([] {
        plugin->destroy (plugin);
        clap_entry.deinit();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto read = corvane::readState (data, size);

    // A copy in a buffer of its own, exactly as long, reads the same.
    auto copy = std::make_unique<uint8_t[]> (size);

    if (size > 0)
        std::memcpy (copy.get(), data, size);

    const auto fromCopy = corvane::readState (copy.get(), size);
    QF_FUZZ_CHECK (read.has_value() == fromCopy.has_value());

    if (read)
    {
        QF_FUZZ_CHECK (sameBits (valuesOf (*read), valuesOf (*fromCopy)));
        QF_FUZZ_CHECK (size == corvane::stateSize);

        for (auto& info : corvane::parameterInfos)
        {
            const auto value = corvane::getParameter (*read, info.index);
            QF_FUZZ_CHECK (std::isfinite (value) && value >= info.minValue && value <= info.maxValue);
        }

        const auto written = corvane::writeState (*read);
        const auto again = corvane::readState (written.data(), written.size());
        QF_FUZZ_CHECK (again.has_value() && sameBits (valuesOf (*again), valuesOf (*read)));
        QF_FUZZ_CHECK (corvane::writeState (*again) == written);

        if (isCanonical (data, size))
            QF_FUZZ_CHECK (std::memcmp (written.data(), data, size) == 0);
    }

    // Through the CLAP entry, the stream giving the bytes whole, one at a time, and seven at a time.
    const auto beforeBytes = corvane::writeState (before);

    for (const size_t piece : { size + 1, size_t { 1 }, size_t { 7 } })
    {
        QF_FUZZ_CHECK (loadThroughClap (beforeBytes.data(), beforeBytes.size(), beforeBytes.size()));
        const auto held = pluginValues();
        rescans = 0;

        const bool loaded = loadThroughClap (data, size, piece);
        QF_FUZZ_CHECK (loaded == read.has_value());

        if (loaded)
        {
            QF_FUZZ_CHECK (sameBits (pluginValues(), valuesOf (*read)));
            QF_FUZZ_CHECK (rescans == 1);

            const auto saved = saveThroughClap();
            const auto written = corvane::writeState (*read);
            QF_FUZZ_CHECK (saved.size() == written.size() && std::equal (saved.begin(), saved.end(), written.begin()));
        }
        else
        {
            QF_FUZZ_CHECK (sameBits (pluginValues(), held));
            QF_FUZZ_CHECK (rescans == 0);
        }
    }

    return 0;
}
