/* Plug-ins for the host's tests, built only with the tests: a gain effect, a
 * gain that smooths its changes, two sine synths, a recorder that writes every
 * call it receives to the file named by VELMORA_CLAP_RECORD, and plug-ins that
 * misbehave in the ways a host must survive. Built with VELMORA_TEST_LOUD, the
 * module prints on standard output when it is loaded, when a plug-in is made
 * and when it processes, as some modules do. Built with VELMORA_TEST_FATES,
 * its entry's init first meets the fate VELMORA_CLAP_INIT_FATE names
 * (fates.h): a module that starts a helper or a daemon as it loads and then
 * works; each activate meets VELMORA_CLAP_ACTIVATE_FATE. */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "clap/abi.h"
#if defined(VELMORA_TEST_FATES)
#include "fates.h"
#endif

/* Implements a whole CLAP module in which one struct and one set of callbacks serve every kind of
   plug-in. The factory turns the index of the descriptor that matches the id into the instance's
   kind, and that kind then decides its ports, extensions and behaviour. Parameter values come in
   as events, in process or in a flush, or from a loaded state, and land in the fields the audio
   loop reads. These constants index the descriptor table, so a new kind goes at the same place in
   both, before KIND_COUNT. */
enum Kind {
    GAIN,
    SINE,
    SINE_MIDI,
    RECORDER,
    INIT_FAILS,
    CREATE_NULL,
    ACTIVATE_FAILS,
    PROCESS_ERROR,
    PORTS17,
    HUGE_STATE,
    CHATTY,
    SMOOTH,
    KIND_COUNT
};

static const char* const gain_features[] = {"audio-effect", "utility", "stereo", "mixing", NULL};
static const char* const synth_features[] = {"instrument", "synthesizer", "stereo", NULL};
/* Capitalised and without "instrument", so a host that looks for the exact texts in synth_features
   finds neither of the first two here. */
static const char* const midi_features[] = {"Synthesizer", NULL};
static const char* const fx_features[] = {"audio-effect", "reverb", "Filter", NULL};
static const char* const none_features[] = {NULL};

/* The description is made by joining string literals, so name_ has to be a literal: "Test Gain"
   gives "test plug-in Test Gain". */
#define DESC(id_, name_, feats)                                                                          \
    {{1, 2, 10}, id_, name_, "Velmora tests", NULL, NULL, NULL, "1.0.0", "test plug-in " name_, feats}

/* In the order of Kind: factory_create stores the index it finds as the kind, so an entry out of
   place would give an id the behaviour of another. */
static const clap_plugin_descriptor_t descriptors[KIND_COUNT] = {
    DESC("org.velmora.test.gain", "Test Gain", gain_features),
    DESC("org.velmora.test.sine", "Test Sine", synth_features),
    DESC("org.velmora.test.sine-midi", "test sine midi", midi_features),
    DESC("org.velmora.test.recorder", "Test Recorder", fx_features),
    DESC("org.velmora.test.init-fails", "Broken Init", none_features),
    DESC("org.velmora.test.create-null", "Broken Create", none_features),
    DESC("org.velmora.test.activate-fails", "Broken Activate", none_features),
    DESC("org.velmora.test.process-error", "Broken Process", none_features),
    DESC("org.velmora.test.ports17", "Broken Ports", none_features),
    DESC("org.velmora.test.huge-state", "Broken State", none_features),
    DESC("org.velmora.test.chatty", "Chatty", none_features),
    DESC("org.velmora.test.smooth-gain", "Test Smooth Gain", gain_features),
};

/* One instance. The host holds the address of `plugin`, whose plugin_data leads back to the whole
   struct through self(). factory_create clears the memory, so phases, velocities and the call
   count start at 0. */
typedef struct {
    clap_plugin_t plugin;
    const clap_host_t* host;
    int kind;
    double rate;
    /* A plain factor for the gain (0..4) but decibels for the smooth gain (-60..12). */
    double gain;  /* param 0 */
    double mode;  /* param 1, enum 0..3 */
    double steps; /* param 2, stepped 1..5 */
    double bypass; /* param 4, toggle */
    double level; /* recorder's param 7 */
    double smoothed; /* the smooth gain's level in dB, gliding towards `gain` */
    /* Process calls so far; the process-error kind fails when it is odd. */
    int calls;
    /* Radians per key, carried from block to block so that a held note goes on without a jump. */
    double phase[128];
    /* Per key, 0 while it is silent; the synths use it directly as the amplitude. */
    double velocity[128];
    int reported;
} Test;

static Test* self(const clap_plugin_t* p) { return (Test*)p->plugin_data; }

/* ---- recorder file ---- */
static void record(const Test* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#include <stdarg.h>
/* Opens, appends one line and closes at each call, so a line is already handed over if the process
   dies soon after, and several instances can add to one file. Other kinds return at once, which
   lets the shared callbacks call this without looking at the kind. */
static void record(const Test* t, const char* fmt, ...) {
    if (t->kind != RECORDER)
        return;
    const char* path = getenv("VELMORA_CLAP_RECORD");
    if (!path)
        return;
    FILE* f = fopen(path, "a");
    if (!f)
        return;
    va_list args;
    va_start(args, fmt);
    vfprintf(f, fmt, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

/* ---- params ---- */
static uint32_t params_count(const clap_plugin_t* p) {
    const Test* t = self(p);
    return t->kind == GAIN ? 5 : t->kind == RECORDER || t->kind == SMOOTH ? 1 : 0;
}

/* Fields that a branch does not set keep what the caller had in the struct. The ids equal the
   indexes for the gain, but the recorder's one parameter, at index 0, has id 7, so a host that
   confuses index and id shows up there. */
static bool params_info(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
    const Test* t = self(p);
    if (t->kind == RECORDER) {
        if (index != 0)
            return false;
        info->id = 7;
        strcpy(info->name, "Level");
        strcpy(info->module, "Main");
        info->min_value = 0;
        info->max_value = 1;
        /* The default is not a number, while a new instance holds 0.25. */
        info->default_value = NAN;
        return true;
    }
    if (t->kind == SMOOTH) {
        if (index != 0)
            return false;
        info->id = 0;
        strcpy(info->name, "Gain");
        info->min_value = -60;
        info->max_value = 12;
        info->default_value = 0;
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        return true;
    }
    switch (index) {
    case 0: info->id = 0; strcpy(info->name, "Gain"); info->min_value = 0; info->max_value = 4;
        info->default_value = 1; info->flags = CLAP_PARAM_IS_AUTOMATABLE; return true;
    case 1: info->id = 1; strcpy(info->name, "Mode"); info->min_value = 0; info->max_value = 3;
        info->default_value = 0; info->flags = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM; return true;
    /* The default of 9 lies outside the range 1..5; a new instance holds 1. */
    case 2: info->id = 2; strcpy(info->name, "Steps"); info->min_value = 1; info->max_value = 5;
        info->default_value = 9; info->flags = CLAP_PARAM_IS_STEPPED; return true;
    /* Listed with an infinite maximum, but param_slot has no field for id 3: params_value returns
       false for it and events for it are dropped. */
    case 3: info->id = 3; strcpy(info->name, "Drive"); info->min_value = 0; info->max_value = INFINITY;
        info->default_value = 1; return true;
    case 4: info->id = 4; strcpy(info->name, ""); info->min_value = 0; info->max_value = 1;
        info->default_value = 0; info->flags = CLAP_PARAM_IS_STEPPED; return true;
    }
    return false;
}

/* The one map from parameter id to field, used by params_value to read and by apply_event to
   write. NULL stands for an id without a field. A new parameter needs an entry here as well as in
   params_info and params_count. */
static double* param_slot(Test* t, clap_id id) {
    if (t->kind == RECORDER)
        return id == 7 ? &t->level : NULL;
    if (t->kind == SMOOTH)
        return id == 0 ? &t->gain : NULL;
    switch (id) {
    case 0: return &t->gain;
    case 1: return &t->mode;
    case 2: return &t->steps;
    case 4: return &t->bypass;
    }
    return NULL;
}

static bool params_value(const clap_plugin_t* p, clap_id id, double* value) {
    double* slot = param_slot(self(p), id);
    if (!slot)
        return false;
    *value = *slot;
    return true;
}

/* Only Mode has texts; for other ids, and for values outside 0..3, it returns false and leaves
   `out` alone. The value is cut to a whole index: 1.9 gives "Warm", and 2 gives an empty text
   while still returning true. */
static bool params_text(const clap_plugin_t* p, clap_id id, double value, char* out, uint32_t room) {
    (void)p;
    static const char* const modes[] = {"Clean", "Warm", "", "Hot"};
    if (id != 1 || value < 0 || value > 3)
        return false;
    snprintf(out, room, "%s", modes[(int)value]);
    return true;
}

/* The last slot, flush, is NULL: the gain takes parameter events only in process. */
static const clap_plugin_params_t params_ext = {params_count, params_info, params_value, params_text, NULL, NULL};

static void apply_event(Test* t, const clap_event_header_t* h);
static int append_events(char* line, int at, int room, const clap_input_events_t* events);

/* Values sent outside process: the recorder and the smooth gain take them. */
static void params_flush(const clap_plugin_t* p, const clap_input_events_t* in,
                         const clap_output_events_t* out) {
    Test* t = self(p);
    (void)out;
    /* The line is built from the events before they are applied below. One value of 0.5 at time 0
       gives "flush ev=TYPE@0:0.5" with the type as a number. */
    if (t->kind == RECORDER) {
        char line[4096];
        const int at = snprintf(line, sizeof line, "flush");
        append_events(line, at, (int)sizeof line, in);
        record(t, "%s", line);
    }
    /* Applied in list order without regard to their times, so the last of several values for one
       id stands. */
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i)
        apply_event(t, in->get(in, i));
}

static const clap_plugin_params_t flushing_params_ext = {params_count, params_info, params_value,
                                                         params_text,  NULL,        params_flush};

/* ---- ports ---- */
static uint32_t audio_count(const clap_plugin_t* p, bool input) {
    const Test* t = self(p);
    /* 17 inputs against one output. audio_get answers alike for every index, so each of the 17 can
       be asked for. */
    if (t->kind == PORTS17)
        return input ? 17 : 1;
    if ((t->kind == SINE || t->kind == SINE_MIDI) && input)
        return 0;
    return 1;
}

/* Does not check the index or the direction; the caller is expected to keep within audio_count. */
static bool audio_get(const clap_plugin_t* p, uint32_t index, bool input, clap_audio_port_info_t* info) {
    (void)p;
    (void)input;
    info->id = index;
    strcpy(info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

static const clap_plugin_audio_ports_t audio_ext = {audio_count, audio_get};

static uint32_t note_count(const clap_plugin_t* p, bool input) {
    const Test* t = self(p);
    /* Every kind hands out the note ports extension, so for an effect it is this 0 that says it
       takes no notes. */
    return input && (t->kind == SINE || t->kind == SINE_MIDI || t->kind == RECORDER) ? 1 : 0;
}

static bool note_get(const clap_plugin_t* p, uint32_t index, bool input, clap_note_port_info_t* info) {
    const Test* t = self(p);
    (void)index;
    (void)input;
    info->id = 0;
    /* The MIDI synth accepts MIDI alone, so a host has to translate its notes for it; the other
       kinds with a note port take either dialect and prefer CLAP's. */
    info->supported_dialects = t->kind == SINE_MIDI ? CLAP_NOTE_DIALECT_MIDI
                                                    : (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
    info->preferred_dialect = t->kind == SINE_MIDI ? CLAP_NOTE_DIALECT_MIDI : CLAP_NOTE_DIALECT_CLAP;
    strcpy(info->name, "notes");
    return true;
}

static const clap_plugin_note_ports_t note_ext = {note_count, note_get};

/* A figure for the host to read: the process loop adds no delay, and output frame i comes from
   input frame i. */
static uint32_t latency_get(const clap_plugin_t* p) { return self(p)->kind == GAIN ? 64 : 0; }
static const clap_plugin_latency_t latency_ext = {latency_get};

/* ---- state ---- */
static bool state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
    Test* t = self(p);
    if (t->kind == HUGE_STATE) {
        /* Writes 65 MiB and claims success whatever the stream answered. */
        static char chunk[1 << 20];
        /* The chunk is static, which keeps a megabyte off the stack. 65 writes of 1,048,576 bytes
           come to 68,157,440. */
        for (int i = 0; i < 65; ++i)
            stream->write(stream, chunk, sizeof chunk);
        return true;
    }
    record(t, "state.save");
    /* The bare doubles, with no header or version, in the order state_load puts them back;
       changing the order or the count here means changing it there. The recorder's `level` is not
       among them. */
    double values[4] = {t->gain, t->mode, t->steps, t->bypass};
    /* The stream has to take the whole array in one write; a shorter count is reported as failure. */
    return stream->write(stream, values, sizeof values) == (int64_t)sizeof values;
}

static bool state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
    Test* t = self(p);
    record(t, "state.load");
    double values[4];
    char* at = (char*)values;
    int64_t left = sizeof values;
    /* A stream may deliver in pieces: of 32 bytes wanted, a read of 20 moves `at` on by 20 and
       asks for the other 12. The fields are set only after the loop, so a state that ends early or
       fails to read leaves the instance as it was. */
    while (left > 0) {
        int64_t n = stream->read(stream, at, (uint64_t)left);
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    t->gain = values[0];
    t->mode = values[1];
    t->steps = values[2];
    t->bypass = values[3];
    return true;
}

static const clap_plugin_state_t state_ext = {state_save, state_load};

static bool render_set(const clap_plugin_t* p, int32_t mode) {
    record(self(p), "render %d", mode);
    return true;
}
static const clap_plugin_render_t render_ext = {NULL, render_set};

/* ---- a gui that the host must refuse to show on this platform ---- */
static bool gui_supported(const clap_plugin_t* p, const char* api, bool floating) {
    (void)p;
    (void)floating;
    /* Says yes to X11 alone, floating or not. A host that asks first and respects the answer does
       not reach gui_create on another window system. */
    return strcmp(api, CLAP_WINDOW_API_X11) == 0;
}
static bool gui_create(const clap_plugin_t* p, const char* api, bool floating) {
    (void)p;
    (void)api;
    (void)floating;
    abort(); /* the host must never get this far without a window system */
}
static const clap_plugin_gui_t gui_ext = {gui_supported, NULL, gui_create, NULL, NULL, NULL, NULL, NULL,
                                          NULL,          NULL, NULL,       NULL, NULL, NULL, NULL};

/* ---- the plug-in ---- */
static void host_log(const Test* t, int32_t severity, const char* message) {
    /* Asked for anew at each message, on whatever thread the caller runs; a host without the log
       extension simply gets no message. */
    const clap_host_log_t* log = (const clap_host_log_t*)t->host->get_extension(t->host, CLAP_EXT_LOG);
    if (log)
        log->log(t->host, severity, message);
}

static bool plug_init(const clap_plugin_t* p) {
    Test* t = self(p);
    if (t->kind == INIT_FAILS)
        return false;
    if (t->kind == CHATTY) {
        /* One message per severity from 0 to 6, then an error whose message is NULL, which the
           host must take without reading it. */
        for (int32_t s = 0; s <= 6; ++s) {
            char text[32];
            snprintf(text, sizeof text, "severity %d", s);
            host_log(t, s, text);
        }
        host_log(t, CLAP_LOG_ERROR, NULL);
    }
    return true;
}

static void plug_destroy(const clap_plugin_t* p) {
    Test* t = self(p);
    /* Comes before the free, since record reads the kind from the instance. The clap_plugin_t that
       the host holds is part of the same block, so its pointer ends here too. */
    record(t, "destroy");
    free(t);
}

/* Calls the host from a thread the host did not make. CLAP lets the request_ calls come from other
   threads but reserves mark_dirty, rescan and the latency change for the main thread, so the host
   meets both sorts. The gui, state, params and latency extensions are used as they are returned,
   so a host that activates the chatty kind has to provide all four. */
static void* from_another_thread(void* arg) {
    const Test* t = (const Test*)arg;
    const clap_host_t* h = t->host;
    h->request_callback(h);
    h->request_restart(h);
    h->request_process(h);
    const clap_host_gui_t* gui = (const clap_host_gui_t*)h->get_extension(h, CLAP_EXT_GUI);
    gui->request_resize(h, 800, 600);
    gui->request_show(h);
    const clap_host_state_t* state = (const clap_host_state_t*)h->get_extension(h, CLAP_EXT_STATE);
    state->mark_dirty(h);
    const clap_host_params_t* params = (const clap_host_params_t*)h->get_extension(h, CLAP_EXT_PARAMS);
    params->rescan(h, CLAP_PARAM_RESCAN_ALL);
    params->request_flush(h);
    const clap_host_latency_t* latency = (const clap_host_latency_t*)h->get_extension(h, CLAP_EXT_LATENCY);
    latency->changed(h);
    host_log(t, CLAP_LOG_WARNING, "from another thread");
    return NULL;
}

static bool plug_activate(const clap_plugin_t* p, double rate, uint32_t min_frames, uint32_t max_frames) {
#if defined(VELMORA_TEST_FATES)
    /* Comes before the recording, so a fate that ends the process here leaves no activate line. */
    meet_activate_fate();
#endif
    Test* t = self(p);
    record(t, "activate %.0f %u %u", rate, min_frames, max_frames);
    if (t->kind == ACTIVATE_FAILS)
        return false;
    /* Reached only when activation succeeds; the glide and the sines' phase steps are worked out
       from it. */
    t->rate = rate;
    t->smoothed = t->gain; /* the smooth gain starts from the value it holds */
    if (t->kind == CHATTY) {
        pthread_t thread;
        /* Joined at once, so all the thread's calls arrive while the host is still inside
           activate. A host that made them wait for the activating thread would block both. */
        if (pthread_create(&thread, NULL, from_another_thread, t) == 0)
            pthread_join(thread, NULL);
    }
    return true;
}

/* Like start, stop and reset below, this only leaves a line in the record, so for kinds other than
   the recorder it has no effect. */
static void plug_deactivate(const clap_plugin_t* p) { record(self(p), "deactivate"); }
static bool plug_start(const clap_plugin_t* p) {
    record(self(p), "start");
    return true;
}
static void plug_stop(const clap_plugin_t* p) { record(self(p), "stop"); }
static void plug_reset(const clap_plugin_t* p) { record(self(p), "reset"); }

/* Runs in answer to request_callback, which the chatty kind makes from its own thread; the message
   shows that the host came back. */
static void on_main(const clap_plugin_t* p) {
    Test* t = self(p);
    host_log(t, CLAP_LOG_WARNING, "on_main_thread");
}

static void apply_event(Test* t, const clap_event_header_t* h) {
    /* Event types are numbered within their space, so the same number from another space could
       mean something else. */
    if (h->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
        const clap_event_param_value_t* e = (const clap_event_param_value_t*)h;
        double* slot = param_slot(t, e->param_id);
        /* Ids without a field are dropped. The value is stored as it comes, without being held to
           the range params_info gives. */
        if (slot)
            *slot = e->value;
    } else if (h->type == CLAP_EVENT_NOTE_ON || h->type == CLAP_EVENT_NOTE_OFF) {
        const clap_event_note_t* e = (const clap_event_note_t*)h;
        /* A CLAP note may carry key -1, meaning any key; it is ignored here, and the bounds keep
           the index inside velocity[128]. */
        if (e->key >= 0 && e->key < 128)
            t->velocity[e->key] = h->type == CLAP_EVENT_NOTE_ON ? e->velocity : 0.0;
    } else if (h->type == CLAP_EVENT_MIDI) {
        const clap_event_midi_t* e = (const clap_event_midi_t*)h;
        /* Seven bits keep the key within 0..127, so it needs no further check. */
        const int key = e->data[1] & 0x7F;
        /* In MIDI a note on with velocity 0 is a note off. The bytes 0x90, 60, 127 set key 60 to
           1.0; 0x90, 60, 0 fail this test and meet the next one, which clears the key. The low
           four bits, the channel, are masked out. */
        if ((e->data[0] & 0xF0) == 0x90 && e->data[2] > 0)
            t->velocity[key] = e->data[2] / 127.0;
        else if ((e->data[0] & 0xF0) == 0x80 || (e->data[0] & 0xF0) == 0x90)
            t->velocity[key] = 0.0;
    }
}

/* Appends " ev=TYPE@TIME:FIELDS" per event to the line. */
static int append_events(char* line, int at, int room, const clap_input_events_t* events) {
    const uint32_t n = events->size(events);
    /* Begins an event only while more than 64 characters are left, so its text fits whole; with
       4096 the last start is at 4031. Events beyond that are missing from the line, though they
       are still applied. */
    for (uint32_t i = 0; i < n && at < room - 64; ++i) {
        const clap_event_header_t* h = events->get(events, i);
        at += snprintf(line + at, (size_t)(room - at), " ev=%u@%u", h->type, h->time);
        if (h->type == CLAP_EVENT_MIDI) {
            const clap_event_midi_t* m = (const clap_event_midi_t*)h;
            at += snprintf(line + at, (size_t)(room - at), ":%u,%u,%u", m->data[0], m->data[1], m->data[2]);
        } else if (h->type == CLAP_EVENT_PARAM_VALUE) {
            at +=
                snprintf(line + at, (size_t)(room - at), ":%g", ((const clap_event_param_value_t*)h)->value);
        } else {
            const clap_event_note_t* e = (const clap_event_note_t*)h;
            at += snprintf(line + at, (size_t)(room - at), ":%d,%g", e->key, e->velocity);
        }
    }
    return at;
}

static void record_process(const Test* t, const clap_process_t* proc) {
    /* record would drop the line in any case; leaving here spares the other kinds the formatting
       on each block. */
    if (t->kind != RECORDER)
        return;
    char line[4096];
    int at = snprintf(line, sizeof line, "process frames=%u steady=%lld", proc->frames_count,
                      (long long)proc->steady_time);
    at = append_events(line, at, (int)sizeof line, proc->in_events);
    /* CLAP passes NULL for a host without a transport; the line then ends after the events. */
    if (proc->transport) {
        const clap_event_transport_t* tr = proc->transport;
        snprintf(line + at, sizeof line - at, " transport=%u,%lld,%lld,%g,%lld,%d,%u/%u", tr->flags,
                 (long long)tr->song_pos_beats, (long long)tr->song_pos_seconds, tr->tempo,
                 (long long)tr->bar_start, tr->bar_number, tr->tsig_num, tr->tsig_denom);
    }
    record(t, "%s", line);
}

static void shout(const char* what);

/* Records the block first, then walks the frames, applying each event when its frame comes. A
   value at time 10 therefore leaves frames 0 to 9 on the old one. The loop looks only at the next
   event, so the list must be sorted by time, as CLAP requires. */
static int32_t plug_process(const clap_plugin_t* p, const clap_process_t* proc) {
    Test* t = self(p);
    record_process(t, proc);
    shout("process");
    const uint32_t frames = proc->frames_count;
    const uint32_t n = proc->in_events->size(proc->in_events);
    uint32_t next = 0;
    t->calls++;
    /* The count has just gone up, so calls 1, 3, 5 and so on fail before any event is applied or
       any output written; the calls between them put out a constant 0.5. */
    if (t->kind == PROCESS_ERROR && t->calls % 2 == 1)
        return CLAP_PROCESS_ERROR;
    /* Sends a parameter value that is not a number, from a kind that offers no parameters, and a
       note on for key 60 that no input asked for. Both events live in this stack frame, so the
       host can't keep their addresses. */
    if (t->kind == CHATTY) {
        clap_event_param_value_t bad = {{sizeof bad, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
                                        0, NULL, -1, -1, -1, -1, NAN};
        proc->out_events->try_push(proc->out_events, &bad.header);
        clap_event_note_t note = {{sizeof note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0}, -1, 0, 0, 60, 1.0};
        proc->out_events->try_push(proc->out_events, &note.header);
    }
    /* Only the first port in each direction is used, even by the kind that claims 17 inputs. The
       sines have no input port, so `in` may be NULL. */
    float** in = proc->audio_inputs_count ? proc->audio_inputs[0].data32 : NULL;
    float** out = proc->audio_outputs_count ? proc->audio_outputs[0].data32 : NULL;
    /* The smooth gain glides towards a new value with a time constant of 10 ms. */
    const double glide = 1.0 - exp(-1.0 / (0.01 * t->rate));
    bool changed = false;
    for (uint32_t i = 0; i < frames; ++i) {
        while (next < n) {
            const clap_event_header_t* h = proc->in_events->get(proc->in_events, next);
            /* Not due yet, so it and those after it wait for a later frame. An event timed at or
               past the end of the block is not applied in this call. */
            if (h->time > i)
                break;
            apply_event(t, h);
            changed = changed || h->type == CLAP_EVENT_PARAM_VALUE;
            ++next;
        }
        /* Comes after the events, so they take effect even in a block without outputs. */
        if (!out)
            continue;
        /* Both samples are read before either is written, so it does not matter if the host gives
           the same buffers for input and output. */
        float l = in ? in[0][i] : 0.0f, r = in ? in[1][i] : 0.0f;
        /* With bypass at 0.5 or more no branch below matches either, and the input goes through
           unchanged. */
        if (t->kind == GAIN && t->bypass < 0.5) {
            l *= (float)t->gain;
            r *= (float)t->gain;
        } else if (t->kind == SMOOTH) {
            /* The glide runs in decibels and is turned into a factor afterwards: 0 dB gives 1, -6
               dB about 0.5 and -20 dB 0.1. */
            t->smoothed += (t->gain - t->smoothed) * glide;
            const float g = (float)pow(10.0, t->smoothed / 20.0);
            l *= g;
            r *= g;
        } else if (t->kind == SINE || t->kind == SINE_MIDI) {
            double sum = 0;
            for (int k = 0; k < 128; ++k) {
                /* A silent key's phase stands still, so its next note goes on from where the last
                   one stopped. */
                if (t->velocity[k] <= 0)
                    continue;
                /* Equal temperament around key 69 at 440 Hz: key 81 gives 880 Hz and key 60 about
                   261.6 Hz. */
                const double hz = 440.0 * pow(2.0, (k - 69) / 12.0);
                sum += t->velocity[k] * sin(t->phase[k]);
                /* Wrapped at a full turn so that a long note loses no precision. At 48000 Hz, 440
                   Hz adds about 0.0576 radians per frame. */
                t->phase[k] = fmod(t->phase[k] + 2 * M_PI * hz / t->rate, 2 * M_PI);
            }
            l = r = (float)sum;
        } else if (t->kind == PROCESS_ERROR) {
            l = r = 0.5f;
        }
        out[0][i] = l;
        out[1][i] = r;
    }
    /* One report per block at most, at time 0 and with the gain held at the block's end. Any
       parameter event sets `changed`, so moving Mode also sends the gain back. */
    if (t->kind == GAIN && changed) {
        /* Reports the gain back, as a plug-in does when its own editor moves it. */
        clap_event_param_value_t e = {{sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0},
                                      0, NULL, -1, -1, -1, -1, t->gain};
        proc->out_events->try_push(proc->out_events, &e.header);
    }
    return CLAP_PROCESS_CONTINUE;
}

/* The kind decides what is offered; NULL tells the host that an extension is missing. The gain
   gets the parameter table without a flush, the recorder and the smooth gain the one with it. The
   two synths have neither parameters nor state. */
static const void* plug_extension(const clap_plugin_t* p, const char* id) {
    const Test* t = self(p);
    if (!strcmp(id, CLAP_EXT_AUDIO_PORTS))
        return &audio_ext;
    if (!strcmp(id, CLAP_EXT_PARAMS) && t->kind == GAIN)
        return &params_ext;
    if (!strcmp(id, CLAP_EXT_PARAMS) && (t->kind == RECORDER || t->kind == SMOOTH))
        return &flushing_params_ext;
    if (!strcmp(id, CLAP_EXT_NOTE_PORTS))
        return &note_ext;
    if (!strcmp(id, CLAP_EXT_LATENCY) && t->kind == GAIN)
        return &latency_ext;
    if (!strcmp(id, CLAP_EXT_STATE) &&
        (t->kind == GAIN || t->kind == RECORDER || t->kind == HUGE_STATE || t->kind == SMOOTH))
        return &state_ext;
    if (!strcmp(id, CLAP_EXT_RENDER) && (t->kind == GAIN || t->kind == RECORDER))
        return &render_ext;
    if (!strcmp(id, CLAP_EXT_GUI) && t->kind == GAIN)
        return &gui_ext;
    return NULL;
}

/* ---- factory and entry ---- */
static uint32_t factory_count(const clap_plugin_factory_t* f) {
    (void)f;
    /* Includes the kinds that fail later, so a scan lists them like the others and the host meets
       the failure only when it uses them. */
    return KIND_COUNT;
}

static const clap_plugin_descriptor_t* factory_descriptor(const clap_plugin_factory_t* f, uint32_t index) {
    (void)f;
    return index < KIND_COUNT ? &descriptors[index] : NULL;
}

/* Through the C library's buffer (out whenever it is flushed, at exit at the
   latest) and straight to the descriptor, without a line end. */
static void shout(const char* what) {
#if defined(VELMORA_TEST_LOUD)
    printf("loud module: %s\n", what);
    /* Goes round the C library's buffer, so with standard output on a pipe this text usually
       arrives before the line printed above it. */
    dprintf(STDOUT_FILENO, "loud module: %s, unfinished", what);
#else
    (void)what;
#endif
}

static const clap_plugin_t* factory_create(const clap_plugin_factory_t* f, const clap_host_t* host,
                                           const char* id) {
    (void)f;
    shout(id);
    for (int k = 0; k < KIND_COUNT; ++k) {
        /* The ids in the table must differ, since the first match decides the kind. */
        if (strcmp(id, descriptors[k].id) != 0)
            continue;
        if (k == CREATE_NULL)
            return NULL;
        Test* t = (Test*)calloc(1, sizeof(Test));
        t->host = host;
        t->kind = k;
        /* Holds until plug_activate stores the host's rate; left at 0, it would be a divisor in
           plug_process. */
        t->rate = 48000;
        t->gain = k == SMOOTH ? 0.0 : 1.0; /* the smooth gain's is in dB */
        t->steps = 1.0;
        t->level = 0.25;
        t->plugin.desc = &descriptors[k];
        t->plugin.plugin_data = t;
        t->plugin.init = plug_init;
        t->plugin.destroy = plug_destroy;
        t->plugin.activate = plug_activate;
        t->plugin.deactivate = plug_deactivate;
        t->plugin.start_processing = plug_start;
        t->plugin.stop_processing = plug_stop;
        t->plugin.reset = plug_reset;
        t->plugin.process = plug_process;
        t->plugin.get_extension = plug_extension;
        t->plugin.on_main_thread = on_main;
        return &t->plugin;
    }
    return NULL;
}

static const clap_plugin_factory_t factory = {factory_count, factory_descriptor, factory_create};

/* Goes up before any fate is met and is not lowered by entry_deinit, so init, deinit and init
   again give 2 while the module stays loaded. */
static int init_count = 0;
static bool entry_init(const char* path) {
    (void)path;
    ++init_count;
    shout("init");
#if defined(VELMORA_TEST_FATES)
    meet_fate();
#endif
    return true;
}
static void entry_deinit(void) {}
static const void* entry_factory(const char* id) {
    return strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : NULL;
}

/* How many times the host initialised this module, for the tests. */
__attribute__((visibility("default"))) int velmora_test_init_count(void) { return init_count; }

/* The symbol by which a CLAP host finds the module; the attribute exports it even in a build that
   hides symbols by default. */
__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    {1, 2, 10}, entry_init, entry_deinit, entry_factory};
