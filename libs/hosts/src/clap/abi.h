/* The CLAP plug-in interface as this platform lays it out (Linux x86_64,
 * System V calling convention, so the function pointers carry no attribute).
 * Written as plain C so that the test plug-ins share the very same records;
 * every size and offset is checked below, because a mismatch here is silent
 * memory corruption inside somebody else's library. */
#ifndef VELMORA_HOSTS_CLAP_ABI_H
#define VELMORA_HOSTS_CLAP_ABI_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
/* C11 spells the check _Static_assert as a keyword, so C sources get it without including
   assert.h. Both spellings take the same two arguments, which lets the checks at the end serve C
   and C++ alike. */
#define VCLAP_ASSERT(c, m) _Static_assert(c, m)
#else
/* C++ has static_assert as its own keyword. The extern "C" block opened next gives the function
   pointer types below C linkage, matching what a plug-in written in C expects. */
#define VCLAP_ASSERT(c, m) static_assert(c, m)
extern "C" {
#endif

/* Parameters, ports and timers share this one 32-bit type, so the compiler cannot tell a timer id
   from a parameter id. */
typedef uint32_t clap_id;
/* Marks "no id", for instance an audio port without an in-place partner. With all bits set as the
   marker, 0 stays usable as an ordinary id, so a test against zero would be wrong. */
#define CLAP_INVALID_ID 0xFFFFFFFFu

/* Three 32-bit numbers make 12 bytes with 4-byte alignment. Where a pointer follows this record,
   the compiler inserts 4 bytes of padding, which is why the next field sits at offset 16 rather
   than 12. */
typedef struct clap_version {
    uint32_t major, minor, revision;
} clap_version_t;

/* Passed to the entry's get_factory. The untyped pointer that comes back has to be read as the
   record belonging to this string, here clap_plugin_factory_t. */
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"
/* The same extension string is used in both directions but names different records: asked of a
   plug-in it yields clap_plugin_params_t, asked of the host clap_host_params_t. get_extension
   returns const void*, so a mix-up compiles and then calls through the wrong table. */
#define CLAP_EXT_PARAMS "clap.params"
#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_EXT_NOTE_PORTS "clap.note-ports"
#define CLAP_EXT_LATENCY "clap.latency"
#define CLAP_EXT_STATE "clap.state"
#define CLAP_EXT_RENDER "clap.render"
#define CLAP_EXT_GUI "clap.gui"
#define CLAP_EXT_LOG "clap.log"
#define CLAP_EXT_THREAD_CHECK "clap.thread-check"
#define CLAP_EXT_TAIL "clap.tail"
#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"
#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"
/* Window system names are compared by content, not by address, since host and plug-in each carry
   their own copy of the literal. The name in clap_window_t.api tells which union member holds the
   handle. */
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WAYLAND "wayland"
#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_UIKIT "uikit"
/* Values for clap_audio_port_info_t.port_type, again strings to be compared by content. */
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

/* Results of process, which returns them as int32_t. Zero is the error, so the result must not be
   treated like a C status code where zero means success. */
enum {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
/* Two unrelated sets share this enum: the first value belongs in the header's space_id, the other
   two are bits for the header's flags. A live event that should not be recorded carries flags 1 |
   2 = 3. */
enum {
    CLAP_CORE_EVENT_SPACE_ID = 0,
    CLAP_EVENT_IS_LIVE = 1,
    CLAP_EVENT_DONT_RECORD = 2,
};
/* Consecutive numbers for the header's type, not bits, and meaningful only together with the core
   space id. Several types share one record: the four note types use clap_event_note_t, and both
   gesture types use clap_event_param_gesture_t. */
enum {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};
/* Bits for the transport record's own flags field at offset 16, not for header.flags at offset 12.
   The first four say which groups of fields hold valid data; a playing transport with tempo and
   beats has 1 + 2 + 16 = 19. */
enum {
    CLAP_TRANSPORT_HAS_TEMPO = 1,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 2,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 4,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 8,
    CLAP_TRANSPORT_IS_PLAYING = 16,
    CLAP_TRANSPORT_IS_RECORDING = 32,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 64,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 128,
};
/* Song positions are 64-bit fixed-point numbers with 31 fractional bits, so 1.5 beats is stored as
   3221225472. The LL suffix keeps arithmetic with the factor in 64 bits, as the value is one more
   than a 32-bit int can hold. */
#define CLAP_BEATTIME_FACTOR 2147483648LL
#define CLAP_SECTIME_FACTOR 2147483648LL
/* Values for expression_id in clap_event_note_expression_t; they are consecutive numbers and
   cannot be combined. */
enum {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,
    CLAP_NOTE_EXPRESSION_PAN = 1,
    CLAP_NOTE_EXPRESSION_TUNING = 2,
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4,
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5,
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,
};
/* Both sizes include the terminating zero and are part of the binary layout: changing either would
   move the fields that follow the arrays in the info records. */
#define CLAP_NAME_SIZE 256
#define CLAP_PATH_SIZE 1024
/* Bits for clap_param_info_t.flags. The modulatable group repeats the automatable group five bits
   higher: per key is bit 7 for automation and bit 12 for modulation. A stepped, automatable
   parameter has 1 + 32 = 33. */
enum {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16,
};
/* Two flag sets with overlapping values: the RESCAN names are for clap_host_params_t.rescan, the
   CLEAR names for clear. The value 1 means "values" to one and "all" to the other, and since both
   take uint32_t the compiler will not notice a swap. */
enum {
    CLAP_PARAM_RESCAN_VALUES = 1,
    CLAP_PARAM_RESCAN_TEXT = 2,
    CLAP_PARAM_RESCAN_INFO = 4,
    CLAP_PARAM_RESCAN_ALL = 8,
    CLAP_PARAM_CLEAR_ALL = 1,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 2,
    CLAP_PARAM_CLEAR_MODULATIONS = 4,
};
/* Bits for clap_audio_port_info_t.flags. The 64-bit ones concern whether data64 of the audio
   buffer may be used in place of data32. */
enum {
    CLAP_AUDIO_PORT_IS_MAIN = 1,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 2,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 4,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 8,
};
/* Bits that say what changed about the ports. is_rescan_flag_supported asks about a single bit,
   whereas rescan accepts a combination, such as names and flags as 1 | 2 = 3. */
enum {
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 2,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 4,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 8,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 16,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 32,
};
/* supported_dialects holds a combination of these bits, preferred_dialect a single one. A port
   that takes both CLAP and MIDI notes reports 1 | 2 = 3 as supported. */
enum {
    CLAP_NOTE_DIALECT_CLAP = 1,
    CLAP_NOTE_DIALECT_MIDI = 2,
    CLAP_NOTE_DIALECT_MIDI_MPE = 4,
    CLAP_NOTE_DIALECT_MIDI2 = 8,
};
/* ALL is bit 0 here, while for parameters CLAP_PARAM_RESCAN_ALL is 8, so the two sets cannot be
   interchanged. */
enum { CLAP_NOTE_PORTS_RESCAN_ALL = 1, CLAP_NOTE_PORTS_RESCAN_NAMES = 2 };
/* Plain modes for clap_plugin_render_t.set, not bits. */
enum { CLAP_RENDER_REALTIME = 0, CLAP_RENDER_OFFLINE = 1 };
/* Debug to fatal rise in severity, but the two misbehaviour values are categories placed above
   them. A test such as severity >= CLAP_LOG_ERROR therefore includes both as well. */
enum {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
/* Bits used both when registering a descriptor and when reporting to on_fd what became ready;
   readable and writable together is 3. */
enum { CLAP_POSIX_FD_READ = 1, CLAP_POSIX_FD_WRITE = 2, CLAP_POSIX_FD_ERROR = 4 };

/* Static description of one plug-in type, readable through the factory before an instance exists.
   The strings belong to the module, so they must be copied if they are to outlive its unloading. */
typedef struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    /* An array of C strings that ends with a null pointer; no count is stored, so a reader walks
       it until the null. */
    const char* const* features;
} clap_plugin_descriptor_t;

/* Declared ahead of their definitions because the factory and the function pointers inside both
   records refer to them. The definitions further down use the plain struct tag, so the typedefs
   are not repeated. */
typedef struct clap_host clap_host_t;
typedef struct clap_plugin clap_plugin_t;

/* The first record a host reaches in a loaded module. Call init before asking for a factory and
   deinit last, before the library is freed, since these pointers lead into the library's code. */
typedef struct clap_plugin_entry {
    clap_version_t clap_version;
    /* A false result means the module is not usable, so no factory should be requested from it. */
    bool (*init)(const char* plugin_path);
    void (*deinit)(void);
    /* Returns null for a factory id that the module does not offer; the result must be checked
       before it is cast. */
    const void* (*get_factory)(const char* factory_id);
} clap_plugin_entry_t;

/* Lists the plug-in types of a module and creates instances. Indices run from 0 to
   get_plugin_count - 1, while creation goes by the id string from the descriptor, not by index. */
typedef struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const struct clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const struct clap_plugin_factory* factory,
                                                             uint32_t index);
    /* The plug-in keeps the host pointer for its later callbacks, so the host record has to stay
       at the same address until the plug-in is destroyed. A fresh instance is not ready for use
       until its own init has succeeded. */
    const clap_plugin_t* (*create_plugin)(const struct clap_plugin_factory* factory, const clap_host_t* host,
                                          const char* plugin_id);
} clap_plugin_factory_t;

/* What a plug-in sees of its host. The callbacks receive this record back as their first argument,
   and host_data is the way from there to the host's own state for the instance. */
struct clap_host {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
    /* These three calls return nothing and merely ask: the host notes the wish and acts later, on
       a suitable thread. A request must therefore not be taken as already carried out when the
       call returns. */
    void (*request_restart)(const clap_host_t* host);
    void (*request_process)(const clap_host_t* host);
    void (*request_callback)(const clap_host_t* host);
};

/* Common start of the event records. A list hands out pointers to this header, and the receiver
   checks space_id and type before casting to the full record, so the header must remain the first
   field of each one. */
typedef struct clap_event_header {
    /* Bytes of the whole record, header included: a parameter value event states 56, not 16. It
       allows an unknown event to be copied or skipped. */
    uint32_t size;
    /* Sample frame offset from the start of the current block, so in a block of 512 frames it lies
       between 0 and 511. */
    uint32_t time;
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
} clap_event_header_t;

/* Shared by note on, off, choke and end; the header's type tells them apart. The address fields
   are signed so that -1 can stand for "any", for example a choke for one channel with key -1. */
typedef struct clap_event_note {
    clap_event_header_t header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
} clap_event_note_t;

/* Changes one expression of the notes addressed by the id, port, channel and key. It is as large
   as clap_event_note_t, 40 bytes, but note_id sits 4 bytes further on, so size alone does not
   identify a record. */
typedef struct clap_event_note_expression {
    clap_event_header_t header;
    int32_t expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_note_expression_t;

/* Sets a parameter to an absolute value. With the note fields at -1 the change applies to the
   parameter as a whole rather than to particular notes. */
typedef struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    /* The pointer the plug-in supplied in clap_param_info_t, handed back so that it can find the
       parameter without a lookup. The host must not dereference it, and a rescan of the parameter
       info can make a stored one stale. */
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value_t;

/* Carries an offset that acts on top of the parameter's value without replacing it. The layout
   equals that of clap_event_param_value_t field for field, so reading one as the other goes
   unnoticed unless the type is checked. */
typedef struct clap_event_param_mod {
    clap_event_header_t header;
    clap_id param_id;
    void* cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
} clap_event_param_mod_t;

/* Brackets a user's adjustment of one parameter: begin, then value events, then end. It carries no
   value itself. */
typedef struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

/* Song position and tempo, valid field group by field group according to flags. At 104 bytes it is
   larger than the 64-byte EventSlot used for queued events, so it has to be handed over through
   clap_process_t.transport instead. */
typedef struct clap_event_transport {
    clap_event_header_t header;
    uint32_t flags;
    /* Fixed-point beats: multiply by CLAP_BEATTIME_FACTOR and round. The fields ending in seconds
       use CLAP_SECTIME_FACTOR, whereas tempo is an ordinary double in beats per minute. */
    int64_t song_pos_beats;
    int64_t song_pos_seconds;
    double tempo;
    /* Tempo change per sample frame, in effect until the next transport information; 0 means a
       steady tempo. */
    double tempo_inc;
    int64_t loop_start_beats;
    int64_t loop_end_beats;
    int64_t loop_start_seconds;
    int64_t loop_end_seconds;
    /* Start of the current bar, in fixed-point beats like song_pos_beats; bar_number beside it is
       a plain integer count. */
    int64_t bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

/* One short MIDI message. The three data bytes start directly behind port_index at offset 18, and
   the record is then padded from 21 to 24 bytes. */
typedef struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    uint8_t data[3];
} clap_event_midi_t;

typedef struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    /* Borrowed memory: the record holds just the pointer, so copying the event does not copy the
       message. A receiver that needs the bytes after the process or flush call must copy them. */
    const uint8_t* buffer;
    /* Length of buffer in bytes, not to be confused with header.size, which is the 40 bytes of
       this record whatever the message length. */
    uint32_t size;
} clap_event_midi_sysex_t;

typedef struct clap_event_midi2 {
    clap_event_header_t header;
    uint16_t port_index;
    uint32_t data[4];
} clap_event_midi2_t;

/* Read access to a queue through callbacks, so that its storage stays the host's own affair. ctx
   belongs to the side that made the list, and events are expected in ascending order of time. */
typedef struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const struct clap_input_events* list);
    /* The pointer refers to an event owned by the list; the caller neither frees nor alters it. */
    const clap_event_header_t* (*get)(const struct clap_input_events* list, uint32_t index);
} clap_input_events_t;

typedef struct clap_output_events {
    void* ctx;
    /* False means the event was not accepted, for example because the queue has no room, so the
       sender cannot count on its having arrived. */
    bool (*try_push)(const struct clap_output_events* list, const clap_event_header_t* event);
} clap_output_events_t;

/* One port's audio as an array of channel pointers, either 32-bit or 64-bit. The samples are
   separate per channel, not interleaved: frame 10 of the second channel is data32[1][10]. */
typedef struct clap_audio_buffer {
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    /* One bit per channel, set when that channel holds the same value throughout the block; for a
       stereo port 3 marks both. It is a hint: the buffer must still be filled with that value. */
    uint64_t constant_mask;
} clap_audio_buffer_t;

/* Everything one process call works on. The pointers are borrowed for the length of the call, and
   the two counts give the number of buffers, that is ports and not channels. */
typedef struct clap_process {
    /* Running frame counter across blocks; a negative value such as -1 says that it is not
       available. */
    int64_t steady_time;
    uint32_t frames_count;
    /* May be null when there is no transport to follow, so a plug-in has to check before reading
       it. */
    const clap_event_transport_t* transport;
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
} clap_process_t;

/* One instance, driven in a fixed order: init, activate, start_processing, any number of process
   calls, stop_processing, deactivate, destroy. Stopping and deactivating undo the steps in
   reverse, so destroy is reached with the plug-in inactive. */
struct clap_plugin {
    const clap_plugin_descriptor_t* desc;
    void* plugin_data;
    bool (*init)(const clap_plugin_t* plugin);
    void (*destroy)(const clap_plugin_t* plugin);
    /* Later process calls must keep frames_count between min_frames and max_frames, since the
       plug-in may size its buffers from them. Another sample rate or a larger block needs
       deactivate and a new activate. */
    bool (*activate)(const clap_plugin_t* plugin, double sample_rate, uint32_t min_frames, uint32_t max_frames);
    void (*deactivate)(const clap_plugin_t* plugin);
    bool (*start_processing)(const clap_plugin_t* plugin);
    void (*stop_processing)(const clap_plugin_t* plugin);
    void (*reset)(const clap_plugin_t* plugin);
    /* Returns one of the CLAP_PROCESS values; int32_t fixes the width, which an enum type would
       leave to the compiler. */
    int32_t (*process)(const clap_plugin_t* plugin, const clap_process_t* process);
    const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);
    /* The answer to the host's request_callback: a plug-in asks from another thread and gets this
       call on the main thread. */
    void (*on_main_thread)(const clap_plugin_t* plugin);
};

/* Source for restoring state. read returns the number of bytes delivered, 0 at the end and a
   negative number on error. It may deliver fewer than asked for, so a reader repeats the call
   until it has enough. */
typedef struct clap_istream {
    void* ctx;
    int64_t (*read)(const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream_t;

/* Counterpart for saving. A write may accept 60 of 100 bytes, in which case the caller continues
   with the remaining 40; a negative result is an error. */
typedef struct clap_ostream {
    void* ctx;
    int64_t (*write)(const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream_t;

/* Filled by get_info into memory of the caller. At 1320 bytes, mostly the two text arrays, it is
   worth reusing one record when listing many parameters. */
typedef struct clap_param_info {
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
} clap_param_info_t;

/* Parameters are listed by index, 0 to count - 1, but addressed by id afterwards. The index can
   change after a rescan while the id stays with the parameter, so the id is the one to store. */
typedef struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin_t* plugin);
    bool (*get_info)(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info);
    bool (*get_value)(const clap_plugin_t* plugin, clap_id id, double* value);
    /* capacity is the size of out including the terminating zero. The bool result has to be
       checked before out is read. */
    bool (*value_to_text)(const clap_plugin_t* plugin, clap_id id, double value, char* out, uint32_t capacity);
    bool (*text_to_value)(const clap_plugin_t* plugin, clap_id id, const char* text, double* value);
    /* Exchanges parameter events without audio, for times when process is not being called. It
       must not run at the same moment as process, since both handle the same parameters. */
    void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
} clap_plugin_params_t;

typedef struct clap_host_params {
    void (*rescan)(const clap_host_t* host, uint32_t flags);
    void (*clear)(const clap_host_t* host, clap_id id, uint32_t flags);
    void (*request_flush)(const clap_host_t* host);
} clap_host_params_t;

/* name comes directly after the 4-byte id, unlike in clap_note_port_info_t, where it follows three
   numbers. The two records therefore cannot be read through a common prefix beyond the id. */
typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    /* Id of the port in the other direction that may share its buffer with this one, or
       CLAP_INVALID_ID if there is none. */
    clap_id in_place_pair;
} clap_audio_port_info_t;

/* Inputs and outputs are counted separately, so index 0 exists once for each direction and has to
   be passed with the same is_input as the count it came from. */
typedef struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
} clap_plugin_audio_ports_t;

typedef struct clap_host_audio_ports {
    bool (*is_rescan_flag_supported)(const clap_host_t* host, uint32_t flag);
    void (*rescan)(const clap_host_t* host, uint32_t flags);
} clap_host_audio_ports_t;

typedef struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports {
    uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
    bool (*get)(const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
} clap_plugin_note_ports_t;

typedef struct clap_host_note_ports {
    uint32_t (*supported_dialects)(const clap_host_t* host);
    void (*rescan)(const clap_host_t* host, uint32_t flags);
} clap_host_note_ports_t;

/* A delay in sample frames: 480 at 48000 Hz is 10 ms. The host side's changed signals that an
   earlier answer is out of date and get should be asked again. */
typedef struct clap_plugin_latency {
    uint32_t (*get)(const clap_plugin_t* plugin);
} clap_plugin_latency_t;

typedef struct clap_host_latency {
    void (*changed)(const clap_host_t* host);
} clap_host_latency_t;

/* Writes and reads the plug-in's state through the streams above. The content is the plug-in's own
   format, so the host stores the bytes unchanged. */
typedef struct clap_plugin_state {
    bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
    void (*mark_dirty)(const clap_host_t* host);
} clap_host_state_t;

typedef struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    bool (*set)(const clap_plugin_t* plugin, int32_t mode);
} clap_plugin_render_t;

/* A tagged union: api says which member is meant. The union is anonymous, so members are reached
   directly, as in window.x11; that member is an integer window id while the others are pointers. */
typedef struct clap_window {
    const char* api;
    union {
        void* cocoa;
        void* uikit;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
} clap_window_t;

/* The two ratio numbers count only when preserve_aspect_ratio is set; 16 and 9 then ask for a
   width of 1600 at a height of 900. */
typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

/* The editor's calls, with create before sizing, embedding or showing, and destroy at the end.
   Destroying the gui leaves the plug-in itself alive, so a new editor can be created later. */
typedef struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin_t* plugin);
    bool (*set_scale)(const clap_plugin_t* plugin, double scale);
    bool (*get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin_t* plugin);
    bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    /* Width and height go in as a proposal and come back as the nearest size the editor accepts.
       Nothing is resized yet; that takes a following set_size with the adjusted numbers. */
    bool (*adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    /* Embeds the editor in a host window, while set_transient keeps a floating one above it. Which
       applies follows from the is_floating value given to create. */
    bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
    bool (*show)(const clap_plugin_t* plugin);
    bool (*hide)(const clap_plugin_t* plugin);
} clap_plugin_gui_t;

/* The editor's requests to its host. A requested size fits one 64-bit atomic as width << 32 |
   height, so 800 by 600 becomes 3435973837400 and both halves are read together. */
typedef struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host_t* host);
    bool (*request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host_t* host);
    bool (*request_hide)(const clap_host_t* host);
    /* was_destroyed tells whether the window is gone or merely closed. If it is gone, the host
       still calls the gui's destroy to acknowledge it. */
    void (*closed)(const clap_host_t* host, bool was_destroyed);
} clap_host_gui_t;

typedef struct clap_host_log {
    void (*log)(const clap_host_t* host, int32_t severity, const char* message);
} clap_host_log_t;

typedef struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host_t* host);
    bool (*is_audio_thread)(const clap_host_t* host);
} clap_host_thread_check_t;

/* Lets a plug-in hook its file descriptors into the host's event loop; readiness comes back
   through on_fd. The plug-in keeps ownership and unregisters a descriptor before closing it, as
   the system may reuse the number. */
typedef struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host_t* host, int fd, uint32_t flags);
    bool (*modify_fd)(const clap_host_t* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

typedef struct clap_plugin_posix_fd_support {
    void (*on_fd)(const clap_plugin_t* plugin, int fd, uint32_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_timer_support {
    /* The host chooses the id and writes it to timer_id; the same id arrives in on_timer and is
       needed to unregister. The output has no meaning when the result is false. */
    bool (*register_timer)(const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
} clap_host_timer_support_t;

typedef struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

/* Number of frames that still sound after the input falls silent, such as 96000 for two seconds at
   48000 Hz. */
typedef struct clap_plugin_tail {
    uint32_t (*get)(const clap_plugin_t* plugin);
} clap_plugin_tail_t;

/* Sizes and offsets as measured on this platform. */
#define VCLAP_LAYOUT(T, size_, align_)                                                                   \
    VCLAP_ASSERT(sizeof(T) == size_, #T " size");                                                        \
    VCLAP_ASSERT(_Alignof(T) == align_, #T " alignment")
/* Checks both place and width, since a field could keep its offset and still change size into
   padding. The null pointer is not dereferenced: sizeof looks at the type of the expression
   without evaluating it. */
#define VCLAP_AT(T, f, off, size_)                                                                       \
    VCLAP_ASSERT(offsetof(T, f) == off, #T "." #f " offset");                                            \
    VCLAP_ASSERT(sizeof(((T*)0)->f) == size_, #T "." #f " size")
#ifdef __cplusplus
#undef VCLAP_LAYOUT
/* Redefined because standard C++ has alignof and not C's _Alignof. Each macro leaves off its last
   semicolon, which the line using it supplies. */
#define VCLAP_LAYOUT(T, size_, align_)                                                                   \
    VCLAP_ASSERT(sizeof(T) == size_, #T " size");                                                        \
    VCLAP_ASSERT(alignof(T) == align_, #T " alignment")
#endif

/* An 8-byte unsigned long holds on 64-bit Linux but not on platforms where long has 4 bytes; the
   x11 member of clap_window_t depends on it. */
VCLAP_ASSERT(sizeof(clap_id) == 4 && sizeof(bool) == 1 && sizeof(unsigned long) == 8, "scalar sizes");
VCLAP_ASSERT(sizeof(void (*)(void)) == 8, "function pointer size");

VCLAP_LAYOUT(clap_version_t, 12, 4);
VCLAP_AT(clap_version_t, major, 0, 4);
VCLAP_AT(clap_version_t, minor, 4, 4);
VCLAP_AT(clap_version_t, revision, 8, 4);

/* The 12-byte version ends at 12 and init needs 8-byte alignment, so 4 bytes are padding: 16 + 3 *
   8 = 40. */
VCLAP_LAYOUT(clap_plugin_entry_t, 40, 8);
VCLAP_AT(clap_plugin_entry_t, clap_version, 0, 12);
VCLAP_AT(clap_plugin_entry_t, init, 16, 8);
VCLAP_AT(clap_plugin_entry_t, deinit, 24, 8);
VCLAP_AT(clap_plugin_entry_t, get_factory, 32, 8);

VCLAP_LAYOUT(clap_plugin_factory_t, 24, 8);
VCLAP_AT(clap_plugin_factory_t, get_plugin_count, 0, 8);
VCLAP_AT(clap_plugin_factory_t, get_plugin_descriptor, 8, 8);
VCLAP_AT(clap_plugin_factory_t, create_plugin, 16, 8);

VCLAP_LAYOUT(clap_plugin_descriptor_t, 88, 8);
VCLAP_AT(clap_plugin_descriptor_t, clap_version, 0, 12);
VCLAP_AT(clap_plugin_descriptor_t, id, 16, 8);
VCLAP_AT(clap_plugin_descriptor_t, name, 24, 8);
VCLAP_AT(clap_plugin_descriptor_t, vendor, 32, 8);
VCLAP_AT(clap_plugin_descriptor_t, url, 40, 8);
VCLAP_AT(clap_plugin_descriptor_t, manual_url, 48, 8);
VCLAP_AT(clap_plugin_descriptor_t, support_url, 56, 8);
VCLAP_AT(clap_plugin_descriptor_t, version, 64, 8);
VCLAP_AT(clap_plugin_descriptor_t, description, 72, 8);
VCLAP_AT(clap_plugin_descriptor_t, features, 80, 8);

VCLAP_LAYOUT(clap_host_t, 88, 8);
VCLAP_AT(clap_host_t, clap_version, 0, 12);
VCLAP_AT(clap_host_t, host_data, 16, 8);
VCLAP_AT(clap_host_t, name, 24, 8);
VCLAP_AT(clap_host_t, vendor, 32, 8);
VCLAP_AT(clap_host_t, url, 40, 8);
VCLAP_AT(clap_host_t, version, 48, 8);
VCLAP_AT(clap_host_t, get_extension, 56, 8);
VCLAP_AT(clap_host_t, request_restart, 64, 8);
VCLAP_AT(clap_host_t, request_process, 72, 8);
VCLAP_AT(clap_host_t, request_callback, 80, 8);

VCLAP_LAYOUT(clap_plugin_t, 96, 8);
VCLAP_AT(clap_plugin_t, desc, 0, 8);
VCLAP_AT(clap_plugin_t, plugin_data, 8, 8);
VCLAP_AT(clap_plugin_t, init, 16, 8);
VCLAP_AT(clap_plugin_t, destroy, 24, 8);
VCLAP_AT(clap_plugin_t, activate, 32, 8);
VCLAP_AT(clap_plugin_t, deactivate, 40, 8);
VCLAP_AT(clap_plugin_t, start_processing, 48, 8);
VCLAP_AT(clap_plugin_t, stop_processing, 56, 8);
VCLAP_AT(clap_plugin_t, reset, 64, 8);
VCLAP_AT(clap_plugin_t, process, 72, 8);
VCLAP_AT(clap_plugin_t, get_extension, 80, 8);
VCLAP_AT(clap_plugin_t, on_main_thread, 88, 8);

/* frames_count ends at 12, leaving 4 bytes of padding before transport. The two port counts stand
   side by side at 40 and 44 and need none. */
VCLAP_LAYOUT(clap_process_t, 64, 8);
VCLAP_AT(clap_process_t, steady_time, 0, 8);
VCLAP_AT(clap_process_t, frames_count, 8, 4);
VCLAP_AT(clap_process_t, transport, 16, 8);
VCLAP_AT(clap_process_t, audio_inputs, 24, 8);
VCLAP_AT(clap_process_t, audio_outputs, 32, 8);
VCLAP_AT(clap_process_t, audio_inputs_count, 40, 4);
VCLAP_AT(clap_process_t, audio_outputs_count, 44, 4);
VCLAP_AT(clap_process_t, in_events, 48, 8);
VCLAP_AT(clap_process_t, out_events, 56, 8);

VCLAP_LAYOUT(clap_audio_buffer_t, 32, 8);
VCLAP_AT(clap_audio_buffer_t, data32, 0, 8);
VCLAP_AT(clap_audio_buffer_t, data64, 8, 8);
VCLAP_AT(clap_audio_buffer_t, channel_count, 16, 4);
VCLAP_AT(clap_audio_buffer_t, latency, 20, 4);
VCLAP_AT(clap_audio_buffer_t, constant_mask, 24, 8);

VCLAP_LAYOUT(clap_event_header_t, 16, 4);
VCLAP_AT(clap_event_header_t, size, 0, 4);
VCLAP_AT(clap_event_header_t, time, 4, 4);
VCLAP_AT(clap_event_header_t, space_id, 8, 2);
VCLAP_AT(clap_event_header_t, type, 10, 2);
VCLAP_AT(clap_event_header_t, flags, 12, 4);

/* key ends at 26 and velocity needs a multiple of 8, so bytes 26 to 31 are padding. Code that
   compares events bytewise would compare those too. */
VCLAP_LAYOUT(clap_event_note_t, 40, 8);
VCLAP_AT(clap_event_note_t, header, 0, 16);
VCLAP_AT(clap_event_note_t, note_id, 16, 4);
VCLAP_AT(clap_event_note_t, port_index, 20, 2);
VCLAP_AT(clap_event_note_t, channel, 22, 2);
VCLAP_AT(clap_event_note_t, key, 24, 2);
VCLAP_AT(clap_event_note_t, velocity, 32, 8);

/* Padding appears twice, at 20 to 23 before cookie and at 42 to 47 before value. The total of 56
   leaves 8 bytes spare in a 64-byte EventSlot. */
VCLAP_LAYOUT(clap_event_param_value_t, 56, 8);
VCLAP_AT(clap_event_param_value_t, header, 0, 16);
VCLAP_AT(clap_event_param_value_t, param_id, 16, 4);
VCLAP_AT(clap_event_param_value_t, cookie, 24, 8);
VCLAP_AT(clap_event_param_value_t, note_id, 32, 4);
VCLAP_AT(clap_event_param_value_t, port_index, 36, 2);
VCLAP_AT(clap_event_param_value_t, channel, 38, 2);
VCLAP_AT(clap_event_param_value_t, key, 40, 2);
VCLAP_AT(clap_event_param_value_t, value, 48, 8);

VCLAP_LAYOUT(clap_event_midi_t, 24, 4);
VCLAP_AT(clap_event_midi_t, header, 0, 16);
VCLAP_AT(clap_event_midi_t, port_index, 16, 2);
VCLAP_AT(clap_event_midi_t, data, 18, 3);

VCLAP_LAYOUT(clap_event_transport_t, 104, 8);
VCLAP_AT(clap_event_transport_t, header, 0, 16);
VCLAP_AT(clap_event_transport_t, flags, 16, 4);
VCLAP_AT(clap_event_transport_t, song_pos_beats, 24, 8);
VCLAP_AT(clap_event_transport_t, song_pos_seconds, 32, 8);
VCLAP_AT(clap_event_transport_t, tempo, 40, 8);
VCLAP_AT(clap_event_transport_t, tempo_inc, 48, 8);
VCLAP_AT(clap_event_transport_t, loop_start_beats, 56, 8);
VCLAP_AT(clap_event_transport_t, loop_end_beats, 64, 8);
VCLAP_AT(clap_event_transport_t, loop_start_seconds, 72, 8);
VCLAP_AT(clap_event_transport_t, loop_end_seconds, 80, 8);
VCLAP_AT(clap_event_transport_t, bar_start, 88, 8);
VCLAP_AT(clap_event_transport_t, bar_number, 96, 4);
VCLAP_AT(clap_event_transport_t, tsig_num, 100, 2);
VCLAP_AT(clap_event_transport_t, tsig_denom, 102, 2);

VCLAP_LAYOUT(clap_event_note_expression_t, 40, 8);
VCLAP_AT(clap_event_note_expression_t, header, 0, 16);
VCLAP_AT(clap_event_note_expression_t, expression_id, 16, 4);
VCLAP_AT(clap_event_note_expression_t, note_id, 20, 4);
VCLAP_AT(clap_event_note_expression_t, port_index, 24, 2);
VCLAP_AT(clap_event_note_expression_t, channel, 26, 2);
VCLAP_AT(clap_event_note_expression_t, key, 28, 2);
VCLAP_AT(clap_event_note_expression_t, value, 32, 8);

VCLAP_LAYOUT(clap_event_param_mod_t, 56, 8);
VCLAP_AT(clap_event_param_mod_t, header, 0, 16);
VCLAP_AT(clap_event_param_mod_t, param_id, 16, 4);
VCLAP_AT(clap_event_param_mod_t, cookie, 24, 8);
VCLAP_AT(clap_event_param_mod_t, note_id, 32, 4);
VCLAP_AT(clap_event_param_mod_t, port_index, 36, 2);
VCLAP_AT(clap_event_param_mod_t, channel, 38, 2);
VCLAP_AT(clap_event_param_mod_t, key, 40, 2);
VCLAP_AT(clap_event_param_mod_t, amount, 48, 8);

VCLAP_LAYOUT(clap_event_param_gesture_t, 20, 4);
VCLAP_AT(clap_event_param_gesture_t, header, 0, 16);
VCLAP_AT(clap_event_param_gesture_t, param_id, 16, 4);

/* size ends at 36, and the pointer's 8-byte alignment rounds the record up to 40. */
VCLAP_LAYOUT(clap_event_midi_sysex_t, 40, 8);
VCLAP_AT(clap_event_midi_sysex_t, header, 0, 16);
VCLAP_AT(clap_event_midi_sysex_t, port_index, 16, 2);
VCLAP_AT(clap_event_midi_sysex_t, buffer, 24, 8);
VCLAP_AT(clap_event_midi_sysex_t, size, 32, 4);

VCLAP_LAYOUT(clap_event_midi2_t, 36, 4);
VCLAP_AT(clap_event_midi2_t, header, 0, 16);
VCLAP_AT(clap_event_midi2_t, port_index, 16, 2);
VCLAP_AT(clap_event_midi2_t, data, 20, 16);

VCLAP_LAYOUT(clap_input_events_t, 24, 8);
VCLAP_AT(clap_input_events_t, ctx, 0, 8);
VCLAP_AT(clap_input_events_t, size, 8, 8);
VCLAP_AT(clap_input_events_t, get, 16, 8);
VCLAP_LAYOUT(clap_output_events_t, 16, 8);
VCLAP_AT(clap_output_events_t, ctx, 0, 8);
VCLAP_AT(clap_output_events_t, try_push, 8, 8);

VCLAP_LAYOUT(clap_istream_t, 16, 8);
VCLAP_AT(clap_istream_t, ctx, 0, 8);
VCLAP_AT(clap_istream_t, read, 8, 8);
VCLAP_LAYOUT(clap_ostream_t, 16, 8);
VCLAP_AT(clap_ostream_t, ctx, 0, 8);
VCLAP_AT(clap_ostream_t, write, 8, 8);

VCLAP_LAYOUT(clap_plugin_params_t, 48, 8);
VCLAP_AT(clap_plugin_params_t, count, 0, 8);
VCLAP_AT(clap_plugin_params_t, get_info, 8, 8);
VCLAP_AT(clap_plugin_params_t, get_value, 16, 8);
VCLAP_AT(clap_plugin_params_t, value_to_text, 24, 8);
VCLAP_AT(clap_plugin_params_t, text_to_value, 32, 8);
VCLAP_AT(clap_plugin_params_t, flush, 40, 8);

/* The sum runs 16 + 256 = 272, 272 + 1024 = 1296, then three doubles up to 1320, with no padding
   anywhere. */
VCLAP_LAYOUT(clap_param_info_t, 1320, 8);
VCLAP_AT(clap_param_info_t, id, 0, 4);
VCLAP_AT(clap_param_info_t, flags, 4, 4);
VCLAP_AT(clap_param_info_t, cookie, 8, 8);
VCLAP_AT(clap_param_info_t, name, 16, 256);
VCLAP_AT(clap_param_info_t, module, 272, 1024);
VCLAP_AT(clap_param_info_t, min_value, 1296, 8);
VCLAP_AT(clap_param_info_t, max_value, 1304, 8);
VCLAP_AT(clap_param_info_t, default_value, 1312, 8);

VCLAP_LAYOUT(clap_host_params_t, 24, 8);
VCLAP_AT(clap_host_params_t, rescan, 0, 8);
VCLAP_AT(clap_host_params_t, clear, 8, 8);
VCLAP_AT(clap_host_params_t, request_flush, 16, 8);

VCLAP_LAYOUT(clap_plugin_audio_ports_t, 16, 8);
VCLAP_AT(clap_plugin_audio_ports_t, count, 0, 8);
VCLAP_AT(clap_plugin_audio_ports_t, get, 8, 8);

/* Two gaps: 268 to 271 before the port_type pointer, and 284 to 287 at the end, so that records in
   an array stay 8-aligned. */
VCLAP_LAYOUT(clap_audio_port_info_t, 288, 8);
VCLAP_AT(clap_audio_port_info_t, id, 0, 4);
VCLAP_AT(clap_audio_port_info_t, name, 4, 256);
VCLAP_AT(clap_audio_port_info_t, flags, 260, 4);
VCLAP_AT(clap_audio_port_info_t, channel_count, 264, 4);
VCLAP_AT(clap_audio_port_info_t, port_type, 272, 8);
VCLAP_AT(clap_audio_port_info_t, in_place_pair, 280, 4);

VCLAP_LAYOUT(clap_host_audio_ports_t, 16, 8);
VCLAP_AT(clap_host_audio_ports_t, is_rescan_flag_supported, 0, 8);
VCLAP_AT(clap_host_audio_ports_t, rescan, 8, 8);

VCLAP_LAYOUT(clap_plugin_note_ports_t, 16, 8);
VCLAP_AT(clap_plugin_note_ports_t, count, 0, 8);
VCLAP_AT(clap_plugin_note_ports_t, get, 8, 8);

VCLAP_LAYOUT(clap_note_port_info_t, 268, 4);
VCLAP_AT(clap_note_port_info_t, id, 0, 4);
VCLAP_AT(clap_note_port_info_t, supported_dialects, 4, 4);
VCLAP_AT(clap_note_port_info_t, preferred_dialect, 8, 4);
VCLAP_AT(clap_note_port_info_t, name, 12, 256);

VCLAP_LAYOUT(clap_host_note_ports_t, 16, 8);
VCLAP_AT(clap_host_note_ports_t, supported_dialects, 0, 8);
VCLAP_AT(clap_host_note_ports_t, rescan, 8, 8);

VCLAP_LAYOUT(clap_plugin_latency_t, 8, 8);
VCLAP_AT(clap_plugin_latency_t, get, 0, 8);
VCLAP_LAYOUT(clap_host_latency_t, 8, 8);
VCLAP_AT(clap_host_latency_t, changed, 0, 8);

VCLAP_LAYOUT(clap_plugin_state_t, 16, 8);
VCLAP_AT(clap_plugin_state_t, save, 0, 8);
VCLAP_AT(clap_plugin_state_t, load, 8, 8);
VCLAP_LAYOUT(clap_host_state_t, 8, 8);
VCLAP_AT(clap_host_state_t, mark_dirty, 0, 8);

VCLAP_LAYOUT(clap_plugin_render_t, 16, 8);
VCLAP_AT(clap_plugin_render_t, has_hard_realtime_requirement, 0, 8);
VCLAP_AT(clap_plugin_render_t, set, 8, 8);

VCLAP_LAYOUT(clap_plugin_gui_t, 120, 8);
VCLAP_AT(clap_plugin_gui_t, is_api_supported, 0, 8);
VCLAP_AT(clap_plugin_gui_t, get_preferred_api, 8, 8);
VCLAP_AT(clap_plugin_gui_t, create, 16, 8);
VCLAP_AT(clap_plugin_gui_t, destroy, 24, 8);
VCLAP_AT(clap_plugin_gui_t, set_scale, 32, 8);
VCLAP_AT(clap_plugin_gui_t, get_size, 40, 8);
VCLAP_AT(clap_plugin_gui_t, can_resize, 48, 8);
VCLAP_AT(clap_plugin_gui_t, get_resize_hints, 56, 8);
VCLAP_AT(clap_plugin_gui_t, adjust_size, 64, 8);
VCLAP_AT(clap_plugin_gui_t, set_size, 72, 8);
VCLAP_AT(clap_plugin_gui_t, set_parent, 80, 8);
VCLAP_AT(clap_plugin_gui_t, set_transient, 88, 8);
VCLAP_AT(clap_plugin_gui_t, suggest_title, 96, 8);
VCLAP_AT(clap_plugin_gui_t, show, 104, 8);
VCLAP_AT(clap_plugin_gui_t, hide, 112, 8);

VCLAP_LAYOUT(clap_window_t, 16, 8);
VCLAP_AT(clap_window_t, api, 0, 8);
/* The five union members share offset 8 and size 8, so the handle is found in the same place
   whichever api is named. */
VCLAP_AT(clap_window_t, cocoa, 8, 8);
VCLAP_AT(clap_window_t, uikit, 8, 8);
VCLAP_AT(clap_window_t, x11, 8, 8);
VCLAP_AT(clap_window_t, win32, 8, 8);
VCLAP_AT(clap_window_t, ptr, 8, 8);

/* Three one-byte bools and one byte of padding come before the first 32-bit number at offset 4. */
VCLAP_LAYOUT(clap_gui_resize_hints_t, 12, 4);
VCLAP_AT(clap_gui_resize_hints_t, can_resize_horizontally, 0, 1);
VCLAP_AT(clap_gui_resize_hints_t, can_resize_vertically, 1, 1);
VCLAP_AT(clap_gui_resize_hints_t, preserve_aspect_ratio, 2, 1);
VCLAP_AT(clap_gui_resize_hints_t, aspect_ratio_width, 4, 4);
VCLAP_AT(clap_gui_resize_hints_t, aspect_ratio_height, 8, 4);

VCLAP_LAYOUT(clap_host_gui_t, 40, 8);
VCLAP_AT(clap_host_gui_t, resize_hints_changed, 0, 8);
VCLAP_AT(clap_host_gui_t, request_resize, 8, 8);
VCLAP_AT(clap_host_gui_t, request_show, 16, 8);
VCLAP_AT(clap_host_gui_t, request_hide, 24, 8);
VCLAP_AT(clap_host_gui_t, closed, 32, 8);

VCLAP_LAYOUT(clap_host_log_t, 8, 8);
VCLAP_AT(clap_host_log_t, log, 0, 8);
VCLAP_LAYOUT(clap_host_thread_check_t, 16, 8);
VCLAP_AT(clap_host_thread_check_t, is_main_thread, 0, 8);
VCLAP_AT(clap_host_thread_check_t, is_audio_thread, 8, 8);
VCLAP_LAYOUT(clap_host_posix_fd_support_t, 24, 8);
VCLAP_AT(clap_host_posix_fd_support_t, register_fd, 0, 8);
VCLAP_AT(clap_host_posix_fd_support_t, modify_fd, 8, 8);
VCLAP_AT(clap_host_posix_fd_support_t, unregister_fd, 16, 8);
VCLAP_LAYOUT(clap_plugin_posix_fd_support_t, 8, 8);
VCLAP_AT(clap_plugin_posix_fd_support_t, on_fd, 0, 8);
VCLAP_LAYOUT(clap_host_timer_support_t, 16, 8);
VCLAP_AT(clap_host_timer_support_t, register_timer, 0, 8);
VCLAP_AT(clap_host_timer_support_t, unregister_timer, 8, 8);
VCLAP_LAYOUT(clap_plugin_timer_support_t, 8, 8);
VCLAP_AT(clap_plugin_timer_support_t, on_timer, 0, 8);
VCLAP_LAYOUT(clap_plugin_tail_t, 8, 8);
VCLAP_AT(clap_plugin_tail_t, get, 0, 8);

/* Numbers the host relies on. */
VCLAP_ASSERT(CLAP_TRANSPORT_HAS_TEMPO + CLAP_TRANSPORT_HAS_BEATS_TIMELINE + CLAP_TRANSPORT_HAS_SECONDS_TIMELINE +
                     CLAP_TRANSPORT_HAS_TIME_SIGNATURE == 15,
             "transport timeline flags");
/* The shift is done on 1LL because 1 << 31 does not fit a 32-bit int. */
VCLAP_ASSERT(CLAP_BEATTIME_FACTOR == (1LL << 31) && CLAP_SECTIME_FACTOR == (1LL << 31), "fixed-point factors");
/* Tests the two ends of the parameter flags, bit 0 and bit 16; a changed bit in between would not
   be caught here. */
VCLAP_ASSERT(CLAP_PARAM_IS_STEPPED == 1 && CLAP_PARAM_IS_ENUM == 65536, "parameter flags");
VCLAP_ASSERT(CLAP_EVENT_TRANSPORT == 9 && CLAP_EVENT_MIDI == 10 && CLAP_EVENT_PARAM_VALUE == 5, "event types");

#ifdef __cplusplus
}
#endif
#endif
