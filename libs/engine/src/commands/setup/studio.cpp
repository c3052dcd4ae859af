// The studio's setup dialogs that store settings: hardware and playback engine,
// disk allocation, peripherals, I/O, click and count-off, keyboard shortcuts and
// transcription.

#include "commands/modules.h"
#include "commands/setup/stored_settings.h"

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

namespace velmora::engine::cmd::setup::studio {
namespace {

using model::EditState;

// ------------------------------------------------------------------ playback engine

constexpr std::string_view kBufferSize = "engine.buffer_size";
// Key under which the device name is kept in the edit state's flags. The buffer size is a number
// and goes in the `values` map instead.
constexpr std::string_view kDevice = "engine.device";

// Shared by setup.hardware and setup.playback_engine. It checks both parameters, stores what was
// given, and replies with the stored settings, so a call without parameters works as a query. The
// `id` serves the error replies and also decides whether delay compensation may be set.
CommandResult set_engine(Engine& engine, const json::Value& params, std::string_view id) {
    // Outer: given; inner: the value to store, or none to clear.
    std::optional<std::optional<std::uint64_t>> buffer;
    // There are three cases to keep apart: a missing parameter leaves the stored size alone, null
    // removes it, and a number replaces it.
    if (const json::Value* v = args::get(params, "buffer_size")) {
        if (v->is_null()) {
            // Engages the outer optional with an empty inner one, meaning "given, and to be
            // cleared". Assigning std::nullopt to `buffer` would instead mean "not given", and the
            // old size would stay.
            buffer.emplace();
        } else {
            auto size = args::non_negative(*v);
            // Both limits are allowed, so 16 and 8192 pass while 15 and 8193 are refused. A size
            // in range is stored as it is, without rounding: 100 stays 100.
            if (!size || *size < 16 || *size > 8192)
                return err(
                    EngineError::bad_params(id, "`buffer_size` must be a number in 16..=8192 or null"));
            buffer.emplace(*size);
        }
    }
    // The same two layers as `buffer`: outer for given, inner for the name or a request to clear
    // it.
    std::optional<std::optional<std::string>> device;
    if (const json::Value* v = args::get(params, "device")) {
        if (v->is_null())
            device.emplace();
        else if (v->is_string())
            device.emplace(v->get<std::string>());
        else
            return err(EngineError::bad_params(id, "`device` must be a string or null"));
    }
    // Both parameters have been checked by now, so a bad device cannot leave a new buffer size
    // behind.
    EditState& edit = engine.begin_change().edit;
    // Compared with the literal id, so renaming the command in commands() without changing this
    // string would silently stop delay_compensation from being set. setup.hardware ignores the
    // parameter, though its reply still shows the current value.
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

    // Stays null when no size is stored, so the reply does not make up a default.
    json::Value size = nullptr;
    if (auto it = edit.values.find(std::string(kBufferSize)); it != edit.values.end()) {
        const double v = it->second;
        // Converting a double to an unsigned integer is undefined when the value does not fit, so
        // the range is tested before the cast. The upper bound is 2^64 and is excluded, because
        // the largest 64-bit value is one less. A stored 512.0 is reported as the integer 512,
        // while 512.5, a negative number or NaN is reported as null.
        if (std::isfinite(v) && v >= 0.0 && v < 18446744073709551616.0 && std::floor(v) == v)
            size = static_cast<std::uint64_t>(v);
    }
    const Session& s = *engine.session;
    // `applied` is a constant false: this handler stores the request and does not open a device.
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
    // The track is optional. With one, the path is stored for that track; without one, it becomes
    // the root that tracks without their own path fall back to.
    VELMORA_TRY(auto track, args::track(engine, "setup.disk_allocation", params, "track"));
    VELMORA_TRY(const auto path, args::text("setup.disk_allocation", params, "path"));
    if (path) {
        // An embedded NUL would end the path early in any C-style file call, so it is refused
        // here, before anything is stored.
        if (auto whole = file_access::check_no_nul(std::string(*path)); !whole)
            return err(EngineError::bad_params_msg("setup.disk_allocation", whole.error().message()));
    }
    Session& s = engine.begin_change();
    if (path) {
        // Track 7, for example, is kept under "disk.track.7". The loop below builds its key in the
        // same way, so the two formats must be changed together.
        const std::string key = track ? fmt::format("disk.track.{}", *track) : std::string("disk.root");
        settings::set(s.edit.flags, key, *path);
    }
    // Read after the store above, so a root set by this call already shows in the reply. "Audio
    // Files" is only a fallback for the reply and is not written to the state.
    const std::string root = settings::get(s.edit.flags, "disk.root").value_or("Audio Files");
    json::Value tracks = json::Value::array();
    for (const auto& t : std::as_const(s).tracks) {
        if (t.kind != model::TrackKind::Audio)
            continue;
        // A track's own path wins over the root. With root "Audio Files" and only track 7 set to
        // "Drums", track 7 lists "Drums" and the other audio tracks list "Audio Files".
        const auto own = settings::get(s.edit.flags, fmt::format("disk.track.{}", t.id));
        tracks.push_back(json::Value{{"name", t.name}, {"path", own.value_or(root)}, {"track", t.id}});
    }
    return json::Value{{"root", root}, {"tracks", std::move(tracks)}};
}

// ------------------------------------------------------------------ peripherals

constexpr std::string_view kPeripherals = "peripherals.";

// Reduces a caller's setting name to ASCII letters, digits, '-', '.' and '_', and to 64 characters
// at most. Other characters are dropped and not replaced, so "Fader Port/1" becomes "FaderPort1".
// Different names can therefore end up as the same key, and a name with no allowed character
// becomes empty, which the caller has to handle.
std::string peripheral_name(std::string_view raw) {
    std::string name;
    for (char c : raw) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        // The limit counts kept characters only, so dropped ones do not use up the 64.
        if (keep && name.size() < 64)
            name += c;
    }
    return name;
}

// Stores any settings given and then lists everything under the peripherals prefix, including what
// earlier calls stored. If `settings` is missing or is not an object, nothing is stored and only
// the listing is returned.
CommandResult peripherals(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    if (const json::Value* settings_in = args::get(params, "settings");
        settings_in && settings_in->is_object()) {
        std::size_t visited = 0;
        // At most the first 256 members are looked at. The count goes up in the loop header, so
        // members skipped for an empty name use it up as well.
        for (auto it = settings_in->begin(); it != settings_in->end() && visited < 256; ++it, ++visited) {
            const std::string name = peripheral_name(it.key());
            if (name.empty())
                continue;
            const std::string key = std::string(kPeripherals) + name;
            const json::Value& v = it.value();
            // The JSON type picks the storage: a boolean is the presence or absence of a bare
            // flag, a number goes into `values`, and a string is saved through settings::set.
            // Null, arrays and objects match no branch and are ignored.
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
    // The flags are sorted, so the entries sharing the prefix lie next to each other. The scan
    // starts at the first possible one and stops at the first that lacks the prefix, without
    // walking the whole set.
    for (auto it = edit.flags.lower_bound(std::string(kPeripherals));
         it != edit.flags.end() && it->starts_with(kPeripherals); ++it)
        flags.push_back(*it);
    json::Value numbers = json::Value::object();
    // The same prefix scan over the sorted map. Here the prefix is cut off, so "peripherals.rate"
    // is reported as "rate", whereas the flags above are reported with their full keys.
    for (auto it = edit.values.lower_bound(std::string(kPeripherals));
         it != edit.values.end() && it->first.starts_with(kPeripherals); ++it)
        numbers[it->first.substr(kPeripherals.size())] = values::f64(it->second);
    return json::Value{{"flags", std::move(flags)}, {"values", std::move(numbers)}};
}

// ------------------------------------------------------------------ I/O

CommandResult io(Engine& engine, const json::Value& params) {
    // Builds an io_setup::Request from the parameters, has io_setup::apply carry it out, and
    // answers with the resulting listing. The action name is not checked here; it is passed on as
    // given.
    constexpr std::string_view id = "setup.io";
    auto action = args::str(params, "action");
    // Listing returns before begin_change, so asking for the list does not start a change. A
    // missing action counts as "list".
    if (!action || *action == "list")
        return io_setup::listing(*engine.session);
    io_setup::Request request;
    request.action = std::string(*action);
    auto name = args::str(params, "name");
    // A view into the caller's text, so it is copied into the request below. A name made only of
    // spaces trims to nothing and is refused like a missing one.
    const std::string_view trimmed = name ? model::text::trim_unicode_space(*name) : std::string_view();
    if (trimmed.empty())
        return err(EngineError::bad_params(id, "`name` required"));
    request.name = std::string(trimmed);
    // A new name that is blank after trimming is left unset, so it counts as not given and not as
    // a request for an empty name.
    if (auto next = args::str(params, "new_name")) {
        const std::string_view t = model::text::trim_unicode_space(*next);
        if (!t.empty())
            request.new_name = std::string(t);
    }
    // Stereo unless a format is given. A format that is given but unknown is an error and does not
    // fall back to stereo.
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
        // Negative values are raised to 0 here and large ones are cut to 1023 below, both while
        // still 64 bits wide, so the cast to 16 bits cannot wrap. For example, -3 gives 0 and
        // 70000 gives 1023, not 4464. A missing or non-numeric value gives 0.
        if (const json::Value* v = args::get(params, "first_channel"); v != nullptr && v->is_number())
            first = std::max<std::int64_t>(args::number_to_i64(*v), 0);
        request.first_channel = static_cast<std::uint16_t>(std::min<std::int64_t>(first, 1023));
    }
    Session& s = engine.begin_change();
    // A failure in apply is passed back with its own message, under this command's id.
    if (auto done = io_setup::apply(s, request); !done)
        return err(EngineError::bad_params_msg(id, done.error().message()));
    return io_setup::listing(s);
}

// ------------------------------------------------------------------ click and count-off

struct ClickValue {
    // One numeric click setting. The parameter name doubles as the name in the reply, while
    // `value` is the key in the edit state, so changing `value` would orphan settings already
    // stored.
    std::string_view key;   // parameter
    std::string_view value; // stored name
    double min, max, fallback;
};

// The columns are parameter, stored key, minimum, maximum and fallback. Both loops in
// click_countoff run over this table, so a new numeric setting needs only a new row and a larger
// array size.
constexpr std::array<ClickValue, 5> kClickValues = {{
    {"volume_db", "click.volume_db", -60, 12, -6},
    {"accent_note", "click.accent_note", 0, 127, 84},
    {"normal_note", "click.normal_note", 0, 127, 72},
    {"accent_velocity", "click.accent_velocity", 1, 127, 127},
    {"normal_velocity", "click.normal_velocity", 1, 127, 100},
}};

// Updates whichever settings were given and replies with all of them, so a call without parameters
// reports the current state.
CommandResult click_countoff(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (const auto& c : kClickValues)
        args::f64_in(edit, params, c.key, c.value, c.min, c.max);
    if (auto on = args::flag(params, "countoff"))
        edit.countoff = *on;
    // A value that non_negative does not accept is ignored and gives no error. Clamping happens in
    // 64 bits before the narrowing cast: 0 becomes 1, 40 becomes 16, and 4294967297 also becomes
    // 16, where casting first would have wrapped it to 1.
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
    // A setting never stored is reported with its table fallback, for example -6 for volume_db.
    // The fallback is not written back, so changing it in the table also changes what such
    // sessions report.
    for (const auto& c : kClickValues)
        reply[std::string(c.key)] = values::f64(stored_or(edit, c.value, c.fallback));
    return reply;
}

// ------------------------------------------------------------------ keyboard shortcuts

CommandResult keyboard_shortcuts(Engine&, const json::Value& params) {
    // The filter is optional. It is lowercased once here, so that the search below can ignore
    // ASCII case.
    std::optional<std::string> filter;
    if (auto f = args::str(params, "filter"))
        filter = model::text::ascii_lower(*f);
    json::Value out = json::Value::array();
    for (const CommandSpec& row : catalog::all()) {
        if (!row.shortcut)
            continue;
        // A row stays if either its id or its label contains the filter. Only the label is
        // lowercased, so this relies on ids being written in lower case. An empty filter is found
        // in every string and keeps all rows that have a shortcut.
        if (filter && row.id.find(*filter) == std::string_view::npos &&
            model::text::ascii_lower(row.label).find(*filter) == std::string::npos)
            continue;
        // The menu path is joined into one string, so {"Setup", "MIDI"} reads "Setup > MIDI". A
        // command without a menu gets an empty string.
        out.push_back(json::Value{{"id", std::string(row.id)},
                                  {"label", std::string(row.label)},
                                  {"menu", fmt::format("{}", fmt::join(row.menu, " > "))},
                                  {"shortcut", std::string(*row.shortcut)}});
    }
    return json::Value{{"shortcuts", std::move(out)}};
}

// Stores the switch as a bare flag and the language as a named setting, changing only what was
// given. The "en" in the reply is a fallback for a language never set and is not saved.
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

} // namespace

// The rows that write only to the edit state keep `journal`. setup.io, which hands the whole
// session to io_setup::apply, keeps `undo_and_journal`, and the shortcut list, which reads only
// the catalog, keeps `nothing`. A handler that starts changing something else needs its `keeps`
// looked at again.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> opts = {"Options"};
    const std::vector<std::string_view> setup = {"Setup"};
    const std::vector<std::string_view> midi = {"Setup", "MIDI"};
    std::vector<CommandSpec> rows = {
        CommandSpec{.id = "setup.hardware",
                    .label = "Hardware...",
                    .menu = setup,
                    .params =
                        "{device?: output name, buffer_size?: 16..=8192 or null} — output device and buffer. "
                        "Applied only in the desktop app (Playback Engine window / ui.audio_device), which "
                        "returns the open device. Headless stores the request and returns applied: false; "
                        "buffer_size is null when unset. Any integer in range, not rounded to the window's "
                        "power-of-two sizes. Sample rate is the session's",
                    .enabled = enabled::always,
                    .handler = hardware,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.playback_engine",
                    .label = "Playback Engine...",
                    .menu = setup,
                    .params = "{device?: output name, buffer_size?: 16..=8192 or null, delay_compensation?: "
                              "bool} — device and buffer as setup.hardware (applied only in the desktop app, "
                              "or via ui.audio_device); delay_compensation is applied here too. Headless "
                              "returns applied: false and does not invent a buffer",
                    .enabled = enabled::always,
                    .handler = playback_engine,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.disk_allocation",
                    .label = "Disk Allocation...",
                    .menu = setup,
                    .params = "{path?, track?} — the record folder for the session, or for one track",
                    .enabled = enabled::always,
                    .handler = disk_allocation,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.peripherals",
                    .label = "Peripherals...",
                    .menu = setup,
                    .params =
                        "{settings?: {name: number|bool|string}} — control surface / sync device settings",
                    .enabled = enabled::always,
                    .handler = peripherals,
                    .keeps = Keeps::journal},
        CommandSpec{
            .id = "setup.io",
            .label = "I/O...",
            .menu = setup,
            .params =
                "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, "
                "name?, new_name?, format?: stereo, first_channel?: 0}",
            .enabled = enabled::always,
            .handler = io,
            .keeps = Keeps::undo_and_journal},
        CommandSpec{
            .id = "setup.click_countoff",
            .label = "Click/Countoff...",
            .menu = setup,
            .params = "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, "
                      "normal_velocity?, countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
            .enabled = enabled::always,
            .handler = click_countoff,
            .keeps = Keeps::journal},
        CommandSpec{.id = "setup.keyboard_shortcuts",
                    .label = "Keyboard Shortcuts...",
                    .menu = setup,
                    .params = "{filter?} — every command shortcut",
                    .enabled = enabled::always,
                    .handler = keyboard_shortcuts,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "setup.transcription_settings",
                    .label = "Transcription Settings...",
                    .menu = setup,
                    .params = "{enabled?: bool, language?: 'en'}",
                    .enabled = enabled::always,
                    .handler = transcription_settings,
                    .keeps = Keeps::journal},
    };
    return rows;
}

} // namespace velmora::engine::cmd::setup::studio
