#include "commands/track/track_mixer.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/automation_ops.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace velmora::engine::cmd::track_more {
namespace {

using dsp::PluginCategory;

std::optional<PluginCategory> builtin_category(std::string_view plugin) {
    if (const dsp::PluginInfo* info = dsp::builtin_info(plugin))
        return info->category;
    return std::nullopt;
}

template <PluginCategory Wanted> bool of_category(std::size_t, std::optional<PluginCategory> category) {
    return category == Wanted;
}

CommandResult bypass_inserts_ae(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index < 5; });
}
CommandResult bypass_inserts_fj(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index >= 5; });
}
CommandResult bypass_eq(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Eq>);
}
CommandResult bypass_dynamics(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Dynamics>);
}
CommandResult bypass_reverb(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Reverb>);
}
CommandResult bypass_delay(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Delay>);
}
CommandResult bypass_modulation(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Modulation>);
}

// ---- routing ------------------------------------------------------------------

CommandResult object(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.object", params);
    if (!targets)
        return err(std::move(targets).error());
    const std::optional<bool> wanted = args::flag(params, "object");
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id t : *targets) {
        const std::string name = fmt::format("object.{}", t);
        const bool state = wanted.value_or(!s.edit.has_flag(name));
        if (state)
            s.edit.flags.insert(name);
        else
            s.edit.flags.erase(name);
        list.push_back(json::Value{{"object", state}, {"track", t}});
    }
    return json::Value{{"tracks", std::move(list)}};
}

CommandResult convert_aux_to_folder(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.convert_aux_to_folder";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    json::Value converted = json::Value::array();
    for (Id t : *targets) {
        if (std::as_const(s).find_track(t)->kind != model::TrackKind::Aux)
            continue;
        const std::size_t members = track_ops::convert_aux_to_folder(s, t);
        converted.push_back(json::Value{{"members", members}, {"track", t}});
    }
    if (converted.empty())
        return err(EngineError::bad_params(id, "select one or more aux input tracks"));
    return json::Value{{"converted", std::move(converted)}};
}

// ---- VCA masters ---------------------------------------------------------------

CommandResult coalesce_vca(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.coalesce_vca";
    auto listed = args::track_list(engine, id, params);
    if (!listed)
        return err(std::move(listed).error());
    Session& s = engine.begin_change();
    std::vector<Id> masters;
    if (listed->empty()) {
        for (const auto& t : std::as_const(s).tracks)
            if (t.kind == model::TrackKind::Vca)
                masters.push_back(t.id);
    } else {
        for (Id t : *listed)
            if (std::as_const(s).find_track(t)->kind == model::TrackKind::Vca)
                masters.push_back(t);
    }
    if (masters.empty())
        return err(EngineError::bad_params(id, "select a VCA master"));
    const auto members = track_ops::coalesce_vca(s, masters);
    json::Value entries = json::Value::array();
    for (std::size_t i = 0; i < masters.size(); ++i)
        entries.push_back(json::Value{{"members", members[i]}, {"vca", masters[i]}});
    return json::Value{{"coalesced", std::move(entries)}};
}

// ---- MIDI ------------------------------------------------------------------------

CommandResult extract_midi(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.extract_midi", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    json::Value entries = json::Value::array();
    for (Id t : *targets) {
        const auto kind = std::as_const(s).find_track(t)->kind;
        if (kind != model::TrackKind::Midi && kind != model::TrackKind::Instrument)
            continue;
        auto made = track_ops::extract_midi(s, t);
        if (!made)
            return err(EngineError::message(std::string(model::session_error_text(made.error()))));
        entries.push_back(json::Value{{"clips", made->clips}, {"from", t}, {"track", made->track}});
    }
    if (entries.empty())
        return err(EngineError::bad_params("track.extract_midi", "select a MIDI or instrument track"));
    return json::Value{{"tracks", std::move(entries)}};
}

CommandResult write_midi_rtp(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.write_midi_rtp", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    std::size_t notes = 0;
    for (Id t : *targets)
        notes += track_ops::write_midi_rtp(s, t);
    return json::Value{{"notes", notes}};
}

// ---- sends ----------------------------------------------------------------------

// Sets or toggles the mute of the sends in slots [first, end) of the listed tracks.
CommandResult mute_sends_in_range(Engine& engine, const json::Value& params, std::size_t first,
                                  std::size_t end) {
    auto targets = args::tracks(engine, "track.mute_sends", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    std::optional<bool> value = args::flag(params, "mute");
    if (!value) {
        value = false;
        for (Id t : *targets) {
            const auto& sends = std::as_const(s).find_track(t)->mixer.sends;
            for (std::size_t i = first; i < std::min(end, sends.size()); ++i)
                if (sends[i] && !sends[i]->mute)
                    value = true;
        }
    }
    std::size_t set = 0;
    for (Id t : *targets) {
        auto& sends = s.find_track(t)->mixer.sends;
        for (std::size_t i = first; i < std::min(end, sends.size()); ++i) {
            if (std::as_const(sends)[i]) {
                sends[i]->mute = *value;
                ++set;
            }
        }
    }
    return json::Value{{"mute", *value}, {"sends", set}};
}

CommandResult mute_sends_ae(Engine& engine, const json::Value& params) {
    return mute_sends_in_range(engine, params, 0, 5);
}
CommandResult mute_sends_fj(Engine& engine, const json::Value& params) {
    return mute_sends_in_range(engine, params, 5, 10);
}

// ---- target and recent playlists -----------------------------------------------

CommandResult designate_target_playlist(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.designate_target_playlist";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    VELMORA_TRY(const std::optional<std::uint64_t> index, args::optional_index(id, params, "index"));
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id t : *targets) {
        const model::Track& track = *std::as_const(s).find_track(t);
        const std::uint64_t chosen = index.value_or(track.active_playlist);
        if (chosen >= track.playlists.size())
            return err(EngineError::bad_params(id, "no such playlist"));
        track_ops::set_marker(s, track_ops::kTargetMarker, t, chosen);
        list.push_back(json::Value{{"target", chosen}, {"track", t}});
    }
    return json::Value{{"tracks", std::move(list)}};
}

// Shows the playlist a marker names when it exists and is not shown already;
// the playlist shown before becomes the recent one. The number of tracks switched.
std::size_t switch_to_marker(Session& s, const std::vector<Id>& targets, std::string_view marker) {
    std::size_t switched = 0;
    for (Id t : targets) {
        const model::Track& track = *std::as_const(s).find_track(t);
        const auto wanted = track_ops::marker_index(s, marker, t);
        if (!wanted || *wanted >= track.playlists.size() || *wanted == track.active_playlist)
            continue;
        track_ops::set_marker(s, track_ops::kRecentMarker, t, track.active_playlist);
        s.find_track(t)->active_playlist = *wanted;
        ++switched;
    }
    return switched;
}

CommandResult show_target_playlist(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.show_target_playlist", params);
    if (!targets)
        return err(std::move(targets).error());
    const std::size_t shown = switch_to_marker(engine.begin_change(), *targets, track_ops::kTargetMarker);
    return json::Value{{"shown", shown}};
}

CommandResult toggle_recent_playlist(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.toggle_recent_playlist", params);
    if (!targets)
        return err(std::move(targets).error());
    const std::size_t toggled = switch_to_marker(engine.begin_change(), *targets, track_ops::kRecentMarker);
    return json::Value{{"toggled", toggled}};
}

// ---------------------------------------------------------------- trim automation

CommandResult trim_automation_write(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.trim_automation_write";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const auto db = args::finite(params, "db");
    if (!db)
        return err(EngineError::bad_params(id, "`db` required"));
    const float value = static_cast<float>(std::clamp(*db, -144.0, 24.0));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            track->lane_mut(automation_ops::trim_param()).write_range(range.start, range.end, value, 0.0f);
    return json::Value{{"db", values::f32(value)}};
}

CommandResult coalesce_trim(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto targets, args::tracks(engine, "track.coalesce_trim", params));
    Session& s = engine.begin_change();
    std::size_t folded = 0;
    for (Id t : targets) {
        const model::Track* read = std::as_const(s).find_track(t);
        if (read == nullptr)
            continue;
        const model::AutomationLane* trim = model::find_lane(read->automation, automation_ops::trim_param());
        if (trim == nullptr)
            continue;
        const model::AutomationLane source = *trim;
        model::Track& track = *s.find_track(t);
        if (!source.points.empty()) {
            track_ops::coalesce_into_volume(track, source, 0.0f);
            ++folded;
        }
        automation_ops::remove_trim_lanes(track);
    }
    return json::Value{{"tracks", folded}};
}

// ---------------------------------------------------------------- presets

CommandResult save_preset(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.save_preset";
    VELMORA_TRY(const auto path, args::text(id, params, "path"));
    if (path && path->empty())
        VELMORA_CHECK(file_access::check_target_given({}));
    if (!path || model::text::trim_unicode_space(*path).empty())
        return err(EngineError::bad_params(id, "`path` required"));
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    const model::Track* track = engine.session->find_track(targets.front());
    const std::string text = json::dump_pretty(track_ops::preset_document(*track));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    VELMORA_CHECK(file_access::write(std::filesystem::path(std::string(*path)), {bytes, text.size()}));
    return json::Value{{"path", std::string(*path)}, {"track", track->id}};
}

CommandResult load_preset(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.load_preset";
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto text, file_access::read_to_string(std::filesystem::path(std::string(path))));
    VELMORA_TRY(auto preset, track_ops::read_preset(path, text));
    track_ops::apply_preset(engine.begin_change(), targets, preset);
    return json::Value{{"tracks", targets}};
}

} // namespace

CommandResult bypass_matching_inserts(Engine& engine, const json::Value& params, SlotFilter filter) {
    // All seven filtered rows report their argument errors as the unfiltered command.
    auto targets = args::tracks(engine, "track.bypass_inserts", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    auto matches = [&](std::size_t index, const std::optional<model::Insert>& slot) {
        return slot && filter(index, builtin_category(slot->plugin));
    };
    bool any_active = false;
    auto has_match = [&](Id t) {
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            if (matches(i, inserts[i]))
                return true;
        return false;
    };
    for (Id t : *targets) {
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            any_active = any_active || (matches(i, inserts[i]) && !inserts[i]->bypass);
    }
    const bool value = args::bool_or(params, "bypass", any_active);
    std::size_t written = 0;
    for (Id t : *targets) {
        // Tracks without a matching insert stay shared with the undo history.
        if (!has_match(t))
            continue;
        auto& inserts = s.find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i) {
            if (matches(i, std::as_const(inserts)[i])) {
                inserts[i]->bypass = value;
                ++written;
            }
        }
    }
    return json::Value{{"bypass", value}, {"inserts", written}};
}

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.object",
                    .label = "Object / Bed",
                    .params = "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or "
                              "to the bed; toggles when `object` is omitted",
                    .enabled = enabled::has_selection,
                    .handler = object,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.convert_aux_to_folder",
                    .label = "Convert Aux to Routing Folder",
                    .menu = {"Track"},
                    .params = "{tracks?} — aux inputs become routing folders; tracks feeding their input bus "
                              "become members",
                    .enabled = enabled::has_selection,
                    .handler = convert_aux_to_folder,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.extract_midi",
                    .label = "Extract MIDI to New Track",
                    .menu = {"Track"},
                    .params =
                        "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track",
                    .enabled = enabled::has_selection,
                    .handler = extract_midi,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.save_preset",
                    .label = "Save Track Preset...",
                    .menu = {"Track"},
                    .params = "{path, track?} — writes the track's type, width, mixer, inserts, sends and "
                              "instrument as JSON",
                    .enabled = enabled::has_selection,
                    .handler = save_preset,
                    .journaled = true},
        CommandSpec{
            .id = "track.load_preset",
            .label = "Load Track Preset",
            .params = "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument",
            .enabled = enabled::has_selection,
            .handler = load_preset,
            .journaled = true,
            .undoable = true},
        CommandSpec{.id = "track.bypass_inserts_ae",
                    .label = "Inserts A-E",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_ae,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_inserts_fj",
                    .label = "Inserts F-J",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_fj,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_eq",
                    .label = "EQ",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool} — EQ plug-ins only",
                    .enabled = enabled::has_selection,
                    .handler = bypass_eq,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_dynamics",
                    .label = "Dynamics",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_dynamics,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_reverb",
                    .label = "Reverb",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_reverb,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_delay",
                    .label = "Delay",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_delay,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_modulation",
                    .label = "Modulation",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_modulation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.mute_sends_ae",
                    .label = "Sends A-E",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .handler = mute_sends_ae,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.mute_sends_fj",
                    .label = "Sends F-J",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .handler = mute_sends_fj,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.write_midi_rtp",
                    .label = "Write MIDI Real-Time Properties",
                    .menu = {"Track"},
                    .params = "{tracks?} — writes the track's real-time properties (velocity, transpose, "
                              "duration, delay) into its notes and resets them",
                    .enabled = enabled::has_selection,
                    .handler = write_midi_rtp,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.trim_automation_write",
                    .label = "Write Trim Automation",
                    .params = "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
                    .enabled = enabled::has_selection,
                    .handler = trim_automation_write,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.coalesce_trim",
                    .label = "Coalesce Trim Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — adds trim automation into volume automation and removes the trim",
                    .enabled = enabled::has_selection,
                    .handler = coalesce_trim,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.coalesce_vca",
                    .label = "Coalesce VCA Controller Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — for selected VCA masters: folds VCA level/automation into every "
                              "member's volume automation, then resets the VCA",
                    .enabled = enabled::has_tracks,
                    .handler = coalesce_vca,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Shift+Right",
                    .id = "track.designate_target_playlist",
                    .label = "Designate as Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?, index?} — the active playlist (or `index`) becomes the target for "
                              "Copy/Move Selection to",
                    .enabled = enabled::has_selection,
                    .handler = designate_target_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+Right",
                    .id = "track.show_target_playlist",
                    .label = "Show Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — makes the target playlist the main playlist",
                    .enabled = enabled::has_selection,
                    .handler = show_target_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Ctrl+Alt+Shift+Left",
                    .id = "track.toggle_recent_playlist",
                    .label = "Toggle Recent Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — swaps to the previously shown playlist",
                    .enabled = enabled::has_selection,
                    .handler = toggle_recent_playlist,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::track_more
