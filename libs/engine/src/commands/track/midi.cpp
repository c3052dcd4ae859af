// The MIDI track commands: extracting a track's MIDI clips to a new track and writing its real-time
// properties into its notes.

#include "commands/track/track_mixer.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>

#include <string>
#include <utility>

namespace velmora::engine::cmd::track::midi {
namespace {

// Goes through the resolved tracks, extracts from those that can hold MIDI and reports one entry
// for each track made, with its source.
CommandResult extract_midi(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.extract_midi", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    json::Value entries = json::Value::array();
    for (Id t : *targets) {
        // The kind is copied out as a value, so no reference into the track list is held while
        // extract_midi works on the session.
        const auto kind = std::as_const(s).find_track(t)->kind;
        // Other kinds are skipped without an error, so a mixed selection works as long as it holds
        // one MIDI or instrument track.
        if (kind != model::TrackKind::Midi && kind != model::TrackKind::Instrument)
            continue;
        auto made = track_ops::extract_midi(s, t);
        // The first failure ends the command, and the remaining targets are not visited.
        if (!made)
            return err(EngineError::message(std::string(model::session_error_text(made.error()))));
        entries.push_back(json::Value{{"clips", made->clips}, {"from", t}, {"track", made->track}});
    }
    // A suitable track either adds an entry or returns an error above, so an empty list means that
    // no target had the right kind.
    if (entries.empty())
        return err(EngineError::bad_params("track.extract_midi", "select a MIDI or instrument track"));
    return json::Value{{"tracks", std::move(entries)}};
}

// Adds up the counts that track_ops returns for the targets. Unlike extract_midi it does not
// filter by kind here, and a total of 0 is a normal reply, not an error.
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

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.extract_midi",
                    .label = "Extract MIDI to New Track",
                    .menu = {"Track"},
                    .params =
                        "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track",
                    .enabled = enabled::has_selection,
                    .handler = extract_midi,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.write_midi_rtp",
                    .label = "Write MIDI Real-Time Properties",
                    .menu = {"Track"},
                    .params = "{tracks?} — writes the track's real-time properties (velocity, transpose, "
                              "duration, delay) into its notes and resets them",
                    .enabled = enabled::has_selection,
                    .handler = write_midi_rtp,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::midi
