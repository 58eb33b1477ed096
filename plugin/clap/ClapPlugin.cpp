// CorvaneReverb3 as a CLAP: one stereo audio effect on ReverbCore, with the audio-ports, params,
// state, latency and tail extensions.

#include "ClapAbi.h"
#include "PluginState.h"
#include "ReverbCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#if ! defined(CORVANE_VERSION_STRING) || ! defined(CORVANE_CLAP_ID_STRING) || ! defined(CORVANE_MAKER_STRING)
#error "the product's version, identity and maker must come from the build"
#endif

namespace corvane
{
namespace
{
    // The ABI version that both the descriptor and clap_entry report; factoryCreate itself only
    // requires a host major version of at least 1.
    constexpr clap_version_t clapVersion { 1, 2, 0 };
    // Ends with a null pointer, as the descriptor's features list requires.
    constexpr const char* pluginFeatures[] { "audio-effect", "reverb", "stereo", nullptr };

    // Constant with static storage, so the pointers that factoryDescriptor and plugin.desc hand to
    // the host stay valid for the life of the library.
    constexpr clap_plugin_descriptor_t descriptor {
        clapVersion,
        CORVANE_CLAP_ID_STRING,
        CORVANE_PRODUCT_NAME_STRING,
        CORVANE_MAKER_STRING,
        CORVANE_PLUGIN_PAGE_STRING,
        CORVANE_MANUAL_PAGE_STRING,
        CORVANE_SUPPORT_PAGE_STRING,
        CORVANE_VERSION_STRING,
        "Stereo algorithmic reverb",
        pluginFeatures,
    };

    // A parameter's CLAP id is its index into parameterInfos; any id from numParameters upward,
    // CLAP_INVALID_ID included, gives null.
    const ParameterInfo* findInfo (clap_id id)
    {
        return id < numParameters ? &parameterInfos[id] : nullptr;
    }

    //==============================================================================
    class ClapReverb final
    {
    public:
        // Fills the plug-in table with captureless lambdas that find this object again through
        // plugin_data, and starts every parameter at its default.
        explicit ClapReverb (const clap_host_t* hostToUse)
            : host (hostToUse), core (std::make_unique<ReverbCore>())
        {
            plugin.desc = &descriptor;
            plugin.plugin_data = this;
            plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
            // Destroys the whole object, so the clap_plugin_t the host holds is invalid after this
            // call.
            plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
            plugin.activate = [] (const clap_plugin_t* p, double rate, std::uint32_t, std::uint32_t maxFrames) { return from (p).activate (rate, maxFrames); };
            // Only clears the flag, which makes process return an error until the next activate.
            plugin.deactivate = [] (const clap_plugin_t* p) { from (p).active = false; };
            plugin.start_processing = [] (const clap_plugin_t*) { return true; };
            plugin.stop_processing = [] (const clap_plugin_t*) {};
            plugin.reset = [] (const clap_plugin_t* p) { from (p).core->reset(); };
            plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return from (p).process (*process); };
            // Every instance shares the same extension tables, since getExtension ignores the
            // plugin argument.
            plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return getExtension (id); };
            plugin.on_main_thread = [] (const clap_plugin_t*) {};

            for (const auto& info : parameterInfos)
                values[static_cast<std::size_t> (info.index)].store (info.defaultValue);
        }

        const clap_plugin_t* getPlugin() const noexcept { return &plugin; }

        // Valid only because the constructor stored this in plugin_data.
        static ClapReverb& from (const clap_plugin_t* p) { return *static_cast<ClapReverb*> (p->plugin_data); }

    private:
        //==============================================================================
        bool init()
        {
            // Looked up once. If the host offers no params extension, hostParams stays null and
            // loadState skips the rescan.
            if (host != nullptr && host->get_extension != nullptr)
                hostParams = static_cast<const clap_host_params_t*> (host->get_extension (host, CLAP_EXT_PARAMS));
            return true;
        }

        bool activate (double rate, std::uint32_t maxFrames)
        {
            // Written as a negation so that NaN is rejected along with zero and negative rates.
            if (! (rate > 0.0))
                return false;

            core->prepare (rate);
            core->setParameters (currentParameters());
            // Holds at least one frame even when maxFrames is 0; with maxFrames 512 it holds 512
            // zeros, and process refuses any block longer than that.
            silence.assign (std::max<std::uint32_t> (maxFrames, 1), 0.0f);
            // Same length as silence; it takes the discarded right channel when the output is
            // mono.
            scratch.assign (silence.size(), 0.0f);
            active = true;
            return true;
        }

        //==============================================================================
        ReverbParameters currentParameters() const noexcept
        {
            // Builds a fresh set from the atomics; relaxed loads are used because each value
            // stands alone.
            ReverbParameters parameters;
            for (const auto& info : parameterInfos)
                setParameter (parameters, info.index, values[static_cast<std::size_t> (info.index)].load (std::memory_order_relaxed));
            return parameters;
        }

        bool applyEvent (const clap_event_header_t& header) noexcept
        {
            // Anything other than a core parameter-value event, or an event shorter than the
            // 56-byte struct, is ignored before the cast.
            if (header.space_id != CLAP_CORE_EVENT_SPACE_ID || header.type != CLAP_EVENT_PARAM_VALUE
                || header.size < sizeof (clap_event_param_value_t))
                return false;

            const auto& event = reinterpret_cast<const clap_event_param_value_t&> (header);
            const auto* info = findInfo (event.param_id);
            if (info == nullptr)
                return false;

            // Indexed by param_id, which findInfo has just checked; the host's double is narrowed
            // to float before it is clamped.
            values[event.param_id].store (clampToRange (info->index, static_cast<float> (event.value)), std::memory_order_relaxed);
            return true;
        }

        clap_process_status process (const clap_process_t& process) noexcept
        {
            const std::uint32_t frames = process.frames_count;
            // A block longer than maxFrames would read past silence and write past scratch.
            if (! active || frames > silence.size())
                return CLAP_PROCESS_ERROR;

            // With no input port, both sides read from the zero-filled silence buffer.
            const float* inL = silence.data();
            const float* inR = silence.data();
            if (process.audio_inputs_count > 0 && process.audio_inputs[0].channel_count > 0)
            {
                const auto& input = process.audio_inputs[0];
                if (input.data32 == nullptr)
                    return CLAP_PROCESS_ERROR;
                inL = input.data32[0];
                // A mono input feeds both sides of the reverb.
                inR = input.channel_count > 1 ? input.data32[1] : inL;
            }

            float* outL = nullptr;
            float* outR = nullptr;
            if (process.audio_outputs_count > 0 && process.audio_outputs[0].channel_count > 0)
            {
                auto& output = process.audio_outputs[0];
                if (output.data32 == nullptr)
                    return CLAP_PROCESS_ERROR;
                outL = output.data32[0];
                // With a mono output outR is null, and the right side is written to scratch.
                outR = output.channel_count > 1 ? output.data32[1] : nullptr;
                // The output is written sample by sample, so no channel is marked constant.
                output.constant_mask = 0;
            }

            const auto* events = process.in_events;
            // A null event list counts as no events.
            const std::uint32_t numEvents = events != nullptr ? events->size (events) : 0;
            std::uint32_t nextEvent = 0;
            std::uint32_t position = 0;

            // Applies the current values at the start of the block even when there are no events.
            core->setParameters (currentParameters());

            // Split the block at each parameter change so automation lands on its sample.
            for (;;)
            {
                // Each pass applies every event at or before position and stops at the first later
                // one. With 256 frames and events at 0, 100 and 300: the first pass runs 0 to 100,
                // the second runs 100 to 256, and the third applies the event at 300 without
                // rendering anything.
                std::uint32_t end = frames;
                for (; nextEvent < numEvents; ++nextEvent)
                {
                    const auto* header = events->get (events, nextEvent);
                    if (header == nullptr)
                        continue;
                    // Once position reaches frames, events at or past the end are applied without
                    // splitting any further.
                    if (header->time > position && position < frames)
                    {
                        end = std::min (header->time, frames);
                        break;
                    }
                    if (applyEvent (*header))
                        core->setParameters (currentParameters());
                }

                // With no output port nothing is rendered, but the events are still applied.
                if (end > position && outL != nullptr)
                {
                    // A mono output still runs the stereo reverb; its right side goes to scratch.
                    float* right = outR != nullptr ? outR + position : scratch.data();
                    core->process (inL + position, inR + position, outL + position, right, static_cast<int> (end - position));
                }
                position = end;

                // Ends only when the whole block is rendered and every event has been applied.
                if (position >= frames && nextEvent >= numEvents)
                    break;
            }

            // The whole block is scanned; with no input both sides point at silence, so the input
            // counts as silent.
            const bool inputSilent = std::all_of (inL, inL + frames, [] (float x) { return x == 0.0f; })
                                     && std::all_of (inR, inR + frames, [] (float x) { return x == 0.0f; });
            // Sleeps only when the core reports quiet and every input sample was exactly zero.
            return core->isQuiet() && inputSilent ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
        }

        //==============================================================================
        // clap.params
        static std::uint32_t paramCount (const clap_plugin_t*) { return static_cast<std::uint32_t> (numParameters); }

        static bool paramInfo (const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info)
        {
            const auto* parameter = findInfo (index);
            if (parameter == nullptr || info == nullptr)
                return false;

            *info = {};
            info->id = index;
            // Every parameter is reported as automatable, with no stepped or bypass flag.
            info->flags = CLAP_PARAM_IS_AUTOMATABLE;
            // snprintf truncates a long name to 255 characters plus its NUL.
            std::snprintf (info->name, sizeof (info->name), "%s", parameter->name);
            info->min_value = parameter->minValue;
            info->max_value = parameter->maxValue;
            info->default_value = parameter->defaultValue;
            return true;
        }

        static bool paramValue (const clap_plugin_t* p, clap_id id, double* out)
        {
            if (findInfo (id) == nullptr || out == nullptr)
                return false;
            *out = from (p).values[id].load (std::memory_order_relaxed);
            return true;
        }

        static bool valueToText (const clap_plugin_t*, clap_id id, double value, char* buffer, std::uint32_t capacity)
        {
            const auto* info = findInfo (id);
            if (info == nullptr || buffer == nullptr || capacity == 0)
                return false;

            // The formatted text is truncated to capacity minus one character.
            std::snprintf (buffer, capacity, "%s", formatValue (*info, value).c_str());
            return true;
        }

        static bool textToValue (const clap_plugin_t*, clap_id id, const char* text, double* out)
        {
            const auto* info = findInfo (id);
            if (info == nullptr || text == nullptr || out == nullptr)
                return false;

            const char* begin = text;
            // Only leading spaces are skipped. Parsing stops at the first character that is not
            // part of the number, so " 50%" reads as 50, and a percent parameter then stores 0.5
            // before clamping.
            while (*begin == ' ')
                ++begin;
            const char* end = begin + std::strlen (begin);
            double number = 0.0;
            const auto result = std::from_chars (begin, end, number);
            if (result.ec != std::errc())
                return false;

            // Percent parameters take their text in percent but keep their value as a fraction.
            if (isPercent (*info))
                number /= 100.0;
            *out = clampToRange (info->index, static_cast<float> (number));
            return true;
        }

        static void flushParams (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*)
        {
            if (in == nullptr)
                return;
            auto& self = from (p);
            // Only stores the values; the core receives them at the next process call through
            // currentParameters.
            for (std::uint32_t i = 0, n = in->size (in); i < n; ++i)
                if (const auto* header = in->get (in, i))
                    self.applyEvent (*header);
        }

        //==============================================================================
        // clap.state (the layout is in PluginState.h)
        static bool saveState (const clap_plugin_t* p, const clap_ostream_t* stream)
        {
            if (stream == nullptr || stream->write == nullptr)
                return false;

            // A snapshot of the current values, serialised by writeState.
            const auto bytes = writeState (from (p).currentParameters());
            std::size_t written = 0;
            // Accepts partial writes; a result of zero or less, or one larger than requested,
            // fails the save.
            while (written < bytes.size())
            {
                const std::uint64_t remaining = bytes.size() - written;
                const auto result = stream->write (stream, bytes.data() + written, remaining);
                if (result <= 0 || static_cast<std::uint64_t> (result) > remaining)
                    return false;
                written += static_cast<std::size_t> (result);
            }
            return true;
        }

        static bool loadState (const clap_plugin_t* p, const clap_istream_t* stream)
        {
            if (stream == nullptr || stream->read == nullptr)
                return false;

            // One byte more than a state holds is enough to tell that a stream is too long.
            std::array<unsigned char, stateSize + 1> bytes {};
            std::size_t size = 0;
            while (size < bytes.size())
            {
                const std::uint64_t room = bytes.size() - size;
                // Accepts partial reads; a result of 0 ends the stream, and a negative or
                // oversized result fails the load.
                const auto result = stream->read (stream, bytes.data() + size, room);
                if (result < 0 || static_cast<std::uint64_t> (result) > room)
                    return false;
                if (result == 0)
                    break;
                size += static_cast<std::size_t> (result);
            }

            // readState decides whether size bytes form a valid state, including the stateSize + 1
            // case of an over-long stream.
            const auto loaded = readState (bytes.data(), size);
            if (! loaded)
                return false;

            auto& self = from (p);
            // Values are replaced only after the whole state has been read and accepted.
            for (const auto& info : parameterInfos)
                self.values[static_cast<std::size_t> (info.index)].store (getParameter (*loaded, info.index), std::memory_order_relaxed);

            // Tells the host that parameter values changed without any events.
            if (self.hostParams != nullptr && self.hostParams->rescan != nullptr)
                self.hostParams->rescan (self.host, CLAP_PARAM_RESCAN_VALUES);
            return true;
        }

        //==============================================================================
        // clap.audio-ports, clap.latency, clap.tail
        static std::uint32_t portCount (const clap_plugin_t*, bool) { return 1; }

        static bool portInfo (const clap_plugin_t*, std::uint32_t index, bool isInput, clap_audio_port_info_t* info)
        {
            if (index != 0 || info == nullptr)
                return false;

            *info = {};
            info->id = 0;
            std::snprintf (info->name, sizeof (info->name), "%s", isInput ? "Input" : "Output");
            info->flags = CLAP_AUDIO_PORT_IS_MAIN;
            // One stereo main port in each direction.
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            // Pairs the input and output ports, which both have id 0, for in-place processing.
            info->in_place_pair = 0;
            return true;
        }

        static std::uint32_t tailSamples (const clap_plugin_t* p)
        {
            const auto& self = from (p);
            // Tail seconds times sample rate; 2.5 s at 48000 Hz gives 120000 samples.
            const double samples = self.core->getTailSeconds (self.currentParameters()) * self.core->getSampleRate();
            // Rounds up, then clamps to the range from 0 to INT32_MAX - 1 before the conversion.
            return static_cast<std::uint32_t> (std::clamp (std::ceil (samples), 0.0, double { INT32_MAX - 1 }));
        }

        static const void* getExtension (const char* id)
        {
            // Tables with static storage, so the pointers returned below stay valid while the
            // library is loaded.
            static constexpr clap_plugin_params_t params { paramCount, paramInfo, paramValue, valueToText, textToValue, flushParams };
            static constexpr clap_plugin_state_t state { saveState, loadState };
            static constexpr clap_plugin_audio_ports_t ports { portCount, portInfo };
            // Latency is always reported as 0.
            static constexpr clap_plugin_latency_t latency { [] (const clap_plugin_t*) -> std::uint32_t { return 0; } };
            static constexpr clap_plugin_tail_t tail { tailSamples };

            if (id == nullptr)
                return nullptr;
            const std::string_view name (id);
            if (name == CLAP_EXT_PARAMS)
                return &params;
            if (name == CLAP_EXT_STATE)
                return &state;
            if (name == CLAP_EXT_AUDIO_PORTS)
                return &ports;
            if (name == CLAP_EXT_LATENCY)
                return &latency;
            if (name == CLAP_EXT_TAIL)
                return &tail;
            return nullptr;
        }

        //==============================================================================
        clap_plugin_t plugin {};
        // Kept so loadState can pass it back to the host's rescan.
        const clap_host_t* host = nullptr;
        const clap_host_params_t* hostParams = nullptr;
        std::unique_ptr<ReverbCore> core;
        // Read and written by process, the params callbacks and loadState, all with relaxed
        // atomics.
        std::array<std::atomic<float>, numParameters> values {};
        // Sized in activate; empty until then, which makes process refuse any block with frames.
        std::vector<float> silence, scratch;
        // Set by activate and cleared by deactivate; process refuses to run while it is false.
        bool active = false;

        // The host holds a pointer to this object through plugin.plugin_data.
        ClapReverb (const ClapReverb&) = delete;
        ClapReverb& operator= (const ClapReverb&) = delete;
    };

    //==============================================================================
    std::uint32_t factoryCount (const clap_plugin_factory_t*) { return 1; }

    const clap_plugin_descriptor_t* factoryDescriptor (const clap_plugin_factory_t*, std::uint32_t index)
    {
        // Only index 0 exists, matching factoryCount.
        return index == 0 ? &descriptor : nullptr;
    }

    const clap_plugin_t* factoryCreate (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
    {
        // Only the id in this plug-in's descriptor creates an instance.
        if (id == nullptr || std::string_view (id) != descriptor.id)
            return nullptr;
        // Refuses a null host and any host whose major version is below 1.
        if (host == nullptr || host->clap_version.major < 1)
            return nullptr;

        // nothrow turns an allocation failure into a null return instead of an exception; the
        // instance is freed only by plugin.destroy.
        auto* instance = new (std::nothrow) ClapReverb (host);
        return instance != nullptr ? instance->getPlugin() : nullptr;
    }

    constexpr clap_plugin_factory_t pluginFactory { factoryCount, factoryDescriptor, factoryCreate };

    // Accepts any plug-in path and has nothing to set up or release.
    bool entryInit (const char*) { return true; }
    void entryDeinit() {}

    const void* entryGetFactory (const char* factoryId)
    {
        // Only the plug-in factory id is recognised; any other id, or null, gives null.
        return factoryId != nullptr && std::string_view (factoryId) == CLAP_PLUGIN_FACTORY_ID ? &pluginFactory : nullptr;
    }

}   // namespace
}   // namespace corvane

// Exported with default visibility and C linkage, under the symbol name clap_entry.
extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    corvane::clapVersion,
    corvane::entryInit,
    corvane::entryDeinit,
    corvane::entryGetFactory,
};
