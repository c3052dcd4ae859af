// The options kept as named flags of the edit state, and preparing tracks for
// destructive punch.

#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <vector>

namespace velmora::engine::cmd::options::flag_options {
namespace {

// Shown for the flag rows; prepare_dpe_tracks has a params text of its own, as it takes tracks
// instead of a boolean.
constexpr std::string_view kValueParams = "{value?: bool} (toggles when omitted)";

// Makes one handler per flag. The flag comes in as a pointer because a string_view can't itself be
// a template argument, and the pointer must refer to an object with static storage, which is why
// the names below are namespace constants and not literals in the rows.
template <const std::string_view* Flag> CommandResult option_flag(Engine& engine, const json::Value& params) {
    return cmd_util::set_option_flag(engine, params, *Flag);
}

// These strings are the names handed to set_option_flag, so changing one makes the command work on
// a different flag.
constexpr std::string_view kDestructivePunch = "options.destructive_punch";
constexpr std::string_view kTransportOnline = "options.transport_online";
constexpr std::string_view kDynamicTransport = "options.dynamic_transport";
// The flag name differs from the id of its command, "options.marker_target_follows_selection", so
// neither can be derived from the other.
constexpr std::string_view kMarkerTarget = "options.marker_target_follows_first_selected_track";
constexpr std::string_view kMidiThru = "options.midi_thru";
constexpr std::string_view kAutoSpot = "options.auto_spot_clips";
// Here too the names differ: the command is registered as "options.keyboard_lock".
constexpr std::string_view kKeyboardLock = "options.edit_tool_mode_keyboard_lock";
constexpr std::string_view kCalibration = "options.calibration_mode";
constexpr std::string_view kMidiLive = "options.midi_live_mode";
constexpr std::string_view kLowLatency = "options.low_latency_monitoring";

// Each chosen audio track (given, or else record-armed) becomes one clip from
// the session start to a second after its last material, cut at the session end.
CommandResult prepare_dpe_tracks(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "options.prepare_dpe_tracks";
    std::vector<Id> chosen;
    // Naming tracks replaces the record-armed choice instead of adding to it. The object test
    // comes first because keys can only be looked up in an object.
    if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
        VELMORA_TRY(auto listed, args::track_list(engine, id, params));
        chosen = std::move(listed);
    } else {
        for (const model::Track& t : engine.session->tracks)
            if (t.mixer.record_arm)
                chosen.push_back(t.id);
    }
    // Ids that find no track and tracks of other kinds are dropped silently, so a mixed selection
    // still prepares its audio tracks.
    std::vector<Id> audio;
    for (Id t : chosen)
        if (const model::Track* track = engine.session->find_track(t);
            track && track->kind == model::TrackKind::Audio)
            audio.push_back(t);
    // Tested after the filter, so a choice made up only of non-audio tracks gets this error too.
    if (audio.empty())
        return err(EngineError::bad_params(id, "record-enable (or pass) the audio tracks to prepare"));
    // Read once before the loop, so every track is cut at the same session end even though the
    // loop itself edits the session.
    const Samples session_end = engine.session->end_position();
    if (session_end <= 0)
        return err(EngineError::bad_params(id, "there is no audio to prepare"));
    std::uint64_t prepared = 0;
    // The loop keeps ids and looks each track up again on every pass, rather than holding pointers
    // across the consolidations. The lookup is dereferenced directly because the filter above kept
    // only ids that were found.
    for (Id t : audio) {
        // Starting at 0 means a track with no active playlist or no clips counts as ending at 0,
        // and still gets a range.
        Samples last = 0;
        if (const model::Playlist* playlist = engine.session->find_track(t)->active())
            for (const model::Clip& clip : playlist->clips)
                last = std::max(last, arith::sat_add(clip.start, clip.length));
        // The sample rate, added as a number of samples, is one second. Saturating addition keeps
        // a clip near the top of the range from wrapping round to a negative end.
        const Samples e = arith::sat_add(last, static_cast<Samples>(engine.session->sample_rate));
        // As `last` is never below 0, this gives 0 for any positive sample rate.
        const Samples start = std::min<Samples>(e, 0);
        // At 48000 Hz with the last clip ending at 96000, `e` is 144000; a session end of 120000
        // cuts the range to 0..120000. The outer max keeps the end from falling before the start.
        const Samples end = std::max(std::min(e, session_end), start);
        VELMORA_TRY(bool done, analysis::consolidate_audio(engine, id, t, start, end));
        // Only tracks for which the consolidation returned true are counted, so the reply can be
        // lower than the number of tracks chosen.
        prepared += done ? 1 : 0;
    }
    // Set after the loop, so an error on any track returns before the flag is stored. It doesn't
    // depend on the count.
    engine.begin_change().edit.flags.insert("options.dpe_prepared");
    return json::Value{{"prepared", prepared}};
}

} // namespace

// The flag rows differ only in names and template argument. The last row edits clips as well as a
// flag, and is the one marked undo_and_journal instead of journal.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> opts = {"Options"};
    return {
        CommandSpec{.id = "options.destructive_punch",
                    .label = "Destructive Punch",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kDestructivePunch>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.transport_online",
                    .label = "Transport Online",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kTransportOnline>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.dynamic_transport",
                    .label = "Dynamic Transport",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kDynamicTransport>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.marker_target_follows_selection",
                    .label = "Marker Target Follows First Selected Track",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kMarkerTarget>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.midi_thru",
                    .label = "MIDI Thru",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kMidiThru>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.auto_spot_clips",
                    .label = "Auto-Spot Clips",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kAutoSpot>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.keyboard_lock",
                    .label = "Edit/Tool Mode Keyboard Lock",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kKeyboardLock>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.calibration_mode",
                    .label = "Calibration Mode",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kCalibration>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.midi_live_mode",
                    .label = "MIDI Live Mode",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kMidiLive>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.low_latency_monitoring",
                    .label = "Low Latency Monitoring",
                    .menu = opts,
                    .params = kValueParams,
                    .enabled = enabled::always,
                    .handler = option_flag<&kLowLatency>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.prepare_dpe_tracks",
                    .label = "Prepare DPE Tracks",
                    .menu = opts,
                    .params = "{tracks?} — consolidates each record-armed (or given) audio track into one "
                              "continuous clip for destructive punch",
                    .enabled = enabled::always,
                    .handler = prepare_dpe_tracks,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::options::flag_options
