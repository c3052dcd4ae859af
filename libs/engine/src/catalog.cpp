#include <velmora/engine/catalog.h>
#include <velmora/engine/modules.h>

#include <algorithm>
#include <iterator>

namespace velmora::engine::catalog {
namespace {

void append(std::vector<CommandSpec>& rows, std::vector<CommandSpec> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<CommandSpec> tab_row() {
    return {CommandSpec{.id = "edit.tab",
                        .label = "Tab",
                        .params = "{back?: bool, extend?: bool (extend the selection)}",
                        .enabled = enabled::always,
                        .handler = cmd::tab::tab,
                        .journaled = true}};
}

std::vector<CommandSpec> analysis_rows() {
    return {
        CommandSpec{
            .id = "session.audio_health",
            .label = "Session Audio Health",
            .params =
                "{}; checks all audio clips, including inactive playlists; no filesystem or signal analysis",
            .enabled = enabled::always,
            .handler = cmd::health::audio_health},
        CommandSpec{.id = "offline.process",
                    .label = "Offline Process",
                    .params =
                        "{process: <built-in plugin id (engine.plugins)> | normalize | reverse | invert | "
                        "gain | duplicate | time_stretch | pitch_shift | varispeed | speed_ramp | "
                        "signal_generator, params?: {..}, clips?, tracks?, start?, end?} — signal_generator "
                        "fills start..end (default: the selection) with a new clip on each audio track in "
                        "`tracks` (default: the selected tracks); speed_ramp takes change (0 slow down, 1 "
                        "speed up), selection (0 fit to, 1 extend) and fades (1 on, 0 off)",
                    .enabled = enabled::has_selection,
                    .handler = cmd::offline_fx::process,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.copy_audio_as_midi",
                    .label = "Audio as MIDI",
                    .menu = {"Edit", "Copy Special"},
                    .params = "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
                    .enabled = enabled::has_edit_selection,
                    .handler = cmd::edit::copy_audio_as_midi,
                    .journaled = true}};
}

std::vector<CommandSpec> clip_list_rows() {
    return {CommandSpec{
                .shortcut = "Cmd+Shift+B",
                .id = "clip.clear",
                .label = "Clear Clips",
                .params =
                    "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from "
                    "the session (files stay on disk); default: the Clip List selection. A file still used "
                    "on the timeline needs `with_clips: true`, which removes those clips too",
                .enabled = enabled::has_clips_or_files,
                .handler = cmd::more_util::clear_clips,
                .journaled = true,
                .undoable = true},
            CommandSpec{
                .id = "clip.auto_rename",
                .label = "Auto Rename...",
                .params =
                    "{clips?: [id], name?, number?: 0..999999999, zeros?: 0..9, suffix?}: sets the names "
                    "that editing gives the clips it separates from these clips (default: the Clip List's "
                    "selected clips): the piece after each cut is named `name`, then `zeros` zeros, then a "
                    "number counting up from `number` (default 1), then `suffix`, in one number sequence for "
                    "all of them. Without a name, the clips keep their names when they are separated",
                .enabled = enabled::has_clip_list_selection,
                .handler = cmd::more_util::auto_rename_clips,
                .journaled = true,
                .undoable = true}};
}

std::vector<CommandSpec> plugin_list_rows() {
    return {
        CommandSpec{.id = "engine.clap_plugins",
                    .label = "List CLAP Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, "
                        "features, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = cmd::clap::list_plugins},
        CommandSpec{.id = "engine.vst3_plugins",
                    .label = "List VST3 Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, "
                        "sdk_version, sub_categories, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = cmd::vst3::list_plugins}};
}

std::vector<CommandSpec> instrument_rows() {
    return {
        CommandSpec{.id = "mix.insert_state",
                    .label = "Store Plugin State",
                    .params = "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → "
                              "{bytes}. Not undoable and not journaled (states can be large).",
                    .enabled = enabled::has_tracks,
                    .handler = cmd::plugin::store_insert_state},
        CommandSpec{.id = "mix.instrument",
                    .label = "Set Instrument",
                    .params =
                        "{track?, plugin: id, params?: {id: value}} — an instrument track's instrument: "
                        "built-in, `clap:`, `vst3:` or `au:` id; `params` sets built-in parameters (clamped "
                        "into range; unknown ids and other fields are errors)",
                    .enabled = enabled::has_selection,
                    .handler = cmd::instrument::set_instrument,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.instrument_param",
                    .label = "Set Instrument Parameter",
                    .params =
                        "{track?, param, value}: one parameter of an instrument track's built-in instrument "
                        "(clamped into range)",
                    .enabled = enabled::has_selection,
                    .handler = cmd::instrument::set_instrument_param,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.sampler_load",
                    .label = "Load Sampler Sample",
                    .params =
                        "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an "
                        "instrument track plays the file through the built-in Sampler (made its instrument "
                        "if it is not already) → {track, source, name, frames, channels, sample_rate}",
                    .enabled = enabled::has_selection,
                    .handler = cmd::sampler::load_sample,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.sampler_clear",
                    .label = "Clear Sampler Sample",
                    .params = "{track?}: the track's Sampler stops playing its sample",
                    .enabled = enabled::has_selection,
                    .handler = cmd::sampler::clear_sample,
                    .journaled = true,
                    .undoable = true}};
}

std::vector<CommandSpec> zoom_toggle_and_preview_rows() {
    return {
        CommandSpec{.id = "view.zoom_toggle",
                    .label = "Zoom Toggle",
                    .params = "{width_px?: 1200, height_px?: 600}",
                    .enabled = enabled::always,
                    .handler = cmd::options::view_zoom_toggle,
                    .journaled = true},
        CommandSpec{.shortcut = "Alt+Shift+E",
                    .id = "view.zoom_toggle_cancel",
                    .label = "Cancel Zoom Toggle",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = cmd::options::view_zoom_toggle_cancel,
                    .journaled = true},
        CommandSpec{
            .id = "edit.strip_silence_preview",
            .label = "Strip Silence Rectangles",
            .params =
                "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, tracks?, "
                "start?, end?} (the ranges edit.strip_silence finds with the same settings, padded, on each "
                "track: what Strip keeps and the Strip Silence window draws as rectangles; changes nothing)",
            .enabled = enabled::has_edit_selection,
            .handler = cmd::strip_silence::preview}};
}

} // namespace

std::vector<CommandSpec> build() {
    std::vector<CommandSpec> rows;
    rows.reserve(483);
    append(rows, cmd::session::commands());
    append(rows, cmd::file::commands());
    append(rows, cmd::file_bounce::commands());
    append(rows, cmd::edit::commands());
    append(rows, cmd::edit_more::commands());
    append(rows, cmd::view::commands());
    append(rows, cmd::track::commands());
    append(rows, cmd::clip::commands());
    append(rows, cmd::event::commands());
    append(rows, cmd::mix::commands());
    append(rows, cmd::options::commands());
    append(rows, cmd::transport::commands());
    append(rows, tab_row());
    append(rows, cmd::query::commands());
    append(rows, analysis_rows());
    append(rows, cmd::midi::commands());
    append(rows, cmd::view_more::commands());
    append(rows, cmd::track_more::commands());
    append(rows, cmd::clip_more::commands());
    append(rows, clip_list_rows());
    append(rows, cmd::event_more::commands());
    append(rows, cmd::setup_more::commands());
    append(rows, plugin_list_rows());
    append(rows, cmd::surround::commands());
    append(rows, instrument_rows());
    append(rows, cmd::video::commands());
    append(rows, zoom_toggle_and_preview_rows());
    return rows;
}

std::vector<CommandSpec> single_rows() {
    std::vector<CommandSpec> rows;
    append(rows, tab_row());
    append(rows, analysis_rows());
    append(rows, clip_list_rows());
    append(rows, plugin_list_rows());
    append(rows, instrument_rows());
    append(rows, zoom_toggle_and_preview_rows());
    return rows;
}

std::span<const CommandSpec> all() {
    // Built once, on first use from any thread; only read afterwards.
    static const std::vector<CommandSpec> rows = build();
    return rows;
}

const CommandSpec* find(std::string_view id) {
    auto rows = all();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& row) { return row.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

} // namespace velmora::engine::catalog
