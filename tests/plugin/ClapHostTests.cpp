// The staged CLAP plug-in in the CLAP test host (ClapTestHost.h): the entry and factory,
// audio, parameters and state through the ABI.

#include "ClapTestHost.h"
#include "ParameterFixtures.h"

#include <ProductConstants.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace corvane_test;

// Fixture for every test here: it only checks that the shared module opened, exposed clap_entry,
// initialised and gave a plug-in factory. A failed load then shows up as one clear assertion
// instead of null dereferences further on.
class CorvaneClap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dlerror text is streamed only when the assertion fails, which is when it explains
        // why dlopen gave no handle.
        ASSERT_NE (module().handle, nullptr) << dlerror();
        ASSERT_NE (module().entry, nullptr) << "no clap_entry symbol";
        ASSERT_TRUE (module().initialised);
        ASSERT_NE (module().factory, nullptr);
    }
};

//==============================================================================
TEST_F (CorvaneClap, EntryAndFactoryDescribeOneStereoReverb)
{
    const auto& entry = *module().entry;
    EXPECT_EQ (entry.clap_version.major, 1u);
    // An unknown factory id must give null rather than some other factory.
    EXPECT_EQ (entry.get_factory ("clap.no-such-factory"), nullptr);

    const auto* factory = module().factory;
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    // Index 1 is one past the only plug-in, so the descriptor lookup must refuse it.
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* desc = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (desc, nullptr);
    EXPECT_STREQ (desc->id, pluginId);
    EXPECT_STREQ (desc->name, product::name);
    EXPECT_STREQ (desc->vendor, CORVANE_MAKER);
    EXPECT_STREQ (desc->version, product::version);
    // rfind starting at position 0 can only match at index 0, so this checks that the url begins
    // with the maker's site followed by a slash.
    EXPECT_EQ (std::string_view (desc->url).rfind (CORVANE_MAKER_SITE "/", 0), 0u);

    std::vector<std::string> features;
    // The features array ends with a null entry, and the loop also stops at once if the array
    // pointer itself is null.
    for (auto* f = desc->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_NE (std::find (features.begin(), features.end(), "audio-effect"), features.end());
    EXPECT_NE (std::find (features.begin(), features.end(), "reverb"), features.end());

    const auto host = makeHost();
    // create_plugin must refuse an id the factory does not describe.
    EXPECT_EQ (factory->create_plugin (factory, &host, "com.example.other"), nullptr);
}

TEST_F (CorvaneClap, ExtensionsDescribePortsAndParameters)
{
    // Instance creates and inits a plug-in from the shared factory and looks up its params, state,
    // audio-ports and tail extensions. A null pointer means that creation, init or that lookup
    // failed.
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_NE (instance.params, nullptr);
    ASSERT_NE (instance.state, nullptr);
    ASSERT_NE (instance.ports, nullptr);
    ASSERT_NE (instance.tail, nullptr);
    EXPECT_EQ (instance.plugin->get_extension (instance.plugin, "clap.no-such-extension"), nullptr);

    // Each direction has exactly one port, which is a two-channel main stereo port, and index 1 is
    // out of range for both.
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

    struct Expected
    {
        const char* name;
        double min, max, def;
        std::uint32_t flags;
    };
    constexpr auto automatable = CLAP_PARAM_IS_AUTOMATABLE;
    // Rows are in parameter id order, because the loop below expects info.id to equal the row
    // index.
    const Expected expected[] = { { "Mix", 0, 1, 0.3, automatable },
                                  { "Size", 0, 1, 0.5, automatable },
                                  { "Damping", 0, 1, 0.5, automatable },
                                  { "Width", 0, 1, 1.0, automatable },
                                  { "Pre-delay", 0, 200, 10, automatable },
                                  // The host's bypass, which CLAP requires to be stepped.
                                  { "Bypass", 0, 1, 0, automatable | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS } };
    // Six rows, so index 6 further down is the first one that must be refused.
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
        // A fresh instance reports its default through get_value as well as in its info.
        EXPECT_NEAR (instance.value (i), expected[i].def, 1e-6);
        EXPECT_EQ (info.flags, expected[i].flags) << expected[i].name;
    }
    clap_param_info_t info {};
    EXPECT_FALSE (instance.params->get_info (instance.plugin, 6, &info));
}

//==============================================================================
class CorvaneClapRates : public CorvaneClap, public ::testing::WithParamInterface<double>
{};

// The tail must be longer than half a second of samples at the suite's rate, e.g. more than 22050
// at 44.1 kHz.
TEST_P (CorvaneClapRates, ImpulseGivesADecayingTail)
{
    const double rate = GetParam();
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (rate));
    EXPECT_GT (instance.tail->get (instance.plugin), static_cast<std::uint32_t> (rate * 0.5));

    // Instance::process delivers events only with its first block, so these settings hold from
    // sample 0.
    EventList events;
    events.setParam (mixId, 0.5);
    events.setParam (sizeId, 0.5);
    events.setParam (preDelayId, 0.0);

    // Three seconds of output are rendered from a one-sample impulse.
    const auto n = static_cast<std::size_t> (rate * 3.0);
    const auto out = instance.process (impulse (n), &events);
    ASSERT_NE (instance.lastStatus, CLAP_PROCESS_ERROR);
    ASSERT_TRUE (allFinite (out));

    // at turns seconds into a sample index at this rate, e.g. at (0.05) is 2400 at 48 kHz.
    const auto at = [rate] (double t) { return static_cast<std::size_t> (rate * t); };
    const double early = energy (out, at (0.05), at (0.3));
    const double late = energy (out, at (1.5), at (1.75));
    EXPECT_GT (early, 1e-4);
    EXPECT_GT (late, 0.0);
    // Energy from 1.5 s to 1.75 s must be above zero but under a tenth of the energy from 50 ms to
    // 300 ms, so the tail decays instead of stopping dead or growing.
    EXPECT_LT (late, early * 0.1);

    // The events reached the main-thread view of the parameters as well.
    EXPECT_DOUBLE_EQ (instance.value (mixId), 0.5);
    // get_value is read after process, so these values were applied from the process events and
    // not from flush.
    EXPECT_DOUBLE_EQ (instance.value (preDelayId), 0.0);
}

// With mix at 0 the output must equal the input exactly, even at the largest size.
TEST_P (CorvaneClapRates, MixZeroPassesTheInputUnchanged)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (GetParam()));

    EventList events;
    events.setParam (mixId, 0.0);
    events.setParam (sizeId, 1.0);
    const auto in = noise (8192);
    const auto out = instance.process (in, &events);
    // out[0] and in[0] are whole channel vectors, so each comparison covers all 8192 samples.
    EXPECT_EQ (out[0], in[0]);
    EXPECT_EQ (out[1], in[1]);
}

// Each CorvaneClapRates test runs once at 44.1 kHz and once at 48 kHz.
INSTANTIATE_TEST_SUITE_P (Rates, CorvaneClapRates, ::testing::Values (44100.0, 48000.0));

// A small room fed an impulse reports CONTINUE while it rings. After four seconds of silence it
// must report SLEEP.
TEST_F (CorvaneClap, SilenceAfterTheTailLetsThePluginSleep)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (48000.0));

    EventList events;
    events.setParam (sizeId, 0.2);
    events.setParam (preDelayId, 0.0);
    instance.process (impulse (512), &events);
    EXPECT_EQ (instance.lastStatus, CLAP_PROCESS_CONTINUE);

    // Two channels of 192000 zeros, with no events this time.
    const auto out = instance.process (Signal (2, std::vector<float> (48000 * 4, 0.0f)));
    EXPECT_EQ (instance.lastStatus, CLAP_PROCESS_SLEEP);
    // The largest of the last 4800 left samples, 0.1 s at 48 kHz, must be exactly zero.
    EXPECT_EQ (*std::max_element (out[0].end() - 4800, out[0].end()), 0.0f);
}

// activate says no outside 8 kHz to 768 kHz, and the instance still works at a good rate
// afterwards. Each rate runs in a child: an exception through the C ABI, a fault or a
// multi-gigabyte allocation there would end the host.
class CorvaneClapActivate : public CorvaneClap, public ::testing::WithParamInterface<double>
{
protected:
    // In the threadsafe style gtest starts the test binary again for the child instead of forking
    // this process as it is. It is set before the base SetUp so that the module checks still run.
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        CorvaneClap::SetUp();
    }
};

// In the child, a refused rate is followed by a normal activation at 48 kHz and a 4096-sample
// impulse. This shows the refusal left the instance usable. The child prints one word and exits
// with 0 only if every step held. The parent expects both exit code 0 and "refused" on stderr.
// std::_Exit skips destructors, so the child never runs deactivate, destroy or deinit.
TEST_P (CorvaneClapActivate, RefusesRatesOutsideTheSupportedRange)
{
    const double rate = GetParam();
    EXPECT_EXIT (
        {
            Instance instance;
            const char* problem = nullptr;
            if (instance.plugin == nullptr)
                problem = "no instance";
            else if (instance.plugin->activate (instance.plugin, rate, 1, Instance::maxFrames))
                problem = "activated";
            else if (! instance.activate (48000.0) || ! allFinite (instance.process (impulse (4096))) || instance.lastStatus == CLAP_PROCESS_ERROR)
                problem = "did not work at 48 kHz afterwards";
            std::fprintf (stderr, "%s\n", problem == nullptr ? "refused" : problem);
            std::fflush (stderr);
            std::_Exit (problem == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "refused");
}

// The rates are just outside both ends of the range and far beyond them, plus zero, a negative
// rate, NaN and both infinities. The names are numbered because gtest names allow only letters,
// digits and underscores, and a value such as 768000.5 or NaN would break that.
INSTANTIATE_TEST_SUITE_P (Rates, CorvaneClapActivate,
                          ::testing::Values (std::numeric_limits<double>::infinity(), 2.0e10, 1.2e10, 1.0e9, 768000.5, 7999.0, 0.0, -48000.0,
                                             std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()),
                          [] (const ::testing::TestParamInfo<double>& r) { return "Rate" + std::to_string (r.index); });

// Both ends of the range must work and give sound. The input is one second of noise whose first
// tenth is kept, e.g. 800 of 8000 samples at 8 kHz. From 0.3 s to the end, samples 2400 to 8000 at
// that rate, the energy must exceed 1e-3, so the reverb still rings after the input has stopped.
TEST_F (CorvaneClap, ActivatesAtTheEdgesOfTheSupportedRange)
{
    for (const double rate : { 8000.0, 768000.0 })
    {
        Instance instance;
        ASSERT_NE (instance.plugin, nullptr);
        ASSERT_TRUE (instance.activate (rate)) << rate;
        const auto n = static_cast<std::size_t> (rate);
        auto in = noise (n);
        for (auto& channel : in)
            std::fill (channel.begin() + static_cast<long> (n / 10), channel.end(), 0.0f);   // 0.1 s, then silence
        const auto out = instance.process (in);
        EXPECT_TRUE (allFinite (out)) << rate;
        EXPECT_GT (energy (out, n * 3 / 10, n), 1e-3) << rate;
    }
}

// A host may give no input and only one output channel: the plug-in reads silence and runs its
// right side into scratch space, in pieces, whatever the block size.
TEST_F (CorvaneClap, RunsWithoutInputAndWithAMonoOutput)
{
    // The block is larger than the plug-in's own pieces, so processing it has to go through
    // several pieces.
    constexpr std::uint32_t frames = 3000;   // more than the plug-in's own pieces
    Instance mono, stereo;
    for (auto* instance : { &mono, &stereo })
    {
        ASSERT_NE (instance->plugin, nullptr);
        // activate is called directly with frames as the largest block, instead of
        // Instance::activate with maxFrames. active is set by hand so that the destructor still
        // deactivates.
        ASSERT_TRUE (instance->plugin->activate (instance->plugin, 48000.0, 1, frames));
        instance->active = true;
        // Both instances get the same impulse, so their reverbs are in the same state before the
        // hand-built blocks.
        instance->process (impulse (512));
    }

    // left starts at 1.0 everywhere, so any sample the plug-in failed to write would show up in
    // the comparison below.
    std::vector<float> left (frames, 1.0f);
    float* monoOut[] = { left.data() };
    // One output buffer with a single channel. p {} leaves audio_inputs and in_events null, so the
    // block has no input at all.
    clap_audio_buffer_t output { monoOut, nullptr, 1, 0, 0 };
    clap_process_t p {};
    p.frames_count = frames;
    p.audio_outputs = &output;
    p.audio_outputs_count = 1;
    const auto discard = discardingOutput();
    p.out_events = &discard;
    ASSERT_EQ (mono.plugin->process (mono.plugin, &p), CLAP_PROCESS_CONTINUE);

    Signal silence (2, std::vector<float> (frames, 0.0f));
    // The stereo run gets explicit silent input, which the mono run must behave like.
    std::vector<float> in[2] = { silence[0], silence[1] };
    std::vector<float> out[2] = { std::vector<float> (frames), std::vector<float> (frames) };
    float* ins[] = { in[0].data(), in[1].data() };
    float* outs[] = { out[0].data(), out[1].data() };
    clap_audio_buffer_t stereoIn { ins, nullptr, 2, 0, 0 };
    clap_audio_buffer_t stereoOut { outs, nullptr, 2, 0, 0 };
    p.audio_inputs = &stereoIn;
    p.audio_inputs_count = 1;
    p.audio_outputs = &stereoOut;
    ASSERT_EQ (stereo.plugin->process (stereo.plugin, &p), CLAP_PROCESS_CONTINUE);

    // The mono left channel must equal the stereo left channel for the same history. The impulse
    // is still ringing, so its loudest sample must be nonzero.
    EXPECT_EQ (left, out[0]);
    EXPECT_GT (std::abs (*std::max_element (left.begin(), left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })), 0.0f);
}

//==============================================================================
// One bad sample neither reaches the output (also at mix 0, where 0 x NaN would) nor stops the
// plug-in from going to sleep once the tail is over.
TEST_F (CorvaneClap, NonFiniteInputIsSilenceAndThePluginStillSleeps)
{
    // NaN, both infinities and a finite value close to the float maximum are each tried at mix 0
    // and at mix 0.3.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.4e38f };
    for (const float sample : bad)
        for (const double mix : { 0.0, 0.3 })
        {
            Instance instance;
            ASSERT_NE (instance.plugin, nullptr);
            ASSERT_TRUE (instance.activate (48000.0));
            EventList events;
            events.setParam (mixId, mix);
            events.setParam (sizeId, 0.2);

            auto in = noise (4800);
            // Only sample 1000 of each channel is bad.
            in[0][1000] = in[1][1000] = sample;
            const auto out = instance.process (in, &events);
            ASSERT_TRUE (allFinite (out)) << sample << " at mix " << mix;
            // At mix 0 the output must be the input with the bad sample turned into 0.
            if (mix == 0.0)
            {
                in[0][1000] = in[1][1000] = 0.0f;
                EXPECT_EQ (out, in) << sample;
            }

            // Six seconds of silence follow, after which the plug-in must report SLEEP.
            const auto after = instance.process (Signal (2, std::vector<float> (48000 * 6, 0.0f)));
            EXPECT_TRUE (allFinite (after)) << sample;
            EXPECT_EQ (instance.lastStatus, CLAP_PROCESS_SLEEP) << sample << " at mix " << mix;
        }
}

//==============================================================================
// The bypass parameter: a short fade to exactly the input, and kept in the state.
TEST_F (CorvaneClap, BypassFadesToTheExactInputAndIsSaved)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (48000.0));
    // setAll asserts that every parameter took its value, and ASSERT_NO_FATAL_FAILURE stops this
    // test if one did not.
    ASSERT_NO_FATAL_FAILURE (setAll (instance, sessionValues));

    const auto in = noise (48000);
    // A first block with no events primes the reverb, so the fade starts from a wet signal.
    instance.process (in);
    EventList events;
    events.setParam (bypassId, 1.0);
    const auto out = instance.process (in, &events);

    // 5 ms at 48 kHz is 240 samples, so sample 100 is still inside the fade. From sample 240 on,
    // every output must equal the input exactly.
    EXPECT_NE (out[0][100], in[0][100]);   // fading over 5 ms, 240 samples
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 240; i < in[c].size(); ++i)
            ASSERT_EQ (out[c][i], in[c][i]) << "channel " << c << " sample " << i;

    // The saved state must be the shared encoding of the session values with bypass recorded as 1.
    auto values = sessionValues;
    values[bypassIndex] = 1.0;
    Stream saved;
    ASSERT_TRUE (instance.state->save (instance.plugin, &saved.out));
    EXPECT_EQ (saved.bytes, encodeState (values));
}

TEST_F (CorvaneClap, LoadsAFirstVersionStateWithBypassOff)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto bypassed = targetValues;
    bypassed[bypassIndex] = 1.0;
    // Bypass is set to 1 before loading, so the check below shows that the first-version load
    // turned bypass off and did not just leave it as it was.
    ASSERT_NO_FATAL_FAILURE (setAll (instance, bypassed));

    Stream stream;
    stream.bytes = encodeFirstVersion (sessionValues);
    ASSERT_TRUE (instance.state->load (instance.plugin, &stream.in));
    EXPECT_EQ (valuesOf (instance), withBypassOff (sessionValues));
}

//==============================================================================
TEST_F (CorvaneClap, ParametersFlushAndTextConversion)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    EventList events;
    events.setParam (dampingId, 0.25);
    // Pre-delay's maximum is 200, so 500 reads back as 200.
    events.setParam (preDelayId, 500.0);   // out of range: clamped
    events.setParam (77, 0.5);   // unknown id: ignored
    const auto out = discardingOutput();
    // flush applies the events on an instance that was never activated.
    instance.params->flush (instance.plugin, &events.list, &out);
    EXPECT_DOUBLE_EQ (instance.value (dampingId), 0.25);
    EXPECT_DOUBLE_EQ (instance.value (preDelayId), 200.0);

    char text[64] {};
    // Mix is shown as a percentage and pre-delay in milliseconds, and text_to_value parses those
    // same forms back.
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, mixId, 0.42, text, sizeof (text)));
    EXPECT_STREQ (text, "42 %");
    ASSERT_TRUE (instance.params->value_to_text (instance.plugin, preDelayId, 12.5, text, sizeof (text)));
    EXPECT_STREQ (text, "12.5 ms");

    double v = 0.0;
    ASSERT_TRUE (instance.params->text_to_value (instance.plugin, mixId, "42 %", &v));
    EXPECT_NEAR (v, 0.42, 1e-6);
    ASSERT_TRUE (instance.params->text_to_value (instance.plugin, preDelayId, "12.5 ms", &v));
    EXPECT_NEAR (v, 12.5, 1e-5);
    // Text with no number is refused, and so is an id past the last parameter.
    EXPECT_FALSE (instance.params->text_to_value (instance.plugin, mixId, "loud", &v));
    EXPECT_FALSE (instance.params->value_to_text (instance.plugin, 9, 0.5, text, sizeof (text)));
}

// The one strict reader of typed values: the same table as the VST3 (JuceHostTests.cpp).
TEST_F (CorvaneClap, ReadsTypedValuesStrictly)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    for (const auto& row : typedValues)
    {
        // value starts at -123, so the failure message shows whether the parser wrote anything.
        double value = -123.0;
        const bool read = instance.params->text_to_value (instance.plugin, row.parameter, row.text, &value);
        EXPECT_EQ (read, ! row.refused) << parameterNames[row.parameter] << " \"" << row.text << "\" gave " << value;
        if (read && ! row.refused)
        {
            EXPECT_NEAR (value, row.value, 1e-12) << parameterNames[row.parameter] << " \"" << row.text << "\"";
            // signbit catches -0.0, which a nearness check against 0 would let through.
            EXPECT_FALSE (std::signbit (value)) << row.text;
        }
    }
}

// The same table the VST3 is checked against in JuceHostTests.cpp.
TEST_F (CorvaneClap, ShowsValuesAsTheSharedTable)
{
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    // A refused conversion becomes the text "(refused)", so the table can expect refusal as an
    // ordinary string.
    const auto textFor = [&instance] (std::uint32_t parameter, double value) {
        char text[256] {};
        return instance.params->value_to_text (instance.plugin, parameter, value, text, sizeof (text)) ? std::string (text)
                                                                                                       : std::string ("(refused)");
    };

    for (const auto& row : shownValues)
        EXPECT_EQ (textFor (row.parameter, row.value), row.text) << parameterNames[row.parameter] << " " << row.value;
}

// Parameters are set by flush without activation, saved, and loaded into a second instance. The
// two instances must then render a second of impulse response that is identical bit for bit.
TEST_F (CorvaneClap, StateRoundTripRestoresParametersAndSound)
{
    Instance original;
    ASSERT_NE (original.plugin, nullptr);
    EventList events;
    events.setParam (mixId, 0.8);
    events.setParam (sizeId, 0.9);
    events.setParam (dampingId, 0.1);
    events.setParam (widthId, 0.3);
    events.setParam (preDelayId, 42.0);
    const auto out = discardingOutput();
    original.params->flush (original.plugin, &events.list, &out);

    Stream stream;
    ASSERT_TRUE (original.state->save (original.plugin, &stream.out));

    Instance restored;
    ASSERT_NE (restored.plugin, nullptr);
    ASSERT_TRUE (restored.state->load (restored.plugin, &stream.in));
    // Ids 0 to 4 are the five parameters before bypass in the info order checked above.
    for (clap_id id = 0; id < 5; ++id)
        EXPECT_DOUBLE_EQ (restored.value (id), original.value (id)) << "parameter " << id;

    ASSERT_TRUE (original.activate (44100.0));
    ASSERT_TRUE (restored.activate (44100.0));
    const auto a = original.process (impulse (44100));
    const auto b = restored.process (impulse (44100));
    EXPECT_EQ (a, b);
}

// Each case starts from a target whose size was flushed to 0.77, and a refused load must leave it
// there.
TEST_F (CorvaneClap, DamagedStateIsRejectedAndChangesNothing)
{
    Instance source;
    ASSERT_NE (source.plugin, nullptr);
    Stream good;
    ASSERT_TRUE (source.state->save (source.plugin, &good.out));

    struct Damage
    {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Damage> cases;
    cases.push_back ({ "empty", {} });
    // The last five bytes of a good state are dropped.
    cases.push_back ({ "truncated", std::vector<unsigned char> (good.bytes.begin(), good.bytes.end() - 5) });
    auto badMagic = good.bytes;
    badMagic[0] = 'X';
    cases.push_back ({ "bad magic", badMagic });
    auto badVersion = good.bytes;
    // Byte 4 is the byte this case treats as the version, and 99 is a version the plug-in must not
    // accept.
    badVersion[4] = 99;
    cases.push_back ({ "unknown version", badVersion });

    for (const auto& c : cases)
    {
        Instance target;
        ASSERT_NE (target.plugin, nullptr);
        EventList events;
        events.setParam (sizeId, 0.77);
        const auto out = discardingOutput();
        target.params->flush (target.plugin, &events.list, &out);

        Stream stream;
        stream.bytes = c.bytes;
        EXPECT_FALSE (target.state->load (target.plugin, &stream.in)) << c.name;
        EXPECT_NEAR (target.value (sizeId), 0.77, 1e-6) << c.name;
    }
}

//==============================================================================
// The same table of damaged and hostile states the VST3 and LV2 tests feed through JUCE's hosts.
class CorvaneClapBadState : public CorvaneClap, public ::testing::WithParamInterface<BadState>
{};

// After a refused load, both the values and the bytes the instance saves must still be its own
// settings.
TEST_P (CorvaneClapBadState, IsRefusedAndChangesNothing)
{
    Instance target;
    ASSERT_NE (target.plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (setAll (target, targetValues));

    Stream stream;
    // Each read hands over at most 4096 bytes.
    stream.chunk = 4096;
    stream.bytes = GetParam().bytes;
    EXPECT_FALSE (target.state->load (target.plugin, &stream.in));
    EXPECT_EQ (valuesOf (target), targetValues);

    // What it saves afterwards is still its own settings.
    Stream saved;
    ASSERT_TRUE (target.state->save (target.plugin, &saved.out));
    EXPECT_EQ (saved.bytes, encodeState (targetValues));
}

// Each bad state runs as its own test, named by its table entry.
INSTANTIATE_TEST_SUITE_P (Table, CorvaneClapBadState, ::testing::ValuesIn (badStates()),
                          [] (const ::testing::TestParamInfo<BadState>& c) { return c.param.name; });

TEST_F (CorvaneClap, SavesTheSharedStateLayout)
{
    // VST3 and LV2 write these same bytes for the same settings (see JuceHostTests.cpp).
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_NO_FATAL_FAILURE (setAll (instance, sessionValues));

    // Two saves in a row must give identical bytes, and those bytes must equal encodeState.
    Stream first, second;
    ASSERT_TRUE (instance.state->save (instance.plugin, &first.out));
    ASSERT_TRUE (instance.state->save (instance.plugin, &second.out));
    EXPECT_EQ (first.bytes, encodeState (sessionValues));
    EXPECT_EQ (first.bytes, second.bytes);
}

TEST_F (CorvaneClap, LoadsAHandWrittenStateAndSavesItBackUnchanged)
{
    // Float settings widened to doubles, as every format writes them, come back byte for byte.
    const Values values { double { 0.1f }, double { 0.2f }, double { 0.3f }, double { 0.4f }, 42.0 };
    Instance instance;
    ASSERT_NE (instance.plugin, nullptr);

    Stream stream;
    // With a chunk of 1, each read returns one byte, so the loader must keep reading after short
    // reads until it has the whole state.
    stream.chunk = 1;
    stream.bytes = encodeState (values);
    ASSERT_TRUE (instance.state->load (instance.plugin, &stream.in));
    // The comparison is exact, so a value loaded through float would fail here.
    for (clap_id id = 0; id < values.size(); ++id)
        EXPECT_EQ (instance.value (id), values[id]) << "parameter " << id;

    Stream saved;
    ASSERT_TRUE (instance.state->save (instance.plugin, &saved.out));
    // Saving straight back must give the same bytes that were loaded.
    EXPECT_EQ (saved.bytes, stream.bytes);
}

//==============================================================================
// Streams that break their side of the ABI: the plug-in must neither trust nor overrun them.
TEST_F (CorvaneClap, MisbehavingStreamsAreRefused)
{
    // For each read misbehaviour the load must fail and leave the values as they were. totalRead
    // grows only in readNeverEnds, so the 4096 limit matters for that mode.
    for (const auto mode : { Misbehaviour::readFails, Misbehaviour::readClaimsMore, Misbehaviour::readNeverEnds })
    {
        Instance target;
        ASSERT_NE (target.plugin, nullptr);
        ASSERT_NO_FATAL_FAILURE (setAll (target, targetValues));
        HostileStream stream (mode);
        EXPECT_FALSE (target.state->load (target.plugin, &stream.in)) << static_cast<int> (mode);
        EXPECT_EQ (valuesOf (target), targetValues) << static_cast<int> (mode);
        // An endless stream is dropped as soon as it holds more than any state can.
        EXPECT_LT (stream.totalRead, 4096u) << static_cast<int> (mode);
    }

    // A write that fails, or that claims more bytes than it was offered, must make save return
    // false.
    for (const auto mode : { Misbehaviour::writeFails, Misbehaviour::writeClaimsMore })
    {
        Instance source;
        ASSERT_NE (source.plugin, nullptr);
        HostileStream stream (mode);
        EXPECT_FALSE (source.state->save (source.plugin, &stream.out)) << static_cast<int> (mode);
    }
}
}   // namespace

// main is written out here instead of linking a ready-made gtest main.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
