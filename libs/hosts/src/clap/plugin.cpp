// The CLAP plug-in behind the processor interface: parameters, notes and MIDI
// become queued events, audio runs in chunks of the activated block size, the
// state goes through memory streams. The editor side is refused on this
// platform, where the program runs no window system.

#include "clap/plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "modules/library.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/arith.h"

namespace velmora::hosts::clap {

using arith::round_i64;
using arith::sat_add;
using audio_io::log_record;
using audio_io::LogLevel;

namespace {

// Largest saved state in bytes, 64 MiB; save_write refuses the write that would pass it, and
// save_state_of then gives up the whole state.
constexpr std::uint64_t kMaxState = 64ull * 1024 * 1024;
// Limits on what a plug-in may declare for one direction; audio_ports returns an error above them,
// before build_buffers would allocate memory for the ports.
constexpr std::uint32_t kMaxPorts = 16;
constexpr std::uint32_t kMaxPortChannels = 64;

Result<void, dsp::PluginError> refused(dsp::PluginError::Kind kind) {
    return err(dsp::PluginError{kind});
}

// Turns the decimal text of a parameter id into a clap_id. One leading plus is skipped and the
// number has to fill the rest: "+12" gives 12, while "12a", "-1", an empty text and "4294967296",
// which does not fit 32 bits, give CLAP_INVALID_ID.
clap_id parse_clap_id(const std::string& text) {
    std::string_view s(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return CLAP_INVALID_ID;
    return v;
}

// CLAP carries beats and seconds as integers with 31 fractional bits, so 1.5 becomes 3221225472. A
// NaN or infinite position becomes 0 and never reaches the rounding.
std::int64_t fixed_point(double value) {
    if (!std::isfinite(value))
        return 0;
    return round_i64(value * 2147483648.0);
}

// ---- event lists and streams handed to the plug-in ----

std::uint32_t in_size(const clap_input_events_t* list) {
    return static_cast<const ClapInstance*>(list->ctx)->input_count;
}

// Hands out a pointer into the instance's slots, good until they are written for a later call. The
// index is checked against input_count rather than the vector's size, because the slots past the
// count exist too and may hold old events.
const clap_event_header_t* in_get(const clap_input_events_t* list, std::uint32_t index) {
    const auto* inst = static_cast<const ClapInstance*>(list->ctx);
    if (index >= inst->input_count)
        return nullptr;
    return reinterpret_cast<const clap_event_header_t*>(inst->input_events[index].bytes);
}

// Keeps finite parameter values while there is room and drops everything else, yet answers true so
// that the plug-in sees no failure. The event space is checked because a type number has meaning
// only within its space, and the size because a shorter record would be read past its end.
bool out_try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
    auto* inst = static_cast<ClapInstance*>(list->ctx);
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE ||
        event->size < sizeof(clap_event_param_value_t))
        return true;
    clap_event_param_value_t value;
    std::memcpy(&value, event, sizeof value);
    if (std::isfinite(value.value) && inst->output_events.size() < kEventRoom)
        inst->output_events.emplace_back(value.param_id, value.value);
    return true;
}

// Target of a save; the plug-in may write its state in several pieces, which are appended in
// order.
struct SaveStream {
    std::vector<std::uint8_t> bytes;
    bool refused = false; // a write past the limit was refused
};

// Takes a piece whole or not at all. The stored length never passes kMaxState, so the subtraction
// cannot wrap, whereas adding a huge size to the length could. With 60 MiB stored, a write of 4
// MiB still fits and one of 5 MiB is refused.
std::int64_t save_write(const clap_ostream_t* stream, const void* buffer, std::uint64_t size) {
    if (!stream || !stream->ctx || !buffer)
        return -1;
    auto* s = static_cast<SaveStream*>(stream->ctx);
    if (size > kMaxState - s->bytes.size()) {
        s->refused = true;
        return -1;
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    s->bytes.insert(s->bytes.end(), p, p + size);
    return static_cast<std::int64_t>(size);
}

// Source of a load. It borrows the caller's bytes, which must stay valid while the plug-in's load
// runs.
struct LoadStream {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// Copies what is left, up to size, and returns 0 at the end, which CLAP takes as the end of the
// stream. With 10 bytes stored, reads of 8 return 8, then 2, then 0.
std::int64_t load_read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
    if (!stream || !stream->ctx || !buffer)
        return -1;
    auto* s = static_cast<LoadStream*>(stream->ctx);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, s->bytes.size() - s->position));
    if (n)
        std::memcpy(buffer, s->bytes.data() + s->position, n);
    s->position += n;
    return static_cast<std::int64_t>(n);
}

// One queued event as the standard's event record, `time` frames into the call.
void write_event(const QueuedEvent& q, std::uint32_t time, EventSlot& slot) {
    // Each record starts zeroed and is copied into the slot's bytes, so a field not set here
    // reaches the plug-in as 0.
    switch (q.kind) {
    case QueuedEvent::Kind::Param: {
        clap_event_param_value_t e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = q.param_id;
        // In CLAP -1 matches anything: the value is for the whole parameter, not for one note,
        // port, channel or key.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = q.value;
        std::memcpy(slot.bytes, &e, sizeof e);
        break;
    }
    case QueuedEvent::Kind::NoteOn:
    case QueuedEvent::Kind::NoteOff: {
        clap_event_note_t e{};
        const bool on = q.kind == QueuedEvent::Kind::NoteOn;
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID,
                    static_cast<std::uint16_t>(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), 0};
        // The notes carry no id of their own, so the plug-in pairs an off with its on by key; port
        // and channel stay 0.
        e.note_id = -1;
        e.key = q.pitch;
        e.velocity = on ? q.value : 0.0;
        std::memcpy(slot.bytes, &e, sizeof e);
        break;
    }
    case QueuedEvent::Kind::Midi: {
        clap_event_midi_t e{};
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        std::memcpy(e.data, q.midi.data(), 3);
        std::memcpy(slot.bytes, &e, sizeof e);
        break;
    }
    }
}

// Passes the parameter values the plug-in reported in its last call on to
// the host state, without waiting for its lock.
void hand_over_changes(ClapInstance& in) {
    if (in.output_events.empty())
        return;
    // process_block comes through here on the processing thread, which must not wait behind poll
    // for the same lock.
    std::unique_lock hold(in.host_state->changes_lock, std::try_to_lock);
    if (hold.owns_lock())
        for (const auto& change : in.output_events) {
            // poll reserves this much room, so staying within it spares the processing thread an
            // allocation.
            if (in.host_state->param_changes.size() >= kParamChangeRoom)
                break;
            in.host_state->param_changes.push_back(change);
        }
    // Emptied in either case, so that the next call again has room for kEventRoom values; what was
    // not passed on is gone.
    in.output_events.clear();
}

} // namespace

// Runs the plug-in's save under the editor's lock. ~ClapInstance takes the same lock to clear
// alive before it destroys the plug-in, so the plug-in cannot vanish in the middle of a save. No
// value comes back if the plug-in is gone, has no save, or reports a failure.
std::optional<std::vector<std::uint8_t>> save_state_of(ClapEditorState& editor) {
    std::lock_guard hold(editor.lock);
    if (!editor.alive || !editor.state || !editor.state->save)
        return std::nullopt;
    SaveStream sink;
    const clap_ostream_t stream{&sink, save_write};
    const bool saved = editor.state->save(editor.plugin, &stream);
    // A state cut short at the limit is no state: storing it would look whole.
    if (!saved || sink.refused)
        return std::nullopt;
    return std::move(sink.bytes);
}

// ---- editor handles ----

namespace {

// Takes the requests that the plug-in recorded and hands back the parameter
// changes it reported.
std::vector<std::pair<clap_id, double>> poll(ClapEditorState& editor, ClapHostState& host) {
    {
        // Held during the calls into the plug-in so that it stays alive, and released before
        // changes_lock is taken, so the two locks are never nested here.
        std::lock_guard hold(editor.lock);
        if (!editor.alive)
            return {};
        // exchange clears the request before the call, so one made from inside on_main_thread is
        // kept for the next poll.
        if (host.callback_requested.exchange(false) && editor.plugin->on_main_thread)
            editor.plugin->on_main_thread(editor.plugin);
        if (editor.created) {
            // 0 means no request; otherwise the upper half is the width and the lower half the
            // height, as gui_request_resize packed them.
            const std::uint64_t size = host.requested_size.exchange(0);
            if (size && editor.gui && editor.gui->set_size)
                editor.gui->set_size(editor.plugin, static_cast<std::uint32_t>(size >> 32),
                                     static_cast<std::uint32_t>(size));
            // A closed GUI is given up before show and hide are looked at, as nothing is left for
            // them to act on. Without this, created would stay set and the dead GUI would be used
            // again.
            if (host.gui_closed.exchange(false)) {
                host.gui_destroyed.store(false);
                destroy_gui(editor);
            } else {
                // Show comes before hide, so if both were requested since the last poll, the GUI
                // ends up hidden.
                if (host.show_requested.exchange(false) && editor.gui->show)
                    editor.shown = editor.gui->show(editor.plugin);
                if (host.hide_requested.exchange(false) && editor.gui->hide) {
                    editor.gui->hide(editor.plugin);
                    editor.shown = false;
                }
            }
        }
    }
    std::lock_guard hold(host.changes_lock);
    std::vector<std::pair<clap_id, double>> out;
    // The swap keeps the time under the lock short. It leaves the shared list without storage,
    // which the reserve below restores for hand_over_changes.
    out.swap(host.param_changes);
    host.param_changes.reserve(kParamChangeRoom);
    return out;
}

// An editor that exists already is just shown again. Otherwise the refusals run from what the
// plug-in lacks to what the program lacks: no GUI, an incomplete GUI, the wrong thread, and last
// no window system, so the caller gets the most specific reason.
Result<void, dsp::PluginError> open_editor_of(ClapEditorState& editor) {
    std::lock_guard hold(editor.lock);
    if (!editor.alive || !editor.gui)
        return refused(dsp::PluginError::Kind::NoEditor);
    if (editor.created) {
        if (editor.gui->show)
            editor.gui->show(editor.plugin);
        editor.shown = true;
        return {};
    }
    if (!editor.gui->is_api_supported || !editor.gui->create)
        return refused(dsp::PluginError::Kind::IncompleteGui);
    if (!modules::on_main_thread())
        return refused(dsp::PluginError::Kind::NotMainThread);
    // Both the floating and the embedded form need a window system that this
    // program does not run here; the plug-in is not asked to create anything.
    return refused(dsp::PluginError::Kind::NoWindowSystem);
}

// Does nothing once the instance is gone, because its destructor has destroyed the GUI by then.
void close_editor_of(ClapEditorState& editor) {
    std::lock_guard hold(editor.lock);
    if (editor.alive && editor.gui)
        destroy_gui(editor);
}

// Lets a caller work with the editor apart from ClapPlugin. It shares ownership of the editor and
// host states, so they outlast the instance, and the alive flag tells it when the plug-in may no
// longer be called.
class ClapEditorHandle final : public dsp::EditorHandle {
public:
    ClapEditorHandle(std::vector<clap_id> ids, std::shared_ptr<ClapEditorState> editor,
                     std::shared_ptr<ClapHostState> host, const dsp::PluginInfo& info)
        : ids_(std::move(ids)), editor_(std::move(editor)), host_(std::move(host)), info_(info) {}

    // Polling first settles a close that the plug-in has reported since the last poll; otherwise
    // open_editor_of would still see that GUI as created and show it again.
    Result<void, dsp::PluginError> open() override {
        (void)poll(*editor_, *host_);
        return open_editor_of(*editor_);
    }
    void close() override { close_editor_of(*editor_); }
    bool is_open() override {
        std::lock_guard hold(editor_->lock);
        return editor_->alive && editor_->created && editor_->shown;
    }
    // The position of a clap_id in ids_ is the position of its parameter in info_.params; ids that
    // are not found are skipped. Values are clamped to the parameter's range, and a parameter
    // reported more than once comes back once with its latest value: 0.2 followed by 0.7 gives
    // 0.7.
    std::vector<std::pair<std::string, float>> changed_params() override {
        std::vector<std::pair<std::string, float>> out;
        for (const auto& [id, value] : poll(*editor_, *host_)) {
            const auto at = std::find(ids_.begin(), ids_.end(), id);
            const auto k = static_cast<std::size_t>(at - ids_.begin());
            if (at == ids_.end() || k >= info_.params.size())
                continue;
            const dsp::ParamInfo& p = info_.params[k];
            const float v = p.clamp(static_cast<float>(value));
            auto same = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == p.id; });
            if (same != out.end())
                same->second = v;
            else
                out.emplace_back(p.id, v);
        }
        return out;
    }
    // Taking the mark clears it, so a second call returns false until the plug-in marks its state
    // again.
    bool take_state_dirty() override { return host_->state_dirty.exchange(false); }

private:
    std::vector<clap_id> ids_;
    std::shared_ptr<ClapEditorState> editor_;
    std::shared_ptr<ClapHostState> host_;
    // Not owned, so the plug-in info must outlive the handle.
    const dsp::PluginInfo& info_;
};

// Saves through the shared editor state, so a save after the plug-in is gone gives no value
// instead of calling into it.
class ClapStateHandle final : public dsp::StateHandle {
public:
    explicit ClapStateHandle(std::shared_ptr<ClapEditorState> editor) : editor_(std::move(editor)) {}
    std::optional<std::vector<std::uint8_t>> save() override { return save_state_of(*editor_); }

private:
    std::shared_ptr<ClapEditorState> editor_;
};

} // namespace

// ---- the plug-in ----

ClapPlugin::ClapPlugin(std::unique_ptr<ClapInstance> instance, const dsp::PluginInfo& info)
    : instance_(std::move(instance)), info_(info) {
    // ids_, values_ and info_.params run in parallel: index k means the same parameter in all
    // three. An id that is not a number still takes its place, as CLAP_INVALID_ID.
    for (const dsp::ParamInfo& p : info_.params)
        ids_.push_back(parse_clap_id(p.id));
    const std::size_t n = std::min(ids_.size(), info_.params.size());
    const clap_plugin_params_t* params = instance_->params;
    for (std::size_t k = 0; k < n; ++k) {
        double v = 0;
        // Values start from what the plug-in reports. The declared default steps in where it has
        // no get_value, the call fails or the result is not finite, so each parameter adds exactly
        // one entry.
        if (params && params->get_value && params->get_value(instance_->plugin, ids_[k], &v) &&
            std::isfinite(v))
            values_.push_back(info_.params[k].clamp(static_cast<float>(v)));
        else
            values_.push_back(info_.params[k].default_value);
    }
    // queue refuses events past this room, so an insertion never has to reallocate.
    events_.reserve(kEventRoom);
    // The lists carry the instance's plain address. It stays good because instance_ owns the
    // object on the heap and is not replaced here.
    in_events_ = {instance_.get(), in_size, in_get};
    out_events_ = {instance_.get(), out_try_push};
}

ClapPlugin::~ClapPlugin() = default;

// Asks the plug-in for its ports in one direction. A plug-in without the extension has no ports,
// which is not an error; too many ports or channels are, and prepare then gives up on the plug-in.
Result<std::vector<ClapPlugin::Port>, ClapHostError> ClapPlugin::audio_ports(bool input) const {
    std::vector<Port> ports;
    const clap_plugin_audio_ports_t* ext = instance_->audio_ports;
    if (!ext || !ext->count || !ext->get)
        return ports;
    const char* direction = input ? "input" : "output";
    const std::uint32_t count = ext->count(instance_->plugin, input);
    if (count > kMaxPorts)
        return err(ClapHostError::processing(
            fmt::format("{} audio {} ports (at most {} supported)", count, direction, kMaxPorts)));
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info_t info{};
        Port port;
        if (ext->get(instance_->plugin, i, input, &info)) {
            if (info.channel_count > kMaxPortChannels)
                return err(ClapHostError::processing(
                    fmt::format("audio {} port {} has {} channels (at most {} supported)", direction, i,
                                info.channel_count, kMaxPortChannels)));
            port.channels = info.channel_count;
            port.main = (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0;
        }
        // A port whose details could not be read is added as well, so that a position in this list
        // stays equal to the plug-in's own port index.
        ports.push_back(std::move(port));
    }
    return ports;
}

// CLAP lets the rate and the block range change only through a new activation, so a running
// plug-in is first stopped and deactivated. The flags are cleared before activate is tried, so
// after a failure the instance counts as inactive.
Result<void, ClapHostError> ClapPlugin::activate(double rate, std::uint32_t min_frames,
                                                 std::uint32_t max_frames) {
    ClapInstance& in = *instance_;
    if (in.processing && in.plugin->stop_processing)
        in.plugin->stop_processing(in.plugin);
    in.processing = false;
    if (in.active && in.plugin->deactivate)
        in.plugin->deactivate(in.plugin);
    in.active = false;
    if (!in.plugin->activate)
        return err(ClapHostError::processing("plugin has no activate"));
    if (!in.plugin->activate(in.plugin, rate, min_frames, max_frames))
        return err(ClapHostError::processing("activate failed"));
    in.active = true;
    // The plug-in has prepared for no more than this many frames; process_block refuses larger
    // calls.
    in.activated_frames = max_frames;
    return {};
}

namespace {

// Picks the port that carries the host's audio: the first one flagged as main that has channels,
// else the first with channels. Given a main port without channels followed by a plain stereo
// port, the answer is 1. No value means that no port has a channel.
std::optional<std::size_t> main_port(const std::vector<ClapPlugin::Port>& ports) {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].main && ports[i].channels > 0)
            return i;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].channels > 0)
            return i;
    return std::nullopt;
}

} // namespace

// Gives every port channel its own silent buffer of max_block_ frames, so max_block_ must be set
// first. The records point into the ports' pointer lists and those into the buffers, so the
// records have to be rebuilt whenever channels or block size change.
void ClapPlugin::build_buffers(std::vector<Port>& ports, std::vector<clap_audio_buffer_t>& records) {
    records.clear();
    for (Port& port : ports) {
        port.buffers.assign(port.channels, std::vector<float>(max_block_, 0.0f));
        port.pointers.clear();
        for (auto& b : port.buffers)
            port.pointers.push_back(b.data());
        clap_audio_buffer_t record{};
        record.data32 = port.pointers.empty() ? nullptr : port.pointers.data();
        record.channel_count = port.channels;
        records.push_back(record);
    }
}

// Stops the plug-in, reads its ports, builds the buffers and activates it again, in that order
// because CLAP wants ports to be scanned while the plug-in is inactive. A sample rate that is not
// a positive finite number becomes 48000.
void ClapPlugin::prepare(float sample_rate, std::size_t max_block, std::size_t channels) {
    ClapInstance& in = *instance_;
    rate_ = (sample_rate > 0.0f && std::isfinite(sample_rate)) ? sample_rate : 48000.0;
    channels_ = std::clamp<std::size_t>(channels, 1, 64);
    if (in.processing && in.plugin->stop_processing)
        in.plugin->stop_processing(in.plugin);
    if (in.active && in.plugin->deactivate)
        in.plugin->deactivate(in.plugin);
    in.processing = in.active = false;
    // Served before the ports are read, so that whatever the callback changes is already in place.
    if (in.host_state->callback_requested.exchange(false) && in.plugin->on_main_thread)
        in.plugin->on_main_thread(in.plugin);

    auto inputs = audio_ports(true);
    // After a failure on the input side the outputs are not asked for; the empty list only fills
    // the variable, and the input error is the one logged.
    auto outputs =
        inputs ? audio_ports(false) : Result<std::vector<Port>, ClapHostError>(std::vector<Port>{});
    if (!inputs || !outputs) {
        const ClapHostError& e = !inputs ? inputs.error() : outputs.error();
        log_record(LogLevel::Warn, kPluginTarget, fmt::format("{}: {}", info_.id, e.text()));
        inputs_.clear();
        outputs_.clear();
        input_records_.clear();
        output_records_.clear();
        main_input_.reset();
        main_output_.reset();
        // A block size of 0 makes process and flush_params return at once until a later prepare
        // succeeds.
        max_block_ = 0;
        latency_ = 0;
        return;
    }
    inputs_ = std::move(*inputs);
    outputs_ = std::move(*outputs);
    main_input_ = main_port(inputs_);
    main_output_ = main_port(outputs_);
    const auto block = static_cast<std::uint32_t>(std::clamp<std::size_t>(max_block, 1, 65536));
    max_block_ = block;
    build_buffers(inputs_, input_records_);
    build_buffers(outputs_, output_records_);

    note_dialect_ = NoteDialect::None;
    midi_input_ = false;
    const clap_plugin_note_ports_t* np = in.note_ports;
    clap_note_port_info_t note_info{};
    if (np && np->count && np->get && np->count(in.plugin, true) >= 1 &&
        np->get(in.plugin, 0, true, &note_info)) {
        // Only the first note input port is used. If it takes both dialects, notes go out as CLAP
        // events.
        if (note_info.supported_dialects & CLAP_NOTE_DIALECT_CLAP)
            note_dialect_ = NoteDialect::Clap;
        else if (note_info.supported_dialects & CLAP_NOTE_DIALECT_MIDI)
            note_dialect_ = NoteDialect::Midi;
        // Kept apart from note_dialect_: a port that takes both dialects gets its notes as CLAP
        // events and can still receive raw messages through midi_event.
        midi_input_ = (note_info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0;
    }
    // The plug-in is being restarted right here, so a restart it asked for earlier is settled.
    in.host_state->restart_requested.store(false);
    start(block);
}

// Latency is read after activation because CLAP lets it be asked only from then on, and the
// pending change mark is cleared as the fresh value is in hand. If activation fails the plug-in
// stays inactive, process leaves the audio as it is, and the latency is 0.
void ClapPlugin::start(std::uint32_t block) {
    ClapInstance& in = *instance_;
    if (auto ok = activate(rate_, 1, block); ok) {
        latency_ = (in.latency && in.latency->get) ? in.latency->get(in.plugin) : 0;
        in.host_state->latency_changed.store(false);
    } else {
        log_record(LogLevel::Warn, kPluginTarget, fmt::format("{}: {}", info_.id, ok.error().text()));
        latency_ = 0;
    }
}

// Delivers queued parameter values without running audio, for a plug-in that has not started
// processing. Notes and MIDI stay queued for the next process call.
void ClapPlugin::flush_params() {
    ClapInstance& in = *instance_;
    const clap_plugin_params_t* params = in.params;
    const auto is_param = [](const QueuedEvent& e) { return e.kind == QueuedEvent::Kind::Param; };
    // Once processing runs, values can only reach the plug-in inside process.
    if (!params || !params->flush || in.processing || max_block_ == 0 ||
        std::none_of(events_.begin(), events_.end(), is_param))
        return;
    // The plug-in takes the values on this thread only while it is inactive,
    // and starts from them when it is activated again.
    const bool was_active = in.active;
    if (in.active && in.plugin->deactivate)
        in.plugin->deactivate(in.plugin);
    in.active = false;
    in.input_count = 0;
    // The queue never exceeds kEventRoom and there are as many slots, so the index stays in range.
    // All values get time 0, since there is no block to place them in; their order in the queue is
    // kept.
    for (const QueuedEvent& e : events_)
        if (is_param(e))
            write_event(e, 0, in.input_events[in.input_count++]);
    params->flush(in.plugin, &in_events_, &out_events_);
    in.input_count = 0;
    hand_over_changes(in);
    std::erase_if(events_, is_param);
    if (was_active)
        start(static_cast<std::uint32_t>(max_block_));
}

void ClapPlugin::set_offline(bool offline) {
    const clap_plugin_render_t* r = instance_->render;
    if (r && r->set)
        r->set(instance_->plugin, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
}

// Pending notes and MIDI belong to the sound being cut off and are dropped, while parameter values
// are kept because the plug-in has still to receive them. With held_ cleared, all_notes_off sends
// nothing for notes from before the reset.
void ClapPlugin::reset() {
    if (instance_->active && instance_->plugin->reset)
        instance_->plugin->reset(instance_->plugin);
    std::erase_if(events_, [](const QueuedEvent& e) { return e.kind != QueuedEvent::Kind::Param; });
    held_.fill(false);
}

std::optional<std::size_t> ClapPlugin::param_index(std::string_view id) const {
    for (std::size_t k = 0; k < info_.params.size(); ++k)
        if (info_.params[k].id == id)
            return k;
    return std::nullopt;
}

// Keeps events_ sorted by offset, which process relies on to hand out events from the front. With
// offsets 0, 0 and 64 queued, a new event at 0 goes to index 2. The returned pointer is good only
// until the queue changes again; null means the queue is full.
QueuedEvent* ClapPlugin::queue(const QueuedEvent& event) {
    if (events_.size() >= kEventRoom)
        return nullptr;
    // After every event of the same time: equal times keep the order queued.
    auto at = std::upper_bound(events_.begin(), events_.end(), event.offset,
                               [](std::uint32_t offset, const QueuedEvent& e) { return offset < e.offset; });
    return &*events_.insert(at, event);
}

// Finds or creates the one event for this parameter at this offset, so a run of changes at the
// same time takes a single place and the last value wins. Null comes back only when a new event is
// needed and the queue is full.
QueuedEvent* ClapPlugin::param_event(std::size_t k, std::uint32_t offset) {
    for (QueuedEvent& e : events_)
        if (e.kind == QueuedEvent::Kind::Param && e.param_id == ids_[k] && e.offset == offset)
            return &e;
    QueuedEvent e;
    e.kind = QueuedEvent::Kind::Param;
    e.offset = offset;
    e.param_id = ids_[k];
    return queue(e);
}

// The value takes effect at the start of the next block. The result tells whether the parameter is
// known, not whether the event found room.
bool ClapPlugin::set_param(std::string_view id, float value) {
    const auto k = param_index(id);
    if (!k || *k >= ids_.size())
        return false;
    const float v = info_.params[*k].clamp(value);
    if (*k < values_.size())
        values_[*k] = v;
    // A full queue drops the value, as it drops notes.
    if (QueuedEvent* e = param_event(*k, 0))
        e->value = v;
    return true;
}

// Counts free places for all kinds of events, as notes and MIDI share the queue with parameters.
std::size_t ClapPlugin::timed_param_room() const {
    return kEventRoom - std::min(events_.size(), kEventRoom);
}

// Unlike set_param, this reports a full queue as false and then leaves the stored value alone, so
// the caller can tell that the change was not taken.
bool ClapPlugin::param_at(std::uint32_t offset, std::string_view id, float value) {
    const auto k = param_index(id);
    if (!k || *k >= ids_.size())
        return false;
    const float v = info_.params[*k].clamp(value);
    QueuedEvent* e = param_event(*k, offset);
    if (e == nullptr)
        return false;
    e->value = v;
    // The value the plug-in holds once the call has run.
    if (*k < values_.size())
        values_[*k] = v;
    return true;
}

// Answers from the stored values without calling the plug-in, so a value that has been set but not
// yet processed is already visible.
std::optional<float> ClapPlugin::get_param(std::string_view id) {
    const auto k = param_index(id);
    if (!k || *k >= values_.size())
        return std::nullopt;
    return values_[*k];
}

// CLAP wants the velocity as a fraction, so 127 gives 1.0 and 64 about 0.504. The MIDI form is a
// note-on message for the first channel. The pitch is marked as held so that all_notes_off can end
// it later.
void ClapPlugin::note_on(std::uint32_t offset, std::uint8_t pitch, std::uint8_t velocity) {
    if (pitch >= 128 || note_dialect_ == NoteDialect::None)
        return;
    const std::uint8_t vel = std::min<std::uint8_t>(velocity, 127);
    QueuedEvent e;
    e.offset = offset;
    e.pitch = pitch;
    if (note_dialect_ == NoteDialect::Clap) {
        e.kind = QueuedEvent::Kind::NoteOn;
        e.value = vel / 127.0;
    } else {
        e.kind = QueuedEvent::Kind::Midi;
        e.midi = {0x90, pitch, vel};
    }
    queue(e);
    held_[pitch] = true;
}

// Sends the off in the same dialect as note_on, so that the plug-in can match the two; the MIDI
// form uses release velocity 0.
void ClapPlugin::note_off(std::uint32_t offset, std::uint8_t pitch) {
    if (pitch >= 128 || note_dialect_ == NoteDialect::None)
        return;
    QueuedEvent e;
    e.offset = offset;
    e.pitch = pitch;
    if (note_dialect_ == NoteDialect::Clap) {
        e.kind = QueuedEvent::Kind::NoteOff;
    } else {
        e.kind = QueuedEvent::Kind::Midi;
        e.midi = {0x80, pitch, 0};
    }
    queue(e);
    held_[pitch] = false;
}

// The status byte is the lowest of the packed message: 0x643C90 becomes 0x90, 0x3C, 0x64, a
// note-on for key 60 with velocity 100. These notes do not enter held_.
void ClapPlugin::midi_event(std::uint32_t offset, std::uint32_t message) {
    if (!midi_input_ || events_.size() >= kEventRoom)
        return;
    QueuedEvent e;
    e.kind = QueuedEvent::Kind::Midi;
    e.offset = offset;
    e.midi = {static_cast<std::uint8_t>(message & 0xFF), static_cast<std::uint8_t>((message >> 8) & 0xFF),
              static_cast<std::uint8_t>((message >> 16) & 0xFF)};
    queue(e);
}

// Each note_off clears its own entry in held_, so a second call sends nothing.
void ClapPlugin::all_notes_off() {
    for (std::size_t p = 0; p < held_.size(); ++p)
        if (held_[p])
            note_off(0, static_cast<std::uint8_t>(p));
}

// The transport as it stands `offset` samples after the block's start: a
// chunk in the middle of a block must not claim the block's start position.
dsp::PluginTransport ClapPlugin::transport_at(std::size_t offset) const {
    // Needs a transport to have been set; process_block checks that before it calls
    // fill_transport.
    dsp::PluginTransport t = *transport_;
    if (offset == 0)
        return t;
    const double seconds = static_cast<double>(offset) / rate_;
    t.position = sat_add(t.position, static_cast<std::int64_t>(offset));
    t.seconds += seconds;
    // Tempo counts quarter notes per minute: 24000 frames at 48000 Hz are 0.5 seconds, which at
    // tempo 120 is one quarter.
    t.quarters += seconds * t.tempo / 60.0;
    if (t.meter_numerator > 0 && t.meter_denominator > 0 && std::isfinite(t.quarters) &&
        std::isfinite(t.bar_start)) {
        // Length of a bar in quarters: 4/4 gives 4, 6/8 gives 3. With a bar of 4 that began at 4
        // and a position of 9, one whole bar has passed, so the bar start becomes 8 and the bar
        // number goes up by one.
        const double bar = 4.0 * t.meter_numerator / t.meter_denominator;
        const double whole = std::floor((t.quarters - t.bar_start) / bar);
        // The upper bound keeps the conversion to an integer in range when the position and the
        // bar start are wildly apart.
        if (whole >= 1.0 && whole < 1e9) {
            t.bar_start += whole * bar;
            t.bar = sat_add(t.bar, static_cast<std::int64_t>(whole));
        }
    }
    return t;
}

// Fills a member rather than a local, because process_block passes its address on to the plug-in.
void ClapPlugin::fill_transport(std::size_t offset) {
    const dsp::PluginTransport t = transport_at(offset);
    clap_event_transport_t& e = transport_event_;
    e = {};
    e.header = {sizeof(clap_event_transport_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    e.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
              CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    if (t.playing)
        e.flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (t.recording)
        e.flags |= CLAP_TRANSPORT_IS_RECORDING;
    e.song_pos_beats = fixed_point(t.quarters);
    e.song_pos_seconds = fixed_point(t.seconds);
    e.bar_start = fixed_point(t.bar_start);
    e.tempo = t.tempo;
    // CLAP holds the bar number in 32 bits; one that does not fit is sent as 0 instead of being
    // cut to a wrong bar.
    e.bar_number = (t.bar >= std::numeric_limits<std::int32_t>::min() &&
                    t.bar <= std::numeric_limits<std::int32_t>::max())
                       ? static_cast<std::int32_t>(t.bar)
                       : 0;
    // The same holds for the meter, which has 16 bits a side: a larger number is replaced by 4.
    e.tsig_num = static_cast<std::uint16_t>(t.meter_numerator <= 65535 ? t.meter_numerator : 4);
    e.tsig_denom = static_cast<std::uint16_t>(t.meter_denominator <= 65535 ? t.meter_denominator : 4);
}

// Runs the plug-in once for events first to first + count - 1 and the audio already in the port
// buffers. chunk_start is where this chunk begins within the caller's block. It does not remove
// the events; process does so whether or not the call succeeds.
Result<void, ClapHostError> ClapPlugin::process_block(std::size_t first, std::size_t count,
                                                      std::uint32_t frames, std::size_t chunk_start) {
    ClapInstance& in = *instance_;
    if (!in.active)
        return err(ClapHostError::processing("not active"));
    if (frames == 0 || frames > in.activated_frames || frames > max_block_)
        return err(ClapHostError::processing("block larger than the activated size"));
    // Processing starts with the first block after an activation, on the thread that runs the
    // audio, as CLAP requires. If the plug-in refuses, the flag stays clear and the next chunk
    // asks again.
    if (!in.processing) {
        if (in.plugin->start_processing && !in.plugin->start_processing(in.plugin))
            return err(ClapHostError::processing("start_processing failed"));
        in.processing = true;
    }
    if (!in.plugin->process)
        return err(ClapHostError::processing("plugin has no process"));

    in.input_count = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        const QueuedEvent& q = events_[i];
        // Offsets count from the start of the caller's block, the plug-in's times from the start
        // of the chunk: offset 700 in a chunk starting at 512 becomes 188. The comparison comes
        // first because the unsigned subtraction would wrap for an earlier offset.
        const std::uint32_t time =
            q.offset > chunk_start ? static_cast<std::uint32_t>(q.offset - chunk_start) : 0;
        write_event(q, time, in.input_events[in.input_count++]);
    }
    clap_process_t p{};
    p.steady_time = steady_time_;
    p.frames_count = frames;
    if (transport_) {
        fill_transport(chunk_start);
        p.transport = &transport_event_;
    }
    p.audio_inputs = input_records_.empty() ? nullptr : input_records_.data();
    p.audio_outputs = output_records_.empty() ? nullptr : output_records_.data();
    p.audio_inputs_count = static_cast<std::uint32_t>(input_records_.size());
    p.audio_outputs_count = static_cast<std::uint32_t>(output_records_.size());
    p.in_events = &in_events_;
    p.out_events = &out_events_;
    const std::int32_t status = in.plugin->process(in.plugin, &p);
    // Done before the status is looked at, so values reported by a call that ended in an error are
    // passed on too.
    hand_over_changes(in);
    if (status == CLAP_PROCESS_ERROR)
        return err(ClapHostError::processing("plugin reported a processing error"));
    return {};
}

// Processes the caller's buffers in place, in chunks no larger than the activated block: 1200
// frames with a block of 512 run as 512, 512 and 176. The shortest buffer limits the frames, and
// channels beyond the prepared count are left alone.
void ClapPlugin::process(std::span<const std::span<float>> buffers, std::size_t frames) {
    if (!instance_->active || max_block_ == 0)
        return;
    const std::size_t n = std::min(buffers.size(), channels_);
    if (n == 0)
        return;
    for (std::size_t j = 0; j < n; ++j)
        frames = std::min(frames, buffers[j].size());
    if (frames == 0)
        return;
    // Events set for later than the block are moved to its last frame so that they still go out in
    // this call; with 512 frames, offset 600 becomes 511. Limiting every offset to the same
    // maximum keeps the queue sorted.
    const auto last = static_cast<std::uint32_t>(std::min<std::size_t>(frames - 1, 0xFFFFFFFFu));
    for (QueuedEvent& e : events_)
        e.offset = std::min(e.offset, last);

    for (std::size_t s = 0; s < frames; s += max_block_) {
        const std::size_t m = std::min<std::size_t>(max_block_, frames - s);
        if (main_input_) {
            Port& port = inputs_[*main_input_];
            // A port with more channels than the caller repeats the caller's last channel, so a
            // mono signal fills both sides of a stereo input.
            for (std::size_t k = 0; k < port.channels; ++k)
                std::copy_n(buffers[std::min(k, n - 1)].data() + s, m, port.buffers[k].data());
        }
        // The queue is sorted and earlier chunks have removed their events, so those of this chunk
        // are always at the front.
        std::size_t count = 0;
        while (count < events_.size() && events_[count].offset < s + m)
            ++count;
        auto done = process_block(0, count, static_cast<std::uint32_t>(m), s);
        // Removed and counted in time even after a failure; otherwise the same events would be
        // sent again with the next chunk.
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
        steady_time_ = sat_add(steady_time_, static_cast<std::int64_t>(m));
        if (!done) {
            log_record(LogLevel::Debug, kPluginTarget, fmt::format("{}: {}", info_.id, done.error().text()));
            // The caller's buffers have not been written for this chunk, so they keep the input
            // audio there.
            continue;
        }
        if (main_output_) {
            const Port& port = outputs_[*main_output_];
            const std::size_t pc = port.channels;
            // A mono caller gets the mean of the first two output channels, so 0.8 and 0.4 give
            // 0.6; taking just one would lose the other side.
            if (n == 1 && pc >= 2) {
                for (std::size_t i = 0; i < m; ++i)
                    buffers[0][s + i] = 0.5f * (port.buffers[0][i] + port.buffers[1][i]);
            } else if (pc > 0) {
                // With fewer port channels than caller channels the last one is repeated, so a
                // mono plug-in sounds on both sides.
                for (std::size_t j = 0; j < n; ++j)
                    std::copy_n(port.buffers[std::min(j, pc - 1)].data(), m, buffers[j].data() + s);
            }
        }
    }
}

void ClapPlugin::set_transport(const dsp::PluginTransport& transport) {
    transport_ = transport;
}

std::optional<std::vector<std::uint8_t>> ClapPlugin::save_state() {
    if (!instance_->state)
        return std::nullopt;
    return save_state_of(*instance_->editor);
}

// Returns false if the plug-in cannot load or rejects the bytes, and then leaves the stored values
// and the queue as they were.
bool ClapPlugin::load_state(std::span<const std::uint8_t> state) {
    const clap_plugin_state_t* ext = instance_->state;
    if (!ext || !ext->load)
        return false;
    LoadStream source{state, 0};
    const clap_istream_t stream{&source, load_read};
    if (!ext->load(instance_->plugin, &stream))
        return false;
    const clap_plugin_params_t* params = instance_->params;
    const std::size_t n = std::min({info_.params.size(), ids_.size(), values_.size()});
    for (std::size_t k = 0; k < n; ++k) {
        double v = 0;
        // The loaded state may have changed any parameter, so the stored values are read back; one
        // that cannot be read keeps its former value.
        if (params && params->get_value && params->get_value(instance_->plugin, ids_[k], &v) &&
            std::isfinite(v))
            values_[k] = info_.params[k].clamp(static_cast<float>(v));
    }
    // Values queued before the load would override the loaded state in the next block. Notes and
    // MIDI are not part of the state and stay.
    std::erase_if(events_, [](const QueuedEvent& e) { return e.kind == QueuedEvent::Kind::Param; });
    return true;
}

Result<void, dsp::PluginError> ClapPlugin::open_editor() {
    return open_editor_of(*instance_->editor);
}

void ClapPlugin::close_editor() {
    close_editor_of(*instance_->editor);
}

// Null means there is no editor to work with. The lock is released before the handle is built,
// which only copies the ids and shares the two states.
std::unique_ptr<dsp::EditorHandle> ClapPlugin::editor_handle() {
    {
        std::lock_guard hold(instance_->editor->lock);
        if (!instance_->editor->alive || !instance_->editor->gui)
            return nullptr;
    }
    return std::make_unique<ClapEditorHandle>(ids_, instance_->editor, instance_->host_state, info_);
}

// Null means the plug-in has no state extension, so a caller need not try a save to find that out.
std::unique_ptr<dsp::StateHandle> ClapPlugin::state_handle() {
    if (!instance_->state)
        return nullptr;
    return std::make_unique<ClapStateHandle>(instance_->editor);
}

// ---- entry points ----

Result<std::unique_ptr<dsp::Plugin>, ClapHostError> open_instance(std::string_view id) {
    return prepared_plugin<ClapPlugin>(load_and_probe(id));
}

std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id) {
    // An id that is refused here ends in null before anything is loaded.
    if (!strip_id(id))
        return nullptr;
    return plugin_or_warning(open_instance(id), kHostTarget);
}

} // namespace velmora::hosts::clap
