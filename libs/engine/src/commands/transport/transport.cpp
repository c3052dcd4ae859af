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
    request(engine, K);
    return json::Value::object();
}

CommandResult play(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto from, args::position(engine, "transport.play", params, "from"));
    if (from)
        request(engine, Kind::PlayFrom, std::max<Samples>(*from, 0));
    else
        request(engine, Kind::Play);
    return json::Value::object();
}

CommandResult rtz(Engine& engine, const json::Value&) {
    return locate_to(engine, 0);
}

CommandResult go_to_end(Engine& engine, const json::Value&) {
    return locate_to(engine, engine.session->end_position());
}

CommandResult locate(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto at, args::position(engine, "transport.locate", params, "at"));
    if (!at)
        return err(EngineError::bad_params("transport.locate", "`at` required"));
    return locate_to(engine, std::max<Samples>(*at, 0));
}

// The distance of a wind, in samples: `seconds` within 0 .. one day, else one second.
Samples wind_samples(const Engine& engine, const json::Value& params) {
    double seconds = 1.0;
    if (const json::Value* v = args::get(params, "seconds"); v != nullptr && v->is_number())
        seconds = std::clamp(v->get<double>(), 0.0, 86400.0);
    return arith::round_i64(static_cast<double>(engine.session->sample_rate) * seconds);
}

// Winds start from the transport while it plays, else from the insertion point.
Samples wind_base(const Engine& engine) {
    return engine.transport.playing ? engine.transport.position : engine.session->edit.selection.start;
}

CommandResult rewind(Engine& engine, const json::Value& params) {
    const Samples target = arith::sat_sub(wind_base(engine), wind_samples(engine, params));
    return locate_to(engine, std::max<Samples>(target, 0));
}

CommandResult fast_forward(Engine& engine, const json::Value& params) {
    return locate_to(engine, arith::sat_add(wind_base(engine), wind_samples(engine, params)));
}

CommandResult status(Engine& engine, const json::Value&) {
    return values::to_value(engine.transport);
}

CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                std::string_view params, CommandHandler handler) {
    return CommandSpec{.shortcut = shortcut,
                       .id = id,
                       .label = label,
                       .params = params,
                       .enabled = enabled::always,
                       .handler = handler,
                       .journaled = true};
}

} // namespace

std::vector<CommandSpec> commands() {
    const auto none = std::nullopt;
    std::vector<CommandSpec> rows = {
        row("Space", "transport.play", "Play", "{from?: position}", play),
        row("Space", "transport.stop", "Stop", "{}", queue_only<Kind::Stop>),
        row("Space", "transport.toggle", "Play/Stop", "{}", queue_only<Kind::Toggle>),
        row("Cmd+Space", "transport.record", "Record", "{}", queue_only<Kind::Record>),
        row(none, "transport.pause", "Pause", "{}", queue_only<Kind::Pause>),
        row("Shift+Space", "transport.half_speed", "Half-Speed Playback", "{}", queue_only<Kind::HalfSpeed>),
        row("Alt+[", "transport.play_selection", "Play Edit", "{}", queue_only<Kind::PlaySelection>),
        row("Home", "transport.rtz", "Return to Zero", "{}", rtz),
        row("End", "transport.go_to_end", "Go to End", "{}", go_to_end),
        row(none, "transport.rewind", "Rewind", "{seconds?: 1}", rewind),
        row(none, "transport.fast_forward", "Fast Forward", "{seconds?: 1}", fast_forward),
        row(none, "transport.locate", "Locate", "{at: position}", locate),
        row(none, "transport.status", "Transport Status", "{}", status),
    };
    rows[6].menu = {"Edit", "Selection"}; // transport.play_selection
    return rows;
}

} // namespace velmora::engine::cmd::transport
