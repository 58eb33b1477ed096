/*
 * Declares the CLAP structs and constants that the plug-in code reads and fills: the host and
 * plug-in call tables, parameter-value events and the lists that carry them, the per-block process
 * data with its audio buffers, the descriptor, the factory and the entry, and five extension
 * tables. Control flows through tables of function pointers, each of which takes its own table
 * back as its first argument. Extensions are found by passing a string id to get_extension and
 * casting the untyped pointer it returns to the table that matches that id.
 */
#pragma once

// The subset of the CLAP 1.x plug-in ABI that this project uses, declared from the published ABI
// (plain C structs with natural alignment; on Linux the C and C++ calling conventions agree, and
// only clap_entry itself needs C linkage). Only layouts and identifiers must match; the
// static_asserts below pin the layouts for x86-64, so a slip in a declaration fails the build
// instead of corrupting a host.

#include <cstddef>
#include <cstdint>

struct clap_version_t
{
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

using clap_id = std::uint32_t;
// All bits set; a value that stands for no id.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
// Length of the fixed name arrays in clap_audio_port_info_t and clap_param_info_t, including the
// terminating NUL.
inline constexpr std::uint32_t CLAP_NAME_SIZE = 256;
// Length of clap_param_info_t's module array, including the terminating NUL.
inline constexpr std::uint32_t CLAP_PATH_SIZE = 1024;

struct clap_host_t
{
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns an untyped pointer for the named extension, which the caller casts to the table that
    // matches extension_id.
    const void* (*get_extension) (const clap_host_t* host, const char* extension_id);
    void (*request_restart) (const clap_host_t* host);
    void (*request_process) (const clap_host_t* host);
    void (*request_callback) (const clap_host_t* host);
};

//==============================================================================
// Events
struct clap_event_header_t
{
    // Byte size of the whole event that begins with this header; ClapPlugin checks it before
    // reading the event as a parameter-value event.
    std::uint32_t size;
    // Sample offset of the event inside the current block, which ClapPlugin uses to split
    // processing.
    std::uint32_t time;
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;

struct clap_event_param_value_t
{
    clap_event_header_t header;
    clap_id param_id;
    // A pointer after two 4-byte fields, so it lands at 24 and leaves 4 bytes of padding after
    // param_id.
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    // The 8-byte double after key (at 40) is aligned up to 48, making the struct 56 bytes.
    double value;
};

struct clap_input_events_t
{
    void* ctx;
    // The list is only reached through these callbacks, with ctx carrying the owner's own data.
    std::uint32_t (*size) (const clap_input_events_t* list);
    const clap_event_header_t* (*get) (const clap_input_events_t* list, std::uint32_t index);
};

struct clap_output_events_t
{
    void* ctx;
    // Returns whether the list accepted the event.
    bool (*try_push) (const clap_output_events_t* list, const clap_event_header_t* event);
};

//==============================================================================
// Processing
struct clap_audio_buffer_t
{
    // One pointer per channel, for 32-bit and for 64-bit samples; ClapPlugin uses only data32.
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    // One bit per channel; ClapPlugin clears it for the outputs it writes.
    std::uint64_t constant_mask;
};

// Declared but not defined, because only a pointer to it is ever used.
struct clap_event_transport_t;

struct clap_process_t
{
    // Offsets: steady_time 0, frames_count 8, 4 bytes of padding, transport 16, audio_inputs 24,
    // audio_outputs 32, the two counts 40 and 44, in_events 48, out_events 56, which gives 64
    // bytes.
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
};

using clap_process_status = std::int32_t;
// Status values that process returns; ClapPlugin returns ERROR, CONTINUE and SLEEP.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
inline constexpr clap_process_status CLAP_PROCESS_TAIL = 3;
inline constexpr clap_process_status CLAP_PROCESS_SLEEP = 4;

//==============================================================================
// Plug-in, factory, entry
struct clap_plugin_descriptor_t
{
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // The list ends at its first null pointer.
    const char* const* features;   // null-terminated
};

struct clap_plugin_t
{
    const clap_plugin_descriptor_t* desc;
    // Opaque to the host; the plug-in stores its own object here and reads it back in every
    // callback.
    void* plugin_data;
    bool (*init) (const clap_plugin_t* plugin);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*activate) (const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames_count, std::uint32_t max_frames_count);
    void (*deactivate) (const clap_plugin_t* plugin);
    bool (*start_processing) (const clap_plugin_t* plugin);
    void (*stop_processing) (const clap_plugin_t* plugin);
    void (*reset) (const clap_plugin_t* plugin);
    clap_process_status (*process) (const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension) (const clap_plugin_t* plugin, const char* id);
    void (*on_main_thread) (const clap_plugin_t* plugin);
};

// The id that entry get_factory must recognise in order to return the plug-in factory.
inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory_t
{
    std::uint32_t (*get_plugin_count) (const clap_plugin_factory_t* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const clap_plugin_factory_t* factory, std::uint32_t index);
    const clap_plugin_t* (*create_plugin) (const clap_plugin_factory_t* factory, const clap_host_t* host, const char* plugin_id);
};

struct clap_plugin_entry_t
{
    // Exported in the entry so a host can compare it before calling anything else.
    clap_version_t clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory) (const char* factory_id);
};

//==============================================================================
// Extension: audio ports
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";
// Bit flag for clap_audio_port_info_t::flags.
inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;

struct clap_audio_port_info_t
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    // Id of the port on the other side that can share this port's buffer, or CLAP_INVALID_ID when
    // there is none.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports_t
{
    std::uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

//==============================================================================
// Extension: parameters
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr std::uint32_t CLAP_PARAM_IS_STEPPED = 1u << 0;
// Bits for clap_param_info_t::flags.
inline constexpr std::uint32_t CLAP_PARAM_IS_BYPASS = 1u << 4;
inline constexpr std::uint32_t CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
// A rescan flag passed to clap_host_params_t::rescan; it has the same bit value as
// CLAP_PARAM_IS_STEPPED but belongs to a different flag set.
inline constexpr std::uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;

struct clap_param_info_t
{
    clap_id id;
    std::uint32_t flags;
    // Passed back to the plug-in in parameter events; ClapPlugin leaves it null.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    // Fixed 1024-byte array, which is why the struct is 1320 bytes.
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params_t
{
    std::uint32_t (*count) (const clap_plugin_t* plugin);
    bool (*get_info) (const clap_plugin_t* plugin, std::uint32_t param_index, clap_param_info_t* param_info);
    bool (*get_value) (const clap_plugin_t* plugin, clap_id param_id, double* out_value);
    bool (*value_to_text) (const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer, std::uint32_t out_buffer_capacity);
    bool (*text_to_value) (const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text, double* out_value);
    void (*flush) (const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

struct clap_host_params_t
{
    void (*rescan) (const clap_host_t* host, std::uint32_t flags);
    void (*clear) (const clap_host_t* host, clap_id param_id, std::uint32_t flags);
    void (*request_flush) (const clap_host_t* host);
};

//==============================================================================
// Extension: state
inline constexpr char CLAP_EXT_STATE[] = "clap.state";

struct clap_istream_t
{
    void* ctx;
    // ClapPlugin's loadState treats a negative result as an error, 0 as the end of the stream and
    // a positive one as the count of bytes read.
    std::int64_t (*read) (const clap_istream_t* stream, void* buffer, std::uint64_t size);
};

struct clap_ostream_t
{
    void* ctx;
    // ClapPlugin's saveState treats a result of 0 or less as failure and a positive one as the
    // count of bytes taken.
    std::int64_t (*write) (const clap_ostream_t* stream, const void* buffer, std::uint64_t size);
};

struct clap_plugin_state_t
{
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
};

struct clap_host_state_t
{
    // Tells the host the plug-in's state has changed.
    void (*mark_dirty) (const clap_host_t* host);
};

//==============================================================================
// Extensions: latency and tail
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";

struct clap_plugin_latency_t
{
    // Latency in samples.
    std::uint32_t (*get) (const clap_plugin_t* plugin);
};

struct clap_plugin_tail_t
{
    // Tail length in samples after the input goes silent.
    std::uint32_t (*get) (const clap_plugin_t* plugin);
};

#if defined(__x86_64__)
// Three 4-byte fields and no padding.
static_assert (sizeof (clap_version_t) == 12);
// The 12-byte version is padded to 16, then nine 8-byte pointers follow: get_extension is the
// seventh, at 16 + 5×8 = 56, and the last ends at 88.
static_assert (sizeof (clap_host_t) == 88 && offsetof (clap_host_t, get_extension) == 56);
static_assert (sizeof (clap_event_header_t) == 16);
static_assert (sizeof (clap_event_param_value_t) == 56 && offsetof (clap_event_param_value_t, note_id) == 32
               && offsetof (clap_event_param_value_t, value) == 48);
// Two pointers (16 bytes), two 4-byte fields (8) and one 8-byte mask.
static_assert (sizeof (clap_audio_buffer_t) == 32);
static_assert (sizeof (clap_process_t) == 64 && offsetof (clap_process_t, transport) == 16
               && offsetof (clap_process_t, in_events) == 48);
// The 12-byte version is padded to 16, then nine pointers follow: 16 + 9×8 = 88.
static_assert (sizeof (clap_plugin_descriptor_t) == 88 && offsetof (clap_plugin_descriptor_t, id) == 16);
// Twelve pointers; process is the tenth, at 9×8 = 72.
static_assert (sizeof (clap_plugin_t) == 96 && offsetof (clap_plugin_t, process) == 72);
// The version is padded to 16, then three function pointers follow: 16 + 3×8 = 40.
static_assert (sizeof (clap_plugin_entry_t) == 40 && offsetof (clap_plugin_entry_t, init) == 16);
// id 4 + name 256 = 260, flags 260, channel_count 264, port_type aligned to 272, and in_place_pair
// at 280 padded to 288.
static_assert (sizeof (clap_audio_port_info_t) == 288 && offsetof (clap_audio_port_info_t, port_type) == 272);
// id 0, flags 4, cookie 8, name 16 to 272, module 272 to 1296, then three doubles at 1296, 1304
// and 1312, ending at 1320.
static_assert (sizeof (clap_param_info_t) == 1320 && offsetof (clap_param_info_t, name) == 16
               && offsetof (clap_param_info_t, min_value) == 1296);
#endif
