// The transport: playing, stopping, recording and pausing (requests the player
// takes up), locating and winding the playhead, and its status.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine::cmd::transport {
namespace {

using engine::transport::locate_to;
using engine::transport::request;
using Kind = TransportRequestKind;

// Nothing plays here: these rows only queue a request and leave the session alone.
template <Kind K> CommandResult queue_only(Engine& engine, const json::Value&) {
    // The kind is a template parameter, so each instantiation is a plain function with the handler
    // signature and can go straight into the table. Stop, Toggle, Record, Pause, HalfSpeed and
    // PlaySelection share this one body, and none of them reads its parameters.
    request(engine, K);
    return json::Value::object();
}

// Queues one of two requests, depending on whether `from` was given. A `from` that cannot be
// resolved returns its error before anything is queued.
CommandResult play(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto from, args::position(engine, "transport.play", params, "from"));
    // This tests whether a position is present, not its value: a `from` of 0 still queues PlayFrom
    // at 0. Negative positions are raised to 0.
    if (from)
        request(engine, Kind::PlayFrom, std::max<Samples>(*from, 0));
    else
        request(engine, Kind::Play);
    return json::Value::object();
}

// Takes the same locate_to path as the other playhead moves, with sample 0 as a fixed target that
// needs no clamping.
CommandResult rtz(Engine& engine, const json::Value&) {
    return locate_to(engine, 0);
}

// The end is asked of the session on each call, so the target follows edits that make the session
// longer or shorter.
CommandResult go_to_end(Engine& engine, const json::Value&) {
    return locate_to(engine, engine.session->end_position());
}

// Two different failures end here: a position that cannot be resolved returns the resolver's own
// error, while a missing one gets the "required" message below.
CommandResult locate(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto at, args::position(engine, "transport.locate", params, "at"));
    if (!at)
        return err(EngineError::bad_params("transport.locate", "`at` required"));
    // The explicit Samples argument is needed because std::max wants both operands of one type,
    // and the literal 0 is an int. A position before the start, such as -100, lands on 0.
    return locate_to(engine, std::max<Samples>(*at, 0));
}

// The distance of a wind, in samples: `seconds` within 0 .. one day, else one second.
Samples wind_samples(const Engine& engine, const json::Value& params) {
    // This default stays in force when `seconds` is missing and also when it is not a number: the
    // string "5" winds by one second and raises no error.
    double seconds = 1.0;
    // The null test has to come first, since the is_number call goes through the pointer. Numbers
    // are clamped: -3 gives 0, so the wind covers no distance, and 100000 gives 86400.
    if (const json::Value* v = args::get(params, "seconds"); v != nullptr && v->is_number())
        seconds = std::clamp(v->get<double>(), 0.0, 86400.0);
    // The product is formed in double and rounded only at the end, so fractions of a second count:
    // 0.5 seconds at 48000 samples per second gives 24000 samples.
    return arith::round_i64(static_cast<double>(engine.session->sample_rate) * seconds);
}

// Winds start from the transport while it plays, else from the insertion point.
Samples wind_base(const Engine& engine) {
    // Rewind and fast_forward both start here, so a change of base moves both commands alike.
    return engine.transport.playing ? engine.transport.position : engine.session->edit.selection.start;
}

CommandResult rewind(Engine& engine, const json::Value& params) {
    // The difference may fall before the start, which the clamp on the next line corrects. From
    // sample 24000 at 48000 samples per second, the default one second gives -24000, and the
    // playhead goes to 0.
    const Samples target = arith::sat_sub(wind_base(engine), wind_samples(engine, params));
    return locate_to(engine, std::max<Samples>(target, 0));
}

CommandResult fast_forward(Engine& engine, const json::Value& params) {
    // Unlike rewind, this needs no clamp at 0, because the distance added is never negative. The
    // session end is not applied as a limit here either, so the target handed to locate_to can lie
    // beyond it.
    return locate_to(engine, arith::sat_add(wind_base(engine), wind_samples(engine, params)));
}

// Only reads: it turns the engine's current transport state into a value, without queueing a
// request or moving the playhead.
CommandResult status(Engine& engine, const json::Value&) {
    return values::to_value(engine.transport);
}

} // namespace

// Each row is enabled at all times and kept in the journal only, not in undo. Handlers therefore
// cannot count on a selection being present, and must check or clamp their own parameters. Play,
// stop and toggle carry the same Space shortcut, so the shortcut alone does not identify a row.
std::vector<CommandSpec> commands() {
    std::vector<CommandSpec> rows = {
        CommandSpec{.shortcut = "Space",
                    .id = "transport.play",
                    .label = "Play",
                    .params = "{from?: position}",
                    .enabled = enabled::always,
                    .handler = play,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Space",
                    .id = "transport.stop",
                    .label = "Stop",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::Stop>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Space",
                    .id = "transport.toggle",
                    .label = "Play/Stop",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::Toggle>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Space",
                    .id = "transport.record",
                    .label = "Record",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::Record>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "transport.pause",
                    .label = "Pause",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::Pause>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Shift+Space",
                    .id = "transport.half_speed",
                    .label = "Half-Speed Playback",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::HalfSpeed>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Alt+[",
                    .id = "transport.play_selection",
                    .label = "Play Edit",
                    .menu = {"Edit", "Selection"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = queue_only<Kind::PlaySelection>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Home",
                    .id = "transport.rtz",
                    .label = "Return to Zero",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = rtz,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "End",
                    .id = "transport.go_to_end",
                    .label = "Go to End",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = go_to_end,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "transport.rewind",
                    .label = "Rewind",
                    .params = "{seconds?: 1}",
                    .enabled = enabled::always,
                    .handler = rewind,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "transport.fast_forward",
                    .label = "Fast Forward",
                    .params = "{seconds?: 1}",
                    .enabled = enabled::always,
                    .handler = fast_forward,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "transport.locate",
                    .label = "Locate",
                    .params = "{at: position}",
                    .enabled = enabled::always,
                    .handler = locate,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "transport.status",
                    .label = "Transport Status",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = status,
                    .keeps = Keeps::journal},
    };
    return rows;
}

} // namespace velmora::engine::cmd::transport
