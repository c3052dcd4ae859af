/*
 * Turns a session and its engine's state into JSON for callers that want to look at it.
 * inspect_session is the widest answer: it gathers session-wide lists and settings, then descends
 * through describe_track into each track's clips, automation, inserts and sends. A detail level
 * travels down with the calls and decides whether plug-in parameters and automation points are
 * written out or cut short. clip_report answers for a single clip and reuses the same clip
 * description, so both agree on its keys. The plug-in list stands apart and needs no session.
 */
#include <velmora/engine/inspect.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/mix/hosted_values.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <string>

namespace velmora::engine {

namespace inspect {

namespace {

using values::f32;

std::string_view kind_text(model::TrackKind kind) {
    return model::track_kind_key(kind);
}

std::string_view height_text(const model::TrackHeight& h) {
    using K = model::TrackHeight::Kind;
    switch (h.kind) {
    case K::Custom:
        return "custom";
    case K::Micro:
        return "micro";
    case K::Mini:
        return "mini";
    case K::Small:
        return "small";
    case K::Medium:
        return "medium";
    case K::Large:
        return "large";
    case K::Jumbo:
        return "jumbo";
    case K::Extreme:
        return "extreme";
    case K::Fit:
        return "fit to window";
    }
    // Reached only if the kind holds a value outside the cases above; the function must still
    // return something.
    return "medium";
}

// The values the insert plays: a hosted slot that leaves out some of its
// plug-in's parameters (its state holds them, or it holds none and the
// plug-in plays its defaults) is read from an instance made from the slot.
std::map<std::string, float> played_params(const model::Insert& insert) {
    // An insert that takes no state is answered straight from its stored parameters.
    if (!insert.takes_state())
        return insert.params;
    const dsp::PluginInfo* info = track_ops::find_plugin(insert.plugin);
    // Creating an instance is avoided when the plug-in is unknown or when each parameter it
    // declares is already stored. With three declared and two stored, the test fails and an
    // instance is asked.
    if (info == nullptr || std::all_of(info->params.begin(), info->params.end(),
                                       [&](const dsp::ParamInfo& p) { return insert.params.contains(p.id); }))
        return insert.params;
    // If no values can be read from an instance, the stored ones are reported, even though they
    // are incomplete.
    return mix::hosted_param_values(insert).value_or(insert.params);
}

template <class T> json::Value id_array(const std::vector<T>& ids) {
    json::Value a = json::Value::array();
    for (const auto& id : ids)
        a.push_back(id);
    return a;
}

} // namespace

// Names the format of the first output only. Without outputs, or with a channel count outside 2 to
// 16, the answer is "Stereo", so a one-channel output is also reported that way.
std::string_view main_format(const Session& session) {
    if (session.outputs.empty())
        return "Stereo";
    const auto& f = session.outputs.front().format;
    const unsigned n = f.channel_count();
    if (n >= 2 && n <= 16)
        return f.display_name();
    return "Stereo";
}

// The caller passes the slot number, since the insert itself is not asked for its position.
json::Value insert_entry(const model::Insert& insert, std::size_t slot, Detail detail) {
    json::Value o = json::Value::object();
    o["bypass"] = insert.bypass;
    if (detail == Detail::Full) {
        json::Value params = json::Value::object();
        // played_params may create a plug-in instance, so this cost arises only at full detail;
        // otherwise the parameters are reported as null, which differs from an empty object for a
        // plug-in that has none.
        for (const auto& [id, v] : played_params(insert))
            params[id] = f32(v);
        o["params"] = std::move(params);
    } else {
        o["params"] = nullptr;
    }
    o["plugin"] = insert.plugin;
    o["slot"] = slot;
    return o;
}

json::Value send_entry(const model::SendSlot& send, std::size_t slot) {
    json::Value o = json::Value::object();
    o["level_db"] = f32(send.level_db);
    o["mute"] = send.mute;
    o["pan"] = f32(send.pan);
    o["pre_fader"] = send.pre_fader;
    o["slot"] = slot;
    // The key is present even without surround settings, with null as its value, so the entry's
    // shape stays the same.
    o["surround"] = send.surround ? values::to_value(*send.surround) : json::Value(nullptr);
    o["target"] = values::to_value(send.target);
    return o;
}

// "points" changes type with the detail level: an array of the points at full detail, otherwise
// just their number. A lane with 12 points gives either 12 entries or the number 12.
json::Value lane_entry(const model::AutomationLane& lane, Detail detail) {
    json::Value o = json::Value::object();
    o["param"] = lane.param.label();
    if (detail == Detail::Full) {
        json::Value points = json::Value::array();
        for (const auto& p : lane.points)
            points.push_back(values::to_value(p));
        o["points"] = std::move(points);
    } else {
        o["points"] = lane.points.size();
    }
    return o;
}

json::Value bus_list(const Session& session) {
    json::Value a = json::Value::array();
    for (const auto& b : session.busses)
        a.push_back(json::Value{{"format", b.format.display_name()}, {"id", b.id}, {"name", b.name}});
    return a;
}

// Lists each source record whether or not its audio is at hand. "loaded" tells them apart by
// looking for decoded audio under the source's id, so a record whose file was not found appears
// with false.
json::Value source_list(const Session& session) {
    json::Value a = json::Value::array();
    for (const auto& s : session.sources)
        a.push_back(json::Value{{"channels", s.channels},
                                {"frames", s.frames},
                                {"id", s.id},
                                {"loaded", session.audio.count(s.id) != 0},
                                {"name", s.name},
                                {"path", s.path}});
    return a;
}

json::Value marker_list(const Session& session) {
    json::Value a = json::Value::array();
    for (const auto& m : session.markers)
        a.push_back(json::Value{{"end", m.end},
                                {"id", m.id},
                                {"kind", model::marker_kind_name(m.kind)},
                                {"name", m.name},
                                {"number", m.number},
                                {"start", m.start}});
    return a;
}

// Members are given as ids, to be matched against the ids in the other lists.
json::Value group_list(const Session& session) {
    json::Value a = json::Value::array();
    for (const auto& g : session.groups)
        a.push_back(json::Value{{"active", g.active},
                                {"id", g.id},
                                {"letter", g.letter},
                                {"members", id_array(g.members)},
                                {"name", g.name}});
    return a;
}

// The description shared by clip_report and describe_track; a key added here appears in both
// answers. Positions and lengths are in samples.
json::Value clip_detail(const Engine& engine, const model::Clip& clip) {
    const Session& s = *engine.session;
    json::Value o = json::Value::object();
    // The end is the first sample after the clip: a start of 1000 and a length of 500 give 1500.
    // The addition stops at the type's limit instead of overflowing.
    o["end"] = arith::sat_add(clip.start, clip.length);
    o["fade_in"] = clip.fade_in.len;
    o["fade_out"] = clip.fade_out.len;
    o["gain_db"] = f32(clip.gain_db);
    // The key is left out when there is no envelope, so readers must not expect it. Each point
    // becomes a pair of position and gain in dB.
    if (!clip.gain_env.empty()) {
        json::Value env = json::Value::array();
        for (const auto& p : clip.gain_env)
            env.push_back(json::Value::array({json::Value(p.at), f32(p.db)}));
        o["gain_envelope"] = std::move(env);
    }
    o["id"] = clip.id;
    o["length"] = clip.length;
    // Edit lock and time lock are merged into one answer; which of the two is set cannot be told
    // from it.
    o["locked"] = clip.edit_locked || clip.time_locked;
    o["muted"] = clip.muted;
    o["name"] = clip.name;
    // The keys depend on the content. Audio and video both give an offset, but audio names its
    // source under "source" and video under "video", while MIDI gives only the number of notes.
    if (const auto* a = std::get_if<model::AudioContent>(&clip.content)) {
        o["offset"] = a->offset;
        o["source"] = a->source;
    } else if (const auto* m = std::get_if<model::MidiContent>(&clip.content)) {
        o["notes"] = m->sequence.notes.size();
    } else if (const auto* v = std::get_if<model::VideoContent>(&clip.content)) {
        o["offset"] = v->offset;
        o["video"] = v->source;
    }
    o["start"] = clip.start;
    // The same position as "start", written in minutes and seconds for reading; the sample value
    // is the exact one.
    o["start_time"] = s.format_position(clip.start, model::TimeFormat::MinSecs);
    return o;
}

// Searches the active playlist of each track and stops at the first match. A clip that exists only
// in an inactive playlist is not found and gives nullopt, the same as an unknown id.
std::optional<json::Value> clip_report(const Engine& engine, Id id) {
    for (const auto& track : engine.session->tracks) {
        const model::Playlist* p = track.active();
        if (p == nullptr)
            continue;
        for (const auto& clip : p->clips) {
            if (clip.id != id)
                continue;
            json::Value o = clip_detail(engine, clip);
            o["track"] = track.id;
            // Adds the notes themselves beside the count that clip_detail already put under
            // "notes", which keeps the session-wide answer short and this one complete.
            if (const auto* m = std::get_if<model::MidiContent>(&clip.content)) {
                json::Value notes = json::Value::array();
                for (const auto& n : m->sequence.notes)
                    notes.push_back(values::to_value(n));
                o["note_list"] = std::move(notes);
            }
            return o;
        }
    }
    return std::nullopt;
}

// Describes one track from its active playlist and its mixer strip. "comments" and "instrument"
// appear only when the track has them, while the other keys are present on each track.
json::Value describe_track(const Engine& engine, const model::Track& track, Detail detail) {
    const auto& mx = track.mixer;
    json::Value o = json::Value::object();
    json::Value lanes = json::Value::array();
    for (const auto& lane : track.automation)
        if (!lane.points.empty())
            lanes.push_back(lane_entry(lane, detail));
    o["automation"] = std::move(lanes);
    o["automation_mode"] = model::automation_mode_label(mx.automation_mode);
    json::Value clips = json::Value::array();
    const model::Playlist* active = track.active();
    // Without an active playlist the clip array is empty and "playlist" is null further down;
    // "playlists" still counts those that exist.
    if (active != nullptr)
        for (const auto& c : active->clips)
            clips.push_back(clip_detail(engine, c));
    o["clips"] = std::move(clips);
    if (!track.comments.empty())
        o["comments"] = track.comments;
    o["format"] = track.format.display_name();
    o["height"] = height_text(track.height);
    o["hidden"] = track.hidden;
    o["id"] = track.id;
    o["inactive"] = track.inactive;
    o["input"] = values::to_value(mx.input);
    json::Value inserts = json::Value::array();
    for (std::size_t i = 0; i < mx.inserts.size(); ++i)
        if (mx.inserts[i])
            inserts.push_back(insert_entry(*mx.inserts[i], i, detail));
    o["inserts"] = std::move(inserts);
    if (track.instrument)
        o["instrument"] = track.instrument->plugin;
    o["kind"] = kind_text(track.kind);
    o["mute"] = mx.mute;
    o["name"] = track.name;
    o["output"] = values::to_value(mx.output);
    json::Value pan = json::Value::array();
    for (float p : mx.pan)
        pan.push_back(f32(p));
    o["pan"] = std::move(pan);
    o["playlist"] = active != nullptr ? json::Value(active->name) : json::Value(nullptr);
    o["playlists"] = track.playlists.size();
    o["record_arm"] = mx.record_arm;
    json::Value sends = json::Value::array();
    for (std::size_t i = 0; i < mx.sends.size(); ++i)
        if (mx.sends[i])
            sends.push_back(send_entry(*mx.sends[i], i));
    o["sends"] = std::move(sends);
    o["solo"] = mx.solo;
    o["surround"] = mx.surround ? values::to_value(*mx.surround) : json::Value(nullptr);
    o["view"] = track.view;
    o["volume_db"] = f32(mx.volume_db);
    return o;
}

// Reads the session for its contents, and the engine for what lies outside it: the file path, the
// undo and redo stacks and the transport. engine.session is dereferenced unchecked, so a session
// must be present.
json::Value inspect_session(const Engine& engine, Detail detail) {
    const Session& s = *engine.session;
    json::Value o = json::Value::object();
    o["bit_depth"] = values::to_value(s.bit_depth);
    o["busses"] = bus_list(s);
    // The modified answer is cached on the engine by revision; filling the
    // cache changes nothing that a caller can observe.
    o["dirty"] = const_cast<Engine&>(engine).is_modified();
    o["edit_mode"] = values::to_value(s.edit.edit_mode);
    o["frame_rate"] = model::frame_rate_info(s.frame_rate).display;
    o["grid"] = s.edit.grid.label();
    o["groups"] = group_list(s);
    o["length_samples"] = s.end_position();
    o["main_format"] = main_format(s);
    o["markers"] = marker_list(s);
    json::Value meter = json::Value::array();
    for (const auto& m : s.tempo.meters)
        meter.push_back(values::to_value(m));
    o["meter"] = std::move(meter);
    o["name"] = s.name;
    o["nudge"] = s.edit.nudge.label();
    // Null when the engine holds no path for the session.
    o["path"] = engine.session_path ? json::Value(engine.session_path->string()) : json::Value(nullptr);
    o["redo"] =
        engine.redo_stack.empty() ? json::Value(nullptr) : json::Value(engine.redo_stack.back().label);
    o["sample_rate"] = s.sample_rate;
    // The selected time range and the selected ids are independent here: either can be empty while
    // the other is not.
    o["selection"] = json::Value{{"clips", id_array(s.edit.selected_clips)},
                                 {"end", s.edit.selection.end},
                                 {"start", s.edit.selection.start},
                                 {"tracks", id_array(s.edit.selected_tracks)}};
    o["sources"] = source_list(s);
    json::Value tempo = json::Value::array();
    for (const auto& t : s.tempo.tempos)
        tempo.push_back(values::to_value(t));
    o["tempo"] = std::move(tempo);
    o["tool"] = values::to_value(s.edit.tool);
    json::Value tracks = json::Value::array();
    for (const auto& t : s.tracks)
        tracks.push_back(describe_track(engine, t, detail));
    o["tracks"] = std::move(tracks);
    o["transport"] = values::to_value(engine.transport);
    o["undo"] =
        engine.undo_stack.empty() ? json::Value(nullptr) : json::Value(engine.undo_stack.back().label);
    o["zoom"] = json::Value{{"samples_per_px", values::f64(s.edit.zoom.samples_per_px)},
                            {"scroll", s.edit.zoom.scroll}};
    return o;
}

} // namespace inspect

namespace query {

// Works from the descriptions passed in alone, so parameters come out as declared, not as set in a
// session. An empty span gives an empty array.
json::Value plugin_list(std::span<const dsp::PluginInfo> plugins) {
    json::Value a = json::Value::array();
    for (const auto& p : plugins) {
        json::Value params = json::Value::array();
        for (const auto& param : p.params)
            params.push_back(values::to_value(param));
        a.push_back(json::Value{{"category", values::to_value(p.category)},
                                {"id", p.id},
                                {"instrument", p.instrument},
                                {"name", p.name},
                                {"params", std::move(params)}});
    }
    return a;
}

} // namespace query

} // namespace velmora::engine
