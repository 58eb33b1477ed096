// The plug-in's saved state, as every format loads it: bytes in, parameters out or refused.
// Read directly (the reader all three formats share), through the CLAP entry, whose stream
// hands the bytes over in pieces of several sizes, and through JUCE's VST3 client (compiled in
// with the plug-in, no host needed), as a restored VST3 state, trailer and all. What must hold:
//   - an accepted state gives finite parameters inside their ranges, and round-trips: writing
//     it gives bytes that read back to the very same parameters and write again unchanged; a
//     state in the writer's own form (the current version, every value a float, no negative
//     zero) comes back byte for byte;
//   - a refused state leaves the plug-in's parameters as they were, and no rescan is asked for;
//   - the VST3 component ends up holding exactly what the reader makes of the bytes JUCE's
//     client hands on (all of them, or those before a trailer ending in "JUCEPrivateData", by
//     its stated size), or, where that size points outside the bytes, what it held before;
//   - nothing past the given bytes is read (the fuzzer's buffer, a copy of exact size, and the
//     VST3 client's own copy of exact size).

#include "FuzzSupport.h"

#include "ClapAbi.h"
#include "PluginState.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"   // the SDK's own headers
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/common/memorystream.h"
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" const clap_plugin_entry_t clap_entry;
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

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

// The writer's own form, judged from the layout: a state of the current size whose every value
// is a float and not a negative zero.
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
const ReverbParameters before { 0.625f, 0.875f, 0.375f, 0.5f, 100.0f, true };

//==============================================================================
// JUCE's VST3 client: one component from the module's own factory.
Steinberg::IPluginFactory* vst3Factory = nullptr;
Steinberg::Vst::IComponent* component = nullptr;

constexpr char trailerName[] = "JUCEPrivateData";
constexpr size_t trailerNameLength = sizeof (trailerName) - 1;

uint64_t readU64 (const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// How many of the bytes JUCE's client hands to the plug-in: all of them, or, behind a trailer,
// the state's size less the trailer's stated size and its frame, wrapped as the client's
// unsigned sum wraps and cut to an int as it cuts it. Zero or less: none.
long long vst3HandedOver (const uint8_t* data, size_t size)
{
    uint64_t handed = size;
    if (size >= trailerNameLength + 8 && std::memcmp (data + size - trailerNameLength, trailerName, trailerNameLength) == 0)
        handed = uint64_t { size } - readU64 (data + size - trailerNameLength - 8) - trailerNameLength - 16;
    return static_cast<int32_t> (static_cast<uint32_t> (handed));
}

bool setVst3State (const uint8_t* data, size_t size)
{
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    if (size > 0)
        stream.write (const_cast<uint8_t*> (data), static_cast<Steinberg::int32> (size), &written);
    QF_FUZZ_CHECK (static_cast<size_t> (written) == size);
    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return component->setState (&stream) == Steinberg::kResultTrue;
}

// JUCE keeps each parameter as a float fraction of its range, so a value taken through it may
// move by a rounding step of that fraction; bypass only ever takes 0 or 1.
bool closeAfterJucesNormalising (const Values& held, const Values& expected)
{
    for (auto& info : corvane::parameterInfos)
    {
        const auto i = static_cast<size_t> (info.index);
        const double step = 1.0e-6 * (double { info.maxValue } - info.minValue);
        if (! (std::abs (held[i] - expected[i]) <= step))
            return false;
    }
    return true;
}

// What the component saves: the plug-in's own bytes, then the client's empty trailer.
std::optional<ReverbParameters> vst3Held()
{
    Steinberg::MemoryStream stream;
    QF_FUZZ_CHECK (component->getState (&stream) == Steinberg::kResultTrue);
    const auto* bytes = reinterpret_cast<const uint8_t*> (stream.getData());
    const auto size = static_cast<size_t> (stream.getSize());
    QF_FUZZ_CHECK (size == corvane::stateSize + 16 + trailerNameLength);
    QF_FUZZ_CHECK (vst3HandedOver (bytes, size) == static_cast<long long> (corvane::stateSize));
    return corvane::readState (bytes, corvane::stateSize);
}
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

    vst3Factory = GetPluginFactory();
    QF_FUZZ_CHECK (vst3Factory != nullptr);
    for (Steinberg::int32 i = 0; i < vst3Factory->countClasses() && component == nullptr; ++i)
    {
        Steinberg::PClassInfo info {};
        if (vst3Factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            void* object = nullptr;
            if (vst3Factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) == Steinberg::kResultOk)
                component = static_cast<Steinberg::Vst::IComponent*> (object);
        }
    }
    QF_FUZZ_CHECK (component != nullptr && component->initialize (nullptr) == Steinberg::kResultOk);

    std::atexit ([] {
        plugin->destroy (plugin);
        clap_entry.deinit();
        component->terminate();
        component->release();
        vst3Factory->release();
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
        QF_FUZZ_CHECK (size == corvane::stateSize || size == corvane::firstVersionStateSize);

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

    // Through JUCE's VST3 client, from a known state (the client's own empty trailer behind it).
    {
        std::vector<uint8_t> known (beforeBytes.begin(), beforeBytes.end());
        known.resize (known.size() + 16, 0);
        known.insert (known.end(), trailerName, trailerName + trailerNameLength);
        QF_FUZZ_CHECK (setVst3State (known.data(), known.size()));
        const auto held = vst3Held();
        QF_FUZZ_CHECK (held.has_value() && sameBits (valuesOf (*held), valuesOf (before)));

        setVst3State (data, size);

        const auto handed = vst3HandedOver (data, size);
        std::optional<ReverbParameters> expected;
        if (handed > 0 && static_cast<size_t> (handed) <= size)
            expected = corvane::readState (data, static_cast<size_t> (handed));

        const auto after = vst3Held();
        QF_FUZZ_CHECK (after.has_value());
        QF_FUZZ_CHECK (closeAfterJucesNormalising (valuesOf (*after), valuesOf (expected ? *expected : before)));
    }

    return 0;
}
