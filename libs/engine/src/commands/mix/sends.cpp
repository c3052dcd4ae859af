// A track's sends and the busses they feed: assigning, removing and levelling
// sends, and making new busses.

#include "commands/mix/levels.h"
#include "commands/track/track_mixer.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine::cmd::mix::sends {
namespace {

using model::TrackKind;

// Assigns, removes and adjusts the sends of one track, and makes the busses those sends point at.
// A handler resolves its track and slot from the params first and then writes through the session
// that begin_change returns. When several tracks are listed, mix.send acts on the first of them
// only. A slot is an optional entry at a fixed index, so an empty slot is a normal state that the
// handlers test for. Levels from params are held to kVolumeMin..kVolumeMax here: 20 becomes 12 and
// -200 becomes -144.
float clamp_level(float db) {
    return std::clamp(db, kVolumeMin, kVolumeMax);
}

CommandResult send(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.send";
    const auto bus_name = args::str(params, "bus");
    if (!bus_name)
        return err(EngineError::bad_params(id, "`bus` required"));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto given = args::optional_slot(id, params);
    if (!given)
        return err(std::move(given).error());
    const model::Bus* bus = engine.session->find_bus_by_name(*bus_name);
    if (bus == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("no bus named \"{}\"", model::shown_name(*bus_name))));
    // The id is kept instead of the pointer, because the write below goes through the session
    // begin_change returns and not through the one searched here.
    const Id bus_id = bus->id;
    const Id track = targets->front();
    std::optional<std::size_t> slot = *given;
    // With no slot given, the lowest empty one is taken: with 0 and 1 in use and 2 empty, the loop
    // sets slot to 2 and its condition then ends it.
    if (!slot) {
        const auto& sends = engine.session->find_track(track)->mixer.sends;
        for (std::size_t i = 0; i < sends.size() && !slot; ++i)
            if (!sends[i])
                slot = i;
    }
    // Tested before begin_change, so a track with no free slot is turned down without a change
    // being started.
    if (!slot)
        return err(EngineError::bad_params(id, "all send slots are in use"));

    auto& sends = engine.begin_change().find_track(track)->mixer.sends;
    // A send already in the slot is copied and only re-aimed, so its pan and mute carry over, and
    // its level and pre_fader serve as the defaults below. An empty slot starts from new_send.
    model::SendSlot next = sends[*slot] ? *sends[*slot] : track_ops::new_send(bus_id);
    next.target = model::Route::bus(bus_id);
    next.level_db = clamp_level(args::f32(params, "level_db").value_or(next.level_db));
    next.pre_fader = args::bool_or(params, "pre_fader", next.pre_fader);
    sends[*slot] = std::move(next);
    return json::Value{{"bus", bus_id}, {"slot", *slot}};
}

CommandResult send_remove(Engine& engine, const json::Value& params) {
    auto at = args::track_and_slot(engine, "mix.send_remove", params);
    if (!at)
        return err(std::move(at).error());
    // The slot is emptied and not erased from the list, so sends in later slots keep their index.
    // Resetting a slot that is already empty changes nothing.
    engine.begin_change().find_track(at->first)->mixer.sends[at->second].reset();
    return json::Value::object();
}

CommandResult send_level(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.send_level";
    auto at = args::track_and_slot(engine, id, params);
    if (!at)
        return err(std::move(at).error());
    // This must stay a reference: the edits below go straight into the session being changed.
    auto& slot = engine.begin_change().find_track(at->first)->mixer.sends[at->second];
    if (!slot)
        return err(EngineError::bad_params(id, "empty send slot"));
    if (auto db = args::f32(params, "db"))
        slot->level_db = clamp_level(*db);
    if (auto pan = args::f32(params, "pan"))
        slot->pan = std::clamp(*pan, -1.0f, 1.0f);
    // A missing key keeps the present setting, so a caller can change one property without knowing
    // the others.
    slot->mute = args::bool_or(params, "mute", slot->mute);
    slot->pre_fader = args::bool_or(params, "pre_fader", slot->pre_fader);
    return json::Value{{"send", values::to_value(*slot)}};
}

CommandResult new_bus(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.new_bus";
    const auto name = args::str(params, "name");
    // The trimmed text serves this test only, so a name of nothing but spaces is refused. The name
    // used below is the untrimmed one, passed through fit_text.
    if (!name || model::text::trim_unicode_space(*name).empty())
        return err(EngineError::bad_params(id, "`name` required"));
    model::ChannelFormat format(model::ChannelFormat::Kind::Stereo);
    // Text that does not parse as a format gives stereo, the same as leaving the key out, and not
    // an error.
    if (auto text = args::str(params, "format"))
        format = model::ChannelFormat::parse(*text).value_or(format);
    auto bus =
        engine.begin_change().find_or_add_bus(track_ops::fit_text(*name, track_ops::kNameChars), format);
    if (!bus)
        return err(EngineError::message(std::string(model::session_error_text(bus.error()))));
    return json::Value{{"bus", *bus}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.send",
                    .label = "Assign Send",
                    .params = "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), "
                              "pre_fader?: false}",
                    .enabled = enabled::has_selection,
                    .handler = send,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.send_remove",
                    .label = "Remove Send",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .handler = send_remove,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.send_level",
                    .label = "Send Level",
                    .params = "{track?, slot, db?, pan?, mute?, pre_fader?}",
                    .enabled = enabled::has_selection,
                    .handler = send_level,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.new_bus",
                    .label = "New Bus",
                    .params = "{name, format?: stereo}",
                    .enabled = enabled::always,
                    .handler = new_bus,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::mix::sends
