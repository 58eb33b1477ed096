/*
 * Loads the staged CLAP bundle once per process and wraps it in a minimal host for the tests.
 * module() holds a static ClapModule that dlopens the bundle, inits its entry and fetches the
 * plug-in factory. Each Instance then creates a plug-in from that factory against a host whose
 * callbacks do nothing, and keeps its extension pointers. EventList, Stream and HostileStream
 * reach their own objects through the ctx pointer of the CLAP callbacks: the first two serve
 * vectors, and the third breaks the stream contract on purpose. Instance::process cuts a signal
 * into blocks of maxFrames, and setAll and valuesOf move every parameter through flush and
 * get_value.
 */
#include "ClapTestHost.h"

#include <ProductConstants.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace corvane_test
{

std::string bundlesDir()
{
    const char* dir = std::getenv ("CORVANE_BUNDLES_DIR");
    // An unset or empty variable falls back to the staged bundles directory built into the tests.
    return dir != nullptr && *dir != 0 ? dir : CORVANE_STAGED_BUNDLES;
}

clap_host_t makeHost()
{
    clap_host_t host {};
    host.clap_version = { 1, 2, 0 };
    host.name = "corvane-clap-test";
    host.vendor = "Quillfen";
    host.url = "https://quillfen.com";
    host.version = "1.0";
    // The host offers no extensions and ignores every request, so the plug-in sees nothing beyond
    // the core host.
    host.get_extension = [] (const clap_host_t*, const char*) -> const void* { return nullptr; };
    host.request_restart = [] (const clap_host_t*) {};
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t*) {};
    return host;
}

clap_output_events_t discardingOutput()
{
    clap_output_events_t out {};
    // Accepts and drops every event the plug-in pushes.
    out.try_push = [] (const clap_output_events_t*, const clap_event_header_t*) { return true; };
    return out;
}

//==============================================================================
EventList::EventList()
{
    // The callbacks are captureless lambdas and reach this object only through ctx, so a copy's
    // list would still point at the original.
    list.ctx = this;
    list.size = [] (const clap_input_events_t* l) { return static_cast<std::uint32_t> (static_cast<EventList*> (l->ctx)->events.size()); };
    // at throws on an index out of range instead of reading past the vector.
    list.get = [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* { return &static_cast<EventList*> (l->ctx)->events.at (i).header; };
}

void EventList::setParam (clap_id id, double value, std::uint32_t time)
{
    clap_event_param_value_t e {};
    e.header.size = sizeof (e);
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = id;
    e.note_id = -1;
    // -1 is the CLAP wildcard, so the event is not limited to any note, port, channel or key. It
    // applies at sample offset time.
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    events.push_back (e);
}

//==============================================================================
Stream::Stream()
{
    // Writes append at most chunk bytes per call and return that count. Reads return the next
    // bytes from readPosition, at most chunk at a time, and 0 once everything has been read.
    out.ctx = in.ctx = this;
    out.write = [] (const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<Stream*> (s->ctx);
        const auto n = std::min<std::uint64_t> (size, self.chunk);
        const auto* p = static_cast<const unsigned char*> (data);
        self.bytes.insert (self.bytes.end(), p, p + n);
        return static_cast<std::int64_t> (n);
    };
    in.read = [] (const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<Stream*> (s->ctx);
        // e.g. size 100, chunk 1 and 10 bytes left gives 1.
        const auto n = std::min<std::uint64_t> ({ size, self.chunk, self.bytes.size() - self.readPosition });
        // An empty stream has no data pointer, and memcpy must not be given a null one, even for 0 bytes.
        if (n > 0)
            std::memcpy (data, self.bytes.data() + self.readPosition, n);
        self.readPosition += n;
        return static_cast<std::int64_t> (n);
    };
}

//==============================================================================
HostileStream::HostileStream (Misbehaviour m) : mode (m)
{
    in.ctx = out.ctx = this;
    in.read = [] (const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<HostileStream*> (s->ctx);
        switch (self.mode)
        {
            case Misbehaviour::readFails:
                return -1;
            case Misbehaviour::readClaimsMore:
            {
                // Hands over what it has, then says it gave twice the room it was offered.
                const auto n = std::min<std::uint64_t> (size, self.source.size() - self.position);
                if (n > 0)
                    std::memcpy (data, self.source.data() + self.position, n);
                self.position += n;
                // e.g. offered 16 bytes, it returns 33.
                return static_cast<std::int64_t> (size * 2 + 1);
            }
            case Misbehaviour::readNeverEnds:
                // Fills whatever room is offered with 'x' and reports all of it as read, so the
                // stream never ends. totalRead records how much the loader pulled.
                std::memset (data, 'x', size);
                self.totalRead += size;
                return static_cast<std::int64_t> (size);
            case Misbehaviour::writeFails:
            case Misbehaviour::writeClaimsMore:
                // The write modes give no data on read, which looks like an empty stream.
                break;
        }
        return 0;
    };
    out.write = [] (const clap_ostream_t* s, const void*, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<HostileStream*> (s->ctx);
        if (self.mode == Misbehaviour::writeClaimsMore)
            return static_cast<std::int64_t> (size + 100);
        return -1;
    };
}

//==============================================================================
ClapModule::ClapModule()
{
    path = bundlesDir() + "/" + product::name + ".clap";
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return;
    entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
    // Only a successful init marks the module initialised, and only then does the destructor call
    // deinit.
    if (entry != nullptr && entry->init (path.c_str()))
    {
        initialised = true;
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }
}

ClapModule::~ClapModule()
{
    if (initialised)
        entry->deinit();
    if (handle != nullptr)
        dlclose (handle);
}

ClapModule& module()
{
    // A function-local static is built on the first call and destroyed at exit, so every test
    // shares one loaded module.
    static ClapModule m;
    return m;
}

//==============================================================================
Instance::Instance() : host (makeHost())
{
    const auto* factory = module().factory;
    // Without a factory plugin stays null. If init fails, the extension pointers stay null.
    plugin = factory != nullptr ? factory->create_plugin (factory, &host, pluginId) : nullptr;
    if (plugin != nullptr && plugin->init (plugin))
    {
        params = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
        ports = static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS));
        tail = static_cast<const clap_plugin_tail_t*> (plugin->get_extension (plugin, CLAP_EXT_TAIL));
    }
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;
    // Teardown runs in reverse order: stop_processing, then deactivate, then destroy, each only if
    // its step was reached.
    if (processing)
        plugin->stop_processing (plugin);
    if (active)
        plugin->deactivate (plugin);
    plugin->destroy (plugin);
}

bool Instance::activate (double rate)
{
    // Blocks may run from 1 to maxFrames frames. The result is true only if both activate and
    // start_processing succeed.
    active = plugin->activate (plugin, rate, 1, maxFrames);
    processing = active && plugin->start_processing (plugin);
    return processing;
}

Signal Instance::process (const Signal& input, EventList* events)
{
    // The input must have two channels, and the left one sets the length.
    const auto total = input[0].size();
    Signal output (2, std::vector<float> (total, 0.0f));
    EventList none;
    const auto out = discardingOutput();

    for (std::size_t start = 0; start < total; start += maxFrames)
    {
        const auto n = static_cast<std::uint32_t> (std::min<std::size_t> (maxFrames, total - start));
        float* in[2] = { const_cast<float*> (input[0].data() + start), const_cast<float*> (input[1].data() + start) };
        float* outs[2] = { output[0].data() + start, output[1].data() + start };
        clap_audio_buffer_t inBuffer { in, nullptr, 2, 0, 0 };
        clap_audio_buffer_t outBuffer { outs, nullptr, 2, 0, 0 };

        clap_process_t p {};
        // steady_time counts samples from the start of this call, e.g. the second block starts at
        // maxFrames.
        p.steady_time = static_cast<std::int64_t> (start);
        p.frames_count = n;
        p.audio_inputs = &inBuffer;
        p.audio_outputs = &outBuffer;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        // Events go only with the first block, and later blocks get the empty list.
        p.in_events = (start == 0 && events != nullptr) ? &events->list : &none.list;
        p.out_events = &out;
        lastStatus = plugin->process (plugin, &p);
        // Processing stops at the first error, so the blocks not yet rendered stay zero.
        if (lastStatus == CLAP_PROCESS_ERROR)
            break;
    }
    return output;
}

double Instance::value (clap_id id) const
{
    // If get_value fails, this returns -1 and records a non-fatal failure.
    double v = -1.0;
    EXPECT_TRUE (params->get_value (plugin, id, &v));
    return v;
}

//==============================================================================
void setAll (Instance& instance, const Values& values)
{
    // All values go in one flush, ids 0 upward in order.
    EventList events;
    for (clap_id id = 0; id < values.size(); ++id)
        events.setParam (id, values[id]);
    const auto out = discardingOutput();
    instance.params->flush (instance.plugin, &events.list, &out);
    for (clap_id id = 0; id < values.size(); ++id)
        ASSERT_EQ (instance.value (id), values[id]) << "parameter " << id << " did not take its value";
}

Values valuesOf (const Instance& instance)
{
    Values values {};
    for (clap_id id = 0; id < values.size(); ++id)
        values[id] = instance.value (id);
    return values;
}

}   // namespace corvane_test
