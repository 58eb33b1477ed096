// CorvaneReverb3 as a CLAP: one stereo audio effect on ReverbCore, with the audio-ports, params,
// state, latency and tail extensions.

#include "ClapAbi.h"
#include "PluginState.h"
#include "ReverbCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#if ! defined(CORVANE_VERSION_STRING) || ! defined(CORVANE_CLAP_ID_STRING) || ! defined(CORVANE_MAKER_STRING)
#error "the product's version, identity and maker must come from the build"
#endif

namespace corvane
{
namespace
{
    constexpr clap_version_t clapVersion { 1, 2, 0 };
    constexpr const char* pluginFeatures[] { "audio-effect", "reverb", "stereo", nullptr };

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

    const ParameterInfo* findInfo (clap_id id)
    {
        return id < numParameters ? &parameterInfos[id] : nullptr;
    }

    // No exception may cross the C ABI (it would end the host): every entry point runs its body
    // through one of these, and a throw gives the entry point's failure value.
    template <typename Result, typename Body>
    Result guarded (Result failure, Body&& body) noexcept
    {
        try
        {
            return body();
        }
        catch (...)
        {
            return failure;
        }
    }

    template <typename Body>
    void guarded (Body&& body) noexcept
    {
        try
        {
            body();
        }
        catch (...)
        {
        }
    }

    //==============================================================================
    class ClapReverb final
    {
    public:
        explicit ClapReverb (const clap_host_t* hostToUse)
            : host (hostToUse), core (std::make_unique<ReverbCore>())
        {
            plugin.desc = &descriptor;
            plugin.plugin_data = this;
            plugin.init = [] (const clap_plugin_t* p) { return guarded (false, [p] { return from (p).init(); }); };
            plugin.destroy = [] (const clap_plugin_t* p) { guarded ([p] { delete &from (p); }); };
            plugin.activate = [] (const clap_plugin_t* p, double rate, std::uint32_t, std::uint32_t maxFrames) {
                return guarded (false, [&] { return from (p).activate (rate, maxFrames); });
            };
            plugin.deactivate = [] (const clap_plugin_t* p) { guarded ([p] { from (p).active = false; }); };
            plugin.start_processing = [] (const clap_plugin_t*) { return true; };
            plugin.stop_processing = [] (const clap_plugin_t*) {};
            plugin.reset = [] (const clap_plugin_t* p) { guarded ([p] { from (p).core->reset(); }); };
            plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) {
                return guarded (CLAP_PROCESS_ERROR, [&] { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; });
            };
            plugin.get_extension = [] (const clap_plugin_t*, const char* id) { return guarded (static_cast<const void*> (nullptr), [id] { return getExtension (id); }); };
            plugin.on_main_thread = [] (const clap_plugin_t*) {};

            for (const auto& info : parameterInfos)
                values[static_cast<std::size_t> (info.index)].store (info.defaultValue);
        }

        const clap_plugin_t* getPlugin() const noexcept { return &plugin; }

        static ClapReverb& from (const clap_plugin_t* p) { return *static_cast<ClapReverb*> (p->plugin_data); }

    private:
        //==============================================================================
        bool init()
        {
            if (host != nullptr && host->get_extension != nullptr)
                hostParams = static_cast<const clap_host_params_t*> (host->get_extension (host, CLAP_EXT_PARAMS));
            return true;
        }

        // Outside the supported rates the answer is no; nothing here depends on maxFrames' size.
        bool activate (double rate, std::uint32_t maxFrames)
        {
            active = false;
            if (! ReverbCore::supportsSampleRate (rate) || maxFrames == 0 || ! core->prepare (rate))
                return false;

            core->setParameters (currentParameters());
            maxFramesCount = maxFrames;
            active = true;
            return true;
        }

        //==============================================================================
        ReverbParameters currentParameters() const noexcept
        {
            ReverbParameters parameters;
            for (const auto& info : parameterInfos)
                setParameter (parameters, info.index, values[static_cast<std::size_t> (info.index)].load (std::memory_order_relaxed));
            return parameters;
        }

        bool applyEvent (const clap_event_header_t& header) noexcept
        {
            if (header.space_id != CLAP_CORE_EVENT_SPACE_ID || header.type != CLAP_EVENT_PARAM_VALUE
                || header.size < sizeof (clap_event_param_value_t))
                return false;

            const auto& event = reinterpret_cast<const clap_event_param_value_t&> (header);
            const auto* info = findInfo (event.param_id);
            if (info == nullptr)
                return false;

            values[event.param_id].store (clampToRange (info->index, static_cast<float> (event.value)), std::memory_order_relaxed);
            return true;
        }

        clap_process_status process (const clap_process_t& process) noexcept
        {
            const std::uint32_t frames = process.frames_count;
            if (! active || frames > maxFramesCount)
                return CLAP_PROCESS_ERROR;

            const float* inL = nullptr;
            const float* inR = nullptr;
            if (process.audio_inputs_count > 0 && process.audio_inputs[0].channel_count > 0)
            {
                const auto& input = process.audio_inputs[0];
                if (input.data32 == nullptr)
                    return CLAP_PROCESS_ERROR;
                inL = input.data32[0];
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
                outR = output.channel_count > 1 ? output.data32[1] : nullptr;
                output.constant_mask = 0;
            }

            const auto* events = process.in_events;
            const std::uint32_t numEvents = events != nullptr ? events->size (events) : 0;
            std::uint32_t nextEvent = 0;
            std::uint32_t position = 0;

            core->setParameters (currentParameters());

            // Split the block at each parameter change so automation lands on its sample.
            for (;;)
            {
                std::uint32_t end = frames;
                for (; nextEvent < numEvents; ++nextEvent)
                {
                    const auto* header = events->get (events, nextEvent);
                    if (header == nullptr)
                        continue;
                    if (header->time > position && position < frames)
                    {
                        end = std::min (header->time, frames);
                        break;
                    }
                    if (applyEvent (*header))
                        core->setParameters (currentParameters());
                }

                if (end > position && outL != nullptr)
                    run (inL, inR, outL, outR, position, end);
                position = end;

                if (position >= frames && nextEvent >= numEvents)
                    break;
            }

            const auto silent = [] (const float* x, std::uint32_t n) { return x == nullptr || std::all_of (x, x + n, [] (float v) { return v == 0.0f; }); };
            return core->isQuiet() && silent (inL, frames) && silent (inR, frames) ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
        }

        // Frames [start, end). A missing input reads silence and a missing right output goes to
        // scratch, both in pieces of a fixed size.
        void run (const float* inL, const float* inR, float* outL, float* outR, std::uint32_t start, std::uint32_t end) noexcept
        {
            if (inL != nullptr && outR != nullptr)
            {
                core->process (inL + start, inR + start, outL + start, outR + start, static_cast<int> (end - start));
                return;
            }

            for (std::uint32_t done = start; done < end;)
            {
                const auto n = std::min<std::uint32_t> (end - done, static_cast<std::uint32_t> (scratch.size()));
                const float* left = inL != nullptr ? inL + done : silence.data();
                const float* right = inR != nullptr ? inR + done : silence.data();
                float* rightOut = outR != nullptr ? outR + done : scratch.data();
                core->process (left, right, outL + done, rightOut, static_cast<int> (n));
                done += n;
            }
        }

        //==============================================================================
        // clap.params
        static std::uint32_t paramCount (const clap_plugin_t*) { return static_cast<std::uint32_t> (numParameters); }

        static bool paramInfo (const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info)
        {
            return guarded (false, [&] {
                const auto* parameter = findInfo (index);
                if (parameter == nullptr || info == nullptr)
                    return false;

                *info = {};
                info->id = index;
                info->flags = CLAP_PARAM_IS_AUTOMATABLE;
                if (isToggle (*parameter))
                    info->flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS;
                std::snprintf (info->name, sizeof (info->name), "%s", parameter->name);
                info->min_value = parameter->minValue;
                info->max_value = parameter->maxValue;
                info->default_value = parameter->defaultValue;
                return true;
            });
        }

        static bool paramValue (const clap_plugin_t* p, clap_id id, double* out)
        {
            return guarded (false, [&] {
                if (findInfo (id) == nullptr || out == nullptr)
                    return false;
                *out = from (p).values[id].load (std::memory_order_relaxed);
                return true;
            });
        }

        static bool valueToText (const clap_plugin_t*, clap_id id, double value, char* buffer, std::uint32_t capacity)
        {
            return guarded (false, [&] {
                const auto* info = findInfo (id);
                if (info == nullptr || buffer == nullptr || capacity == 0)
                    return false;

                std::snprintf (buffer, capacity, "%s", formatValue (*info, value).c_str());
                return true;
            });
        }

        static bool textToValue (const clap_plugin_t*, clap_id id, const char* text, double* out)
        {
            return guarded (false, [&] {
                const auto* info = findInfo (id);
                if (info == nullptr || text == nullptr || out == nullptr)
                    return false;

                const auto value = parseValue (*info, text);
                if (! value)
                    return false;
                *out = *value;
                return true;
            });
        }

        static void flushParams (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t*)
        {
            guarded ([&] {
                if (in == nullptr)
                    return;
                auto& self = from (p);
                for (std::uint32_t i = 0, n = in->size (in); i < n; ++i)
                    if (const auto* header = in->get (in, i))
                        self.applyEvent (*header);
            });
        }

        //==============================================================================
        // clap.state (the layout is in PluginState.h)
        static bool saveState (const clap_plugin_t* p, const clap_ostream_t* stream)
        {
            return guarded (false, [&] { return save (from (p), stream); });
        }

        static bool loadState (const clap_plugin_t* p, const clap_istream_t* stream)
        {
            return guarded (false, [&] { return load (from (p), stream); });
        }

        static bool save (const ClapReverb& self, const clap_ostream_t* stream)
        {
            if (stream == nullptr || stream->write == nullptr)
                return false;

            const auto bytes = writeState (self.currentParameters());
            std::size_t written = 0;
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

        static bool load (ClapReverb& self, const clap_istream_t* stream)
        {
            if (stream == nullptr || stream->read == nullptr)
                return false;

            // One byte more than a state holds is enough to tell that a stream is too long.
            std::array<unsigned char, stateSize + 1> bytes {};
            std::size_t size = 0;
            while (size < bytes.size())
            {
                const std::uint64_t room = bytes.size() - size;
                const auto result = stream->read (stream, bytes.data() + size, room);
                if (result < 0 || static_cast<std::uint64_t> (result) > room)
                    return false;
                if (result == 0)
                    break;
                size += static_cast<std::size_t> (result);
            }

            const auto loaded = readState (bytes.data(), size);
            if (! loaded)
                return false;

            for (const auto& info : parameterInfos)
                self.values[static_cast<std::size_t> (info.index)].store (getParameter (*loaded, info.index), std::memory_order_relaxed);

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
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            info->in_place_pair = 0;
            return true;
        }

        static std::uint32_t tailSamples (const clap_plugin_t* p)
        {
            return guarded (std::uint32_t { 0 }, [p] {
                const auto& self = from (p);
                const double samples = self.core->getTailSeconds (self.currentParameters()) * self.core->getSampleRate();
                return static_cast<std::uint32_t> (std::clamp (std::ceil (samples), 0.0, double { INT32_MAX - 1 }));
            });
        }

        static const void* getExtension (const char* id)
        {
            static constexpr clap_plugin_params_t params { paramCount, paramInfo, paramValue, valueToText, textToValue, flushParams };
            static constexpr clap_plugin_state_t state { saveState, loadState };
            static constexpr clap_plugin_audio_ports_t ports { portCount, portInfo };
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
        const clap_host_t* host = nullptr;
        const clap_host_params_t* hostParams = nullptr;
        std::unique_ptr<ReverbCore> core;
        std::array<std::atomic<float>, numParameters> values {};
        std::array<float, 1024> silence {}, scratch {};
        std::uint32_t maxFramesCount = 0;
        bool active = false;

        // The host holds a pointer to this object through plugin.plugin_data.
        ClapReverb (const ClapReverb&) = delete;
        ClapReverb& operator= (const ClapReverb&) = delete;
    };

    //==============================================================================
    std::uint32_t factoryCount (const clap_plugin_factory_t*) { return 1; }

    const clap_plugin_descriptor_t* factoryDescriptor (const clap_plugin_factory_t*, std::uint32_t index)
    {
        return index == 0 ? &descriptor : nullptr;
    }

    const clap_plugin_t* factoryCreate (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
    {
        return guarded (static_cast<const clap_plugin_t*> (nullptr), [&]() -> const clap_plugin_t* {
            if (id == nullptr || std::string_view (id) != descriptor.id)
                return nullptr;
            if (host == nullptr || host->clap_version.major < 1)
                return nullptr;

            return (new ClapReverb (host))->getPlugin();
        });
    }

    constexpr clap_plugin_factory_t pluginFactory { factoryCount, factoryDescriptor, factoryCreate };

    bool entryInit (const char*) { return true; }
    void entryDeinit() {}

    const void* entryGetFactory (const char* factoryId)
    {
        return guarded (static_cast<const void*> (nullptr), [factoryId]() -> const void* {
            return factoryId != nullptr && std::string_view (factoryId) == CLAP_PLUGIN_FACTORY_ID ? &pluginFactory : nullptr;
        });
    }

}   // namespace
}   // namespace corvane

extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    corvane::clapVersion,
    corvane::entryInit,
    corvane::entryDeinit,
    corvane::entryGetFactory,
};
