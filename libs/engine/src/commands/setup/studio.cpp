#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

// Numbers kept in the edit state's `values` map are 64-bit floats, and the
// replies that read them back give them as floats ("-6.0", "48000.0"), whole
// or not; a number a reply computes as a whole count stays an integer.

namespace velmora::engine::cmd::setup_more {
namespace {

using model::EditState;

constexpr std::string_view kValueParams = "{value?: bool} (toggles when omitted)";

double stored_or(const EditState& edit, std::string_view name, double fallback) {
    auto it = edit.values.find(std::string(name));
    return it == edit.values.end() ? fallback : it->second;
}

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// The first `limit` string elements of the array at `key`; other elements are skipped.
std::vector<std::string> strings_at(const json::Value& params, std::string_view key, std::size_t limit) {
    std::vector<std::string> out;
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_array())
        return out;
    for (const auto& item : *v) {
        if (out.size() == limit)
            break;
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

// ------------------------------------------------------------------ option flags

template <const std::string_view* Flag> CommandResult option_flag(Engine& engine, const json::Value& params) {
    return cmd_util::set_option_flag(engine, params, *Flag);
}

constexpr std::string_view kDestructivePunch = "options.destructive_punch";
constexpr std::string_view kTransportOnline = "options.transport_online";
constexpr std::string_view kDynamicTransport = "options.dynamic_transport";
constexpr std::string_view kMarkerTarget = "options.marker_target_follows_first_selected_track";
constexpr std::string_view kMidiThru = "options.midi_thru";
constexpr std::string_view kAutoSpot = "options.auto_spot_clips";
constexpr std::string_view kKeyboardLock = "options.edit_tool_mode_keyboard_lock";
constexpr std::string_view kCalibration = "options.calibration_mode";
constexpr std::string_view kMidiLive = "options.midi_live_mode";
constexpr std::string_view kLowLatency = "options.low_latency_monitoring";

// ------------------------------------------------------------------ playback engine

constexpr std::string_view kBufferSize = "engine.buffer_size";
constexpr std::string_view kDevice = "engine.device";

CommandResult set_engine(Engine& engine, const json::Value& params, std::string_view id) {
    // Outer: given; inner: the value to store, or none to clear.
    std::optional<std::optional<std::uint64_t>> buffer;
    if (const json::Value* v = args::get(params, "buffer_size")) {
        if (v->is_null()) {
            buffer.emplace();
        } else {
            auto size = args::non_negative(*v);
            if (!size || *size < 16 || *size > 8192)
                return err(
                    EngineError::bad_params(id, "`buffer_size` must be a number in 16..=8192 or null"));
            buffer.emplace(*size);
        }
    }
    std::optional<std::optional<std::string>> device;
    if (const json::Value* v = args::get(params, "device")) {
        if (v->is_null())
            device.emplace();
        else if (v->is_string())
            device.emplace(v->get<std::string>());
        else
            return err(EngineError::bad_params(id, "`device` must be a string or null"));
    }
    EditState& edit = engine.begin_change().edit;
    if (id == "setup.playback_engine") {
        if (auto on = args::flag(params, "delay_compensation"))
            edit.delay_compensation = *on;
    }
    if (buffer) {
        if (*buffer)
            edit.values[std::string(kBufferSize)] = static_cast<double>(**buffer);
        else
            edit.values.erase(std::string(kBufferSize));
    }
    if (device)
        settings::set(edit.flags, kDevice, *device);

    json::Value size = nullptr;
    if (auto it = edit.values.find(std::string(kBufferSize)); it != edit.values.end()) {
        const double v = it->second;
        if (std::isfinite(v) && v >= 0.0 && v < 18446744073709551616.0 && std::floor(v) == v)
            size = static_cast<std::uint64_t>(v);
    }
    const Session& s = *engine.session;
    return json::Value{{"applied", false},
                       {"bit_depth", values::to_value(s.bit_depth)},
                       {"buffer_size", std::move(size)},
                       {"delay_compensation", edit.delay_compensation},
                       {"device", text_or_null(settings::get(edit.flags, kDevice))},
                       {"sample_rate", s.sample_rate}};
}

CommandResult hardware(Engine& engine, const json::Value& params) {
    return set_engine(engine, params, "setup.hardware");
}

CommandResult playback_engine(Engine& engine, const json::Value& params) {
    return set_engine(engine, params, "setup.playback_engine");
}

// ------------------------------------------------------------------ disk allocation

CommandResult disk_allocation(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto track, args::track(engine, "setup.disk_allocation", params, "track"));
    VELMORA_TRY(const auto path, args::text("setup.disk_allocation", params, "path"));
    if (path) {
        if (auto whole = file_access::check_no_nul(std::string(*path)); !whole)
            return err(EngineError::bad_params_msg("setup.disk_allocation", whole.error().message()));
    }
    Session& s = engine.begin_change();
    if (path) {
        const std::string key = track ? fmt::format("disk.track.{}", *track) : std::string("disk.root");
        settings::set(s.edit.flags, key, *path);
    }
    const std::string root = settings::get(s.edit.flags, "disk.root").value_or("Audio Files");
    json::Value tracks = json::Value::array();
    for (const auto& t : std::as_const(s).tracks) {
        if (t.kind != model::TrackKind::Audio)
            continue;
        const auto own = settings::get(s.edit.flags, fmt::format("disk.track.{}", t.id));
        tracks.push_back(json::Value{{"name", t.name}, {"path", own.value_or(root)}, {"track", t.id}});
    }
    return json::Value{{"root", root}, {"tracks", std::move(tracks)}};
}

// ------------------------------------------------------------------ peripherals

constexpr std::string_view kPeripherals = "peripherals.";

std::string peripheral_name(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        if (keep && name.size() < 64)
            name += c;
    }
    return name;
}

CommandResult peripherals(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    if (const json::Value* settings_in = args::get(params, "settings");
        settings_in && settings_in->is_object()) {
        std::size_t visited = 0;
        for (auto it = settings_in->begin(); it != settings_in->end() && visited < 256; ++it, ++visited) {
            const std::string name = peripheral_name(it.key());
            if (name.empty())
                continue;
            const std::string key = std::string(kPeripherals) + name;
            const json::Value& v = it.value();
            if (v.is_boolean()) {
                if (v.get<bool>())
                    edit.flags.insert(key);
                else
                    edit.flags.erase(key);
            } else if (v.is_number()) {
                edit.values[key] = v.get<double>();
            } else if (v.is_string()) {
                settings::set(edit.flags, key, v.get_ref<const std::string&>());
            }
        }
    }
    json::Value flags = json::Value::array();
    for (auto it = edit.flags.lower_bound(std::string(kPeripherals));
         it != edit.flags.end() && it->starts_with(kPeripherals); ++it)
        flags.push_back(*it);
    json::Value numbers = json::Value::object();
    for (auto it = edit.values.lower_bound(std::string(kPeripherals));
         it != edit.values.end() && it->first.starts_with(kPeripherals); ++it)
        numbers[it->first.substr(kPeripherals.size())] = values::f64(it->second);
    return json::Value{{"flags", std::move(flags)}, {"values", std::move(numbers)}};
}

// ------------------------------------------------------------------ I/O

CommandResult io(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.io";
    auto action = args::str(params, "action");
    if (!action || *action == "list")
        return io_setup::listing(*engine.session);
    io_setup::Request request;
    request.action = std::string(*action);
    auto name = args::str(params, "name");
    const std::string_view trimmed = name ? model::text::trim_unicode_space(*name) : std::string_view();
    if (trimmed.empty())
        return err(EngineError::bad_params(id, "`name` required"));
    request.name = std::string(trimmed);
    if (auto next = args::str(params, "new_name")) {
        const std::string_view t = model::text::trim_unicode_space(*next);
        if (!t.empty())
            request.new_name = std::string(t);
    }
    request.format = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    if (auto format = args::str(params, "format")) {
        auto parsed = model::ChannelFormat::parse(*format);
        if (!parsed)
            return err(EngineError::bad_params_msg(
                id, fmt::format("unknown format `{}`", model::shown_name(*format))));
        request.format = *parsed;
    }
    if (request.action == "create_output") {
        std::int64_t first = 0;
        if (const json::Value* v = args::get(params, "first_channel"); v != nullptr && v->is_number())
            first = std::max<std::int64_t>(args::number_to_i64(*v), 0);
        request.first_channel = static_cast<std::uint16_t>(std::min<std::int64_t>(first, 1023));
    }
    Session& s = engine.begin_change();
    if (auto done = io_setup::apply(s, request); !done)
        return err(EngineError::bad_params_msg(id, done.error().message()));
    return io_setup::listing(s);
}

// ------------------------------------------------------------------ timecode and sync

constexpr Samples kPositionLimit = Samples{1} << 40;

Samples insertion_point(const Session& s) {
    return std::max<Samples>(s.edit.selection.start, 0);
}

CommandResult current_timecode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.current_timecode";
    auto text = args::str(params, "timecode");
    if (!text)
        return err(EngineError::bad_params(id, "`timecode` required (HH:MM:SS:FF)"));
    auto timecode = model::Timecode::parse(*text);
    if (!timecode)
        return err(EngineError::bad_params_msg(id, timecode.error().message()));
    Session& s = engine.begin_change();
    const Samples at = insertion_point(s);
    const Samples t = timecode->to_samples(s.frame_rate, s.sample_rate);
    s.timecode_start = std::clamp(arith::sat_sub(t, at), -kPositionLimit, kPositionLimit);
    return json::Value{{"at", at}, {"timecode_start", s.timecode_start}};
}

// An optional sign, then decimal digits only.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        const int digit = text[i] - '0';
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return std::nullopt;
    }
    return value;
}

CommandResult current_feet_frames(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.current_feet_frames";
    auto text = args::str(params, "feet_frames");
    if (!text)
        return err(EngineError::bad_params(id, "`feet_frames` required (F+FF)"));
    const auto plus = text->find('+');
    if (plus == std::string_view::npos)
        return err(EngineError::bad_params(id, "use F+FF, e.g. 12+08"));
    auto feet = signed_decimal(model::text::trim_unicode_space(text->substr(0, plus)));
    if (!feet)
        return err(EngineError::bad_params(id, "bad feet"));
    auto frames = signed_decimal(model::text::trim_unicode_space(text->substr(plus + 1)));
    if (!frames)
        return err(EngineError::bad_params(id, "bad frames"));
    if (*feet < 0 || *feet > 10'000'000 || *frames < 0 || *frames > 15)
        return err(EngineError::bad_params(id, "feet must be 0.. and frames 0..15"));
    Session& s = engine.begin_change();
    const std::int64_t f = model::samples_to_frames(s.frame_rate, insertion_point(s), s.sample_rate);
    const std::int64_t start = arith::sat_sub(*feet * 16 + *frames, f);
    s.edit.values["feet_frames.start"] = static_cast<double>(start);
    return json::Value{{"feet_frames_start", start}};
}

double samples_per_frame(const Session& s) {
    const auto& info = model::frame_rate_info(s.frame_rate);
    return static_cast<double>(s.sample_rate) * info.denominator / info.numerator;
}

json::Value set_sync_offset(Engine& engine, const json::Value& params, std::string_view name) {
    Session& s = engine.begin_change();
    const double spf = samples_per_frame(s);
    const auto finite = [&](std::string_view key) -> std::optional<double> {
        const json::Value* v = args::get(params, key);
        if (v == nullptr || !v->is_number() || !std::isfinite(v->get<double>()))
            return std::nullopt;
        return v->get<double>();
    };
    std::optional<double> offset;
    if (auto frames = finite("frames")) {
        offset = std::clamp(*frames, -10000.0, 10000.0) * spf;
    } else if (auto samples = finite("samples")) {
        const double hour = static_cast<double>(s.sample_rate) * 3600.0;
        offset = std::clamp(*samples, -hour, hour);
    }
    if (offset)
        s.edit.values[std::string(name)] = static_cast<double>(arith::round_i64(*offset));
    double stored = stored_or(s.edit, name, 0.0);
    if (!std::isfinite(stored))
        stored = 0.0;
    return json::Value{{"frames", values::f64(stored / std::max(spf, 0.000000001))},
                       {"samples", values::f64(stored)}};
}

CommandResult external_timecode_offset(Engine& engine, const json::Value& params) {
    return set_sync_offset(engine, params, "sync.external_offset");
}

CommandResult video_sync_offset(Engine& engine, const json::Value& params) {
    return set_sync_offset(engine, params, "video.sync_offset");
}

// ------------------------------------------------------------------ click and count-off

struct ClickValue {
    std::string_view key;   // parameter
    std::string_view value; // stored name
    double min, max, fallback;
};

constexpr std::array<ClickValue, 5> kClickValues = {{
    {"volume_db", "click.volume_db", -60, 12, -6},
    {"accent_note", "click.accent_note", 0, 127, 84},
    {"normal_note", "click.normal_note", 0, 127, 72},
    {"accent_velocity", "click.accent_velocity", 1, 127, 127},
    {"normal_velocity", "click.normal_velocity", 1, 127, 100},
}};

CommandResult click_countoff(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (const auto& c : kClickValues)
        args::f64_in(edit, params, c.key, c.value, c.min, c.max);
    if (auto on = args::flag(params, "countoff"))
        edit.countoff = *on;
    if (const json::Value* v = args::get(params, "countoff_bars"))
        if (auto bars = args::non_negative(*v))
            edit.countoff_bars = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*bars, 1, 16));
    if (auto on = args::flag(params, "only_during_record")) {
        if (*on)
            edit.flags.insert("click.only_during_record");
        else
            edit.flags.erase("click.only_during_record");
    }
    json::Value reply = {{"countoff", edit.countoff},
                         {"countoff_bars", edit.countoff_bars},
                         {"only_during_record", edit.has_flag("click.only_during_record")}};
    for (const auto& c : kClickValues)
        reply[std::string(c.key)] = values::f64(stored_or(edit, c.value, c.fallback));
    return reply;
}

// ------------------------------------------------------------------ keyboard shortcuts

CommandResult keyboard_shortcuts(Engine&, const json::Value& params) {
    std::optional<std::string> filter;
    if (auto f = args::str(params, "filter"))
        filter = model::text::ascii_lower(*f);
    json::Value out = json::Value::array();
    for (const CommandSpec& row : catalog::all()) {
        if (!row.shortcut)
            continue;
        if (filter && row.id.find(*filter) == std::string_view::npos &&
            model::text::ascii_lower(row.label).find(*filter) == std::string::npos)
            continue;
        out.push_back(json::Value{{"id", std::string(row.id)},
                                  {"label", std::string(row.label)},
                                  {"menu", fmt::format("{}", fmt::join(row.menu, " > "))},
                                  {"shortcut", std::string(*row.shortcut)}});
    }
    return json::Value{{"shortcuts", std::move(out)}};
}

// ------------------------------------------------------------------ MIDI

constexpr std::array<std::string_view, 8> kFilterKinds = {
    "notes", "pitch_bend", "mono_aftertouch", "poly_aftertouch", "program", "cc", "sysex", "realtime",
};

bool is_filter_kind(std::string_view name) {
    return std::find(kFilterKinds.begin(), kFilterKinds.end(), name) != kFilterKinds.end();
}

CommandResult midi_input_filter(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (const auto& kind : strings_at(params, "filter", std::numeric_limits<std::size_t>::max()))
        if (is_filter_kind(kind))
            edit.flags.insert("midi.filter." + kind);
    for (const auto& kind : strings_at(params, "allow", std::numeric_limits<std::size_t>::max()))
        if (is_filter_kind(kind))
            edit.flags.erase("midi.filter." + kind);
    json::Value filtered = json::Value::array();
    for (auto kind : kFilterKinds)
        if (edit.has_flag(fmt::format("midi.filter.{}", kind)))
            filtered.push_back(std::string(kind));
    return json::Value{{"filtered", std::move(filtered)}};
}

// Drops "=" and control characters, keeps the first 64 characters left, trims.
std::string device_name(std::string_view raw) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < raw.size() && kept < 64;) {
        const std::size_t from = i;
        auto c = model::text::next_char(raw, i);
        if (c && (*c == U'=' || *c <= 31 || (*c >= 127 && *c <= 159)))
            continue;
        out.append(raw.substr(from, i - from));
        ++kept;
    }
    return std::string(model::text::trim_unicode_space(out));
}

constexpr std::string_view kMidiInput = "midi.input.";

CommandResult midi_input_devices(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (bool enable : {true, false}) {
        for (const auto& name : strings_at(params, enable ? "enable" : "disable", 64)) {
            if (model::text::trim_unicode_space(name).empty())
                continue;
            const std::string flag = std::string(kMidiInput) + device_name(name);
            if (enable)
                edit.flags.insert(flag);
            else
                edit.flags.erase(flag);
        }
    }
    json::Value enabled = json::Value::array();
    for (auto it = edit.flags.lower_bound(std::string(kMidiInput));
         it != edit.flags.end() && it->starts_with(kMidiInput); ++it)
        enabled.push_back(it->substr(kMidiInput.size()));
    return json::Value{{"enabled", std::move(enabled)}};
}

CommandResult midi_studio(Engine& engine, const json::Value& params) {
    constexpr std::string_view key = "midi.studio.devices";
    EditState& edit = engine.begin_change().edit;
    if (const json::Value* v = args::get(params, "devices"); v != nullptr && v->is_array())
        settings::set(edit.flags, key, fmt::format("{}", fmt::join(strings_at(params, "devices", 64), "|")));
    json::Value devices = json::Value::array();
    if (auto stored = settings::get(edit.flags, key)) {
        std::string_view rest = *stored;
        for (;;) {
            const auto bar = rest.find('|');
            devices.push_back(std::string(rest.substr(0, bar)));
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
    }
    return json::Value{{"devices", std::move(devices)}};
}

CommandResult midi_beat_clock(Engine& engine, const json::Value& params) {
    constexpr std::string_view destination_key = "midi.beat_clock.destination";
    EditState& edit = engine.begin_change().edit;
    if (auto on = args::flag(params, "enabled")) {
        if (*on)
            edit.flags.insert("midi.beat_clock");
        else
            edit.flags.erase("midi.beat_clock");
    }
    args::f64_in(edit, params, "offset", "midi.beat_clock.offset", -10'000'000.0, 10'000'000.0);
    if (auto destination = args::str(params, "destination"))
        settings::set(edit.flags, destination_key, *destination);
    return json::Value{{"destination", text_or_null(settings::get(edit.flags, destination_key))},
                       {"enabled", edit.has_flag("midi.beat_clock")},
                       {"offset", values::f64(stored_or(edit, "midi.beat_clock.offset", 0.0))}};
}

// Each chosen audio track (given, or else record-armed) becomes one clip from
// the session start to a second after its last material, cut at the session end.
CommandResult prepare_dpe_tracks(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "options.prepare_dpe_tracks";
    std::vector<Id> chosen;
    if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
        VELMORA_TRY(auto listed, args::track_list(engine, id, params));
        chosen = std::move(listed);
    } else {
        for (const model::Track& t : engine.session->tracks)
            if (t.mixer.record_arm)
                chosen.push_back(t.id);
    }
    std::vector<Id> audio;
    for (Id t : chosen)
        if (const model::Track* track = engine.session->find_track(t);
            track && track->kind == model::TrackKind::Audio)
            audio.push_back(t);
    if (audio.empty())
        return err(EngineError::bad_params(id, "record-enable (or pass) the audio tracks to prepare"));
    const Samples session_end = engine.session->end_position();
    if (session_end <= 0)
        return err(EngineError::bad_params(id, "there is no audio to prepare"));
    std::uint64_t prepared = 0;
    for (Id t : audio) {
        Samples last = 0;
        if (const model::Playlist* playlist = engine.session->find_track(t)->active())
            for (const model::Clip& clip : playlist->clips)
                last = std::max(last, arith::sat_add(clip.start, clip.length));
        const Samples e = arith::sat_add(last, static_cast<Samples>(engine.session->sample_rate));
        const Samples start = std::min<Samples>(e, 0);
        const Samples end = std::max(std::min(e, session_end), start);
        VELMORA_TRY(bool done, analysis::consolidate_audio(engine, id, t, start, end));
        prepared += done ? 1 : 0;
    }
    engine.begin_change().edit.flags.insert("options.dpe_prepared");
    return json::Value{{"prepared", prepared}};
}

CommandResult transcription_settings(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    if (auto on = args::flag(params, "enabled")) {
        if (*on)
            edit.flags.insert("transcription.enabled");
        else
            edit.flags.erase("transcription.enabled");
    }
    if (auto language = args::str(params, "language"))
        settings::set(edit.flags, "transcription.language", *language);
    return json::Value{{"enabled", edit.has_flag("transcription.enabled")},
                       {"language", settings::get(edit.flags, "transcription.language").value_or("en")}};
}

// ------------------------------------------------------------------ rows

struct RowFlags {
    bool journaled = true;
    bool undoable = false;
};

CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::string_view params, CommandHandler handler, RowFlags flags = {}) {
    return CommandSpec{.id = id,
                       .label = label,
                       .menu = std::move(menu),
                       .params = params,
                       .enabled = enabled::always,
                       .handler = handler,
                       .journaled = flags.journaled,
                       .undoable = flags.undoable};
}

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> opts = {"Options"};
    const std::vector<std::string_view> setup = {"Setup"};
    const std::vector<std::string_view> midi = {"Setup", "MIDI"};
    const RowFlags undoable{true, true};
    std::vector<CommandSpec> rows = {
        row("options.destructive_punch", "Destructive Punch", opts, kValueParams,
            option_flag<&kDestructivePunch>),
        row("options.transport_online", "Transport Online", opts, kValueParams,
            option_flag<&kTransportOnline>),
        row("options.dynamic_transport", "Dynamic Transport", opts, kValueParams,
            option_flag<&kDynamicTransport>),
        row("options.marker_target_follows_selection", "Marker Target Follows First Selected Track", opts,
            kValueParams, option_flag<&kMarkerTarget>),
        row("options.midi_thru", "MIDI Thru", opts, kValueParams, option_flag<&kMidiThru>),
        row("options.auto_spot_clips", "Auto-Spot Clips", opts, kValueParams, option_flag<&kAutoSpot>),
        row("options.keyboard_lock", "Edit/Tool Mode Keyboard Lock", opts, kValueParams,
            option_flag<&kKeyboardLock>),
        row("options.calibration_mode", "Calibration Mode", opts, kValueParams, option_flag<&kCalibration>),
        row("options.midi_live_mode", "MIDI Live Mode", opts, kValueParams, option_flag<&kMidiLive>),
        row("options.low_latency_monitoring", "Low Latency Monitoring", opts, kValueParams,
            option_flag<&kLowLatency>),
        row("options.prepare_dpe_tracks", "Prepare DPE Tracks", opts,
            "{tracks?} — consolidates each record-armed (or given) audio track into one continuous clip for "
            "destructive punch",
            prepare_dpe_tracks, undoable),
        row("setup.hardware", "Hardware...", setup,
            "{device?: output name, buffer_size?: 16..=8192 or null} — output device and buffer. Applied "
            "only in "
            "the desktop app (Playback Engine window / ui.audio_device), which returns the open device. "
            "Headless "
            "stores the request and returns applied: false; buffer_size is null when unset. Any integer in "
            "range, "
            "not rounded to the window's power-of-two sizes. Sample rate is the session's",
            hardware),
        row("setup.playback_engine", "Playback Engine...", setup,
            "{device?: output name, buffer_size?: 16..=8192 or null, delay_compensation?: bool} — device and "
            "buffer "
            "as setup.hardware (applied only in the desktop app, or via ui.audio_device); delay_compensation "
            "is "
            "applied here too. Headless returns applied: false and does not invent a buffer",
            playback_engine),
        row("setup.disk_allocation", "Disk Allocation...", setup,
            "{path?, track?} — the record folder for the session, or for one track", disk_allocation),
        row("setup.peripherals", "Peripherals...", setup,
            "{settings?: {name: number|bool|string}} — control surface / sync device settings", peripherals),
        row("setup.io", "I/O...", setup,
            "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, "
            "name?, "
            "new_name?, format?: stereo, first_channel?: 0}",
            io, undoable),
        row("setup.current_timecode", "Current Timecode Position...", setup,
            "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point reads this timecode",
            current_timecode, undoable),
        row("setup.current_feet_frames", "Current Feet+Frames Position...", setup,
            "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point", current_feet_frames),
        row("setup.external_timecode_offset", "External Timecode Offset...", setup,
            "{frames?: ±, samples?: ±} — offset applied to incoming timecode", external_timecode_offset),
        row("setup.video_sync_offset", "Video Sync Offset...", setup,
            "{frames?: ±, samples?: ±} — offset between audio and video playback", video_sync_offset),
        row("setup.click_countoff", "Click/Countoff...", setup,
            "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, "
            "normal_velocity?, "
            "countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
            click_countoff),
        row("setup.keyboard_shortcuts", "Keyboard Shortcuts...", setup, "{filter?} — every command shortcut",
            keyboard_shortcuts, RowFlags{false, false}),
        row("setup.midi_studio", "MIDI Studio...", midi,
            "{devices?: [names]} — the MIDI devices in the studio", midi_studio),
        row("setup.midi_beat_clock", "MIDI Beat Clock...", midi,
            "{enabled?: bool, offset?: samples, destination?: name}", midi_beat_clock),
        row("setup.midi_input_filter", "MIDI Input Filter...", midi,
            "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], allow?: "
            "[...]} "
            "— filtered kinds are not recorded",
            midi_input_filter),
        row("setup.midi_input_devices", "MIDI Input Devices...", midi,
            "{enable?: [names], disable?: [names]}", midi_input_devices),
        row("setup.transcription_settings", "Transcription Settings...", setup,
            "{enabled?: bool, language?: 'en'}", transcription_settings),
    };
    return rows;
}

} // namespace velmora::engine::cmd::setup_more
