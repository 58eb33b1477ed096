#pragma once

// A minimal CLAP host for the staged CorvaneReverb3.clap: load with dlopen, clap_entry, the plug-in
// factory, create, init, activate, process real audio; parameters and state through the ABI.
// Plain C++ only, like the plug-in it hosts.

#include "ClapAbi.h"
#include "SignalFixtures.h"
#include "StateFixtures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane_test
{

/** The folder of staged bundles: CORVANE_BUNDLES_DIR when set, else the one this build staged. */
std::string bundlesDir();

/** A host that offers no extensions of its own. */
clap_host_t makeHost();

/** An output event queue that accepts and drops everything. */
clap_output_events_t discardingOutput();

//==============================================================================
/** Parameter changes for one process or flush call. */
class EventList final
{
public:
    EventList();

    void setParam (clap_id id, double value, std::uint32_t time = 0);

    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list {};

private:
    // The ABI view points back at this object.
    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;
};

//==============================================================================
/** A byte stream that hands over at most `chunk` bytes per call, as hosts may. */
class Stream final
{
public:
    Stream();

    std::vector<unsigned char> bytes;
    std::size_t readPosition = 0;
    std::size_t chunk = 3;
    clap_ostream_t out {};
    clap_istream_t in {};

private:
    Stream (const Stream&) = delete;
    Stream& operator= (const Stream&) = delete;
};

//==============================================================================
/** Streams that break their side of the ABI: the plug-in must neither trust nor overrun them. */
enum class Misbehaviour
{
    readFails,
    readClaimsMore,
    readNeverEnds,
    writeFails,
    writeClaimsMore
};

class HostileStream final
{
public:
    explicit HostileStream (Misbehaviour m);

    Misbehaviour mode;
    std::vector<unsigned char> source = encodeState (sessionValues);
    std::size_t position = 0;
    std::uint64_t totalRead = 0;
    clap_istream_t in {};
    clap_ostream_t out {};

private:
    HostileStream (const HostileStream&) = delete;
    HostileStream& operator= (const HostileStream&) = delete;
};

//==============================================================================
/** The loaded module, shared by every test. */
class ClapModule final
{
public:
    ClapModule();
    ~ClapModule();

    std::string path;
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    bool initialised = false;

private:
    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;
};

ClapModule& module();

inline constexpr char pluginId[] = "com.quillfen.corvane-reverb3";
inline constexpr clap_id mixId = 0, sizeId = 1, dampingId = 2, widthId = 3, preDelayId = 4, bypassId = 5;

//==============================================================================
/** One plug-in instance with its extensions, torn down through the ABI. */
class Instance final
{
public:
    Instance();
    ~Instance();

    bool activate (double rate);

    /** Processes in blocks of maxFrames; `events` are delivered with the first block. */
    Signal process (const Signal& input, EventList* events = nullptr);

    double value (clap_id id) const;

    static constexpr std::uint32_t maxFrames = 512;

    clap_host_t host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    clap_process_status lastStatus = CLAP_PROCESS_ERROR;
    bool active = false, processing = false;

private:
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};

/** Sets every parameter through a flush and checks that each took its value. */
void setAll (Instance& instance, const Values& values);

Values valuesOf (const Instance& instance);

}   // namespace corvane_test
