// The clip commands driven through Engine::execute: each case runs optional
// setup commands, then one command, and compares the reply (or the error
// text) and one probed view of the session afterwards. A refused command
// must leave the session exactly as it was.

#include "command_table.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;
using testing::run_cases;
using testing::run_setup;

std::string clip_field(const Clip& c, std::string_view field) {
    if (field == "layout")
        return fmt::format("{}@{}+{}", c.id, c.start, c.length);
    if (field == "order")
        return std::to_string(c.id);
    if (field == "locks")
        return fmt::format("{}={}{}", c.id, c.edit_locked ? 'E' : '-', c.time_locked ? 'T' : '-');
    if (field == "rating")
        return fmt::format("{}={}", c.id, c.rating);
    if (field == "name")
        return fmt::format("{}='{}'", c.id, c.name);
    if (field == "color")
        return c.color ? fmt::format("{}={},{},{}", c.id, (*c.color)[0], (*c.color)[1], (*c.color)[2])
                       : fmt::format("{}=none", c.id);
    if (field == "gain")
        return fmt::format("{}={}/{}", c.id, c.gain_db, c.gain_env.size());
    if (field == "group")
        return c.group ? fmt::format("{}={}", c.id, *c.group) : fmt::format("{}=-", c.id);
    if (field == "loop")
        return c.loop_id ? fmt::format("{}={}", c.id, *c.loop_id) : fmt::format("{}=-", c.id);
    if (field == "edges")
        return fmt::format("{}@{}+{} s{} f{}/{}", c.id, c.start, c.length, c.sync_point, c.fade_in.len,
                           c.fade_out.len);
    if (field == "sync")
        return fmt::format("{}={}", c.id, c.sync_point);
    if (field == "content") {
        const auto* a = std::get_if<model::AudioContent>(&c.content);
        return a ? fmt::format("{}@{}+{}:{}/{} x{}", c.id, c.start, c.length, a->source, a->offset, c.stretch)
                 : fmt::format("{}@{}+{} midi x{}", c.id, c.start, c.length, c.stretch);
    }
    ADD_FAILURE() << "unknown probe " << field;
    return "";
}

// A view of the session: a clip field for every clip of every playlist
// ("A: ..." per track, inactive playlists in brackets), or one of the other records.
std::string probe(const Session& s, std::string_view field) {
    std::vector<std::string> out;
    if (field == "tracks") {
        for (const auto& t : s.tracks)
            out.push_back(fmt::format("{}:{}/{}/{}", t.id, t.name, model::track_kind_key(t.kind),
                                      t.format.display_name()));
        return fmt::format("{}", fmt::join(out, " | "));
    }
    if (field == "sources") {
        for (const auto& src : s.sources)
            out.push_back(std::to_string(src.id));
        std::vector<Id> audio;
        for (const auto& entry : s.audio)
            audio.push_back(entry.first);
        return fmt::format("{} audio[{}] sel[{}] clips[{}]", fmt::join(out, ","), fmt::join(audio, ","),
                           fmt::join(s.edit.selected_sources, ","), fmt::join(s.edit.selected_clips, ","));
    }
    if (field == "values") {
        for (const auto& [k, v] : s.edit.values)
            out.push_back(fmt::format("{}={}", k, v));
        for (const auto& f : s.edit.flags)
            if (f.starts_with("clip"))
                out.push_back(f);
        return fmt::format("{}", fmt::join(out, " "));
    }
    for (const auto& t : s.tracks) {
        std::vector<std::string> lists;
        for (std::size_t i = 0; i < t.playlists.size(); ++i) {
            std::vector<std::string> clips;
            for (const Clip& c : t.playlists[i].clips)
                clips.push_back(clip_field(c, field));
            if (clips.empty())
                continue;
            const std::string text = fmt::format("{}", fmt::join(clips, " "));
            lists.push_back(i == t.active_playlist ? text : "[" + text + "]");
        }
        if (!lists.empty())
            out.push_back(fmt::format("{}: {}", t.name, fmt::join(lists, " ")));
    }
    return fmt::format("{}", fmt::join(out, " | "));
}

Clip make_clip(Id id, const char* name, Samples start, Samples length, Id source) {
    Clip c;
    c.id = id;
    c.name = name;
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{source, 0};
    return c;
}

void add_source(Session& s, Id id, const char* name, std::uint16_t channels, std::uint64_t frames) {
    model::Source src;
    src.id = id;
    src.name = name;
    src.channels = channels;
    src.frames = frames;
    src.sample_rate = s.sample_rate;
    s.sources.push_back(src);
}

model::Track& add_track(Session& s, Id id, const char* name, TrackKind kind, ChannelFormat::Kind format,
                        std::vector<Clip> clips) {
    model::Track t = model::Track::create(id, name, kind, ChannelFormat(format), {});
    t.playlists.resize(1);
    t.playlists[0].clips = std::move(clips);
    t.playlists[0].sort_clips();
    s.tracks.push_back(std::move(t));
    return s.tracks.back();
}

// A: audio mono, clips 20 "kick" (0+1000, fades 700) and 21 "snare" (4300+1000,
//    sync 100, a two-point gain envelope), both on source 10 "kick";
// B: audio stereo, clips 22 "tick" (0+10, source 12) and 23 "pad" (2000+500,
//    source 11); an inactive playlist holds 24 (group 7, source 11);
// M: MIDI, clip 25.
// Sources: 10 "kick" mono, 11 "pad" stereo, 12 "six" 6 channels, 13 "empty" 0 frames.
// Slip mode, the insertion point at 4400, the id counter at 100.
Session clip_session() {
    Session s;
    s.sample_rate = 48000;
    add_source(s, 10, "kick", 1, 48000);
    add_source(s, 11, "pad", 2, 48000);
    add_source(s, 12, "six", 6, 1000);
    add_source(s, 13, "empty", 1, 0);
    Clip kick = make_clip(20, "kick", 0, 1000, 10);
    kick.fade_in.len = 700;
    kick.fade_out.len = 700;
    Clip snare = make_clip(21, "snare", 4300, 1000, 10);
    snare.sync_point = 100;
    snare.gain_env = {{0, -3.0f}, {500, 0.0f}};
    add_track(s, 1, "A", TrackKind::Audio, ChannelFormat::Kind::Mono, {kick, snare});
    model::Track& b = add_track(s, 2, "B", TrackKind::Audio, ChannelFormat::Kind::Stereo,
                                {make_clip(22, "tick", 0, 10, 12), make_clip(23, "pad", 2000, 500, 11)});
    Clip hidden = make_clip(24, "old", 0, 500, 11);
    hidden.group = 7;
    b.playlists.push_back(model::Playlist{"B.1", {hidden}});
    Clip midi;
    midi.id = 25;
    midi.name = "notes";
    midi.length = 960;
    midi.content = model::MidiContent{};
    add_track(s, 3, "M", TrackKind::Midi, ChannelFormat::Kind::Mono, {midi});
    s.edit.edit_mode = model::EditMode::Slip;
    s.edit.selection = {4400, 4400};
    s.next_id = 100;
    return s;
}

Session shuffle_session() {
    Session s = clip_session();
    s.edit.edit_mode = model::EditMode::Shuffle;
    return s;
}

Session selected_session() {
    Session s = clip_session();
    s.edit.selected_clips = {23, 20, 21};
    s.edit.selected_sources = {13, 11};
    return s;
}

// Butted clips on A: 30 and 31 play the same audio, 32 another file.
Session butted_session() {
    Session s = clip_session();
    model::Playlist& p = s.tracks[0].playlists[0];
    p.clips = {make_clip(30, "a", 0, 500, 10), make_clip(31, "a", 500, 500, 10),
               make_clip(32, "b", 1000, 500, 11)};
    return s;
}

Session audio_session();

TEST(ClipCommands, LocksOrderRatingNamesAndColour) {
    run_cases(
        clip_session, probe,
        {
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,21]})",
             R"({"clips":2,"value":true})", "locks", "A: 20=E- 21=E- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.edit_lock {\"clips\":[20,21]}", "clip.edit_lock", R"({"clips":[20,21]})",
             R"({"clips":2,"value":false})", "locks", "A: 20=-- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,999]})",
             "bad parameters for `clip.edit_lock`: unknown clip 999", "locks",
             "A: 20=E- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            // A clip of an inactive playlist is the session's, but no lock changes on it.
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,24]})",
             R"({"clips":1,"value":true})", "locks", "A: 20=E- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.time_lock {\"clips\":[20,21]}", "clip.time_lock", R"({"clips":[20,22],"value":false})",
             R"({"clips":2,"value":false})", "locks", "A: 20=-- 21=-T | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.time_lock", R"({"clips":[20],"value":1})", R"({"clips":1,"value":true})", "locks",
             "A: 20=-T 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.edit_lock", R"({"clips":[]})", R"({"clips":0,"value":false})", "locks",
             "A: 20=-- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.send_to_back", R"({"clips":[21,23]})", "{}", "order",
             "A: 21 20 | B: 23 22 [24] | M: 25"},
            {"clip.send_to_back {\"clips\":[21,23]}", "clip.bring_to_front", R"({"clips":[21]})", "{}",
             "order", "A: 20 21 | B: 23 22 [24] | M: 25"},
            {"", "clip.rating", R"({"clip":20,"rating":2.5})", R"({"rating":3})", "rating",
             "A: 20=3 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rating", R"({"clip":20,"rating":2.4})", R"({"rating":2})", "rating",
             "A: 20=2 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"clip.rating {\"clip\":20,\"rating\":4}", "clip.rating", R"({"clip":20,"rating":-0.4})",
             R"({"rating":0})", "rating", "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rating", R"({"clip":20,"rating":9})", R"({"rating":5})", "rating",
             "A: 20=5 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"clip.rating {\"clip\":20,\"rating\":4}", "clip.rating", R"({"clip":20,"rating":"3"})",
             R"({"rating":0})", "rating", "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rename", R"({"clip":20,"name":"\u3000 Lead \t"})", R"({"clips":1})", "name",
             "A: 20='Lead' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.rename", R"({"clips":[],"name":"   "})",
             "bad parameters for `clip.rename`: `name` required", "name",
             "A: 20='kick' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.rename", R"({"clip":20})", "bad parameters for `clip.rename`: `name` required", "name",
             "A: 20='kick' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clips":[20,21]})", R"({"clips":2})", "name",
             "A: 20='Captured' 21='Captured' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clip":20,"name":""})", R"({"clips":1})", "name",
             "A: 20='' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clip":20,"name":" x "})", R"({"clips":1})", "name",
             "A: 20=' x ' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.color", R"({"clip":20,"color":[300,-1]})", "{}", "color",
             "A: 20=255,0,0 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[]})", "{}", "color",
             "A: 20=0,0,0 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[10,20,30,40]})", "{}", "color",
             "A: 20=10,20,30 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[12.0,"1",7]})", "{}", "color",
             "A: 20=0,0,7 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"clip.color {\"clip\":20,\"color\":[1,2,3]}", "clip.color", R"({"clip":20,"color":"red"})", "{}",
             "color", "A: 20=none 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"clip.color {\"clip\":20,\"color\":[1,2,3]}", "clip.color", R"({"clip":20,"color":null})", "{}",
             "color", "A: 20=none 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
        });
}

TEST(ClipCommands, GainSetNudgeAndBypass) {
    run_cases(clip_session, probe,
              {
                  {"", "clip.gain", R"({"clips":[20,21],"db":3})", R"({"clips":2})", "gain",
                   "A: 20=3/0 21=3/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":40})", R"({"clips":1})", "gain",
                   "A: 20=36/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":-200})", R"({"clips":1})", "gain",
                   "A: 20=-144/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":1e40})", R"({"clips":1})", "gain",
                   "A: 20=36/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":3,"delta_db":6})", R"({"clips":1})", "gain",
                   "A: 20=3/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":20,\"db\":1}", "clip.gain", R"({"clip":20,"db":"x","delta_db":2})",
                   R"({"clips":1})", "gain", "A: 20=3/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clip":20,"db":"x"})",
                   "bad parameters for `clip.gain`: `db` or `delta_db` required", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clips":[]})",
                   "bad parameters for `clip.gain`: `db` or `delta_db` required", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain", R"({"clips":[],"db":5})", R"({"clips":0})", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clips\":[20,21],\"db\":35.5}", "clip.gain_nudge_up", R"({"clips":[20,21]})",
                   R"({"clips":2})", "gain", "A: 20=36/0 21=36/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":20,\"db\":-144}", "clip.gain_nudge_down", R"({"clip":20})",
                   R"({"clips":1})", "gain", "A: 20=-144/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"clip.gain {\"clip\":21,\"db\":4}", "clip.gain_bypass", R"({"clip":21})", "{}", "gain",
                   "A: 20=0/0 21=0/0 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
                  {"", "clip.gain_render", R"({"clips":[20,25]})", R"({"rendered":1})", "content",
                   "A: 20@0+1000:100/0 x1 21@4300+1000:10/0 x1 | B: 22@0+10:12/0 x1 23@2000+500:11/0 x1 "
                   "[24@0+500:11/0 x1] | "
                   "M: 25@0+960 midi x1"},
                  {"", "clip.gain_render", R"({"clips":[998,999]})",
                   "bad parameters for `clip.gain_render`: unknown clip 998", "gain",
                   "A: 20=0/0 21=0/2 | B: 22=0/0 23=0/0 [24=0/0] | M: 25=0/0"},
              });
}

TEST(ClipCommands, GroupsAndRegroup) {
    run_cases(
        clip_session, probe,
        {
            {"clip.group {\"clips\":[21,22]}", "clip.group", R"({"clips":[20,21,22]})", R"({"group":101})",
             "group", "A: 20=101 21=101 | B: 22=101 23=- [24=7] | M: 25=-"},
            {"", "clip.group", R"({"clips":[998,999]})", "bad parameters for `clip.group`: unknown clip 998",
             "group", "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"", "clip.group", R"({"clips":[20]})",
             "bad parameters for `clip.group`: select two or more clips", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21,22]}", "clip.ungroup", R"({"clip":21})", "{}", "group",
             "A: 20=100 21=- | B: 22=100 23=- [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21]}", "clip.ungroup_all", "{}", "{}", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            // groups 100, 100 and 101 make 100; 100 against 101 makes the higher
            {"clip.group {\"clips\":[20,21]}\nclip.group {\"clips\":[22,23]}", "clip.regroup",
             R"({"clips":[20,21,22]})", R"({"clips":3,"group":100})", "group",
             "A: 20=100 21=100 | B: 22=100 23=101 [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21]}\nclip.group {\"clips\":[22,23]}", "clip.regroup",
             R"({"clips":[20,22]})", R"({"clips":2,"group":101})", "group",
             "A: 20=101 21=100 | B: 22=101 23=101 [24=7] | M: 25=-"},
            {"", "clip.regroup", R"({"clips":[20,21,999]})",
             "bad parameters for `clip.regroup`: unknown clip 999", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"", "clip.regroup", R"({"clip":20})",
             "bad parameters for `clip.regroup`: select two or more clips", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
        });
}

TEST(ClipCommands, LoopByCountLengthAndFill) {
    run_cases(
        clip_session, probe,
        {
            {"", "clip.loop", R"({"clip":20})", R"({"loops":3})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 21@4300+1000 | B: 22@0+10 23@2000+500 "
             "[24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20})", R"({"loops":3})", "loop",
             "A: 20=100 101=100 102=100 103=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":20,"count":1})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":22,"count":-5})", R"({"loops":0})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":22,"count":2.5})", R"({"loops":2})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 101@10+10 102@20+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"clip.identify_sync_point {\"clip\":20,\"at\":600}", "clip.loop", R"({"clip":20,"length":2500})",
             R"({"loops":2})", "edges",
             "A: 20@0+1000 s600 f700/700 101@1000+1000 s600 f700/700 102@2000+500 s0 f500/500 21@4300+1000 "
             "s100 f0/0 "
             "| B: 22@0+10 s0 f0/0 23@2000+500 s0 f0/0 [24@0+500 s0 f0/0] | M: 25@0+960 s0 f0/0"},
            {"", "clip.loop", R"({"clip":20,"length":3000})", R"({"loops":2})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"", "clip.loop", R"({"clip":20,"length":800})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":20,"fill":true})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+300 21@4300+1000 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20,"fill":true,"length":2500})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+300 21@4300+1000 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
            // No later clip on the track: up to the session's end, 5300.
            {"", "clip.loop", R"({"clip":23,"fill":true})", R"({"loops":6})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 101@2500+500 102@3000+500 103@3500+500 "
             "104@4000+500 105@4500+500 106@5000+300 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":21,"fill":true})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clips":[20,22],"length":20000})",
             "bad parameters for `clip.loop`: \u201ctick\u201d would need 1999 loops to fill that; a clip "
             "loops at most "
             "1000 times",
             "layout", "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20,"length":true})",
             "bad parameters for `clip.loop`: `length` must be samples, {seconds}, or a time string",
             "layout", "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"clip.loop {\"clip\":20,\"count\":2}", "clip.loop", R"({"clip":20,"count":2})", R"({"loops":1})",
             "loop", "A: 20=100 102=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            // Copies clear what they land on: the tail of 21 stays as a new piece.
            {"", "clip.loop", R"({"clip":20,"count":5})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+1000 105@5000+300 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
    run_cases(
        shuffle_session, probe,
        {
            {"", "clip.loop", R"({"clip":20,"count":5})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+1000 105@5000+300 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
}

TEST(ClipCommands, LoopLimits) {
    // The copies run over clip 23 and take it out.
    struct Limit {
        const char* params;
        const char* reply;
        std::size_t clips_on_b;
    };
    for (const Limit& c : {Limit{R"({"clip":22,"length":10010})", R"({"loops":1000})", 1001},
                           Limit{R"({"clip":22,"count":10000})", R"({"loops":511})", 512}}) {
        Engine e(clip_session());
        auto r = e.execute("clip.loop", J(c.params));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(json::dump_compact(*r), c.reply);
        EXPECT_EQ(e.session->find_track(2)->active()->clips.size(), c.clips_on_b);
    }
}

TEST(ClipCommands, UnloopWalksTheChain) {
    const char* looped = "clip.loop {\"clip\":20,\"length\":3500}";
    run_cases(
        clip_session, probe,
        {
            {looped, "clip.unloop", R"({"clip":102})", R"({"copies":3,"removed":true})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {looped, "clip.unloop", R"({"clip":103,"mode":7})", R"({"copies":3,"removed":true})", "loop",
             "A: 20=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {looped, "clip.unloop", R"({"clip":103,"mode":"flatten"})", R"({"copies":3,"removed":false})",
             "loop", "A: 20=- 101=- 102=- 103=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {looped, "clip.unloop", R"({"clips":[101,102]})", R"({"copies":3,"removed":true})", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"clip.loop {\"clip\":20,\"count\":2}\nclip.loop {\"clip\":22,\"count\":3}", "clip.unloop",
             R"({"clips":[20,22]})", R"({"copies":3,"removed":true})", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {looped, "clip.unloop", R"({"clip":21})",
             "bad parameters for `clip.unloop`: the selection is not a looped clip", "order",
             "A: 20 101 102 103 21 | B: 22 23 [24] | M: 25"},
            {looped, "clip.unloop", R"({"clip":101,"mode":"Flatten"})",
             "bad parameters for `clip.unloop`: unknown mode `Flatten`", "order",
             "A: 20 101 102 103 21 | B: 22 23 [24] | M: 25"},
        });
    run_cases(butted_session, probe,
              {
                  {"", "clip.unloop", R"({"clip":31})", R"({"copies":1,"removed":true})", "layout",
                   "A: 30@0+500 32@1000+500 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
                  {"", "clip.unloop", R"({"clip":32})",
                   "bad parameters for `clip.unloop`: the selection is not a looped clip", "order",
                   "A: 30 31 32 | B: 22 23 [24] | M: 25"},
              });
}

TEST(ClipCommands, SyncPoints) {
    run_cases(clip_session, probe,
              {
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":4500})", "{}", "sync",
                   "A: 20=0 21=200 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":4000})", "{}", "sync",
                   "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":6000})", "{}", "sync",
                   "A: 20=0 21=1000 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"clip.remove_sync_point {\"clip\":21}", "clip.identify_sync_point", R"({"clip":21})", "{}",
                   "sync", "A: 20=0 21=100 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":"abc"})",
                   "bad parameters for `clip.identify_sync_point`: cannot parse position `abc`", "sync",
                   "A: 20=0 21=100 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.remove_sync_point", R"({"clips":[20,21]})", R"({"clips":1})", "sync",
                   "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
              });
}

TEST(ClipCommands, RemovingNoSyncPointLeavesTheSessionUnmarked) {
    Engine e(clip_session());
    const std::uint64_t revision = e.revision;
    auto r = e.execute("clip.remove_sync_point", J(R"({"clips":[20,22]})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::dump_compact(*r), R"({"clips":0})");
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.execute("clip.remove_sync_point", J("{}")).error().display(),
              "`clip.remove_sync_point` is not available: no selected clip has a sync point");
}

// Clips on A at 2400, 12600, 22500 (exactly between two lines), 32400 with a
// sync point of 300, 40000 (on a line) and 50400 (time-locked).
Session grid_session() {
    Session s = clip_session();
    model::Playlist& p = s.tracks[0].playlists[0];
    p.clips = {make_clip(40, "a", 2400, 100, 10),  make_clip(41, "b", 12600, 100, 10),
               make_clip(42, "c", 22500, 100, 10), make_clip(43, "d", 32400, 400, 10),
               make_clip(44, "e", 40000, 100, 10), make_clip(45, "f", 50400, 100, 10)};
    p.clips[3].sync_point = 300;
    p.clips[5].time_locked = true;
    s.edit.grid = model::GridValue::samples(1000);
    return s;
}

// Quarter-note grid: 120 bpm up to bar 2 (sample 96000), 60 bpm after it.
Session tempo_grid_session() {
    Session s = clip_session();
    EXPECT_TRUE(s.tempo.set_tempo(3840, 60.0).ok());
    model::Playlist& p = s.tracks[0].playlists[0];
    p.clips = {make_clip(50, "a", 30000, 100, 10), make_clip(51, "b", 116000, 100, 10),
               make_clip(52, "c", 125000, 100, 10)};
    s.edit.grid = model::GridValue::note(model::NoteValue::Quarter);
    return s;
}

TEST(ClipCommands, QuantizeSnapsAnchorsToTheGrid) {
    run_cases(
        grid_session, probe,
        {
            {"", "clip.quantize_to_grid", R"({"clips":[40,41,42,43,44,45]})", R"({"clips":6})", "layout",
             "A: 40@2000+100 41@13000+100 42@22000+100 43@32700+400 44@40000+100 45@50400+100 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
    run_cases(
        tempo_grid_session, probe,
        {
            {"", "clip.quantize_to_grid", R"({"clips":[50,51,52]})", R"({"clips":3})", "layout",
             "A: 50@24000+100 51@96000+100 52@144000+100 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
        });
}

TEST(ClipCommands, PlaceSource) {
    run_cases(
        clip_session, probe,
        {
            {"", "clip.place_source", R"({"source":11})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:pad/audio/Stereo"},
            {"", "clip.place_source", R"({"source":11})", R"({"clip":101,"track":100})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960 | pad: "
             "101@4400+48000"},
            {"", "clip.place_source", R"({"source":10,"at":-500})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:kick/audio/Mono"},
            {"", "clip.place_source", R"({"source":12,"at":0})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:six/audio/Stereo"},
            {"", "clip.place_source", R"({"source":13,"track":"a","at":100})", R"({"clip":100,"track":1})",
             "layout",
             "A: 20@0+100 100@100+1 102@101+899 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"", "clip.place_source", R"({"source":10,"track":1,"at":500})", R"({"clip":100,"track":1})",
             "name", "A: 20='kick' 100='kick' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.place_source", R"({"source":"10"})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":-1})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":2.0})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":77})",
             "bad parameters for `clip.place_source`: no such audio file", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":10,"track":"M"})",
             "bad parameters for `clip.place_source`: audio files go on audio tracks", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":10,"track":"Nope"})",
             "bad parameters for `clip.place_source`: no track named `Nope`", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
        });
    run_cases(
        shuffle_session, probe,
        {
            // The nearest clip edge to 900 is 1000; the later clip moves right by the new clip's length.
            {"", "clip.place_source", R"({"source":10,"track":"A","at":900})", R"({"clip":100,"track":1})",
             "layout",
             "A: 20@0+1000 100@1000+48000 21@52300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.place_source", R"({"source":12,"at":3000})", R"({"clip":101,"track":100})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960 | six: 101@0+1000"},
        });
}

TEST(ClipCommands, ClearClipsAndFiles) {
    run_cases(
        clip_session, probe,
        {
            {"", "clip.clear", R"({"sources":[10]})",
             "bad parameters for `clip.clear`: `kick` is used by 2 clips on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[12]})",
             "bad parameters for `clip.clear`: `six` is used by 1 clip on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[10],"with_clips":1})",
             "bad parameters for `clip.clear`: `kick` is used by 2 clips on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[10],"with_clips":true})", R"({"clips":2,"sources":1})",
             "layout", "B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.clear", R"({"sources":[12],"clips":[22]})", R"({"clips":1,"sources":1})", "sources",
             "10,11,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[13]})", R"({"clips":0,"sources":1})", "sources",
             "10,11,12 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"clips":[24,20]})", R"({"clips":2,"sources":0})", "layout",
             "A: 21@4300+1000 | B: 22@0+10 23@2000+500 | M: 25@0+960"},
            {"", "clip.clear", R"({"clips":[21,21]})", R"({"clips":1,"sources":0})", "order",
             "A: 20 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[]})",
             "bad parameters for `clip.clear`: nothing to clear: pass `clips` or `sources`, or select them "
             "in the Clip "
             "List",
             "order", "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", "{}", "`clip.clear` is not available: select clips or files in the Clip List",
             "order", "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":12})",
             "bad parameters for `clip.clear`: `clips` must be an array of ids", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[20],"sources":[-1]})",
             "bad parameters for `clip.clear`: `sources` must be an array of ids", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[99,98,20]})",
             "bad parameters for `clip.clear`: no clip with id 98", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"sources":[78,77]})",
             "bad parameters for `clip.clear`: no audio file with id 77", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
        });
    run_cases(audio_session, probe,
              {
                  {"", "clip.clear", R"({"sources":[10],"with_clips":true})", R"({"clips":2,"sources":1})",
                   "sources", "11,12,13 audio[] sel[] clips[]"},
              });
    // The Clip List selection by default; removed ids leave it, the others keep their order.
    run_cases(selected_session, probe,
              {
                  {"", "clip.clear", R"({"clips":[20]})", R"({"clips":1,"sources":0})", "sources",
                   "10,11,12,13 audio[] sel[13,11] clips[23,21]"},
                  {"", "clip.clear", "{}",
                   "bad parameters for `clip.clear`: `pad` is used by 1 clip on the "
                   "timeline; pass `with_clips: true` to "
                   "remove them too",
                   "sources", "10,11,12,13 audio[] sel[13,11] clips[23,20,21]"},
                  {"", "clip.clear", R"({"with_clips":true})", R"({"clips":4,"sources":2})", "sources",
                   "10,12 audio[] sel[] clips[]"},
              });
}

TEST(ClipCommands, ClipEffectSettings) {
    run_cases(
        clip_session, probe,
        {
            {"", "clip.effects_set", R"({"clips":[21],"params":{"gain":40,"mix":0.5,"note":"x"}})",
             R"({"clips":1,"params":2})", "values", "clip_fx.21.gain=24 clip_fx.21.mix=0.5"},
            {"", "clip.effects_set",
             R"({"clip":21,"params":{"Gain":40,"eq.band_1_gain_db_______________________________________________________":1}})",
             R"({"clips":1,"params":2})", "values",
             "clip_fx.21.Gain=40 "
             "clip_fx.21.eq.band_1_gain_db_______________________________________________=1"},
            {"", "clip.effects_set", R"({"clip":21,"params":[1]})",
             "bad parameters for `clip.effects_set`: `params` must be an object of numbers", "values", ""},
            {"clip.effects_bypass {\"clip\":20}", "clip.effects_bypass", R"({"clips":[20,21]})",
             R"({"bypass":true,"clips":2})", "values", "clip_fx.bypass.20 clip_fx.bypass.21"},
            {"clip.effects_bypass {\"clips\":[20,21]}", "clip.effects_bypass", R"({"clips":[20,21]})",
             R"({"bypass":false,"clips":2})", "values", ""},
            {"", "clip.effects_bypass", R"({"clips":[]})",
             "bad parameters for `clip.effects_bypass`: select a clip", "values", ""},
            {"clip.effects_set {\"clips\":[25,24],\"params\":{\"mix\":1}}\nclip.effects_bypass {\"clip\":25}",
             "clip.effects_render", R"({"clip":25})", R"({"rendered":0})", "values", "clip_fx.24.mix=1"},
        });
}

// clip_session with source 10 in memory: one second of a steady 0.25.
Session audio_session() {
    Session s = clip_session();
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = {std::vector<float>(48000, 0.25f)};
    audio->sample_rate = 48000;
    s.audio[10] = audio;
    return s;
}

float level_at(const Session& s, Id source, std::size_t frame) {
    auto it = s.audio.find(source);
    if (it == s.audio.end() || it->second->channels.empty() || frame >= it->second->channels[0].size())
        return -1.0f;
    return it->second->channels[0][frame];
}

// Renders bake the clip's gain, envelope and clip effects (not its fades) into
// a new source; the clip then plays it at 0 dB with nothing left to apply.
TEST(ClipCommands, GainAndEffectsRenderIntoNewAudio) {
    struct Render {
        const char* setup;
        const char* id;
        float expected; // the level near the clip's end
        float tolerance;
    };
    for (const Render& c : {
             Render{"clip.gain {\"clip\":20,\"db\":6.0206}", "clip.gain_render", 0.5f, 1e-3f},
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"gain\":-6.0206}}", "clip.effects_render",
                    0.125f, 1e-3f},
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"eq.input_gain\":-6.0206}}",
                    "clip.effects_render", 0.125f, 1e-3f},
             // A hard compressor far below the level takes it down by more than 12 dB.
             Render{"clip.effects_set {\"clip\":20,\"params\":{\"comp.threshold\":-50,\"comp.ratio\":100,"
                    "\"comp.attack\":0.01}}",
                    "clip.effects_render", 0.03f, 0.03f},
         }) {
        SCOPED_TRACE(c.setup);
        // Half a second, long enough for the effects' parameter smoothing to settle.
        Session start = audio_session();
        start.tracks[0].playlists[0].clips[0].length = 24000;
        Engine e(std::move(start));
        run_setup(e, c.setup);
        auto r = e.execute(c.id, J(R"({"clip":20})"));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(json::dump_compact(*r), R"({"rendered":1})");
        const Session& s = *e.session;
        const Clip* clip = s.find_clip(20);
        const auto& content = std::get<model::AudioContent>(clip->content);
        EXPECT_EQ(content.source, 100u);
        EXPECT_EQ(content.offset, 0);
        EXPECT_EQ(s.sources.back().name, "kick_gain");
        EXPECT_EQ(clip->gain_db, 0.0f);
        EXPECT_TRUE(clip->gain_env.empty());
        EXPECT_EQ(clip->fade_in.len, 700);
        EXPECT_NEAR(level_at(s, 100, 20000), c.expected, c.tolerance);
        EXPECT_EQ(probe(s, "values"), "");
    }
}

} // namespace
} // namespace velmora::engine
