/*
 * Turns command results and session state into short strings, so that a table row can state what
 * it expects as plain text. A test builds the starting session, sends a command through the
 * runner, which gives back JSON or the error text, and then probes one field to see the effect.
 * Probe results are joined with "|" in session order, so a change to a track shows at its place in
 * the line. The ids that rows refer to depend on the order in which the session is built.
 */
#pragma once

// The session the track and mixer command tables start from, and the probe
// that reads one field of its tracks, busses, groups or selection.

#include "command_table.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/session.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing::strip_fixture {

using model::ChannelFormat;
using model::TrackKind;

// Success and failure both come back as text, so a row can expect an error message in the same way
// as a result.
inline std::string run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? json::dump_compact(*r) : r.error().display();
}

// Empty parts keep their place: "a", "" and "b" give "a||b". An empty list gives an empty string.
inline std::string join(const std::vector<std::string>& parts) {
    return fmt::format("{}", fmt::join(parts, "|"));
}

inline std::string bus_name(const Session& s, Id id) {
    for (const auto& b : s.busses)
        if (b.id == id)
            return b.name;
    // An id without a bus shows as "?" in the output, so the mismatch appears in the compared
    // text.
    return "?";
}

// One field of the session, for every track in order (or the busses, groups, selection).
inline std::string probe(const Session& s, std::string_view field) {
    std::vector<std::string> out;
    // The fields that belong to the session as a whole return early, before the loop over the
    // tracks.
    if (field == "busses") {
        // The starting session gives "6:Drums Bus|7:Keys Bus".
        for (const auto& b : s.busses)
            out.push_back(fmt::format("{}:{}", b.id, b.name));
        return join(out);
    }
    if (field == "selection") {
        for (Id t : s.edit.selected_tracks)
            out.push_back(std::to_string(t));
        return join(out);
    }
    if (field == "groups") {
        for (const auto& g : s.groups) {
            std::vector<std::string> members;
            for (Id m : g.members)
                members.push_back(std::to_string(m));
            // An active group prints no word for it, while an inactive one adds " off". Group 12
            // with letter a, named Pair, with members 1 and 2, mix set, edit clear and color 1,2,3
            // reads "12 a 'Pair' [1,2] mix 1,2,3".
            out.push_back(fmt::format("{} {} '{}' [{}]{}{}{} {},{},{}", g.id, g.letter, g.name,
                                      fmt::join(members, ","), g.edit ? " edit" : "", g.mix ? " mix" : "",
                                      g.active ? "" : " off", g.color[0], g.color[1], g.color[2]));
        }
        return join(out);
    }
    for (const auto& t : s.tracks) {
        const auto& m = t.mixer;
        if (field == "tracks") {
            // Name, kind and format are always printed. The parts after them appear when set, so a
            // plain track stays short and an unexpected extra stands out.
            std::string line =
                fmt::format("{}/{}/{}", t.name, model::track_kind_key(t.kind), t.format.display_name());
            if (t.ticks_timebase)
                line += " ticks";
            if (t.instrument)
                line += fmt::format(" inst={}:{}", t.instrument->plugin, t.instrument->preset);
            // Inputs other than a bus add nothing to the line.
            if (m.input.kind() == model::Route::Kind::Bus)
                line += " in=" + bus_name(s, m.input.bus_id());
            if (!t.comments.empty())
                line += " #" + t.comments;
            out.push_back(line);
        } else if (field == "name") {
            out.push_back(t.name);
        } else if (field == "comments") {
            out.push_back(t.comments);
        } else if (field == "color") {
            out.push_back(fmt::format("{},{},{}", t.color[0], t.color[1], t.color[2]));
        } else if (field == "height") {
            out.push_back(json::dump_compact(track_height_to_value(t.height)));
        } else if (field == "view") {
            out.push_back(t.view);
        } else if (field == "elastic") {
            // A track without an elastic setting prints "null", which tells it apart from one
            // holding an empty string.
            out.push_back(t.elastic.value_or("null"));
        } else if (field == "flags") {
            std::string f;
            // Each flag has a fixed position, with "-" when off. A track that is hidden and on the
            // ticks timebase reads "-h--t".
            f += t.inactive ? 'i' : '-';
            f += t.hidden ? 'h' : '-';
            f += t.pinned ? 'p' : '-';
            f += t.frozen ? 'f' : '-';
            f += t.ticks_timebase ? 't' : '-';
            out.push_back(f);
        } else if (field == "volume") {
            // The default float format prints the shortest decimal that reads back as the same
            // float, so no rounding hides a small difference.
            out.push_back(fmt::format("{}", m.volume_db));
        } else if (field == "pan") {
            std::vector<std::string> pans;
            // One value per pan entry, in brackets, so the number of entries shows as well.
            for (float p : m.pan)
                pans.push_back(fmt::format("{}", p));
            out.push_back(fmt::format("[{}]", fmt::join(pans, ",")));
        } else if (field == "switches") {
            std::string f;
            // Fixed positions again, and case matters: "s" is solo and "S" is solo safe. A soloed,
            // record-armed track reads "-s-r--".
            f += m.mute ? 'm' : '-';
            f += m.solo ? 's' : '-';
            f += m.solo_safe ? 'S' : '-';
            f += m.record_arm ? 'r' : '-';
            f += m.input_monitor ? 'i' : '-';
            f += m.phase_invert ? 'p' : '-';
            out.push_back(f);
        } else if (field == "strip") {
            out.push_back(
                fmt::format("{}/{}", m.trim_db, model::automation_mode_stored_name(m.automation_mode)));
        } else if (field == "inserts") {
            std::string f;
            // One character per slot: "." is empty, "B" bypassed and "o" in use. With slots d and
            // h filled and not bypassed, Vox begins "...o...o".
            for (const auto& slot : m.inserts)
                f += !slot ? '.' : (slot->bypass ? 'B' : 'o');
            out.push_back(f);
        } else {
            // Marks the test as failed without stopping it, once for each track, so a misspelt
            // field cannot pass as an empty result.
            ADD_FAILURE() << "unknown probe " << field;
        }
    }
    return join(out);
}

// Tracks 1 Bass, 2 Vox (mono audio), 3 Pad (stereo aux), 4 Seq (MIDI),
// 5 Drums (routing folder fed by bus 6 "Drums Bus"), bus 7 "Keys Bus",
// 8 Wide (5.1 audio), 9 Main (master fader). Bass holds eq_7band, compressor
// and a VST3 plug-in in slots a-c; Vox holds chorus in d and mod_delay in h.
inline Session strip_session() {
    // Tracks and busses draw ids from one sequence. Adding, removing or moving a call below
    // renumbers what follows, and with it the ids that table rows use.
    Session s;
    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id bass = *s.add_track(TrackKind::Audio, mono, "Bass");
    const Id vox = *s.add_track(TrackKind::Audio, mono, "Vox");
    (void)s.add_track(TrackKind::Aux, stereo, "Pad");
    (void)s.add_track(TrackKind::Midi, mono, "Seq");
    const Id drums = *s.add_track(TrackKind::Folder, stereo, "Drums");
    // The right side is evaluated first, so the bus exists before the track is looked up. It takes
    // id 6, directly after the folder.
    s.find_track(drums)->mixer.input = model::Route::bus(*s.find_or_add_bus("Drums Bus", stereo));
    (void)s.find_or_add_bus("Keys Bus", stereo);
    (void)s.add_track(TrackKind::Audio, *ChannelFormat::parse("5.1"), "Wide");
    (void)s.add_track(TrackKind::Master, stereo, "Main");
    // Taken after the last track is added, because a growing track list could move its tracks and
    // leave this reference dangling.
    auto& bass_inserts = s.find_track(bass)->mixer.inserts;
    bass_inserts[0] = model::Insert::create("eq_7band");
    bass_inserts[1] = model::Insert::create("compressor");
    bass_inserts[2] = model::Insert::create("vst3:0123456789ABCDEF0123456789ABCDEF");
    auto& vox_inserts = s.find_track(vox)->mixer.inserts;
    // Slots are zero-based, so index 3 is slot d and index 7 is slot h. The gap between them lets
    // rows reach empty slots on both sides of a filled one.
    vox_inserts[3] = model::Insert::create("chorus");
    vox_inserts[7] = model::Insert::create("mod_delay");
    return s;
}

} // namespace velmora::engine::testing::strip_fixture
