// Edits that analyse the audio first: strip silence and its preview, separation
// at transients, consolidation, audio copied as MIDI, and tabbing to transients.

#include "commands/edit/edit_state.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::edit::analysis_edits {
namespace {

// Splits the clips of the tracks at the onsets found inside the range. `separated` adds up what
// split_clips_at reports, not the number of onsets.
CommandResult separate_at_transients(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.separate_at_transients";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    // A sensitivity that is missing, not a number or not finite leaves 0.5 in force; others are
    // held to 0..1, so 1.7 counts as 1.
    float sensitivity = 0.5f;
    if (const json::Value* v = args::get(params, "sensitivity"); v != nullptr && v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d))
            sensitivity = std::clamp(static_cast<float>(d), 0.0f, 1.0f);
    }
    Session& s = engine.begin_change();
    std::size_t separated = 0;
    for (Id track : tracks)
        for (Samples onset : analysis::detect_transients(s, track, range.start, range.end, sensitivity)) {
            auto split = editing::split_clips_at(s, track, onset);
            if (!split)
                return err(failed(id, split.error()));
            separated += *split;
        }
    return json::Value{{"separated", separated}};
}

// Goes over the tracks twice, joining MIDI in the first pass and audio in the second. `made`
// counts joins and not tracks: a track where both passes succeed adds 2.
CommandResult consolidate(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.consolidate";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    // Refused before a change is begun, as there is nothing to join in an empty or reversed range.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    std::size_t made = 0;
    for (Id track : tracks) {
        Session& s = engine.begin_change();
        auto joined = editing::consolidate_midi(s, track, range.start, range.end);
        if (!joined)
            return err(failed(id, joined.error()));
        made += *joined ? 1 : 0;
    }
    for (Id track : tracks) {
        VELMORA_TRY(const bool done, analysis::consolidate_audio(engine, id, track, range.start, range.end));
        made += done ? 1 : 0;
    }
    return json::Value{{"consolidated", made}};
}

// Reads settings, mode and name pattern before beginning the change, so bad parameters are refused
// with the session untouched. The tracks and the range come out of the parsed settings.
CommandResult strip_silence(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.strip_silence";
    VELMORA_TRY(const auto settings, analysis::parse_strip_settings(engine, id, params));
    // No mode means strip. A mode that is present but not a string is an error, not a reason to
    // use the default.
    analysis::StripMode mode = analysis::StripMode::Strip;
    if (const json::Value* m = args::get(params, "mode")) {
        if (!m->is_string())
            return err(EngineError::bad_params(id, "mode must be strip, extract or separate"));
        // Takes the text by reference, which is valid because the check above has made sure that
        // the value is a string.
        const auto& text = m->get_ref<const std::string&>();
        if (text == "strip")
            mode = analysis::StripMode::Strip;
        else if (text == "extract")
            mode = analysis::StripMode::Extract;
        else if (text == "separate")
            mode = analysis::StripMode::Separate;
        else
            return err(
                EngineError::bad_params_msg(id, fmt::format("unknown mode `{}`", model::shown_name(text))));
    }
    VELMORA_TRY(const auto templ, args::auto_name(id, params));
    Session& s = engine.begin_change();
    std::size_t clips = 0;
    std::uint64_t named = 0;
    for (Id track : settings.tracks) {
        // Also told whether a name pattern was given, as naming follows in a separate step once
        // the track has its final pieces.
        VELMORA_TRY(const std::size_t count,
                    analysis::strip_silence_apply(s, track, settings.start, settings.end, settings, mode,
                                                  templ.has_value()));
        clips += count;
        // The total so far goes into each call, so naming carries on from track to track: after 3
        // pieces named on the first track, the second call receives 3.
        if (templ)
            named += analysis::name_pieces(s, track, settings.start, settings.end, *templ, named);
    }
    return json::Value{{"clips", clips}, {"named", named}};
}

// The kept ranges of each track; changes nothing.
CommandResult preview(Engine& engine, const json::Value& params) {
    // Uses the same parser as strip_silence, so equal parameters give equal thresholds, lengths
    // and padding in both.
    VELMORA_TRY(const auto settings,
                analysis::parse_strip_settings(engine, "edit.strip_silence_preview", params));
    json::Value tracks = json::Value::array();
    for (Id track : settings.tracks) {
        VELMORA_TRY(const auto kept, analysis::strip_silence_ranges(*engine.session, track, settings.start,
                                                                    settings.end, settings));
        // A track with nothing to keep still gets an entry, with an empty list, so the reply has
        // one entry per track.
        json::Value ranges = json::Value::array();
        for (const auto& r : kept)
            ranges.push_back(json::Value::array({r.start, r.end}));
        tracks.push_back(json::Value{{"track", track}, {"ranges", std::move(ranges)}});
    }
    return json::Value{{"tracks", std::move(tracks)}};
}

// Pitch-tracks the selected audio of the first track onto the clipboard; the
// session does not change.
CommandResult copy_audio_as_midi(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_audio_as_midi";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const model::Range range, args::range(engine, id, params));
    VELMORA_TRY(auto made,
                analysis::audio_as_midi(*engine.session, id, tracks.front(), range.start, range.end));
    // The clipboard is replaced only after the tracking has succeeded, so a failure leaves the
    // earlier contents. It lies outside the session, and no change is begun.
    engine.clipboard = std::move(made.clipboard);
    return json::Value{{"length", made.length}, {"notes", made.notes}};
}

// Leaves `out` alone when the key is missing or its value is not a boolean. The caller in tab
// ignores the result and relies on the empty optional instead.
bool boolean_at(const json::Value& params, std::string_view key, std::optional<bool>& out) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_boolean())
        return false;
    out = v->get<bool>();
    return true;
}

// Moves the insertion point to the next tab stop, or extends the edit selection to it.
CommandResult tab(Engine& engine, const json::Value& params) {
    std::optional<bool> back_flag, extend;
    boolean_at(params, "back", back_flag);
    boolean_at(params, "extend", extend);
    const bool back = back_flag.value_or(false);
    // A copy, so `s` and `e` remain the old bounds after the selection has been replaced.
    const model::Range sel = engine.session->edit.selection;
    const Samples s = sel.start, e = sel.end;
    // Reads the selection at the time of the call, so it reports the new one after a move and the
    // old one when no tab stop was found.
    const auto reply = [&] {
        return json::Value{{"selection", range_to_value(engine.session->edit.selection)}};
    };
    // Drops the clip selection along with setting the range, and carries the timeline selection
    // along when the two are linked.
    const auto select = [&](model::Range range) {
        model::EditState& edit = engine.begin_change().edit;
        edit.selection = range;
        edit.selected_clips.clear();
        if (edit.link_timeline_edit)
            edit.timeline_selection = range;
    };

    // Without `extend` the search starts at the selection's start in both directions, and the
    // selection shrinks to a point: from 1000..5000 with the next stop at 3000, it becomes
    // 3000..3000. The playhead and the transport follow, which they do not when extending.
    if (!extend.value_or(false)) {
        const auto stop = analysis::find_tab_stop(*engine.session, back, s);
        if (!stop)
            return reply();
        select({*stop, *stop});
        engine.begin_change().edit.playhead = *stop;
        velmora::engine::transport::request(engine, TransportRequestKind::Locate, *stop);
        return reply();
    }
    // Extending forward looks from the end and keeps the start: 1000..2000 with a stop at 3000
    // becomes 1000..3000. min and max keep the bounds in order.
    if (!back) {
        const auto stop = analysis::find_tab_stop(*engine.session, false, e);
        if (stop)
            select({std::min(s, *stop), std::max(s, *stop)});
        return reply();
    }
    // Extending backward first tries to pull in the end: 1000..3000 with a stop at 2000 becomes
    // 1000..2000. The stop must lie after the start, as one exactly on it would leave an empty
    // selection.
    if (const auto stop = analysis::find_tab_stop(*engine.session, true, e); stop && s < *stop) {
        select({s, *stop});
        return reply();
    }
    // No stop lies between the bounds, so the start moves out instead and the end stays:
    // 1000..1500 with a stop at 400 becomes 400..1500.
    if (const auto stop = analysis::find_tab_stop(*engine.session, true, s))
        select({std::min(*stop, e), std::max(*stop, e)});
    return reply();
}

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> edit = {"Edit"};
    // Builds the menu path for an entry one level below Edit.
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    // `keeps` follows what the handlers do: the four that alter the session's clips in bulk or
    // piece by piece are undoable, the preview keeps nothing, and copying to the clipboard and
    // tabbing are journaled without undo.
    return {
        CommandSpec{.id = "edit.separate_at_transients",
                    .label = "At Transients",
                    .menu = under("Separate"),
                    .params = "{sensitivity?: 0..1}",
                    .enabled = enabled::has_edit_selection,
                    .handler = separate_at_transients,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+3",
                    .id = "edit.consolidate",
                    .label = "Consolidate",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = consolidate,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+U",
                    .id = "edit.strip_silence",
                    .label = "Strip Silence",
                    .menu = edit,
                    .params =
                        "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, "
                        "mode?: strip|extract|separate, name?, number?: 1, zeros?: 0, suffix?} (strip "
                        "removes the silence; extract removes the audio and keeps the silence; separate "
                        "separates the clips at the edges of the silence and does not remove any; with a "
                        "name, the clips left in the selection are named name, zeros, a number counting up "
                        "from number, suffix)",
                    .enabled = enabled::has_edit_selection,
                    .handler = strip_silence,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{
            .id = "edit.strip_silence_preview",
            .label = "Strip Silence Rectangles",
            .params =
                "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, tracks?, "
                "start?, end?} (the ranges edit.strip_silence finds with the same settings, padded, on each "
                "track: what Strip keeps and the Strip Silence window draws as rectangles; changes nothing)",
            .enabled = enabled::has_edit_selection,
            .handler = preview,
            .keeps = Keeps::nothing},
        CommandSpec{.id = "edit.copy_audio_as_midi",
                    .label = "Audio as MIDI",
                    .menu = {"Edit", "Copy Special"},
                    .params = "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_audio_as_midi,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.tab",
                    .label = "Tab",
                    .params = "{back?: bool, extend?: bool (extend the selection)}",
                    .enabled = enabled::always,
                    .handler = tab,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::edit::analysis_edits
