/* A VST3 module written the way a module built elsewhere looks to the host:
 * plain C, no C++ type information, each interface a pointer to a table of
 * function pointers laid out slot by slot. One class, "Velmora C Gain": a
 * single object that is component, audio processor and edit controller at
 * once, with one parameter (gain, plain value 2 x the normalised one) and a
 * state of that one normalised value as 8 bytes. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The host looks the entry points up by name, so they must stay exported even when the module is
   built with hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* Fixed widths, because these types cross the module boundary; wchar_t would not do for the texts,
   as it is 32 bits wide on some platforms. */
typedef int32_t tresult;
typedef uint16_t char16;

/* Success is 0 and kResultFalse is positive, so results have to be compared with kResultOk and not
   tested as truth values. */
enum { kResultOk = 0, kResultFalse = 1, kInvalidArgument = 2, kNotImplemented = 3, kNoInterface = -1 };

/* Interface ids in their byte order on this platform. */
static const unsigned char kFUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
static const unsigned char kIPluginBase[16] = {0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE,
                                               0x83, 0x58, 0xB3, 0x48, 0x08, 0x19, 0x06, 0x25};
static const unsigned char kIPluginFactory[16] = {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F,
                                                  0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F};
static const unsigned char kIPluginFactory2[16] = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                                   0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
static const unsigned char kIComponent[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                              0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
static const unsigned char kIAudioProcessor[16] = {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C,
                                                   0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D};
static const unsigned char kIEditController[16] = {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D,
                                                   0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E};
/* The class id: "VMTCGain" and zeros, then 9. */
static const unsigned char kClassId[16] = {'V', 'M', 'T', 'C', 'G', 'a', 'i', 'n', 0, 0, 0, 0, 0, 0, 0, 9};

/* Ids are 16 raw bytes and may contain zeros (kFUnknown begins with eight), so string functions
   cannot compare them. A null id matches nothing. */
static int same(const char* a, const unsigned char* b) {
    return a && memcmp(a, b, 16) == 0;
}

/* ---- records ---- */

typedef struct {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
} PFactoryInfo;

/* Host and plug-in find the fields by offset, so their order and sizes are fixed: 16 + 4 + 32 + 64
   gives 116 bytes without padding. */
typedef struct {
    unsigned char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
} PClassInfo;

/* Starts with the same fields as PClassInfo, then adds its own from offset 116; the whole record
   is 440 bytes. */
typedef struct {
    unsigned char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t class_flags;
    char sub_categories[128];
    char vendor[64];
    char version[64];
    char sdk_version[64];
} PClassInfo2;

typedef struct {
    int32_t media_type;
    int32_t direction;
    int32_t channel_count;
    char16 name[128];
    int32_t bus_type;
    uint32_t flags;
} BusInfo;

typedef struct {
    uint32_t id;
    char16 title[128];
    char16 short_title[128];
    char16 units[128];
    int32_t step_count;
    /* The fields before it take 4 + 3 * 256 + 4 = 776 bytes, a multiple of 8, so the double
       follows without padding. */
    double default_normalized;
    int32_t unit_id;
    int32_t flags;
} ParameterInfo;

typedef struct {
    int32_t process_mode;
    int32_t sample_size;
    /* Three 4-byte fields end at offset 12; where doubles are aligned to 8, the compiler leaves 4
       bytes before sample_rate, and the host's record must have the same gap. */
    int32_t max_block;
    double sample_rate;
} ProcessSetup;

typedef struct {
    int32_t channel_count;
    uint64_t silence_flags;
    /* One pointer per channel, each to 32-bit samples. p_can_process_sample_size refuses other
       sample sizes, so the buffers are read only in this form. */
    float** channels32;
} AudioBusBuffers;

/* Host objects the plug-in calls: only the slots used here are named. */
typedef struct Host Host;
/* A slot is found by its position alone. The first three are never called here, but they must stay
   so that get_parameter_id remains the fourth. */
typedef struct {
    void* query_interface;
    void* add_ref;
    void* release;
    uint32_t (*get_parameter_id)(void* self);
    int32_t (*get_point_count)(void* self);
    tresult (*get_point)(void* self, int32_t index, int32_t* offset, double* value);
} ParamQueueVtbl;
typedef struct {
    void* query_interface;
    void* add_ref;
    void* release;
    int32_t (*get_parameter_count)(void* self);
    void** (*get_parameter_data)(void* self, int32_t index); /* a queue: a pointer to its table */
} ParamChangesVtbl;
/* The table belongs to the host, so it is enough to declare it up to the last slot called;
   anything after write can be left out. */
typedef struct {
    void* query_interface;
    void* add_ref;
    void* release;
    tresult (*read)(void* self, void* buffer, int32_t bytes, int32_t* done);
    tresult (*write)(void* self, void* buffer, int32_t bytes, int32_t* done);
} StreamVtbl;

/* Filled by the host for each process call. The five counts come first and the pointers after
   them, and input_changes may be null when there is nothing to report. */
typedef struct {
    int32_t process_mode;
    int32_t sample_size;
    int32_t num_samples;
    int32_t num_inputs;
    int32_t num_outputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    const ParamChangesVtbl** input_changes;
    void* output_changes;
    void* input_events;
    void* output_events;
    void* context;
} ProcessData;

/* ---- the gain object ---- */

typedef struct Gain Gain;

/* The slots follow the chain of interfaces: three of FUnknown, two of IPluginBase, then those of
   IComponent. Moving one would make the host call the wrong function with the wrong arguments. */
typedef struct {
    tresult (*query_interface)(void* self, const char* iid, void** out);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*get_controller_class_id)(void* self, char* cid);
    tresult (*set_io_mode)(void* self, int32_t mode);
    int32_t (*get_bus_count)(void* self, int32_t type, int32_t dir);
    tresult (*get_bus_info)(void* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);
    tresult (*get_routing_info)(void* self, void* in, void* out);
    tresult (*activate_bus)(void* self, int32_t type, int32_t dir, int32_t index, uint8_t state);
    tresult (*set_active)(void* self, uint8_t state);
    tresult (*set_state)(void* self, const StreamVtbl** stream);
    tresult (*get_state)(void* self, const StreamVtbl** stream);
} ComponentVtbl;

/* IAudioProcessor derives directly from FUnknown, so its own slots start right after release, with
   no initialize or terminate between. */
typedef struct {
    tresult (*query_interface)(void* self, const char* iid, void** out);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    tresult (*set_bus_arrangements)(void* self, uint64_t* ins, int32_t nin, uint64_t* outs, int32_t nout);
    tresult (*get_bus_arrangement)(void* self, int32_t dir, int32_t index, uint64_t* arr);
    tresult (*can_process_sample_size)(void* self, int32_t size);
    uint32_t (*get_latency_samples)(void* self);
    tresult (*setup_processing)(void* self, ProcessSetup* setup);
    tresult (*set_processing)(void* self, uint8_t state);
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*get_tail_samples)(void* self);
} ProcessorVtbl;

/* IEditController derives from IPluginBase as IComponent does, so initialize and terminate appear
   here a second time and the same object can be called through both. */
typedef struct {
    tresult (*query_interface)(void* self, const char* iid, void** out);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*set_component_state)(void* self, const StreamVtbl** stream);
    tresult (*set_state)(void* self, const StreamVtbl** stream);
    tresult (*get_state)(void* self, const StreamVtbl** stream);
    int32_t (*get_parameter_count)(void* self);
    tresult (*get_parameter_info)(void* self, int32_t index, ParameterInfo* info);
    tresult (*get_param_string_by_value)(void* self, uint32_t id, double value, char16* out);
    tresult (*get_param_value_by_string)(void* self, uint32_t id, char16* text, double* out);
    double (*normalized_to_plain)(void* self, uint32_t id, double value);
    double (*plain_to_normalized)(void* self, uint32_t id, double value);
    double (*get_param_normalized)(void* self, uint32_t id);
    tresult (*set_param_normalized)(void* self, uint32_t id, double value);
    tresult (*set_component_handler)(void* self, void* handler);
    void* (*create_view)(void* self, const char* name);
} ControllerVtbl;

/* An interface pointer given to the host is the address of one of the three table pointers, not of
   a separate object. The count and the gain below are shared by all three, so a value set through
   one interface is seen through the others. */
struct Gain {
    const ComponentVtbl* component;   /* the object's address as IComponent */
    const ProcessorVtbl* processor;   /* ... as IAudioProcessor */
    const ControllerVtbl* controller; /* ... as IEditController */
    /* Counts the references of all three interfaces together; the object is freed when the last
       one goes, whichever interface it came through. */
    uint32_t refs;
    double gain; /* normalised, 0..1 */
};

/* Steps back from the field's address to the start of the object. The distance is 0 here, but 8
   for the processor and 16 for the controller with 8-byte pointers, so each table's functions must
   use their own converter. */
static Gain* from_component(void* self) {
    return (Gain*)((char*)self - offsetof(Gain, component));
}
static Gain* from_processor(void* self) {
    return (Gain*)((char*)self - offsetof(Gain, processor));
}
static Gain* from_controller(void* self) {
    return (Gain*)((char*)self - offsetof(Gain, controller));
}

/* FUnknown gives the component's address whichever interface was asked, so two pointers can be
   compared to learn whether they are one object. IPluginBase is a base of both component and
   controller, and the component answers for it. */
static tresult gain_query(Gain* g, const char* iid, void** out) {
    void* found = NULL;
    if (same(iid, kFUnknown) || same(iid, kIPluginBase) || same(iid, kIComponent))
        found = &g->component;
    else if (same(iid, kIAudioProcessor))
        found = &g->processor;
    else if (same(iid, kIEditController))
        found = &g->controller;
    *out = found;
    /* The out pointer is already null at this point, and a refused query must not count a
       reference. */
    if (!found)
        return kNoInterface;
    __atomic_add_fetch(&g->refs, 1, __ATOMIC_SEQ_CST);
    return kResultOk;
}

static uint32_t gain_release(Gain* g) {
    /* The decision rests on the value returned by the atomic step. Reading refs again could touch
       memory that another thread has freed after dropping the last reference. */
    const uint32_t n = __atomic_sub_fetch(&g->refs, 1, __ATOMIC_SEQ_CST);
    if (n == 0)
        free(g);
    return n;
}

/* FUnknown, through each of the three interfaces */
static tresult c_query(void* s, const char* iid, void** out) {
    return gain_query(from_component(s), iid, out);
}
static uint32_t c_add_ref(void* s) {
    return __atomic_add_fetch(&from_component(s)->refs, 1, __ATOMIC_SEQ_CST);
}
static uint32_t c_release(void* s) {
    return gain_release(from_component(s));
}
/* The self pointer is the address of the processor field here, so this table needs its own three
   functions, although the answers and the count are the same as for the component. */
static tresult p_query(void* s, const char* iid, void** out) {
    return gain_query(from_processor(s), iid, out);
}
static uint32_t p_add_ref(void* s) {
    return __atomic_add_fetch(&from_processor(s)->refs, 1, __ATOMIC_SEQ_CST);
}
static uint32_t p_release(void* s) {
    return gain_release(from_processor(s));
}
static tresult e_query(void* s, const char* iid, void** out) {
    return gain_query(from_controller(s), iid, out);
}
static uint32_t e_add_ref(void* s) {
    return __atomic_add_fetch(&from_controller(s)->refs, 1, __ATOMIC_SEQ_CST);
}
static uint32_t e_release(void* s) {
    return gain_release(from_controller(s));
}

/* Used in both the component's and the controller's table, which works because self is ignored.
   The context is not kept, so there is no reference to give back, and a second call on the same
   object changes nothing. */
static tresult ok_initialize(void* s, void* context) {
    (void)s;
    (void)context;
    return kResultOk;
}
/* Nothing is freed here: the memory goes in gain_release, as the host still holds references when
   it calls this. */
static tresult ok_terminate(void* s) {
    (void)s;
    return kResultOk;
}

/* The state: the normalised gain as 8 bytes. */
static tresult read_gain(Gain* g, const StreamVtbl** stream) {
    /* Read into a local first, so that a failed, short or out-of-range read leaves the current
       gain as it was. */
    double v = 0;
    int32_t got = 0;
    /* The range test is written as a negated "inside" so that NaN is refused too: its comparisons
       are all false, and "v < 0 || v > 1" would let it pass. A state of 3 bytes fails on got != 8. */
    if (!stream || (*stream)->read((void*)stream, &v, 8, &got) != kResultOk || got != 8 ||
        !(v >= 0 && v <= 1))
        return kResultFalse;
    g->gain = v;
    return kResultOk;
}

/* IComponent */
static tresult c_get_controller_class_id(void* s, char* cid) {
    (void)s;
    (void)cid;
    return kNotImplemented; /* the object is its own controller */
}
static tresult c_set_io_mode(void* s, int32_t mode) {
    (void)s;
    (void)mode;
    return kResultOk;
}
static int32_t c_get_bus_count(void* s, int32_t type, int32_t dir) {
    (void)s;
    (void)dir;
    return type == 0 ? 1 : 0; /* one audio bus each way, no event bus */
}
static tresult c_get_bus_info(void* s, int32_t type, int32_t dir, int32_t index, BusInfo* bus) {
    (void)s;
    /* The direction is not looked at, since the input and the output bus have the same
       description. */
    if (type != 0 || index != 0)
        return kInvalidArgument;
    /* Clearing the record first also ends the one-letter name with a zero. */
    memset(bus, 0, sizeof *bus);
    bus->media_type = 0;
    bus->direction = dir;
    bus->channel_count = 2;
    bus->name[0] = 'M';
    bus->flags = 1; /* active by default */
    return kResultOk;
}
static tresult c_get_routing_info(void* s, void* in, void* out) {
    (void)s;
    (void)in;
    (void)out;
    return kNotImplemented;
}
static tresult c_activate_bus(void* s, int32_t type, int32_t dir, int32_t index, uint8_t state) {
    (void)s;
    (void)type;
    (void)dir;
    (void)index;
    (void)state;
    return kResultOk;
}
static tresult c_set_active(void* s, uint8_t state) {
    (void)s;
    (void)state;
    return kResultOk;
}
static tresult c_set_state(void* s, const StreamVtbl** stream) {
    return read_gain(from_component(s), stream);
}
static tresult c_get_state(void* s, const StreamVtbl** stream) {
    /* The value is written as it lies in memory, in the machine's byte order, which is also how
       read_gain takes it back. The result is the stream's own. */
    Gain* g = from_component(s);
    int32_t done = 0;
    return stream ? (*stream)->write((void*)stream, &g->gain, 8, &done) : kInvalidArgument;
}

/* The initialisers are matched by position. Some neighbours, such as c_set_state and c_get_state,
   have the same type, so the compiler would not notice if they were swapped. */
static const ComponentVtbl kComponentVtbl = {
    c_query,        c_add_ref,
    c_release,      ok_initialize,
    ok_terminate,   c_get_controller_class_id,
    c_set_io_mode,  c_get_bus_count,
    c_get_bus_info, c_get_routing_info,
    c_activate_bus, c_set_active,
    c_set_state,    c_get_state,
};

/* IAudioProcessor */
static tresult p_set_bus_arrangements(void* s, uint64_t* ins, int32_t nin, uint64_t* outs, int32_t nout) {
    (void)s;
    (void)ins;
    (void)nin;
    (void)outs;
    (void)nout;
    /* Nothing is stored, because p_process takes the channel counts from the buffers of each call. */
    return kResultOk;
}
/* The answer has two bits set, one for each speaker, in agreement with the two channels that
   c_get_bus_info reports. */
static tresult p_get_bus_arrangement(void* s, int32_t dir, int32_t index, uint64_t* arr) {
    (void)s;
    (void)dir;
    (void)index;
    *arr = 3; /* stereo */
    return kResultOk;
}
static tresult p_can_process_sample_size(void* s, int32_t size) {
    (void)s;
    return size == 0 ? kResultOk : kResultFalse;
}
/* Fills both the latency and the tail slot: each output sample depends only on the input sample at
   its own place, so there is no delay and nothing rings on. */
static uint32_t p_zero(void* s) {
    (void)s;
    return 0;
}
/* The sample rate and block length have no part in the calculation, so there is nothing to
   remember or allocate. */
static tresult p_setup_processing(void* s, ProcessSetup* setup) {
    (void)s;
    (void)setup;
    return kResultOk;
}
static tresult p_set_processing(void* s, uint8_t state) {
    (void)s;
    (void)state;
    return kResultOk;
}
/* Takes the parameter changes first and the audio second, so a new value already applies to the
   block it arrives with. One factor holds for the whole block. */
static tresult p_process(void* s, ProcessData* d) {
    Gain* g = from_processor(s);
    const ParamChangesVtbl** changes = d->input_changes;
    if (changes) {
        const int32_t n = (*changes)->get_parameter_count((void*)changes);
        for (int32_t i = 0; i < n; ++i) {
            /* A queue, like each host object here, is a pointer to a pointer to its table, and
               that same pointer is passed back as self. */
            const ParamQueueVtbl** q =
                (const ParamQueueVtbl**)(*changes)->get_parameter_data((void*)changes, i);
            int32_t offset = 0;
            double value = 0;
            /* A missing queue counts as one without points, which also keeps the condition below
               from using it. */
            const int32_t points = q ? (*q)->get_point_count((void*)q) : 0;
            /* Only the last point of parameter 0 is used. With 0.25 at offset 0 and 0.75 at offset
               100, the gain is 0.75 from the first sample on, a factor of 1.5; the offset is
               fetched only because get_point has to write it. */
            if (points > 0 && (*q)->get_parameter_id((void*)q) == 0 &&
                (*q)->get_point((void*)q, points - 1, &offset, &value) == kResultOk)
                g->gain = value;
        }
    }
    /* This comes after the changes on purpose of order: a call without buses carries no audio but
       still updates the gain. */
    if (d->num_inputs < 1 || d->num_outputs < 1)
        return kResultOk;
    const AudioBusBuffers* in = &d->inputs[0];
    const AudioBusBuffers* out = &d->outputs[0];
    /* The same doubling as in e_to_plain; the two must agree, or the value shown would differ from
       the one heard. The default 0.5 gives 1 and leaves the level unchanged. */
    const float factor = (float)(2.0 * g->gain);
    for (int32_t c = 0; c < out->channel_count; ++c) {
        /* An output channel without a matching input repeats the last input channel: with a mono
           input and a stereo output, channel 1 reads input 0. */
        const float* src = in->channels32[c < in->channel_count ? c : in->channel_count - 1];
        /* A channel may have the same buffer as input and output, since each sample is read before
           its place is written. */
        for (int32_t i = 0; i < d->num_samples; ++i)
            out->channels32[c][i] = src[i] * factor;
    }
    return kResultOk;
}

/* p_zero stands twice, third from release on for latency and at the end for the tail; both slots
   return a number of samples. */
static const ProcessorVtbl kProcessorVtbl = {
    p_query,
    p_add_ref,
    p_release,
    p_set_bus_arrangements,
    p_get_bus_arrangement,
    p_can_process_sample_size,
    p_zero,
    p_setup_processing,
    p_set_processing,
    p_process,
    p_zero,
};

/* IEditController */
static void put_text(char16* out, const char* text) {
    /* Stops at 127 characters so that the closing zero still fits the 128-unit arrays. Each byte
       becomes one unit, which is right for ASCII text only. */
    size_t i = 0;
    for (; text[i] && i < 127; ++i)
        out[i] = (char16)text[i];
    out[i] = 0;
}
static tresult e_set_component_state(void* s, const StreamVtbl** stream) {
    /* Expects the same 8 bytes that c_get_state writes, with the stream standing at their start.
       As both interfaces share one gain, this sets it again to the value the component was given. */
    return read_gain(from_controller(s), stream);
}
/* Stands in both the set_state and the get_state slot: the gain already travels in the component's
   state, and the controller has nothing else to keep. */
static tresult e_no_state(void* s, const StreamVtbl** stream) {
    (void)s;
    (void)stream;
    return kNotImplemented;
}
static int32_t e_get_parameter_count(void* s) {
    (void)s;
    return 1;
}
static tresult e_get_parameter_info(void* s, int32_t index, ParameterInfo* info) {
    (void)s;
    if (index != 0)
        return kInvalidArgument;
    /* The zeros carry meaning: the id is 0, the one p_process looks for, the step count of 0 marks
       a continuous parameter, and the units are empty. */
    memset(info, 0, sizeof *info);
    put_text(info->title, "Gain");
    put_text(info->short_title, "Gain");
    /* Must match the gain set in f_create_instance; as a plain value it is 1. */
    info->default_normalized = 0.5;
    info->flags = 1; /* can automate */
    return kResultOk;
}
static tresult e_get_param_string_by_value(void* s, uint32_t id, double value, char16* out) {
    (void)s;
    (void)id;
    (void)value;
    /* The text does not depend on the value or the id. The caller's buffer has to hold 128 units,
       as put_text assumes. */
    put_text(out, "gain");
    return kResultOk;
}
static tresult e_get_param_value_by_string(void* s, uint32_t id, char16* text, double* out) {
    (void)s;
    (void)id;
    (void)text;
    (void)out;
    return kNotImplemented;
}
/* Maps 0..1 to 0..2, so 0.75 becomes 1.5; e_to_normalized is its exact inverse and has to change
   with it. */
static double e_to_plain(void* s, uint32_t id, double value) {
    (void)s;
    (void)id;
    return 2.0 * value;
}
static double e_to_normalized(void* s, uint32_t id, double value) {
    (void)s;
    (void)id;
    return value / 2.0;
}
static double e_get_param_normalized(void* s, uint32_t id) {
    return id == 0 ? from_controller(s)->gain : 0.0;
}
static tresult e_set_param_normalized(void* s, uint32_t id, double value) {
    if (id != 0)
        return kInvalidArgument;
    /* This is the field p_process reads, so the next block uses the value even if no change is
       queued for it. */
    from_controller(s)->gain = value;
    return kResultOk;
}
/* The handler is not kept, so no reference is taken and the object never reports edits to the
   host. */
static tresult e_set_component_handler(void* s, void* handler) {
    (void)s;
    (void)handler;
    return kResultOk;
}
static void* e_create_view(void* s, const char* name) {
    (void)s;
    (void)name;
    /* A null view is how a controller says that it has no editor. */
    return NULL;
}

/* Matched by position as well. e_no_state is listed twice, for set_state and get_state, after the
   component state's slot. */
static const ControllerVtbl kControllerVtbl = {
    e_query,
    e_add_ref,
    e_release,
    ok_initialize,
    ok_terminate,
    e_set_component_state,
    e_no_state,
    e_no_state,
    e_get_parameter_count,
    e_get_parameter_info,
    e_get_param_string_by_value,
    e_get_param_value_by_string,
    e_to_plain,
    e_to_normalized,
    e_get_param_normalized,
    e_set_param_normalized,
    e_set_component_handler,
    e_create_view,
};

/* ---- the factory (IPluginFactory2), one static object ---- */

typedef struct {
    tresult (*query_interface)(void* self, const char* iid, void** out);
    uint32_t (*add_ref)(void* self);
    uint32_t (*release)(void* self);
    tresult (*get_factory_info)(void* self, PFactoryInfo* info);
    int32_t (*count_classes)(void* self);
    tresult (*get_class_info)(void* self, int32_t index, PClassInfo* info);
    tresult (*create_instance)(void* self, const char* cid, const char* iid, void** out);
    /* The one slot that IPluginFactory2 adds. It follows all those of IPluginFactory, so f_query
       can return the same pointer for either id. */
    tresult (*get_class_info2)(void* self, int32_t index, PClassInfo2* info);
} FactoryVtbl;

typedef struct {
    const FactoryVtbl* vtbl;
} Factory;

/* Its table pointer is null until GetPluginFactory sets it, so the object may be reached only
   through that function. */
static Factory g_factory;

/* No reference is counted, as the factory is static and f_one reports a constant. */
static tresult f_query(void* s, const char* iid, void** out) {
    if (same(iid, kFUnknown) || same(iid, kIPluginFactory) || same(iid, kIPluginFactory2)) {
        *out = s;
        return kResultOk;
    }
    *out = NULL;
    return kNoInterface;
}
static uint32_t f_one(void* s) {
    (void)s;
    return 1; /* static: never freed */
}
static tresult f_get_factory_info(void* s, PFactoryInfo* info) {
    (void)s;
    memset(info, 0, sizeof *info);
    strcpy(info->vendor, "Velmora tests");
    return kResultOk;
}
static int32_t f_count_classes(void* s) {
    (void)s;
    return 1;
}
static tresult f_get_class_info(void* s, int32_t index, PClassInfo* info) {
    (void)s;
    if (index != 0)
        return kInvalidArgument;
    memset(info, 0, sizeof *info);
    /* The id that f_create_instance accepts; f_get_class_info2 must give the same one, or the host
       could not create the class it found. */
    memcpy(info->cid, kClassId, 16);
    info->cardinality = 0x7FFFFFFF;
    /* Hosts pick out audio plug-ins by this category text, so it has to be spelled exactly this
       way. */
    strcpy(info->category, "Audio Module Class");
    strcpy(info->name, "Velmora C Gain");
    return kResultOk;
}
static tresult f_get_class_info2(void* s, int32_t index, PClassInfo2* info) {
    (void)s;
    if (index != 0)
        return kInvalidArgument;
    memset(info, 0, sizeof *info);
    memcpy(info->cid, kClassId, 16);
    info->cardinality = 0x7FFFFFFF;
    strcpy(info->category, "Audio Module Class");
    strcpy(info->name, "Velmora C Gain");
    strcpy(info->sub_categories, "Fx");
    strcpy(info->vendor, "Velmora tests");
    strcpy(info->version, "1.0.0");
    strcpy(info->sdk_version, "VST 3.7.14");
    return kResultOk;
}
static tresult f_create_instance(void* s, const char* cid, const char* iid, void** out) {
    (void)s;
    *out = NULL;
    /* Checked before anything is allocated; the out pointer is null on this and each later
       failure. */
    if (!same(cid, kClassId))
        return kInvalidArgument;
    /* Zeroed memory, with each field then set before the first query can use it. */
    Gain* g = calloc(1, sizeof *g);
    if (!g)
        return kResultFalse;
    g->component = &kComponentVtbl;
    g->processor = &kProcessorVtbl;
    g->controller = &kControllerVtbl;
    /* Holds the object alive during the query. On success the count goes 1, 2, 1 and the caller
       owns the one left; if the interface is refused it goes 1, 0, and gain_release frees the
       object while out stays null. */
    g->refs = 1;
    g->gain = 0.5;
    const tresult r = gain_query(g, iid, out);
    gain_release(g); /* the query's reference is the caller's */
    return r;
}

static const FactoryVtbl kFactoryVtbl = {
    f_query,           f_one, f_one, f_get_factory_info, f_count_classes, f_get_class_info, f_create_instance,
    f_get_class_info2,
};

/* The library handle is not needed, as the module loads nothing else and keeps no state of its own
   beyond the static factory. */
EXPORT bool ModuleEntry(void* library) {
    (void)library;
    return true;
}

EXPORT bool ModuleExit(void) {
    return true;
}

EXPORT void* GetPluginFactory(void) {
    /* Repeating this on a later call is harmless, since it stores the same address; each caller
       gets the same factory. */
    g_factory.vtbl = &kFactoryVtbl;
    return &g_factory;
}
