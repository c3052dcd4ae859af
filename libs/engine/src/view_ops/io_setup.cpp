/*
 * Carries out the changes of the I/O setup, which are creating, renaming and deleting busses and
 * outputs, and lists both as JSON. `apply` picks the branch by the request's action text, looks
 * names up without regard to ASCII case, and edits the session directly. Routes refer to a bus by
 * id but to an output by name, so the two kinds need different upkeep: deleting a bus clears the
 * routes to it, and renaming an output rewrites the routes that name it. Refusals come back as a
 * `SetupError`, whose `message` words them for display.
 */
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>

#include <fmt/format.h>

namespace velmora::engine::io_setup {

// `name` holds whatever the failing kind is about: a bus, an output or the unknown action itself.
// `NewNameRequired` and `Session` do not show it, and `Session` takes its words from the model's
// own error.
std::string SetupError::message() const {
    const std::string shown = model::shown_name(name);
    switch (kind) {
    case Kind::BusExists:
        return fmt::format("a bus named `{}` exists", shown);
    case Kind::OutputExists:
        return fmt::format("an output named `{}` exists", shown);
    case Kind::NoBus:
        return fmt::format("no bus `{}`", shown);
    case Kind::NoOutput:
        return fmt::format("no output `{}`", shown);
    case Kind::NewNameRequired:
        return "`new_name` required";
    case Kind::UnknownAction:
        return fmt::format("unknown action `{}`", shown);
    case Kind::Session:
        return std::string(model::session_error_text(session));
    }
    return fmt::format("unknown action `{}`", shown);
}

namespace {

// Leaves the `session` member value-initialised, so it suits only kinds other than `Session`. That
// kind is built by hand in `apply`.
Err<SetupError> fail(SetupError::Kind kind, std::string_view name = {}) {
    return err(SetupError{kind, std::string(name), {}});
}

using model::text::ascii_iequal;

// Gives the first match or `end()`, so callers must compare before dereferencing. The iterator is
// valid only until the list is changed.
auto bus_named(std::vector<model::Bus>& busses, std::string_view name) {
    return std::find_if(busses.begin(), busses.end(),
                        [&](const model::Bus& b) { return ascii_iequal(b.name, name); });
}

auto output_named(std::vector<model::OutputPath>& outputs, std::string_view name) {
    return std::find_if(outputs.begin(), outputs.end(),
                        [&](const model::OutputPath& o) { return ascii_iequal(o.name, name); });
}

// Routes and sends to a deleted bus lead nowhere.
void clear_bus_routes(Session& s, Id bus) {
    // The kind is tested first, so `bus_id()` is asked only of bus routes.
    auto to_bus = [&](const model::Route& r) {
        return r.kind() == model::Route::Kind::Bus && r.bus_id() == bus;
    };
    for (std::size_t i = 0; i < s.tracks.size(); ++i) {
        // Reads through a const view of the session, and takes the writable mixer below only for a
        // track that really routes to the bus.
        const model::Mixer& m = std::as_const(s.tracks)[i].mixer;
        const bool routed = to_bus(m.input) || to_bus(m.output) ||
                            std::any_of(m.sends.begin(), m.sends.end(),
                                        [&](const auto& slot) { return slot && to_bus(slot->target); });
        if (!routed)
            continue;
        model::Mixer& w = s.tracks[i].mixer;
        if (to_bus(w.input))
            w.input = model::Route::none();
        if (to_bus(w.output))
            w.output = model::Route::none();
        // An affected send loses its whole slot, while an affected input or output is set to no
        // route. Empty slots are skipped by the `slot &&` test before the target is read.
        w.sends.update_if([&](const auto& slot) { return slot && to_bus(slot->target); },
                          [](auto& slot) { slot.reset(); });
    }
}

} // namespace

// The rename and delete branches make their checks before changing anything, so a refusal there
// leaves the session as it was. An empty result means success, and an action that matches no
// branch is reported by the last line.
Result<void, SetupError> apply(Session& s, const Request& r) {
    if (r.action == "create_bus") {
        // The name is fitted before the lookup, so the clash test sees the name that would be
        // stored. With `Drums` present, `drums` is refused too.
        const std::string name = track_ops::fit_text(r.name, track_ops::kNameChars);
        if (bus_named(s.busses, name) != s.busses.end())
            return fail(SetupError::Kind::BusExists, name);
        auto added = s.find_or_add_bus(name, r.format);
        if (!added)
            return err(SetupError{SetupError::Kind::Session, {}, added.error()});
        return {};
    }
    if (r.action == "rename_bus") {
        if (!r.new_name)
            return fail(SetupError::Kind::NewNameRequired);
        const std::string new_name = track_ops::fit_text(*r.new_name, track_ops::kNameChars);
        // The new name is tested before the old one is looked up, so a request that fails on both
        // counts reports `BusExists`.
        if (bus_named(s.busses, new_name) != s.busses.end())
            return fail(SetupError::Kind::BusExists, new_name);
        auto bus = bus_named(s.busses, r.name);
        if (bus == s.busses.end())
            return fail(SetupError::Kind::NoBus, r.name);
        // Routes hold the bus id, which does not change, so no track needs an update here.
        bus->name = new_name;
        return {};
    }
    if (r.action == "delete_bus") {
        auto bus = bus_named(s.busses, r.name);
        if (bus == s.busses.end())
            return fail(SetupError::Kind::NoBus, r.name);
        // The id must be copied first, because erasing the bus invalidates the iterator and the
        // route clean-up still needs to know which bus went.
        const Id id = bus->id;
        s.busses.erase(bus);
        clear_bus_routes(s, id);
        return {};
    }
    if (r.action == "create_output") {
        const std::string name = track_ops::fit_text(r.name, track_ops::kNameChars);
        if (output_named(s.outputs, name) != s.outputs.end())
            return fail(SetupError::Kind::OutputExists, name);
        s.outputs.push_back(model::OutputPath{name, r.first_channel, r.format});
        return {};
    }
    if (r.action == "rename_output") {
        if (!r.new_name)
            return fail(SetupError::Kind::NewNameRequired);
        auto output = output_named(s.outputs, r.name);
        if (output == s.outputs.end())
            return fail(SetupError::Kind::NoOutput, r.name);
        const std::string new_name = track_ops::fit_text(*r.new_name, track_ops::kNameChars);
        // Stores the new name and keeps the previous one as it was spelled in the session. The
        // request may spell it in another case, so `r.name` would not do for the exact comparison
        // below.
        const std::string old = std::exchange(output->name, new_name);
        // Only routes that spell the old name exactly follow it.
        for (std::size_t i = 0; i < s.tracks.size(); ++i) {
            const model::Route& out = std::as_const(s.tracks)[i].mixer.output;
            if (out.kind() == model::Route::Kind::Hardware && out.hardware_name() == old)
                s.tracks[i].mixer.output = model::Route::hardware(new_name);
        }
        return {};
    }
    if (r.action == "delete_output") {
        const auto before = s.outputs.size();
        // Removes every output whose name matches, where deleting a bus takes only the first.
        // Comparing the sizes afterwards tells whether there was one at all.
        std::erase_if(s.outputs, [&](const model::OutputPath& o) { return ascii_iequal(o.name, r.name); });
        if (s.outputs.size() == before)
            return fail(SetupError::Kind::NoOutput, r.name);
        return {};
    }
    return fail(SetupError::Kind::UnknownAction, r.action);
}

// Both arrays keep the session's order and are present even when empty.
json::Value listing(const Session& s) {
    json::Value busses = json::Value::array();
    for (const auto& b : s.busses)
        busses.push_back(values::to_value(b));
    json::Value outputs = json::Value::array();
    for (const auto& o : s.outputs)
        outputs.push_back(values::to_value(o));
    return json::Value{{"busses", std::move(busses)}, {"outputs", std::move(outputs)}};
}

} // namespace velmora::engine::io_setup
