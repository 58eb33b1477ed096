// The staged CLAP plug-in in a minimal CLAP host: load with dlopen, clap_entry, the plug-in
// factory, create, init, activate, process real audio; parameters and state through the ABI.

#include "ClapAbi.h"
#include "StateFixtures.h"

#include <ProductConstants.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{
std::string bundlesDir()
{
    const char* dir = std::getenv ("CORVANE_BUNDLES_DIR");
    return dir != nullptr && *dir != 0 ? dir : CORVANE_STAGED_BUNDLES;
}

// ---- host side of the ABI ----
clap_host_t makeHost()
{
    clap_host_t host {};
    host.clap_version = { 1, 2, 0 };
    host.name = "corvane-clap-test";
    host.vendor = "Quillfen";
    host.url = "https://quillfen.com";
    host.version = "1.0";
    host.get_extension = [] (const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t*) {};
    return host;
}

struct EventList
{
    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list {};

    EventList()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events_t* l) { return static_cast<std::uint32_t> (static_cast<EventList*> (l->ctx)->events.size()); };
        list.get = [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t*
        { return &static_cast<EventList*> (l->ctx)->events.at (i).header; };
    }

    void setParam (clap_id id, double value, std::uint32_t time = 0)
    {
        clap_event_param_value_t e {};
        e.header.size = sizeof (e);
        e.header.time = time;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        events.push_back (e);
    }
};

clap_output_events_t discardingOutput()
{
    clap_output_events_t out {};
    out.try_push = [] (const clap_output_events_t*, const clap_event_header_t*) { return true; };
    return out;
}

// A byte stream that hands over at most `chunk` bytes per call, as hosts may.
struct Stream
{
    std::vector<unsigned char> bytes;
    std::size_t readPosition = 0;
    std::size_t chunk = 3;
    clap_ostream_t out {};
    clap_istream_t in {};

    Stream()
    {
        out.ctx = in.ctx = this;
        out.write = [] (const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t
        {
            auto& self = *static_cast<Stream*> (s->ctx);
            const auto n = std::min<std::uint64_t> (size, self.chunk);
            const auto* p = static_cast<const unsigned char*> (data);
            self.bytes.insert (self.bytes.end(), p, p + n);
            return static_cast<std::int64_t> (n);
        };
        in.read = [] (const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t
        {
            auto& self = *static_cast<Stream*> (s->ctx);
            const auto n = std::min<std::uint64_t> ({ size, self.chunk, self.bytes.size() - self.readPosition });
            std::memcpy (data, self.bytes.data() + self.readPosition, n);
            self.readPosition += n;
            return static_cast<std::int64_t> (n);
        };
    }
};

// ---- the loaded module, shared by every test ----
class ClapModule
{
public:
    ClapModule()
    {
        path = bundlesDir() + "/" + product::name + ".clap";
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        if (entry != nullptr && entry->init (path.c_str()))
        {
            initialised = true;
            factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
        }
    }

    ~ClapModule()
    {
        if (initialised)
            entry->deinit();
        if (handle != nullptr)
            dlclose (handle);
    }

    std::string path;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    bool initialised = false;
};

ClapModule& module()
{
    static ClapModule m;
    return m;
}

constexpr char kId[] = "com.quillfen.corvane-reverb3";
constexpr clap_id kMix = 0, kSize = 1, kDamping = 2, kWidth = 3, kPreDelay = 4;

// One plug-in instance with its extensions, torn down through the ABI.
class Instance
{
public:
    Instance() : host (makeHost())
    {
        const auto* factory = module().factory;
        plugin = factory != nullptr ? factory->create_plugin (factory, &host, kId) : nullptr;
        if (plugin != nullptr && plugin->init (plugin))
        {
            params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
            state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
            ports = static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
            tail = static_cast<const clap_plugin_tail_t*> (plugin->get_extension (plugin, CLAP_EXT_TAIL));
        }
    }

    ~Instance()
    {
        if (plugin == nullptr)
            return;
        if (processing)
            plugin->stop_processing (plugin);
        if (active)
            plugin->deactivate (plugin);
        plugin->destroy (plugin);
    }

    bool activate (double rate)
    {
        active = plugin->activate (plugin, rate, 1, kMaxFrames);
        processing = active && plugin->start_processing (plugin);
        return processing;
    }

    // Processes in blocks of kMaxFrames; `events` are delivered with the first block.
    std::vector<std::vector<float>> process (const std::vector<std::vector<float>>& input, EventList* events = nullptr)
    {
        const auto total = input[0].size();
        std::vector<std::vector<float>> output (2, std::vector<float> (total, 0.0f));
        EventList none;
        const auto out = discardingOutput();

        for (std::size_t start = 0; start < total; start += kMaxFrames)
        {
            const auto n = static_cast<std::uint32_t> (std::min<std::size_t> (kMaxFrames, total - start));
            float* in[2] = { const_cast<float*> (input[0].data() + start), const_cast<float*> (input[1].data() + start) };
            float* outs[2] = { output[0].data() + start, output[1].data() + start };
            clap_audio_buffer_t inBuffer { in, nullptr, 2, 0, 0 };
            clap_audio_buffer_t outBuffer { outs, nullptr, 2, 0, 0 };

            clap_process_t p {};
            p.steady_time = static_cast<std::int64_t> (start);
            p.frames_count = n;
            p.audio_inputs = &inBuffer;
            p.audio_outputs = &outBuffer;
            p.audio_inputs_count = 1;
            p.audio_outputs_count = 1;
            p.in_events = (start == 0 && events != nullptr) ? &events->list : &none.list;
            p.out_events = &out;
            lastStatus = plugin->process (plugin, &p);
            if (lastStatus == CLAP_PROCESS_ERROR)
                break;
        }
        return output;
    }

    double value (clap_id id) const
    {
        double v = -1.0;
        EXPECT_TRUE (params->get_value (plugin, id, &v));
        return v;
    }

    static constexpr std::uint32_t kMaxFrames = 512;

    clap_host_t host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    clap_process_status lastStatus = CLAP_PROCESS_ERROR;
    bool active = false, processing = false;
};

std::vector<std::vector<float>> impulse (std::size_t n)
{
    std::vector<std::vector<float>> s (2, std::vector<float> (n, 0.0f));
    s[0][0] = s[1][0] = 1.0f;
    return s;
}

std::vector<std::vector<float>> noise (std::size_t n)
{
    std::vector<std::vector<float>> s (2, std::vector<float> (n));
    std::uint32_t seed = 99u;
    for (auto& channel : s)
        for (auto& x : channel)
        {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
        }
    return s;
}

double energy (const std::vector<std::vector<float>>& s, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (const auto& channel : s)
        for (std::size_t i = from; i < std::min (to, channel.size()); ++i)
            sum += double { channel[i] } * channel[i];
    return sum;
}

bool allFinite (const std::vector<std::vector<float>>& s)
{
    return std::all_of (s.begin(), s.end(), [] (const auto& c)
                        { return std::all_of (c.begin(), c.end(), [] (float x) { return std::isfinite (x); }); });
}

class CorvaneClap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (module().handle, nullptr) << dlerror();
        ASSERT_NE (module().entry, nullptr) << "no clap_entry symbol";
        ASSERT_TRUE (module().initialised);
        ASSERT_NE (module().factory, nullptr);
    }
};

//==================================================================================================
TEST_F (CorvaneClap, EntryAndFactoryDescribeOneStereoReverb)
{
    const auto& entry = *module().entry;
    EXPECT_EQ (entry.clap_version.major, 1u);
    EXPECT_EQ (entry.get_factory ("clap.no-such-factory"), nullptr);

    const auto* factory = module().factory;
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* desc = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (desc, nullptr);
    EXPECT_STREQ (desc->id, kId);
    EXPECT_STREQ (desc->name, product::name);
    EXPECT_STREQ (desc->vendor, CORVANE_MAKER);
    EXPECT_STREQ (desc->version, product::version);
    EXPECT_EQ (std::string_view (desc->url).rfind (CORVANE_MAKER_SITE "/", 0), 0u);

    std::vector<std::string> features;
    for (auto* f = desc->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_NE (std::find (features.begin(), features.end(), "audio-effect"), features.end());
    EXPECT_NE (std::find (features.begin(), features.end(), "reverb"), features.end());

    const auto host = makeHost();
    EXPECT_EQ (factory->create_plugin (factory, &host, "com.example.other"), nullptr);
}

TEST_F (CorvaneClap, ExtensionsDescribePortsAndParameters)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_NE (instance.params, nullptr);
    ASSERT_NE (instance.state, nullptr);
    ASSERT_NE (instance.ports, nullptr);
    ASSERT_NE (instance.tail, nullptr);
    EXPECT_EQ (instance.plugin->get_extension (instance.plugin, "clap.no-such-extension"), nullptr);

    for (const bool isInput : { true, false })
    {
        ASSERT_EQ (instance.ports->count (instance.plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (instance.ports->get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE (info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_FALSE (instance.ports->get (instance.plugin, 1, isInput, &info));
    }

    struct Expected { const char* name; double min, max, def; };
    const Expected expected[] = { { "Mix", 0, 1, 0.3 }, { "Size", 0, 1, 0.5 }, { "Damping", 0, 1, 0.5 },
                                  { "Width", 0, 1, 1.0 }, { "Pre-delay", 0, 200, 10 } };
    ASSERT_EQ (instance.params->count (instance.plugin), std::size (expected));
    for (std::uint32_t i = 0; i < std::size (expected); ++i)
    {
        clap_param_info_t info {};
        ASSERT_TRUE (instance.params->get_info (instance.plugin, i, &info));
        EXPECT_EQ (info.id, i);
        EXPECT_STREQ (info.name, expected[i].name);
        EXPECT_DOUBLE_EQ (info.min_value, expected[i].min);
        EXPECT_DOUBLE_EQ (info.max_value, expected[i].max);
        EXPECT_NEAR (info.default_value, expected[i].def, 1e-6);
        EXPECT_NEAR (instance.value (i), expected[i].def, 1e-6);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
    }
    clap_param_info_t info {};
    EXPECT_FALSE (instance.params->get_info (instance.plugin, 5, &info));
}

//==================================================================================================
class CorvaneClapRates : public CorvaneClap, public ::testing::WithParamInterface<double> {};

TEST_P (CorvaneClapRates, ImpulseGivesADecayingTail)
{
    const double rate = GetParam();
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (rate));
    EXPECT_GT (instance.tail->get (instance.plugin), static_cast<std::uint32_t> (rate * 0.5));

    EventList events;
    events.setParam (kMix, 0.5);
    events.setParam (kSize, 0.5);
    events.setParam (kPreDelay, 0.0);

    const auto n = static_cast<std::size_t> (rate * 3.0);
    const auto out = instance.process (impulse (n), &events);
    ASSERT_NE (instance.lastStatus, CLAP_PROCESS_ERROR);
    ASSERT_TRUE (allFinite (out));

    const auto at = [rate] (double t) { return static_cast<std::size_t> (rate * t); };
    const double early = energy (out, at (0.05), at (0.3));
    const double late = energy (out, at (1.5), at (1.75));
    EXPECT_GT (early, 1e-4);
    EXPECT_GT (late, 0.0);
    EXPECT_LT (late, early * 0.1);

    // The events reached the main-thread view of the parameters as well.
    EXPECT_DOUBLE_EQ (instance.value (kMix), 0.5);
    EXPECT_DOUBLE_EQ (instance.value (kPreDelay), 0.0);
}

TEST_P (CorvaneClapRates, MixZeroPassesTheInputUnchanged)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (GetParam()));

    EventList events;
    events.setParam (kMix, 0.0);
    events.setParam (kSize, 1.0);
    const auto in = noise (8192);
    const auto out = instance.process (in, &events);
    EXPECT_EQ (out[0], in[0]);
    EXPECT_EQ (out[1], in[1]);
}

INSTANTIATE_TEST_SUITE_P (Rates, CorvaneClapRates, ::testing::Values (44100.0, 48000.0));

TEST_F (CorvaneClap, SilenceAfterTheTailLetsThePluginSleep)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (48000.0));

    EventList events;
    events.setParam (kSize, 0.2);
    events.setParam (kPreDelay, 0.0);
    instance.process (impulse (512), &events);
    EXPECT_EQ (instance.lastStatus, CLAP_PROCESS_CONTINUE);

    const auto out = instance.process (std::vector<std::vector<float>> (2, std::vector<float> (48000 * 4, 0.0f)));
    EXPECT_EQ (instance.lastStatus, CLAP_PROCESS_SLEEP);
    EXPECT_EQ (*std::max_element (out[0].end() - 4800, out[0].end()), 0.0f);
}

//==================================================================================================
TEST_F (CorvaneClap, ParametersFlushAndTextConversion)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    EventList events;
    events.setParam (kDamping, 0.25);
    events.setParam (kPreDelay, 500.0);   // out of range: clamped
    events.setParam (77, 0.5);            // unknown id: ignored
    const auto out = discardingOutput();
    instance.params->flush (instance.plugin, &events.list, &out);
    EXPECT_DOUBLE_EQ (instance.value (kDamping), 0.25);
    EXPECT_DOUBLE_EQ (instance.value (kPreDelay), 200.0);

    char text[64] {};
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, kMix, 0.42, text, sizeof (text)));
    EXPECT_STREQ (text, "42 %");
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, kPreDelay, 12.5, text, sizeof (text)));
    EXPECT_STREQ (text, "12.5 ms");

    double v = 0.0;
    ASSERT_TRUE (instance.params->text_to_value (instance.plugin, kMix, "42 %", &v));
    EXPECT_NEAR (v, 0.42, 1e-6);
    ASSERT_TRUE (instance.params->text_to_value (instance.plugin, kPreDelay, "12.5 ms", &v));
    EXPECT_NEAR (v, 12.5, 1e-5);
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, kMix, "loud", &v));
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, 9, 0.5, text, sizeof (text)));
}

TEST_F (CorvaneClap, StateRoundTripRestoresParametersAndSound)
{
    Instance original;
    ASSERT_NE (original.plugin, nullptr);
    EventList events;
    events.setParam (kMix, 0.8);
    events.setParam (kSize, 0.9);
    events.setParam (kDamping, 0.1);
    events.setParam (kWidth, 0.3);
    events.setParam (kPreDelay, 42.0);
    const auto out = discardingOutput();
    original.params->flush (original.plugin, &events.list, &out);

    Stream stream;
    ASSERT_TRUE (original.state->save (original.plugin, &stream.out));

    Instance restored;
    ASSERT_NE (restored.plugin, nullptr);
    ASSERT_TRUE (restored.state->load (restored.plugin, &stream.in));
    for (clap_id id = 0; id < 5; ++id)
        EXPECT_DOUBLE_EQ (restored.value (id), original.value (id)) << "parameter " << id;

    ASSERT_TRUE (original.activate (44100.0));
    ASSERT_TRUE (restored.activate (44100.0));
    const auto a = original.process (impulse (44100));
    const auto b = restored.process (impulse (44100));
    EXPECT_EQ (a, b);
}

TEST_F (CorvaneClap, DamagedStateIsRejectedAndChangesNothing)
{
    Instance source;
    ASSERT_NE (source.plugin, nullptr);
    Stream good;
    ASSERT_TRUE (source.state->save (source.plugin, &good.out));

    struct Damage { const char* name; std::vector<unsigned char> bytes; };
    std::vector<Damage> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "truncated", std::vector<unsigned char> (good.bytes.begin(), good.bytes.end() - 5) });
    auto badMagic = good.bytes;
    badMagic[0] = 'X';
    cases.push_back ({ "bad magic", badMagic });
    auto badVersion = good.bytes;
    badVersion[4] = 99;
    cases.push_back ({ "unknown version", badVersion });

    for (const auto& c : cases)
    {
        Instance target;
        ASSERT_NE (target.plugin, nullptr);
        EventList events;
        events.setParam (kSize, 0.77);
        const auto out = discardingOutput();
        target.params->flush (target.plugin, &events.list, &out);

        Stream stream;
        stream.bytes = c.bytes;
        EXPECT_FALSE (target.state->load (target.plugin, &stream.in)) << c.name;
        EXPECT_NEAR (target.value (kSize), 0.77, 1e-6) << c.name;
    }
}

//==================================================================================================
// The same table of damaged and hostile states the VST3 and LV2 tests feed through JUCE's hosts.
void setAll (Instance& instance, const corvane_test::Values& values)
{
    EventList events;
    for (clap_id id = 0; id < values.size(); ++id)
        events.setParam (id, values[id]);
    const auto out = discardingOutput();
    instance.params->flush (instance.plugin, &events.list, &out);
    for (clap_id id = 0; id < values.size(); ++id)
        ASSERT_EQ (instance.value (id), values[id]) << "parameter " << id << " did not take its value";
}

corvane_test::Values valuesOf (const Instance& instance)
{
    corvane_test::Values values {};
    for (clap_id id = 0; id < values.size(); ++id)
        values[id] = instance.value (id);
    return values;
}

class CorvaneClapBadState : public CorvaneClap, public ::testing::WithParamInterface<corvane_test::BadState> {};

TEST_P (CorvaneClapBadState, IsRefusedAndChangesNothing)
{
    Instance target;
    ASSERT_NE (target.plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (setAll (target, corvane_test::kTargetValues));

    Stream stream;
    stream.chunk = 4096;
    stream.bytes = GetParam().bytes;
    EXPECT_FALSE (target.state->load (target.plugin, &stream.in));
    EXPECT_EQ (valuesOf (target), corvane_test::kTargetValues);

    // What it saves afterwards is still its own settings.
    Stream saved;
    ASSERT_TRUE (target.state->save (target.plugin, &saved.out));
    EXPECT_EQ (saved.bytes, corvane_test::encodeState (corvane_test::kTargetValues));
}

INSTANTIATE_TEST_SUITE_P (Table, CorvaneClapBadState, ::testing::ValuesIn (corvane_test::badStates()),
                          [] (const ::testing::TestParamInfo<corvane_test::BadState>& c) { return c.param.name; });

TEST_F (CorvaneClap, SavesTheSharedStateLayout)
{
    // VST3 and LV2 write these same bytes for the same settings (see JuceHostTests.cpp).
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (setAll (instance, corvane_test::kSessionValues));

    Stream first, second;
    ASSERT_TRUE (instance.state->save (instance.plugin, &first.out));
    ASSERT_TRUE (instance.state->save (instance.plugin, &second.out));
    EXPECT_EQ (first.bytes, corvane_test::encodeState (corvane_test::kSessionValues));
    EXPECT_EQ (first.bytes, second.bytes);
}

TEST_F (CorvaneClap, LoadsAHandWrittenStateAndSavesItBackUnchanged)
{
    // Also the layout 3.2.1's CLAP saved (floats widened to doubles), so its sessions still open.
    const corvane_test::Values values { double { 0.1f }, double { 0.2f }, double { 0.3f }, double { 0.4f }, 42.0 };
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    Stream stream;
    stream.chunk = 1;
    stream.bytes = corvane_test::encodeState (values);
    ASSERT_TRUE (instance.state->load (instance.plugin, &stream.in));
    for (clap_id id = 0; id < values.size(); ++id)
        EXPECT_EQ (instance.value (id), values[id]) << "parameter " << id;

    Stream saved;
    ASSERT_TRUE (instance.state->save (instance.plugin, &saved.out));
    EXPECT_EQ (saved.bytes, stream.bytes);
}

//==================================================================================================
// Streams that break their side of the ABI: the plug-in must neither trust nor overrun them.
enum class Misbehaviour { readFails, readClaimsMore, readNeverEnds, writeFails, writeClaimsMore };

struct HostileStream
{
    Misbehaviour mode;
    std::vector<unsigned char> source = corvane_test::encodeState (corvane_test::kSessionValues);
    std::size_t position = 0;
    std::uint64_t totalRead = 0;
    clap_istream_t in {};
    clap_ostream_t out {};

    explicit HostileStream (Misbehaviour m) : mode (m)
    {
        in.ctx = out.ctx = this;
        in.read = [] (const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t
        {
            auto& self = *static_cast<HostileStream*> (s->ctx);
            switch (self.mode)
            {
                case Misbehaviour::readFails:
                    return -1;
                case Misbehaviour::readClaimsMore:
                {
                    // Hands over what it has, then says it gave twice the room it was offered.
                    const auto n = std::min<std::uint64_t> (size, self.source.size() - self.position);
                    std::memcpy (data, self.source.data() + self.position, n);
                    self.position += n;
                    return static_cast<std::int64_t> (size * 2 + 1);
                }
                case Misbehaviour::readNeverEnds:
                    std::memset (data, 'x', size);
                    self.totalRead += size;
                    return static_cast<std::int64_t> (size);
                case Misbehaviour::writeFails:
                case Misbehaviour::writeClaimsMore:
                    break;
            }
            return 0;
        };
        out.write = [] (const clap_ostream_t* s, const void*, std::uint64_t size) -> std::int64_t
        {
            auto& self = *static_cast<HostileStream*> (s->ctx);
            if (self.mode == Misbehaviour::writeClaimsMore)
                return static_cast<std::int64_t> (size + 100);
            return -1;
        };
    }
};

TEST_F (CorvaneClap, MisbehavingStreamsAreRefused)
{
    for (const auto mode : { Misbehaviour::readFails, Misbehaviour::readClaimsMore, Misbehaviour::readNeverEnds })
    {
        Instance target;
        ASSERT_NE (target.plugin, nullptr);
        ASSERT_NO_FATAL_FAILURE (setAll (target, corvane_test::kTargetValues));
        HostileStream stream (mode);
        EXPECT_FALSE (target.state->load (target.plugin, &stream.in)) << static_cast<int> (mode);
        EXPECT_EQ (valuesOf (target), corvane_test::kTargetValues) << static_cast<int> (mode);
        // An endless stream is dropped as soon as it holds more than any state can.
        EXPECT_LT (stream.totalRead, 4096u) << static_cast<int> (mode);
    }

    for (const auto mode : { Misbehaviour::writeFails, Misbehaviour::writeClaimsMore })
    {
        Instance source;
        ASSERT_NE (source.plugin, nullptr);
        HostileStream stream (mode);
        EXPECT_FALSE (source.state->save (source.plugin, &stream.out)) << static_cast<int> (mode);
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
