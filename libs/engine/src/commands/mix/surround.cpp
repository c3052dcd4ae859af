// Surround pans of tracks and sends.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/input_file.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::cmd::mix::surround {
namespace {

using model::SurroundPan;

// `base` with the pan keys of `params` applied, each a number (too large for
// a float: infinite, and so the default), then brought into range.
SurroundPan parse_pan(SurroundPan pan, const json::Value& params) {
    // Each key falls back to the value already in the pan, so {x: 0.5} moves one axis and carries
    // the other five settings over.
    pan.x = args::f32_or(params, "x", pan.x);
    pan.y = args::f32_or(params, "y", pan.y);
    pan.z = args::f32_or(params, "z", pan.z);
    pan.divergence = args::f32_or(params, "divergence", pan.divergence);
    pan.center = args::f32_or(params, "center", pan.center);
    pan.lfe_db = args::f32_or(params, "lfe_db", pan.lfe_db);
    // Runs after the six reads, so values from the params and values carried over from the base
    // are treated alike.
    pan.normalize();
    return pan;
}

json::Value pan_value(const std::optional<SurroundPan>& pan) {
    // A missing pan is reported as an empty JSON value, which lets a reply tell a cleared pan from
    // a centred one.
    return pan ? values::to_value(*pan) : json::Value();
}

CommandResult surround_pan(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "mix.surround_pan", params);
    if (!targets)
        return err(std::move(targets).error());
    const bool clear = args::is_true(params, "clear");
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id t : *targets) {
        // Reading through as_const selects the const lookup, so a skipped track is never asked for
        // in writable form.
        const model::Track& read = *std::as_const(s).find_track(t);
        // Master and VCA tracks are passed over without an error and do not appear in the reply's
        // list.
        if (read.kind == model::TrackKind::Master || read.kind == model::TrackKind::Vca)
            continue;
        std::optional<SurroundPan> pan;
        // With `clear` the optional stays empty, and storing it removes the surround pan; axis
        // keys given along with it are ignored.
        if (!clear)
            pan = parse_pan(track_ops::track_base_pan(read.mixer), params);
        // The track is looked up again, this time for writing. The const reference above is not
        // used after this point.
        s.find_track(t)->mixer.surround = pan;
        list.push_back(json::Value{{"surround", pan_value(pan)}, {"track", t}});
    }
    return json::Value{{"tracks", std::move(list)}};
}

CommandResult send_surround_pan(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.send_surround_pan";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // A slot is required here and is not searched for, as the command edits a send that is already
    // there. Only the first listed track is used.
    const auto slot = args::slot_index(params, "slot");
    if (!slot)
        return err(EngineError::bad_params(id, "`slot` must be 0..9 or a..j"));
    const bool clear = args::bool_or(params, "clear", false);
    model::Mixer& mixer = engine.begin_change().find_track(targets->front())->mixer;
    auto& send = mixer.sends[*slot];
    if (!send)
        return err(EngineError::bad_params(id, "empty send slot"));
    if (clear)
        send->surround.reset();
    else
        send->surround = parse_pan(track_ops::send_base_pan(mixer, *send), params);
    // The pan is read back from the send, so the reply shows it as stored, after normalize.
    return json::Value{{"slot", *slot}, {"surround", pan_value(send->surround)}, {"track", targets->front()}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.surround_pan",
                    .label = "Set Surround Pan",
                    .params =
                        "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), "
                        "divergence?: 0..1, center?: 0..100, lfe_db?: -144..12, clear?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = surround_pan,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.send_surround_pan",
                    .label = "Set Send Surround Pan",
                    .params =
                        "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = send_surround_pan,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::mix::surround
