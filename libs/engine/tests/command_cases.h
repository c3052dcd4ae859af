#pragma once

// A JSON view of the session for the track and mixer command tables: a case
// names a JSON pointer into it and the compact JSON found there afterwards.

#include "command_table.h"

#include <velmora/engine/values.h>
#include <velmora/model/session_file.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {

inline json::Value automation_of(const model::Track& t) {
    json::Value lanes = json::Value::array();
    for (const auto& lane : t.automation) {
        json::Value points = json::Value::array();
        for (const auto& p : lane.points)
            points.push_back(fmt::format("{}={}", p.at, p.value));
        lanes.push_back(json::Value{{"param", lane.param.label()}, {"points", points}});
    }
    return lanes;
}

// "id:name", then "/folder" when in a folder, ">route" when the output is not
// the main output (bN a bus, h:name a port, none), "<bN" when fed by a bus.
inline std::string summary_of(const model::Track& t) {
    auto route = [](const model::Route& r) -> std::string {
        switch (r.kind()) {
        case model::Route::Kind::None:
            return "none";
        case model::Route::Kind::Main:
            return "main";
        case model::Route::Kind::Bus:
            return fmt::format("b{}", r.bus_id());
        case model::Route::Kind::Hardware:
            return "h:" + r.hardware_name();
        }
        return "?";
    };
    std::string line = fmt::format("{}:{}", t.id, t.name);
    if (t.folder)
        line += fmt::format("/{}", *t.folder);
    if (t.mixer.output.kind() != model::Route::Kind::Main)
        line += ">" + route(t.mixer.output);
    if (t.mixer.input.kind() == model::Route::Kind::Bus)
        line += "<" + route(t.mixer.input);
    return line;
}

inline std::string reply_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

// What the cases look at: per track its playlists (clips as "id:start+length"),
// active index, mixer, instrument and the plug-in ids of its slots; the
// busses, outputs and named values.
inline json::Value view(const Session& s) {
    json::Value tracks = json::Value::array();
    for (const auto& t : s.tracks) {
        json::Value playlists = json::Value::array();
        for (const auto& p : t.playlists) {
            json::Value clips = json::Value::array();
            for (const auto& c : p.clips)
                clips.push_back(fmt::format("{}:{}+{}", c.id, c.start, c.length));
            playlists.push_back(json::Value{{"clips", clips}, {"name", p.name}});
        }
        json::Value plugins = json::Value::array();
        for (const auto& slot : t.mixer.inserts)
            plugins.push_back(slot ? json::Value(slot->plugin) : json::Value());
        // A slot without a stored state shows it as null.
        auto with_state = [](json::Value insert) {
            if (insert.is_object() && !insert.contains("state"))
                insert["state"] = nullptr;
            return insert;
        };
        json::Value mixer = values::to_value(t.mixer);
        for (auto& slot : mixer["inserts"])
            slot = with_state(slot);
        tracks.push_back(json::Value{
            {"active", t.active_playlist},
            {"automation", automation_of(t)},
            {"format", std::string(t.format.display_name())},
            {"instrument", t.instrument ? with_state(values::to_value(*t.instrument)) : json::Value()},
            {"mixer", mixer},
            {"name", t.name},
            {"playlists", playlists},
            {"plugins", plugins}});
    }
    json::Value busses = json::Value::array();
    for (const auto& b : s.busses)
        busses.push_back(fmt::format("{}:{}:{}", b.id, b.name, b.format.display_name()));
    json::Value outputs = json::Value::array();
    for (const auto& o : s.outputs)
        outputs.push_back(values::to_value(o));
    json::Value order = json::Value::array();
    for (const auto& t : s.tracks)
        order.push_back(summary_of(t));
    json::Value groups = json::Value::array();
    for (const auto& g : s.groups)
        groups.push_back(g.members);
    json::Value named = json::Value::object();
    for (const auto& [k, v] : s.edit.values)
        named[k] = v;
    return json::Value{{"busses", busses}, {"flags", s.edit.flags}, {"groups", groups},
                       {"order", order},   {"outputs", outputs},    {"selection", s.edit.selected_tracks},
                       {"tracks", tracks}, {"values", named}};
}

// The probe of these tables: the compact JSON at a pointer into view().
inline std::string view_at(const Session& s, std::string_view pointer) {
    const json::Value v = view(s);
    const json::Value::json_pointer ptr{std::string(pointer)};
    return v.contains(ptr) ? json::dump_compact(v.at(ptr)) : "<missing>";
}

} // namespace velmora::engine::testing
