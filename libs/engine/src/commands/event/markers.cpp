// The memory locations: adding, editing, deleting and recalling markers, and
// moving to the next or previous one.

#include "commands/event/timeline.h"
#include "commands/modules.h"

#include <velmora/engine/events.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace velmora::engine::cmd::event::markers {
namespace {

// Turns the parameters into an index into the session's markers, trying `number`, then `id`, then
// `name`. The first usable one decides alone: a `number` that matches nothing is an error even if
// a valid `name` is also given. The index holds only until the markers are added to, erased or
// sorted.
Result<std::size_t, EngineError> find_location(const Engine& engine, std::string_view id,
                                               const json::Value& params) {
    events::LocationKey key;
    bool usable = true;
    if (auto number = args::index_at(params, "number"))
        key.number = number;
    else if (auto by_id = args::index_at(params, "id"))
        key.id = by_id;
    else if (args::get(params, "name") != nullptr)
        key.name = args::str(params, "name"); // a name that is not a text finds nothing
    else
        usable = false;
    // A `name` that is not a text leaves the key empty, and an empty key must not reach the
    // search.
    if (usable && (key.number || key.id || key.name))
        if (auto found = events::find_memory_location(*engine.session, key))
            return *found;
    return err(EngineError::bad_params(id, "unknown memory location (give `number`, `id` or `name`)"));
}

// Reports where a command put the edit cursor, and asks the transport to follow.
void locate(Engine& engine, Session& s, Samples at) {
    // Expects a session already opened with `begin_change`, since it writes the playhead at once;
    // the transport request is only queued.
    s.edit.playhead = at;
    engine.transport_requests.push_back(TransportRequest{TransportRequestKind::Locate, at});
}

// Parses all positions before `begin_change`, so a malformed one is reported with the session
// untouched.
CommandResult markers_add(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "markers.add";
    // The result has two layers: the outer one fails on a bad position, the inner one is empty
    // when the key is missing. Hence the double dereference further down.
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto start = args::position(engine, id, params, "start");
    if (!start)
        return err(std::move(start).error());
    auto end = args::position(engine, id, params, "end");
    if (!end)
        return err(std::move(end).error());
    const std::string_view kind_text = args::str(params, "kind").value_or("");
    // A missing or unknown kind counts as a plain marker.
    const model::MarkerKind kind = kind_text == "selection" ? model::MarkerKind::Selection
                                   : kind_text == "none"    ? model::MarkerKind::None
                                                            : model::MarkerKind::Marker;

    const model::Range selection = engine.session->edit.selection;
    model::Range range;
    // `at` wins over `start` and `end`; a lone `start` or `end` gives a point. Only when none is
    // given does the kind matter.
    if (*at)
        range = {**at, **at};
    else if (*start)
        range = {**start, end->value_or(**start)};
    else if (*end)
        range = {**end, **end};
    else if (kind == model::MarkerKind::Selection)
        range = selection;
    else {
        // During playback the marker lands where the transport is, otherwise at the start of the
        // edit selection.
        const Samples here = engine.transport.playing ? engine.transport.position : selection.start;
        range = {here, here};
    }
    // `rounded_integer` is dereferenced only once `f64` has found a number. The value is clamped
    // before narrowing, so 9 gives ruler 5 and 0 gives ruler 1.
    const std::uint8_t ruler = args::f64(params, "ruler")
                                   ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(
                                         *args::rounded_integer(params, "ruler"), 1, 5))
                                   : std::uint8_t{1};

    Session& s = engine.begin_change();
    // The default name counts the markers before this one is added: with three present it is
    // "Marker 4".
    std::string name = args::str(params, "name") ? std::string(*args::str(params, "name"))
                                                 : fmt::format("Marker {}", s.markers.size() + 1);
    // Keeps the marker at or after zero and its end at or after its start: -50..-10 becomes 0..0,
    // and 100..40 becomes 100..100.
    const Samples first = std::max<Samples>(range.start, 0);
    auto added = s.add_marker(std::move(name), kind, first, std::max(range.end, first), ruler);
    if (!added)
        return err(edit_failure(added.error()));
    // The new marker holds the highest number.
    return json::Value{{"id", *added}, {"number", std::as_const(s.markers).index().highest()}};
}

CommandResult markers_delete(Engine& engine, const json::Value& params) {
    auto found = find_location(engine, "markers.delete", params);
    if (!found)
        return err(std::move(found).error());
    Session& s = engine.begin_change();
    // The index is still valid because nothing has touched the markers since the lookup. The cast
    // gives the signed offset that iterator arithmetic expects.
    s.markers.erase(s.markers.cbegin() + static_cast<std::ptrdiff_t>(*found));
    return json::Value::object();
}

// `color`: nothing to change, a colour, or null for none.
Result<std::optional<std::optional<model::Color>>, EngineError> read_color(std::string_view id,
                                                                           const json::Value& params) {
    using Change = std::optional<std::optional<model::Color>>;
    // The two optional layers keep three cases apart: outer empty means the key is missing and the
    // colour stays, inner empty means null and the colour is removed.
    const json::Value* v = args::get(params, "color");
    if (v == nullptr)
        return Change{};
    if (v->is_null())
        return Change{std::optional<model::Color>{}};
    if (!v->is_array() || v->size() != 3)
        return err(EngineError::bad_params(id, "`color` must be [r,g,b] or null"));
    model::Color color{};
    for (std::size_t i = 0; i < 3; ++i) {
        // A component out of range is refused, not clamped, so 256 is an error.
        const auto component = args::non_negative((*v)[i]);
        if (!component || *component > 255)
            return err(EngineError::bad_params(id, "`color` components must be integers 0..=255"));
        color[i] = static_cast<std::uint8_t>(*component);
    }
    return Change{color};
}

// The lookup, the position and the colour are all checked before `begin_change`, so a refused edit
// changes nothing.
CommandResult markers_edit(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "markers.edit";
    auto found = find_location(engine, id, params);
    if (!found)
        return err(std::move(found).error());
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto color = read_color(id, params);
    if (!color)
        return err(std::move(color).error());

    Session& s = engine.begin_change();
    model::MemoryLocation& m = s.markers[*found];
    if (*color)
        m.color = **color;
    // `name` can also be the key that found the marker, so `rename` takes precedence and is the
    // way to give a new name to a marker looked up by its old one.
    if (auto rename = args::str(params, "rename"))
        m.name = *rename;
    else if (auto name = args::str(params, "name"))
        m.name = *name;
    model::text::truncate_chars(m.name, model::text::kNameChars);
    if (auto comments = args::str(params, "comments")) {
        m.comments = *comments;
        model::text::truncate_chars(m.comments, model::text::kCommentChars);
    }
    if (*at) {
        // Moving keeps the length: 100..300 moved to 500 becomes 500..700, and moved to -20
        // becomes 0..200. The saturating steps stop the sum from overflowing near the limits.
        const Samples length = arith::sat_sub(m.end, m.start);
        m.start = std::max<Samples>(**at, 0);
        m.end = arith::sat_add(m.start, length);
    }
    // The start may have changed, so the order is restored last. Sorting can put another marker
    // where `m` refers, so `m` must not be used after this.
    events::sort_markers(s);
    return json::Value::object();
}

// A plain marker collapses the selection to its start and a selection marker brings back its
// range; the kind None leaves the selection alone. The playhead moves in all three cases.
CommandResult markers_recall(Engine& engine, const json::Value& params) {
    auto found = find_location(engine, "markers.recall", params);
    if (!found)
        return err(std::move(found).error());
    Session& s = engine.begin_change();
    const model::MemoryLocation& m = std::as_const(s).markers[*found];
    const Samples start = m.start;
    if (m.kind == model::MarkerKind::Marker)
        s.edit.selection = {start, start};
    else if (m.kind == model::MarkerKind::Selection)
        s.edit.selection = {std::min(m.start, m.end), std::max(m.start, m.end)};
    // Uses the stored start, not the ordered one: a selection marker stored as 300..100 selects
    // 100..300 but puts the playhead at 300.
    locate(engine, s, start);
    return json::Value{{"at", start}};
}

// The search function is a template argument, so the next and previous commands share this body
// and each still yields a plain handler.
template <std::optional<Samples> (*Find)(const Session&, Samples)>
CommandResult go_to_location(Engine& engine, const json::Value&) {
    // Searches from the start of the edit selection, not from the playhead. When nothing is found
    // the reply says so and no change is begun.
    const auto target = Find(*engine.session, engine.session->edit.selection.start);
    if (!target)
        return json::Value{{"moved", false}};
    Session& s = engine.begin_change();
    s.edit.selection = {*target, *target};
    locate(engine, s, *target);
    return json::Value{{"at", *target}};
}

} // namespace

// Adding, deleting and editing go to undo and the journal, while the commands that only move the
// cursor are journaled without an undo step.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Enter",
                    .id = "markers.add",
                    .label = "New Memory Location",
                    .params = "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}",
                    .enabled = enabled::always,
                    .handler = markers_add,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "markers.delete",
                    .label = "Delete Memory Location",
                    .params = "{number | id}",
                    .enabled = enabled::always,
                    .handler = markers_delete,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "markers.edit",
                    .label = "Edit Memory Location",
                    .params = "{number | id, name?, comments?, at?, color?: [r,g,b] | null}",
                    .enabled = enabled::always,
                    .handler = markers_edit,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Period + n + Period",
                    .id = "markers.recall",
                    .label = "Recall Memory Location",
                    .params = "{number}",
                    .enabled = enabled::always,
                    .handler = markers_recall,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "markers.next",
                    .label = "Go to Next Marker",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = go_to_location<events::next_location>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "markers.previous",
                    .label = "Go to Previous Marker",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = go_to_location<events::previous_location>,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::event::markers
