// Special copies and pastes through the engine: clip gain curves, clip-effect
// settings, merged MIDI and markers, and the special pastes of nothing that
// leave the session as it was.

#include "edit_sessions.h"

#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::edit_sessions;

TEST(SpecialCopies, ClipGainCopiesCurvesAndPastesThemIntoTheSpan) {
    Id bass = 0, vox = 0;
    Engine e(gain_session(bass, vox));
    // Each clip part gives its first and last sample; the gap between has no point.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":150,"end":350}})", bass)),
              R"({"length":200,"points":4})");
    ASSERT_EQ(e.clipboard.clip_gain.size(), 1u);
    EXPECT_EQ(curve(e.clipboard.clip_gain[0]), "0:-3 49:-3 150:0 199:-9.8");
    EXPECT_TRUE(e.clipboard.clips.empty());

    // Into the middle of a clip: pinned at P - 1 and O, its own gain kept outside.
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"track":{},"at":1100}})", vox)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 30), "0 [0:2 99:2 100:-3 149:-3 250:0 299:-9.8 300:2 1000:2]");
    // The clipboard stays for another paste.
    EXPECT_EQ(e.clipboard.clip_gain.size(), 1u);

    // A flat curve over a whole clip becomes its plain gain.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", R"({"track":"Bass","start":100,"end":200})"),
              R"({"length":100,"points":2})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"tracks":[{}],"at":300}})", bass)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 21), "-3 []");

    // An empty copied list over whole clips leaves them at a flat 0 dB; the
    // lists repeat over more tracks than were copied.
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":0,"end":500}})", vox)),
              R"({"length":500,"points":0})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"tracks":[{},{}],"at":0}})", vox, bass)),
              R"({"clips":2})");
    EXPECT_EQ(gain(*e.session, 20), "0 []");
    EXPECT_EQ(gain(*e.session, 21), "0 []");
}

TEST(SpecialCopies, ClipGainValuesAreClampedAndEmptyRangesRefused) {
    Id bass = 0, vox = 0;
    Session s = gain_session(bass, vox);
    s.find_track(vox)->playlists[0].clips[0].gain_env = {{0, 50.0f}, {999, -200.0f}};
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":1000,"end":2000}})", vox)),
              R"({"length":1000,"points":2})");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", fmt::format(R"({{"track":{},"at":1000}})", vox)),
              R"({"clips":1})");
    EXPECT_EQ(gain(*e.session, 30), "0 [0:36 999:-144]");

    const Clipboard board = e.clipboard;
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.copy_clip_gain", fmt::format(R"({{"track":{},"start":300,"end":300}})", bass)),
              "bad parameters for `edit.copy_clip_gain`: the selection is empty");
    EXPECT_EQ(run(e, "edit.paste_clip_gain", R"({"track":"Nobody"})").substr(0, 15), "bad parameters ");
    EXPECT_EQ(e.clipboard, board);
    EXPECT_EQ(e.session, before);
}

// The two cut rows of the edit module run the same copies, then clear.
TEST(SpecialCopies, CutClipGainAndCutAllAutomationCopyThenClear) {
    Id bass = 0, vox = 0;
    Session s = gain_session(bass, vox);
    s.find_track(bass)->lane_mut(model::AutoParam::volume()).set_point(120, -6.0f);
    Engine e(std::move(s));
    // A failing copy answers under the copy's id and clears nothing.
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.cut_clip_gain", fmt::format(R"({{"track":{},"start":300,"end":300}})", bass)),
              "bad parameters for `edit.copy_clip_gain`: the selection is empty");
    EXPECT_EQ(e.session, before);

    EXPECT_EQ(run(e, "edit.cut_clip_gain",
                  fmt::format(R"({{"track":{},"start":150,"end":350,"clips":[20,21]}})", bass)),
              R"({"clips":2})");
    EXPECT_EQ(curve(e.clipboard.clip_gain[0]), "0:-3 49:-3 150:0 199:-9.8");
    EXPECT_EQ(gain(*e.session, 20), "0 []");
    EXPECT_EQ(gain(*e.session, 21), "0 []");

    EXPECT_EQ(run(e, "edit.cut_all_automation", fmt::format(R"({{"track":{},"start":100,"end":151}})", bass)),
              R"({"lanes":1,"length":51})");
    EXPECT_TRUE(e.clipboard.automation_only);
    EXPECT_TRUE(e.session->find_track(bass)->automation[0].points.empty());
}

TEST(SpecialCopies, MergeMidiPasteGrowsTheTargetButNeverShortensIt) {
    struct Case {
        Samples next_start; // the clip after the target (it overlaps the target below 48000)
        Samples at;
        const char* reply;
        Samples target_length;
        std::size_t notes;
    };
    for (const Case& c : {
             // Merged; the target grows up to the next clip.
             Case{60000, 36000, R"({"merged":1,"placed":0})", 60000, 3},
             // The target already reaches past the next clip: its end stays.
             Case{30000, 40000, R"({"merged":1,"placed":0})", 48000, 3},
             // Landing exactly on the target's end places a new clip.
             Case{60000, 48000, R"({"merged":0,"placed":1})", 48000, 1},
         }) {
        SCOPED_TRACE(c.at);
        Session s;
        s.sample_rate = kRate;
        const Id keys = *s.add_track(TrackKind::Midi, ChannelFormat(ChannelFormat::Kind::Mono), "Keys");
        const Id target = testing::add_clip(s, keys, 0, 48000);
        testing::add_clip(s, keys, c.next_start, 1000);
        model::MidiContent own;
        own.sequence.notes = {model::Note{60, 100, 0, 0, 0, 240}};
        for (Clip& clip : s.find_track(keys)->playlists[0].clips)
            if (clip.id == target)
                clip.content = own;
        Clip copied;
        copied.start = 0;
        copied.length = 24000;
        model::MidiContent pasted;
        pasted.sequence.notes = {model::Note{62, 90, 10, 1, 0, 120}, model::Note{64, 80, 0, 0, 480, 120}};
        pasted.sequence.ctrls = {model::CtrlEvent{10, 0, model::CtrlKind::cc(7), 100}};
        copied.content = pasted;
        const model::Ticks offset = s.tempo.sample_to_tick(c.at, kRate);
        Engine e(std::move(s));
        e.clipboard.clips = {{copied}};
        const Clipboard board = e.clipboard;

        EXPECT_EQ(run(e, "edit.paste_merge_midi", fmt::format(R"({{"track":{},"at":{}}})", keys, c.at)),
                  c.reply);
        const Clip* merged = e.session->find_clip(target);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->length, c.target_length);
        const auto& seq = std::get<model::MidiContent>(merged->content).sequence;
        ASSERT_EQ(seq.notes.size(), c.notes);
        if (c.notes == 3) {
            // Only the starts move, by the offset in ticks.
            EXPECT_EQ(seq.notes[1], (model::Note{62, 90, 10, 1, offset, 120}));
            EXPECT_EQ(seq.notes[2].start, offset + 480);
            ASSERT_EQ(seq.ctrls.size(), 1u);
            EXPECT_EQ(seq.ctrls[0].tick, offset + 10);
        }
        EXPECT_EQ(e.clipboard, board);
    }
}

TEST(SpecialCopies, ClipEffectsCopyCutClearAndPaste) {
    // Clip effects belong to clips the session holds, on any playlist.
    Session s;
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    s.find_track(track)->playlists.push_back({"alt", {}});
    for (Id id : {10, 5, 7, 12}) {
        model::Clip c;
        c.id = id;
        c.start = static_cast<Samples>(id) * 1000;
        c.length = 100;
        s.find_track(track)->playlists[id == 12 ? 1 : 0].clips.push_back(c);
    }
    s.find_track(track)->playlists[0].sort_clips();
    auto& values = s.edit.values;
    values["clip_fx.10.gain"] = -6.0;
    values["clip_fx.10.x.y"] = 2.0;
    values["clip_fx.12.gain"] = 3.0;
    s.edit.flags.insert("clip_fx.bypass.10");
    s.edit.flags.insert("clip_fx.bypass.5");
    s.edit.flags.insert("clip_fx.bypass.7");
    Engine e(std::move(s));
    auto keys = [&] {
        std::vector<std::string> out;
        for (const auto& [k, v] : e.session->edit.values)
            if (k.starts_with("clip_fx."))
                out.push_back(fmt::format("{}={}", k, v));
        for (const auto& f : e.session->edit.flags)
            if (f.starts_with("clip_fx."))
                out.push_back(f);
        return fmt::format("{}", fmt::join(out, " "));
    };
    // The copy takes the first clip's settings only; dotted names keep their dots.
    EXPECT_EQ(run(e, "edit.copy_clip_effects", R"({"clips":[10,12]})"),
              R"({"clips":2,"copied":2,"removed":0})");
    EXPECT_EQ(e.clipboard.clip_effects,
              (std::vector<std::pair<std::string, double>>{{"gain", -6.0}, {"x.y", 2.0}}));
    // Pasting replaces every earlier setting of the clip; its bypass switch stays.
    EXPECT_EQ(run(e, "edit.paste_clip_effects", R"({"clips":[12,7]})"), R"({"clips":2})");
    EXPECT_EQ(keys(),
              "clip_fx.10.gain=-6 clip_fx.10.x.y=2 clip_fx.12.gain=-6 clip_fx.12.x.y=2 clip_fx.7.gain=-6 "
              "clip_fx.7.x.y=2 clip_fx.bypass.10 clip_fx.bypass.5 clip_fx.bypass.7");
    // Clearing leaves the clipboard and takes the bypass switch even without settings.
    EXPECT_EQ(run(e, "edit.clear_clip_effects", R"({"clips":[5,7]})"),
              R"({"clips":2,"copied":2,"removed":2})");
    EXPECT_EQ(run(e, "edit.cut_clip_effects", R"({"clips":[12,10]})"),
              R"({"clips":2,"copied":2,"removed":4})");
    EXPECT_EQ(keys(), "");

    // Refusals change neither the clipboard nor the session.
    const auto before = e.session;
    const Clipboard board = e.clipboard;
    for (const auto& [id, params, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"edit.copy_clip_effects", R"({"clip":12})", "the clip has no clip effects"},
             {"edit.cut_clip_effects", R"({"clips":[10,12]})", "the clip has no clip effects"},
             {"edit.clear_clip_effects", R"({"clips":[]})", "select a clip"},
             {"edit.paste_clip_effects", R"({"clips":[]})", "select a clip"},
             {"edit.paste_clip_effects", R"({"clips":[7,99]})", "unknown clip 99"},
         }) {
        EXPECT_EQ(run(e, id, params), fmt::format("bad parameters for `{}`: {}", id, text));
        EXPECT_EQ(e.session, before);
        EXPECT_EQ(e.clipboard, board);
    }
}

// Explicit targets let a special paste past its availability rule; with its
// part of the clipboard empty it is refused all the same, with the rule's
// reason, and writes nothing over the clips and lanes it names.
TEST(SpecialCopies, SpecialPastesOfNothingChangeNothing) {
    Session s;
    const Id track =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    model::Clip c = audio_clip(10, 0, 1000, 0);
    c.gain_db = -3.0f;
    s.find_track(track)->playlists[0].clips.push_back(c);
    s.find_track(track)->lane_mut(model::AutoParam::volume()).set_point(500, -6.0f);
    s.edit.values["clip_fx.10.gain"] = -6.0;
    s.edit.selected_clips = {10};
    s.next_id = 100;
    Engine e(std::move(s));
    // Something is copied, but none of what these pastes take: markers, and a
    // lane without points.
    e.clipboard.markers.emplace_back();
    e.clipboard.automation = {{model::AutomationLane{}}};
    const Clipboard board = e.clipboard;
    const auto before = e.session;
    const std::string on_track = fmt::format(R"({{"tracks":[{}],"at":0}})", track);
    for (const auto& [id, params, reason] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"edit.paste_clip_effects", R"({"tracks":null})", "no clip effects have been copied"},
             {"edit.paste_clip_effects", R"({"clips":[10]})", "no clip effects have been copied"},
             {"edit.paste_clip_gain", on_track, "no clip gain has been copied"},
             {"edit.paste_to_current_automation", on_track, "no automation has been copied"},
             {"edit.paste_merge_midi", on_track, "the clipboard is empty"},
         }) {
        SCOPED_TRACE(id + " " + params);
        EXPECT_EQ(run(e, id, params), fmt::format("bad parameters for `{}`: {}", id, reason));
        EXPECT_EQ(e.session, before);
        EXPECT_FALSE(e.dirty);
        EXPECT_TRUE(e.undo_stack.empty());
        EXPECT_EQ(e.clipboard, board);
    }
}

TEST(SpecialCopies, MergeMarkersSkipsThoseAlreadyThere) {
    Session s;
    ASSERT_TRUE(s.add_marker("B", model::MarkerKind::Marker, 100, 100));
    ASSERT_TRUE(s.add_marker("A", model::MarkerKind::Marker, 110, 110)); // another lane: no block
    Engine e(std::move(s));
    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"),
              "bad parameters for `edit.paste_merge_markers`: no markers on the clipboard (copy a range that "
              "contains markers)");
    EXPECT_EQ(e.session, before);

    model::MemoryLocation a;
    a.name = "A";
    a.start = 10;
    a.end = 30;
    a.ruler = 2;
    a.comments = "take";
    a.color = model::Color{1, 2, 3};
    a.track = 5;
    model::MemoryLocation b;
    b.name = "B";
    e.clipboard.markers = {a, a, b};
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"), R"({"added":1})");
    ASSERT_EQ(e.session->markers.size(), 3u);
    const model::MemoryLocation* added = nullptr;
    for (const auto& m : e.session->markers)
        if (m.ruler == 2)
            added = &m;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->start, 110);
    EXPECT_EQ(added->end, 130);
    EXPECT_EQ(added->comments, "take");
    EXPECT_EQ(added->color, (model::Color{1, 2, 3}));
    EXPECT_FALSE(added->track.has_value());
    EXPECT_EQ(added->number, 3u);
    // A second paste at the same place adds nothing; a negative point counts as 0.
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":100})"), R"({"added":0})");
    EXPECT_EQ(run(e, "edit.paste_merge_markers", R"({"at":-50})"), R"({"added":2})");
    EXPECT_EQ(e.session->markers.size(), 5u);
}

} // namespace
} // namespace velmora::engine
