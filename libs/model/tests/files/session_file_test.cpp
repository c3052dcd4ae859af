/*
 * Checks the session file from both ends: the exact text written, what reading accepts or refuses
 * and with which words, and what loading repairs. rich_session supplies a full session that is
 * already in repaired shape, while minimal_doc and kMinimalTrack supply documents with little but
 * the required keys; tests change one of these and read it again. Single readers such as
 * read_track stop at the value as stored, whereas Session::from_json also settles it, which
 * repairs values and refuses repeated ids. The last tests hold the table readers against reading
 * the parsed value, over damaged texts and over every field of every record.
 */
#include <velmora/model/session_file.h>

#include "files/session_readers.h"
#include "records/record_codecs.h"
#include "records/record_value_oracle.h"
#include "records/record_variations.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::model {
namespace {

using json::Value;
using namespace value_oracle;

// A text that does not parse records a failure and gives a default value, so a mistake in a test's
// own JSON is reported with its text while the test carries on.
Value P(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : Value();
}

// Runs a writer on a fresh PrettyWriter and parses what it wrote, which also shows that the
// written text is valid JSON.
template <class F> Value written(F&& write) {
    json::PrettyWriter w;
    write(w);
    return P(w.text());
}

// A session holding one of everything the file can carry, already in the
// shape that loading repairs to, so that it survives a load unchanged.
Session rich_session() {
    // The name holds what a JSON string must escape, a quote, a tab and a control character, and
    // also a slash and an accented letter that are written as they are. The slash also ends the
    // hex escape, which would go on through any hex digit after it.
    Session s = Session::named("Rich \"mix\"\t\x01/é", 44100);
    s.bit_depth = BitDepthSetting::Float32;
    s.frame_rate = FrameRate::Fps29_97Drop;
    s.timecode_start = -48000;
    (void)s.tempo.set_tempo(3840, 92.5);
    (void)s.tempo.set_meter(7680, 7, 8);
    s.key_signatures = {{0, "C major"}, {96000, "A minor"}};

    Track audio = Track::create(10, "Drums", TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Stereo),
                                {200, 10, 10});
    audio.height = TrackHeight::custom(120);
    // 11 is the id of the Keys track below, so the folder refers to a track the session has.
    audio.folder = 11;
    audio.elastic = "rhythmic";
    audio.comments = "kick & snare";
    audio.pinned = true;
    Clip a;
    a.id = 20;
    a.name = "Kick 01";
    a.start = -100;
    a.length = 48000;
    a.content = AudioContent{30, 12};
    a.gain_db = -3.5f;
    // The points lie in rising order and the clip's numbers within their ranges, since a value
    // that loading changed would break the byte comparison of the round trip.
    a.gain_env = {{0, 0.0f}, {480, -6.0f}};
    a.fade_in = Fade{480, FadeShape::SCurve, 0.25f};
    a.fade_out = Fade{960, FadeShape::Logarithmic, -1.0f};
    a.muted = true;
    a.rating = 4;
    a.sync_point = 100;
    a.color = Color{255, 128, 0};
    // Entry 40 of the auto names below belongs to this clip. Loading drops a name no clip refers
    // to, so without this line the entry would not survive.
    a.auto_name = 40;
    a.stretch = 1.5;
    a.group = 77;
    a.loop_id = 78;
    Clip b;
    b.id = 21;
    b.name = "Kick 02";
    // The same start as the first clip, so only the ids 20 and 21 decide their order. They are
    // listed in that order because loading sorts clips by start and then by id.
    b.start = -100;
    b.length = 1;
    b.content = AudioContent{30, 0};
    audio.playlists[0].clips = {a, b};
    audio.playlists.push_back(Playlist{"Drums.1", {}});
    // Index 1 is the playlist Drums.1 just added. It is within range and so is kept, whereas an
    // index past the last playlist becomes 0 on loading.
    audio.active_playlist = 1;
    Insert eq = Insert::create("builtin.eq");
    // Given out of order on purpose: the file lists the keys in byte order, where the capital G
    // comes before the small m.
    eq.params = {{"mix", 0.5f}, {"Gain", -2.0f}};
    eq.state = "AAEC";
    eq.bypass = true;
    audio.mixer.inserts[2] = eq;
    // Built without Insert::create, so its preset stays empty and it has neither state nor sample.
    // WrittenForms looks for this plugin to check that those two keys are left out.
    Insert bare;
    bare.plugin = "clap:com.example.gate";
    audio.mixer.inserts[9] = bare;
    SendSlot send;
    send.target = Route::bus(50);
    send.level_db = -12.0f;
    send.surround = SurroundPan{0.5f, -0.5f, 0.25f, 0.1f, 80.0f, -20.0f};
    audio.mixer.sends[0] = send;
    SendSlot hw;
    hw.target = Route::hardware("Out 1-2");
    hw.pre_fader = true;
    hw.follow_main_pan = false;
    audio.mixer.sends[3] = hw;
    audio.mixer.input = Route::hardware("In 3");
    audio.mixer.automation_mode = AutomationMode::TouchLatch;
    audio.mixer.vca = 12;
    // A surround pan with every value at its default is still present and has to stay apart from
    // none at all, which is written as null.
    audio.mixer.surround = SurroundPan{};
    audio.mixer.trim_db = 6.0f;
    audio.lane_mut(AutoParam::volume()).set_point(0, -6.0f);
    audio.lane_mut(AutoParam::pan(1)).set_point(10, 0.5f);
    audio.lane_mut(AutoParam::send_mute(2)).points = {{5, 1.0f}};
    audio.lane_mut(AutoParam::plugin(255, "trim")).set_point(0, 3.0f);
    // The plugin lane was asked for last and stands at the end of the list, so this turns off that
    // lane alone and puts a false into the file.
    audio.automation.back().enabled = false;

    Track midi = Track::create(11, "Keys", TrackKind::Instrument, ChannelFormat::ambisonics(3), {1, 2, 3});
    midi.height = TrackHeight::fit(300);
    Insert synth = Insert::create("builtin.sampler");
    // 30 is the id of kick.wav in the sources, the same source the audio clips play.
    synth.sample = 30;
    midi.instrument = synth;
    Clip m;
    m.id = 22;
    m.name = "Chords";
    m.length = 96000;
    Sequence seq;
    seq.notes = {{60, 100, 64, 0, 0, 960}, {64, 90, 0, 9, 960, 480}};
    // One controller of each kind, so that both forms are written: kinds with a number as an
    // object with one key, the others as a bare string. The value -8192 checks a negative number.
    seq.ctrls = {{0, 0, CtrlKind::cc(7), 100},
                 {10, 1, CtrlKind::pitch_bend(), -8192},
                 {20, 2, CtrlKind::program(), 5},
                 {30, 3, CtrlKind::poly_pressure(60), 40},
                 {40, 4, CtrlKind::channel_pressure(), 0}};
    m.content = MidiContent{seq};
    midi.playlists[0].clips = {m};

    Track video = Track::create(12, "Picture", TrackKind::Video, ChannelFormat(ChannelFormat::Kind::Atmos714),
                                {9, 9, 9});
    Clip v;
    v.id = 23;
    v.name = "Reel 1";
    v.length = 480000;
    v.content = VideoContent{31, 48000};
    video.playlists[0].clips = {v};
    s.tracks = {audio, midi, video};

    // The frame count is 2^53 + 1 = 9007199254740993, the first whole number a double cannot hold.
    // A reader or writer that passed it through a double would be off by one.
    s.sources = {Source{30, "kick.wav", "Audio Files/kick.wav", 2, (std::uint64_t{1} << 53) + 1, 44100,
                        FileFormat::Other, 1234, true}};
    // The last field, "gone", is an offline note. It is not part of the file, and tests below
    // check that it is neither written nor read back.
    s.videos = {VideoSource{31, "reel.mov", "/movies/reel.mov", 1920, 1080, 23.976, 600.5, "h264", "gone"}};
    s.busses = {Bus{50, "Verb", ChannelFormat(ChannelFormat::Kind::Surround51)}};
    s.outputs.push_back(OutputPath{"Out 3-8", 2, ChannelFormat(ChannelFormat::Kind::Surround51)});
    s.markers = {
        MemoryLocation{60, 1, "Verse", MarkerKind::Selection, 100, 50, "note", Color{1, 2, 3}, 3, 10},
        MemoryLocation{61, 2, "Chorus", MarkerKind::None, 200, 200, "", std::nullopt, 1, std::nullopt}};
    // The letter is one character but two bytes in UTF-8, so a check for a single byte would
    // refuse it.
    s.groups = {Group{70, "Rhythm", "ä", {10, 11}, true, false, true, {4, 5, 6}, {"volume", "mute"}}};
    s.auto_names = {{40, AutoName{"Kick", 7, 2, " take", 40}}};
    // The key 22 is the id of the MIDI clip. Loading drops an entry whose clip does not exist, so
    // the number has to match.
    s.midi_originals = {{22, seq}};

    EditState& e = s.edit;
    e.tool = Tool::Pencil;
    e.edit_mode = EditMode::GridRelative;
    // The end lies before the start; loading clamps both to the timeline but does not swap them.
    e.selection = {10, 5};
    e.selected_tracks = {10, 12};
    e.selected_clips = {20};
    e.selected_sources = {30};
    e.playhead = 4800;
    e.grid = GridValue::note(NoteValue::Eighth, true, false);
    e.nudge = GridValue::frames(2);
    e.main_counter = TimeFormat::Timecode;
    e.sub_counter.reset();
    e.zoom.samples_per_px = 0.5;
    e.zoom.waveform_zoom = 0.1f;
    e.zoom_toggle = ZoomToggle{2048.0, -5, {{10, TrackHeight{}}, {11, TrackHeight::fit(70)}}};
    // The ruler listed twice has to come back twice, so the list must not be treated as a set.
    e.rulers = {"timecode", "markers", "timecode"};
    e.flags.insert("edit.snap_to_grid");
    // These values pick out the forms of a number: a whole one keeps its ".0", very large and very
    // small ones take an exponent, and minus zero keeps its sign. The keys again come back in byte
    // order, "B" before "a".
    e.values = {{"feet_frames.start", 16.0}, {"b", 1e16}, {"B", 0.000001}, {"a", -0.0}};
    e.keyboard_focus = "clips";
    e.timeline_selection = {-1, 1};
    // 100 lies above every id used here, so loading has no reason to move the counter.
    s.next_id = 100;
    s.comments = "line one\nline two";
    return s;
}

TEST(SessionFile, NewSessionHasTheExactLayout) {
    // The whole text is compared, so the order of keys, the indentation, the form of numbers and
    // every default are fixed here. A changed default or a new field needs its line in this text
    // as well.
    const std::string expected = R"({
  "format_version": 1,
  "name": "Untitled",
  "sample_rate": 48000,
  "bit_depth": "Int24",
  "frame_rate": "Fps30",
  "timecode_start": 0,
  "tempo": {
    "tempos": [
      {
        "tick": 0,
        "bpm": 120.0
      }
    ],
    "meters": [
      {
        "tick": 0,
        "numerator": 4,
        "denominator": 4
      }
    ]
  },
  "key_signatures": [],
  "tracks": [],
  "sources": [],
  "videos": [],
  "busses": [],
  "outputs": [
    {
      "name": "Out 1-2",
      "first_channel": 0,
      "format": "Stereo"
    }
  ],
  "markers": [],
  "groups": [],
  "auto_names": {},
  "edit": {
    "tool": "Smart",
    "edit_mode": "Slip",
    "selection": {
      "start": 0,
      "end": 0
    },
    "selected_tracks": [],
    "selected_clips": [],
    "selected_sources": [],
    "playhead": 0,
    "grid": {
      "Note": {
        "value": "Sixteenth",
        "dotted": false,
        "triplet": false
      }
    },
    "nudge": {
      "Seconds": 1.0
    },
    "grid_lines": true,
    "main_counter": "MinSecs",
    "sub_counter": "Samples",
    "zoom": {
      "samples_per_px": 1024.0,
      "scroll": 0,
      "waveform_zoom": 1.0,
      "presets": [
        64.0,
        256.0,
        1024.0,
        4096.0,
        16384.0
      ]
    },
    "zoom_toggle": null,
    "rulers": [
      "bars_beats",
      "min_secs",
      "tempo",
      "meter",
      "markers"
    ],
    "link_timeline_edit": true,
    "link_track_edit": false,
    "insertion_follows_playback": false,
    "loop_playback": false,
    "pre_post_roll": false,
    "pre_roll": 96000,
    "post_roll": 96000,
    "tab_to_transient": false,
    "automation_follows_edit": true,
    "markers_follow_edit": false,
    "layered_editing": false,
    "mirrored_midi": false,
    "click": false,
    "countoff": false,
    "countoff_bars": 2,
    "midi_merge": false,
    "record_mode": "normal",
    "loop_record": false,
    "instant_punch": false,
    "scrolling": "page",
    "solo_mode": "sip",
    "pre_fader_metering": false,
    "delay_compensation": true,
    "keyboard_focus": "commands",
    "timeline_selection": {
      "start": 0,
      "end": 0
    },
    "flags": [
      "view.clip.gain_line",
      "view.clip.name",
      "view.clip.overlap_shadows",
      "view.marker.ruler_lines",
      "waveform.peak"
    ],
    "values": {}
  },
  "next_id": 1,
  "comments": "",
  "midi_originals": {}
})";
    EXPECT_EQ(Session{}.to_json(), expected);
}

TEST(SessionFile, WriteReadWriteIsByteIdentical) {
    const std::string first = rich_session().to_json();
    auto read = Session::from_json(first);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Comparing text instead of sessions also catches a field that reads right but is written
    // differently the second time.
    EXPECT_EQ(read->to_json(), first);

    const Session& s = *read;
    EXPECT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].mixer.inserts[2]->state, "AAEC");
    EXPECT_EQ(s.tracks[1].format, ChannelFormat::ambisonics(3));
    // The lane added last is still last, so the order of the lanes survives the file.
    EXPECT_EQ(s.tracks[0].automation.back().param, AutoParam::plugin(255, "trim"));
    EXPECT_EQ(s.edit.zoom_toggle->heights[1].second, TrackHeight::fit(70));
    EXPECT_FALSE(s.videos[0].offline_note.has_value());
    // The cache is not written, so it must have been rebuilt while reading, with one entry for
    // each tempo.
    EXPECT_EQ(s.tempo.cache.size(), s.tempo.tempos.size());
    EXPECT_EQ(s.sources[0].frames, (std::uint64_t{1} << 53) + 1);
}

// The fields of a record's table, and the refusals of array forms that
// count them, so that a field added to a table changes no expected text.
template <class R> std::size_t fields_of() {
    // Asked of the table itself, so the expected messages grow along with a record.
    return records::RecordInfo<R>::fields().size();
}
// The length in the message is the place of the first required value that is not there, which can
// lie past the number of values given. The cases in RefusalsCarryTheirExactText show both.
template <class R> std::string short_of(std::size_t length) {
    return fmt::format("invalid length {}, expected struct {} with {} elements", length,
                       records::RecordInfo<R>::name, fields_of<R>());
}
// The refusal of an array with values left over names the length given but not the record, so it
// fits every type.
std::string too_many(std::size_t length) {
    return fmt::format("invalid length {}, expected fewer elements in array", length);
}

TEST(SessionFile, WrittenForms) {
    const std::string text = rich_session().to_json();
    // The spaces and line breaks inside the fragments are part of the check: they tie a key to its
    // depth and to the key after it, so a fragment is not matched by the same key somewhere else
    // in the text.
    const char* fragments[] = {
        // Absent optional values are null, except an insert's state and sample
        // (below).
        "\"plugin\": \"clap:com.example.gate\",\n"
        "            \"params\": {},\n"
        "            \"bypass\": false,\n"
        "            \"active\": true,\n"
        "            \"preset\": \"\"",
        "\"preset\": \"<factory default>\",\n            \"state\": \"AAEC\"",
        "\"preset\": \"<factory default>\",\n        \"sample\": 30",
        "\"params\": {\n              \"Gain\": -2.0,\n              \"mix\": 0.5\n            }",
        "\"vca\": 12,",
        "\"elastic\": \"rhythmic\",\n      \"pinned\": true",
        "\"folder\": null",
        "\"color\": null",
        "\"surround\": null",
        // Payload variants, one key each.
        "\"target\": {\n              \"Bus\": 50\n            }",
        "\"input\": {\n          \"Hardware\": \"In 3\"\n        }",
        "\"format\": {\n        \"Ambisonics\": 3\n      }",
        "\"format\": \"Atmos714\"",
        "\"height\": {\n        \"Custom\": 120\n      }",
        "\"height\": {\n        \"Fit\": 300\n      }",
        "\"param\": {\n            \"Plugin\": {\n              \"slot\": 255,\n              \"param\": "
        "\"trim\"\n",
        "\"param\": {\n            \"Pan\": 1\n          }",
        "\"param\": \"Volume\"",
        "\"kind\": {\n                          \"Cc\": 7\n                        },\n"
        "                        \"value\": 100",
        "\"kind\": \"Program\"",
        "\"content\": {\n                \"Audio\": {\n                  \"source\": 30,\n"
        "                  \"offset\": 12\n",
        "\"nudge\": {\n      \"Frames\": 2\n    }",
        "\"Note\": {\n        \"value\": \"Eighth\",\n        \"dotted\": true,",
        // Numbers and text.
        "\"gain_env\": [\n                [\n                  0,\n                  0.0\n                "
        "],\n"
        "                [\n                  480,\n                  -6.0\n                ]\n              "
        "]",
        "\"stretch\": 1.5",
        "\"waveform_zoom\": 0.1,",
        "\"B\": 1e-6,\n      \"a\": -0.0,\n      \"b\": 1e+16,\n      \"feet_frames.start\": 16.0",
        "\"name\": \"Rich \\\"mix\\\"\\t\\u0001/é\"",
        "\"letter\": \"ä\"",
        "\"frames\": 9007199254740993",
        "\"format\": \"Other\"",
        "\"sub_counter\": null",
        "\"flags\": [\n      \"edit.snap_to_grid\",\n      \"view.clip.gain_line\"",
        "\"auto_names\": {\n    \"40\": {\n      \"name\": \"Kick\",\n      \"number\": 7,\n      \"zeros\": "
        "2,\n"
        "      \"suffix\": \" take\",\n      \"id\": 40\n    }\n  }",
        "\"comments\": \"line one\\nline two\",\n  \"midi_originals\": {\n    \"22\": {",
    };
    for (const char* f : fragments)
        EXPECT_NE(text.find(f), std::string::npos) << f;
    // An insert without a state or a sample leaves both keys out.
    std::size_t without = 0;
    // That a key is left out cannot be checked by searching the text, since other inserts do have
    // a state or a sample. The text is parsed instead and the insert found by its plugin.
    const Value written = P(text);
    for (const auto& t : written["tracks"])
        for (const auto& slot : t["mixer"]["inserts"])
            if (slot.is_object() && slot["plugin"] == "clap:com.example.gate") {
                ++without;
                EXPECT_FALSE(slot.contains("state")) << slot.dump();
                EXPECT_FALSE(slot.contains("sample")) << slot.dump();
            }
    // Without this the loops could find no such insert and pass with nothing checked.
    EXPECT_GT(without, 0u);
    // The first two searches look for the offline note by its key and by its value, the third for
    // the tempo cache. All three exist only in memory.
    EXPECT_EQ(text.find("offline"), std::string::npos);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    EXPECT_EQ(text.find("cache"), std::string::npos);
    // A line never ends in a space, and the text ends without a line break.
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    Session s;
    // The keys are numbers written as strings and are ordered by number: 1, 2, 10. Sorted as text,
    // "10" would come before "2".
    s.auto_names = {{2, {}}, {10, {}}, {1, {}}};
    const std::string keys = s.to_json();
    EXPECT_LT(keys.find("\"1\":"), keys.find("\"2\":"));
    EXPECT_LT(keys.find("\"2\":"), keys.find("\"10\":"));
}

// The smallest document that reads: every required key of the session.
Value minimal_doc() {
    // The fields that have a default are left out, among them the key signatures, videos, flags
    // and selected clips. Whole numbers stand where floats are kept, and the timeline selection
    // uses the array form, so both have to read as well.
    return P(R"({"format_version": 1, "name": "S", "sample_rate": 48000, "bit_depth": "Int16",
        "frame_rate": "Fps25", "timecode_start": 0, "tempo": {"tempos": [], "meters": []},
        "tracks": [], "sources": [], "busses": [], "outputs": [], "markers": [], "groups": [],
        "edit": {"tool": "Zoom", "edit_mode": "Slip", "selection": {"start": 0, "end": 0},
          "selected_tracks": [], "playhead": 0, "grid": {"Samples": 10}, "nudge": {"Seconds": 1},
          "main_counter": "Samples", "zoom": {"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1,
          "presets": [1, 2, 3, 4, 5]}, "rulers": [], "link_timeline_edit": true,
          "link_track_edit": false, "insertion_follows_playback": false, "loop_playback": false,
          "pre_post_roll": false, "pre_roll": 0, "post_roll": 0, "tab_to_transient": false,
          "automation_follows_edit": false, "markers_follow_edit": false, "layered_editing": false,
          "mirrored_midi": false, "click": false, "countoff": false, "countoff_bars": 1,
          "midi_merge": false, "record_mode": "x", "loop_record": false, "instant_punch": false,
          "scrolling": "y", "solo_mode": "z", "pre_fader_metering": false, "delay_compensation": false,
          "keyboard_focus": "none", "timeline_selection": [0, 0]},
        "next_id": 1})");
}

// The insert gives only its plugin, the send leaves out follow_main_pan, and the surround pan is
// an empty object that takes every default. Tests also put single bad values into this track,
// which works because it reads in full as it stands.
const char* kMinimalTrack = R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
    "height": "Medium", "playlists": [], "active_playlist": 0, "automation": [], "view": "waveform",
    "mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
              "inserts": [{"plugin": "p"}], "sends": [{"target": "Main", "level_db": 0, "pan": 0,
              "mute": false, "pre_fader": false, "surround": {}}], "automation_mode": "Read"}})";

TEST(SessionFile, MissingKeysTakeTheirDefaults) {
    Value doc = minimal_doc();
    doc["tracks"] = Value::array({P(kMinimalTrack)});
    // The key "gain" is not one an audio clip's content has; it is passed over, and the clip still
    // equals the expected one below.
    doc["tracks"][0]["playlists"] = P(R"([{"name": "P", "clips": [{"id": 2, "name": "C", "start": 0,
        "length": 10, "content": {"Audio": {"source": 3, "offset": 0, "gain": 1}}}]}])");
    // A variant without a value may be written as an object with null, which reads the same as the
    // bare string "Selection".
    doc["markers"] = P(R"([{"id": 4, "number": 1, "name": "M", "kind": {"Selection": null}, "start": 0,
        "end": 0}])");
    doc["groups"] = P(R"([{"id": 5, "name": "G", "letter": "a", "members": [], "edit": true, "mix": true,
        "active": true, "color": [0, 0, 0]}])");
    // The array form lists the values in field order and may stop early: the last two, the time
    // reference and the unsaved mark, take their defaults.
    doc["sources"] = P(R"([[3, "s", "p", 2, 10, 48000, "Wav"]])");
    doc["videos"] = P(R"([{"id": 6, "name": "v", "path": "p", "frame_rate": 25}])");
    // An unknown key at the top of the session is passed over whatever it holds, so a file with
    // extra keys still opens.
    doc["future_feature"] = P(R"({"anything": [1, null]})");
    // read_session gives the session as stored. The repairs come later in settle_session, which is
    // why the tempo list can still be empty here and the mixer can have a single insert.
    auto r = read_session(doc);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Session& s = *r;

    EXPECT_TRUE(s.key_signatures.empty());
    EXPECT_TRUE(s.auto_names.empty());
    EXPECT_TRUE(s.midi_originals.empty());
    EXPECT_EQ(s.comments, "");
    EXPECT_TRUE(s.tempo.tempos.empty()); // repaired only on load

    const Track& t = s.tracks[0];
    EXPECT_FALSE(t.hidden || t.inactive || t.frozen || t.ticks_timebase || t.pinned);
    EXPECT_TRUE(t.folder_open);
    EXPECT_FALSE(t.folder || t.instrument || t.elastic);
    EXPECT_EQ(t.comments, "");
    const Mixer& m = t.mixer;
    EXPECT_FALSE(m.solo_safe || m.record_arm || m.input_monitor || m.phase_invert);
    EXPECT_EQ(m.trim_db, 0.0f);
    EXPECT_FALSE(m.vca || m.surround);
    EXPECT_EQ(m.inserts.size(), 1u); // padded to ten only by the repair
    Insert plugin_only;
    plugin_only.plugin = "p";
    EXPECT_EQ(*m.inserts[0], plugin_only);
    EXPECT_TRUE(m.sends[0]->follow_main_pan);
    EXPECT_EQ(*m.sends[0]->surround, SurroundPan{});

    const Clip& c = t.playlists[0].clips[0];
    Clip expected;
    expected.id = 2;
    expected.name = "C";
    expected.length = 10;
    expected.content = AudioContent{3, 0};
    EXPECT_EQ(c, expected);
    EXPECT_EQ(c.fade_in.shape, FadeShape::EqualPower);

    const EditState& e = s.edit;
    EXPECT_TRUE(e.selected_clips.empty() && e.selected_sources.empty());
    EXPECT_TRUE(e.grid_lines);
    EXPECT_FALSE(e.sub_counter || e.zoom_toggle);
    EXPECT_TRUE(e.flags.empty() && e.values.empty());
    // The file says 1 and not 1.0; a float accepts a whole number, while a whole-number field
    // refuses 1.0, as the refusals below show.
    EXPECT_EQ(e.nudge, GridValue::seconds(1.0));

    EXPECT_EQ(s.markers[0].kind, MarkerKind::Selection);
    EXPECT_EQ(s.markers[0].ruler, 1);
    EXPECT_FALSE(s.markers[0].color || s.markers[0].track);
    EXPECT_TRUE(s.groups[0].attributes.empty());
    EXPECT_EQ(s.sources[0].time_reference, 0u);
    EXPECT_FALSE(s.sources[0].unsaved);
    EXPECT_EQ(s.videos[0].frame_rate, 25.0);
    EXPECT_EQ(s.videos[0].codec, "");

    auto an = read_auto_name(P(R"({"name": "n", "number": 1, "zeros": 2, "suffix": "s"})"));
    ASSERT_TRUE(an.ok());
    // A name stored without its id reads as id 0, in the object form and in the array form alike.
    EXPECT_EQ(an->id, 0u);
    EXPECT_EQ(read_auto_name(P(R"(["n", 1, 2, "s"])"))->id, 0u);

    // The program reads the same text, missing keys and all, as its value reads.
    auto loaded = Session::from_json(json::dump_compact(doc));
    // Loading from text is held against the two steps done by hand, reading the value and then
    // settling it. Both have to end in the same session or the same message.
    auto settled = settle_session(*r);
    ASSERT_EQ(loaded.ok(), settled.ok());
    if (loaded)
        EXPECT_EQ(loaded->to_json(), settled->to_json());
    else
        EXPECT_EQ(loaded.error().message(), settled.error().message());
}

TEST(SessionFile, OlderHeightForm) {
    struct Case {
        const char* json;
        std::optional<TrackHeight> height; // none: refused
    };
    // "Fit" without a number, bare or with null, gives the default height, which is also what
    // "Medium" gives. "Custom" needs its number, and 65535 is the largest accepted, so 65536 is
    // refused.
    const Case cases[] = {
        {R"("Fit")", TrackHeight{}},
        {R"({"Fit": null})", TrackHeight{}},
        {R"({"Fit": 300})", TrackHeight::fit(300)},
        {R"("Medium")", TrackHeight{}},
        {R"({"Jumbo": null})", TrackHeight{TrackHeight::Kind::Jumbo, 0}},
        {R"({"Custom": 65535})", TrackHeight::custom(65535)},
        {R"({"Custom": 65536})", std::nullopt},
        {R"("Custom")", std::nullopt},
        {R"({"Custom": null})", std::nullopt},
        {R"({"Fit": 70000})", std::nullopt},
        {R"({"Custom": 12.5})", std::nullopt},
        {R"(88)", std::nullopt},
        {R"(null)", std::nullopt},
        {R"("medium")", std::nullopt},
        {R"({"Fit": 1, "Custom": 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = read_track_height(P(c.json));
        if (c.height) {
            ASSERT_TRUE(r.ok()) << c.json;
            EXPECT_EQ(*r, *c.height) << c.json;
        } else {
            ASSERT_FALSE(r.ok()) << c.json;
            // Every refusal has this one message, whatever was wrong with the value, because
            // several forms are tried and none fits.
            EXPECT_EQ(r.error().message(), "data did not match any variant of untagged enum TrackHeightRepr")
                << c.json;
        }
    }
}

template <class T>
std::function<std::string(const Value&)> error_of(json::ReadResult<T> (*reader)(const Value&)) {
    // Turns readers of different types into one kind of function that gives the message, or
    // "<read>" for success. A single table can then hold accepted and refused input for all of
    // them.
    return [reader](const Value& v) {
        auto r = reader(v);
        return r.ok() ? std::string("<read>") : r.error().message();
    };
}

TEST(SessionFile, RefusalsCarryTheirExactText) {
    const auto track = error_of(read_track);
    const auto clip = error_of(read_clip);
    const auto mixer = error_of(read_mixer);
    const auto edit = error_of(read_edit_state);
    const auto marker = error_of(read_marker);
    const auto group = error_of(read_group);
    const auto source = error_of(read_source);

    // The array form of a written record: its first `n` values in written
    // order, padded with nulls past its last key.
    auto array_form = [](const std::string& pretty, std::size_t n) {
        // The parsed object no longer has the written order, since its keys are sorted. The order
        // is taken from the text, and the object only supplies the values.
        const Value obj = P(pretty);
        Value arr = Value::array();
        std::size_t pos = 0;
        // A line break, exactly two spaces and a quote mark a key of the outermost object, because
        // deeper keys have more spaces before the quote. Line breaks within strings are escaped
        // and cannot match.
        while (arr.size() < n && (pos = pretty.find("\n  \"", pos)) != std::string::npos) {
            // Steps over the line break, the two spaces and the quote, so that the name runs from
            // here to the next quote.
            pos += 4;
            arr.push_back(obj[pretty.substr(pos, pretty.find('"', pos) - pos)]);
        }
        // Asked for one value more than the record has, the array gets a null at its end, which is
        // refused for its length.
        while (arr.size() < n)
            arr.push_back(Value(nullptr));
        return arr;
    };
    auto track_array = [&](std::size_t n) {
        json::PrettyWriter w;
        write_track(w, Track::create(1, "T", TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Mono), {}));
        return array_form(w.text(), n);
    };
    // The default edit state has 42 keys, and the last two, flags and values, may be left out. So
    // 40 values read and 39, which lack the timeline selection, do not.
    auto edit_array = [&](std::size_t n) {
        json::PrettyWriter w;
        write_edit_state(w, EditState{});
        return array_form(w.text(), n);
    };

    struct Case {
        std::function<std::string(const Value&)> reader;
        Value input;
        std::string message;
    };
    // An array cut short takes defaults until it meets a required value. With 5 values of the edit
    // state, index 5, the selected sources, has a default, but index 6, the playhead, has none, so
    // the message says 6. With 9 values the grid lines at index 9 are filled in and the main
    // counter makes it 10. In an object the values present are read before absent keys are
    // reported, so {"rating": 256} names the rating and not the id.
    const Case cases[] = {
        // Kinds of value and lengths of array forms.
        {track, Value("abc"), "invalid type: string \"abc\", expected struct Track"},
        {track, Value(5), "invalid type: integer `5`, expected struct Track"},
        {track, track_array(11), "<read>"},
        {track, track_array(10), short_of<Track>(10)},
        {track, track_array(fields_of<Track>() + 1), too_many(fields_of<Track>() + 1)},
        {mixer, P(R"([0, [], false, false, false])"), short_of<Mixer>(8)},
        {mixer, Value("m"), "invalid type: string \"m\", expected struct Mixer"},
        {error_of(read_bus), Value::array(), short_of<Bus>(0)},
        {error_of(read_bus), P(R"([1, "b", "Mono", 4])"),
         "invalid length 4, expected fewer elements in array"},
        {error_of(read_surround), Value::array(), "<read>"},
        {error_of(read_insert), P(R"(["p"])"), "<read>"},
        {edit, edit_array(fields_of<EditState>()), "<read>"},
        {edit, edit_array(40), "<read>"},
        {edit, edit_array(39), short_of<EditState>(39)},
        {edit, edit_array(fields_of<EditState>() + 1), too_many(fields_of<EditState>() + 1)},
        {edit, edit_array(5), short_of<EditState>(6)},
        {edit, edit_array(9), short_of<EditState>(10)},
        {source, P(R"([1, "s", "p"])"), short_of<Source>(3)},
        {source, P(R"([1, "s", "p", 2, 10, 48000, "Wav", 0, false, 1])"),
         "invalid length 10, expected fewer elements in array"},
        {error_of(read_tempo), P(R"({"tempos": [[0]], "meters": []})"), short_of<TempoEvent>(1)},
        {error_of(read_tempo), P(R"({"tempos": [[0, 120, 1]], "meters": []})"),
         "invalid length 3, expected fewer elements in array"},
        {error_of(read_automation_lane), P(R"(["Volume", []])"), "<read>"},
        {error_of(read_automation_lane), P(R"(["Volume"])"), short_of<AutomationLane>(1)},
        {error_of(read_sequence), P(R"([[], []])"), "<read>"},
        // Missing keys: the first in declaration order.
        {track, P(R"({"name": "x"})"), "missing field `id`"},
        {clip, P(R"({"id": 1, "name": "c", "start": 0, "length": 1})"), "missing field `content`"},
        {error_of(read_fade), P(R"({"len": 480})"), "missing field `shape`"},
        {mixer, P(R"({"pan": []})"), "missing field `volume_db`"},
        {error_of(read_insert), P(R"({})"), "missing field `plugin`"},
        {error_of(read_send), P(R"({})"), "missing field `target`"},
        {error_of(read_sequence), P(R"({"notes": []})"), "missing field `ctrls`"},
        {edit, P(R"({})"), "missing field `tool`"},
        {source, P(R"({"id": 1, "name": "s", "path": "p", "channels": 1, "frames": 1, "sample_rate": 1})"),
         "missing field `format`"},
        {group, P(R"({"id": 1, "name": "g", "letter": "a", "members": [], "edit": true, "mix": true,
             "active": true, "junk": 1})"),
         "missing field `color`"},
        // Two bad values: the key that sorts first.
        {clip, P(R"({"rating": 256, "muted": 1})"), "invalid type: integer `1`, expected a boolean"},
        // Null only where a value may be absent.
        {track,
         [] {
             // Starts from a track that reads in full, so the one value changed here is the only
             // thing that can be refused.
             Value t = P(kMinimalTrack);
             t["color"] = nullptr;
             return t;
         }(),
         "invalid type: null, expected an array of length 3"},
        {track,
         [] {
             Value t = P(kMinimalTrack);
             t["hidden"] = nullptr;
             return t;
         }(),
         "invalid type: null, expected a boolean"},
        {track,
         [] {
             // A whole number that does not fit is an invalid value, while null or a fraction is
             // an invalid type; the messages keep the two apart.
             Value t = P(kMinimalTrack);
             t["active_playlist"] = -1;
             return t;
         }(),
         "invalid value: integer `-1`, expected usize"},
        {mixer, P(R"({"volume_db": 0, "pan": [], "mute": false, "solo": false, "input": "None",
             "output": "Main", "inserts": null, "sends": [], "automation_mode": "Read"})"),
         "invalid type: null, expected a sequence"},
        {mixer, P(R"({"trim_db": null})"), "invalid type: null, expected f32"},
        {error_of(read_automation_lane), P(R"({"param": "Volume", "points": [], "enabled": null})"),
         "invalid type: null, expected a boolean"},
        {error_of(read_video), P(R"({"id": 1, "name": "v", "path": "p", "frame_rate": null})"),
         "invalid type: null, expected f64"},
        // Numbers.
        {clip, P(R"({"rating": 256})"), "invalid value: integer `256`, expected u8"},
        {clip, P(R"({"rating": -1})"), "invalid value: integer `-1`, expected u8"},
        {clip, P(R"({"start": 1.5})"), "invalid type: floating point `1.5`, expected i64"},
        {clip, P(R"({"id": -0})"), "invalid type: floating point `-0.0`, expected u64"},
        {marker, P(R"({"ruler": 256})"), "invalid value: integer `256`, expected u8"},
        {marker, P(R"({"color": [1, 2]})"), "invalid length 2, expected an array of length 3"},
        {marker, P(R"({"color": [1, 2, 3, 4]})"), "invalid length 4, expected fewer elements in array"},
        {marker, P(R"({"color": [1, 2, -3]})"), "invalid value: integer `-3`, expected u8"},
        {error_of(read_auto_name), P(R"({"zeros": -1})"), "invalid value: integer `-1`, expected usize"},
        {source, P(R"({"channels": 65536})"), "invalid value: integer `65536`, expected u16"},
        {error_of(read_channel_format), P(R"({"Ambisonics": 256})"),
         "invalid value: integer `256`, expected u8"},
        {edit, P(R"({"values": {"a": "b"}})"), "invalid type: string \"b\", expected f64"},
        {error_of(read_session), P(R"({"auto_names": {"007": {}}})"), "invalid number at line 1 column 2"},
        {error_of(read_session), P(R"({"auto_names": {"7a": {}}, "tracks": 1})"),
         "invalid value: expected key to be a number in quotes"},
        // Fixed lengths and pairs.
        {edit,
         P(R"({"zoom": {"samples_per_px": 1, "scroll": 0, "waveform_zoom": 1, "presets": [1, 2, 3, 4]}})"),
         "invalid length 4, expected an array of length 5"},
        {edit, P(R"({"zoom": [1, 0, 1, [1, 2, 3, 4, 5, 6]]})"),
         "invalid length 6, expected fewer elements in array"},
        {edit, P(R"({"zoom_toggle": {"samples_per_px": 1, "scroll": 0, "heights": [[1, "Fit", 3]]}})"),
         "invalid length 3, expected fewer elements in array"},
        {edit, P(R"({"zoom_toggle": [1, 0, [[7]]]})"), "invalid length 1, expected a tuple of size 2"},
        {clip, P(R"({"gain_env": [[1]]})"), "invalid length 1, expected a tuple of size 2"},
        {clip, P(R"({"gain_env": [[1, 2, 3]]})"), "invalid length 3, expected fewer elements in array"},
        {group, P(R"({"letter": ""})"), "invalid value: string \"\", expected a character"},
        {group, P(R"({"letter": "ab"})"), "invalid value: string \"ab\", expected a character"},
        {group, P(R"({"letter": 1})"), "invalid type: integer `1`, expected a character"},
        // Enumerations.
        {track, P(R"({"kind": "midi"})"),
         "unknown variant `midi`, expected one of `Audio`, `Aux`, `Master`, `Midi`, `Instrument`, `Vca`, "
         "`Folder`, `Video`"},
        {error_of(read_fade), P(R"({"len": 1, "shape": "Equal Power"})"),
         "unknown variant `Equal Power`, expected one of `Linear`, `EqualPower`, `SCurve`, `Exponential`, "
         "`Logarithmic`"},
        {error_of(read_bit_depth), Value("Int32"),
         "unknown variant `Int32`, expected one of `Int16`, `Int24`, `Float32`"},
        {error_of(read_frame_rate), P(R"({"Fps25": 0})"), "invalid type: integer `0`, expected unit"},
        {error_of(read_frame_rate), P(R"({})"), "invalid value: map, expected map with a single key"},
        {error_of(read_frame_rate), Value("fps25"),
         "unknown variant `fps25`, expected one of `Fps23_976`, `Fps24`, `Fps25`, `Fps29_97`, "
         "`Fps29_97Drop`, "
         "`Fps30`, `Fps47_952`, `Fps48`, `Fps50`, `Fps59_94`, `Fps59_94Drop`, `Fps60`, `Fps100`, "
         "`Fps119_88`, "
         "`Fps120`"},
        {clip, P(R"({"content": "Audio"})"), "invalid type: unit variant, expected struct variant"},
        {clip, P(R"({"content": {"Audio": [3, 0]}})"), "invalid type: sequence, expected struct variant"},
        {clip, P(R"({"content": {"Audio": null}})"), "invalid type: null, expected struct variant"},
        {clip, P(R"({"content": {"Audio": {"source": 3}}})"), "missing field `offset`"},
        {clip, P(R"({"content": {"Midi": {}}})"), "missing field `sequence`"},
        {clip, P(R"({"content": {"Audio": {}, "Video": {}}})"),
         "invalid value: map, expected map with a single key"},
        {clip, P(R"({"content": {"Sample": {}}})"),
         "unknown variant `Sample`, expected one of `Audio`, `Midi`, `Video`"},
        {clip, P(R"({"content": 1})"), "invalid type: integer `1`, expected string or map"},
        {error_of(read_route), Value("Bus"), "invalid type: unit variant, expected newtype variant"},
        {error_of(read_route), P(R"({"Hardware": 1})"), "invalid type: integer `1`, expected a string"},
        {error_of(read_route), Value("main"),
         "unknown variant `main`, expected one of `None`, `Main`, `Bus`, `Hardware`"},
        {error_of(read_channel_format), Value("Ambisonics"),
         "invalid type: unit variant, expected newtype variant"},
        {error_of(read_channel_format), Value("5.1"),
         "unknown variant `5.1`, expected one of `Mono`, `Stereo`, `Lcr`, `Quad`, `Lcrs`, `Surround50`, "
         "`Surround51`, `Surround60`, `Surround61`, `Sdds70`, `Sdds71`, `Surround70`, `Surround71`, "
         "`Atmos702`, "
         "`Atmos712`, `Atmos502`, `Atmos512`, `Atmos504`, `Atmos514`, `Atmos704`, `Atmos714`, `Atmos706`, "
         "`Atmos716`, `Atmos904`, `Atmos914`, `Atmos906`, `Atmos916`, `Ambisonics`"},
        {error_of(read_auto_param), Value("Pan"), "invalid type: unit variant, expected newtype variant"},
        {error_of(read_auto_param), Value("Plugin"), "invalid type: unit variant, expected struct variant"},
        {error_of(read_auto_param), P(R"({"Volume": 0})"), "invalid type: integer `0`, expected unit"},
        {error_of(read_auto_param), P(R"({"Plugin": {"slot": 2}})"), "missing field `param`"},
        {error_of(read_auto_param), P(R"({"Plugin": [2, "gain"]})"),
         "invalid type: sequence, expected struct variant"},
        {error_of(read_automation_mode), Value("touchlatch"),
         "unknown variant `touchlatch`, expected one of `Off`, `Read`, `Touch`, `Latch`, `TouchLatch`, "
         "`Write`, "
         "`Trim`"},
        {error_of(read_ctrl_kind), P(R"({"Cc": 7, "Program": null})"),
         "invalid value: map, expected map with a single key"},
        {error_of(read_ctrl_kind), Value(7), "invalid type: integer `7`, expected string or map"},
        {error_of(read_grid_value), Value("Seconds"), "invalid type: unit variant, expected newtype variant"},
        {error_of(read_grid_value), Value("Note"), "invalid type: unit variant, expected struct variant"},
        {error_of(read_grid_value), P(R"({"Frames": 1.0})"),
         "invalid type: floating point `1.0`, expected i64"},
        {error_of(read_grid_value), P(R"({"Note": {"dotted": true}})"), "missing field `value`"},
        {error_of(read_grid_value), Value("Bars"),
         "unknown variant `Bars`, expected one of `Note`, `Seconds`, `Frames`, `Samples`"},
        {marker, P(R"({"kind": 1})"), "invalid type: integer `1`, expected string or map"},
        {marker, P(R"({"kind": "selection"})"),
         "unknown variant `selection`, expected one of `Marker`, `Selection`, `None`"},
        // A session reads its keys in byte order: auto_names before tracks.
        {error_of(read_session), P(R"({"auto_names": 1, "tracks": 1})"),
         "invalid type: integer `1`, expected a map"},
        {error_of(read_session), P(R"({"videos": null})"), "invalid type: null, expected a sequence"},
        {error_of(read_session), P(R"({"format_version": 1})"), "missing field `name`"},
        {error_of(read_session), Value(true), "invalid type: boolean `true`, expected struct Session"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.reader(c.input), c.message) << c.input.dump();
}

TEST(SessionFile, LoadRefusals) {
    // Goes through the whole load, so a message may come from parsing, from the version check,
    // from reading a field or from settling the session.
    auto message = [](std::string_view text) {
        auto r = Session::from_json(text);
        return r.ok() ? std::string("<loaded>") : r.error().message();
    };
    // The value replaces one key of a document that loads, so whatever is refused is due to that
    // key.
    auto with = [](const char* key, Value v) {
        Value doc = minimal_doc();
        doc[key] = std::move(v);
        return json::dump_compact(doc);
    };
    // The tracks differ in nothing but their ids; none has a playlist, so clip ids play no part.
    auto tracks_with_ids = [](std::vector<Id> ids) {
        Value list = Value::array();
        for (Id id : ids) {
            Value t = P(kMinimalTrack);
            t["id"] = id;
            list.push_back(t);
        }
        return list;
    };
    // The version is checked before the fields: a text with only version 2 is refused for its
    // version and not for its absent name. A version past 32 bits is shown as 4294967295, the
    // largest that fits. An id of 18446744073709551615 is refused because the counter for new ids
    // has to lie above every id in use, and no larger number exists.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a Velmora session: EOF while parsing a value at line 1 column 0"},
        {"[1, 2]", "not a Velmora session: missing format_version"},
        {"{\"format_version\": \"1\"}", "not a Velmora session: missing format_version"},
        {"{\"format_version\": 1.5}", "not a Velmora session: missing format_version"},
        {"{\"format_version\": -1}", "not a Velmora session: missing format_version"},
        {"{\"format_version\": 2}", "session file version 2 is newer than this Velmora supports"},
        {"{\"format_version\": 5000000000}",
         "session file version 4294967295 is newer than this Velmora supports"},
        {"{\"format_version\": 1e400}", "not a Velmora session: number out of range at line 1 column 24"},
        {"{\"format_version\": 1, \"name\": \"x\"}", "not a Velmora session: missing field `sample_rate`"},
        {json::dump_compact(minimal_doc()), "<loaded>"},
        {with("tracks", tracks_with_ids({3, 3})), "duplicate track id 3"},
        {with("next_id", Value(std::numeric_limits<Id>::max())), "the session id space is exhausted"},
        {with("busses", P("[[18446744073709551615, \"b\", \"Mono\"]]")), "the session id space is exhausted"},
        {with("markers", P(R"([[4, 1, "a", "Marker", 0, 0], [4, 2, "b", "Marker", 0, 0]])")),
         "duplicate marker id 4"},
        {with("groups", P(R"([[4, "a", "a", [], true, true, true, [0, 0, 0]]])")), "<loaded>"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(message(text), expected) << text;

    // Clip ids repeat across every playlist of every track, active or not; a
    // track and a clip sharing an id is fine.
    Value doc = minimal_doc();
    // The first track has id 9, the same as the clip below, which shows that tracks and clips are
    // counted apart.
    doc["tracks"] = tracks_with_ids({9, 3});
    const Value clip = P(
        R"({"id": 9, "name": "c", "start": 0, "length": 5, "content": {"Audio": {"source": 1, "offset": 0}}})");
    doc["tracks"][0]["playlists"] = Value::array({Value{{"name", "a"}, {"clips", Value::array({clip})}}});
    EXPECT_EQ(message(json::dump_compact(doc)), "<loaded>");
    // The second track's active playlist is the empty one at index 0, so the repeated clip lies in
    // an inactive playlist and still has to be found.
    doc["tracks"][1]["playlists"] = Value::array({Value{{"name", "a"}, {"clips", Value::array()}},
                                                  Value{{"name", "b"}, {"clips", Value::array({clip})}}});
    EXPECT_EQ(message(json::dump_compact(doc)), "duplicate clip id 9");
}

// The repeated id reported is the first one in the order the repair leaves
// each playlist: clips of no length gone, the others by start (clamped to the
// timeline), then by id; the ids of other kinds in their list order.
TEST(SessionFile, RepeatedIdsInTheRepairedOrder) {
    auto message = [](const Value& doc) {
        auto r = Session::from_json(json::dump_compact(doc));
        return r.ok() ? std::string("<loaded>") : r.error().message();
    };
    // (id, start, length) of each clip of one playlist.
    using Clips = std::vector<std::tuple<Id, Samples, Samples>>;
    // Only the id, start and length vary, the three values that decide whether a clip stays and
    // where it is sorted.
    auto with_clips = [](const Clips& clips) {
        Value list = Value::array();
        for (const auto& [id, start, length] : clips)
            list.push_back(Value{{"id", id},
                                 {"name", ""},
                                 {"start", start},
                                 {"length", length},
                                 {"content", P(R"({"Audio": {"source": 1, "offset": 0}})")}});
        Value doc = minimal_doc();
        Value t = P(kMinimalTrack);
        t["playlists"] = Value::array({Value{{"name", "p"}, {"clips", list}}});
        doc["tracks"] = Value::array({t});
        return doc;
    };
    // The end of the timeline, to which later starts are clamped. Clips beyond it come to share
    // one start and are then ordered by id.
    constexpr Samples L = Samples{1} << 40;
    // In the first case the order by start is 5, 7, 5, 7, so 5 is the first to repeat, though in
    // the order of the file it would be 7. In the second every start is clamped to L, which gives
    // 3, 3, 4, 4 by id. In the third the clips of length 0 and -4 are gone before ids are
    // compared, and nothing repeats.
    const std::pair<Clips, std::string> clip_cases[] = {
        {{{7, 50, 5}, {5, 40, 5}, {7, 10, 5}, {5, 5, 5}}, "duplicate clip id 5"},
        {{{4, L + 1, 5}, {3, L + 2, 5}, {4, L + 3, 5}, {3, 2 * L, 5}}, "duplicate clip id 3"},
        {{{6, 0, 0}, {6, 1, 5}, {8, 2, -4}, {8, 3, 5}}, "<loaded>"},
        {{{1, 0, 5}, {2, 1, 5}, {3, 2, 5}, {9, 3, 5}, {2, 0, 5}}, "duplicate clip id 2"},
    };
    for (const auto& [clips, expected] : clip_cases)
        EXPECT_EQ(message(with_clips(clips)), expected) << json::dump_compact(with_clips(clips));

    // Busses whose ids rise, then a few more.
    auto with_busses = [](std::vector<Id> ids) {
        // Busses are written in the array form with their three required values; their ids are
        // checked in list order and are not sorted first.
        Value list = Value::array();
        for (Id id : ids)
            list.push_back(Value::array({id, "b", "Mono"}));
        Value doc = minimal_doc();
        doc["busses"] = list;
        return doc;
    };
    // The ids are the odd numbers 1, 3 and so on up to 79, in rising order. What the cases add
    // afterwards breaks that order and may or may not repeat one.
    std::vector<Id> rising(40);
    for (std::size_t k = 0; k < rising.size(); ++k)
        rising[k] = 2 * k + 1;
    auto then = [&](std::vector<Id> more) {
        std::vector<Id> ids = rising;
        ids.insert(ids.end(), more.begin(), more.end());
        return with_busses(ids);
    };
    EXPECT_EQ(message(then({})), "<loaded>");
    // 2 and 4 fall back below the last id without repeating one, so a fall in the order alone must
    // not be taken for a duplicate.
    EXPECT_EQ(message(then({2, 4, 80})), "<loaded>");
    // 21 is among the rising ids and is met before the second 2, so it is the one reported.
    EXPECT_EQ(message(then({2, 21, 2})), "duplicate bus id 21");
    EXPECT_EQ(message(then({0, 100, 0})), "duplicate bus id 0");
    // The first and the last of the rising ids are tried on their own, to cover both ends of the
    // run.
    EXPECT_EQ(message(then({1})), "duplicate bus id 1");
    EXPECT_EQ(message(then({79})), "duplicate bus id 79");
}

// Repeats text of more than one byte, such as an accented letter, which the string constructor
// taking a count and a character cannot do.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k)
        out += piece;
    return out;
}

// Loads a session after `change` has been made to the rich one.
Session load_after(const std::function<void(Session&)>& change) {
    // The change is made in memory and saved without repair, so out-of-range values really reach
    // the text and it is the load that mends them. A refused load records a failure and gives an
    // empty session, so checks that follow may fail as well.
    Session s = rich_session();
    change(s);
    auto r = Session::from_json(s.to_json());
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(*r) : Session{};
}

TEST(SessionFile, LoadingRepairs) {
    constexpr Samples kLimit = Samples{1} << 40;
    Session s = load_after([](Session& s) {
        // 7 is lower than ids already in use, so the counter has to be raised on loading.
        s.next_id = 7;
        // One below the lowest rate accepted, which is 8000. A rate outside the range becomes
        // 48000 and is not moved to the nearest limit.
        s.sample_rate = 7999;
        s.name = std::string(300, 'n');
        s.edit.zoom.samples_per_px = 0.0;
        s.edit.playhead = kLimit * 2;
        s.edit.selection = {-kLimit * 4, kLimit * 4};
        s.timecode_start = -kLimit * 2;
        s.key_signatures[1].first = kLimit * 3;
        Track& t = s.tracks[0];
        // 300 characters but 400 bytes. The limit of 256 counts characters, so 200 x's and 56
        // accented letters remain.
        t.name = std::string(200, 'x') + repeat("é", 100);
        t.active_playlist = 5;
        t.mixer.inserts.resize(3);
        t.mixer.volume_db = 40.0f;
        // The clip with id 21 now has no length and is dropped.
        t.playlists[0].clips[1].length = 0;
        Clip late = t.playlists[0].clips[0];
        late.id = 24;
        // The copy with id 24 starts before the others but has a negative length, so it goes too.
        // The next copy, id 25, has length 10 and stays; its start of -200 puts it ahead of clip
        // 20 at -100.
        late.start = -200;
        late.length = -5;
        t.playlists[0].clips.push_back(late);
        late.length = 10;
        late.id = 25;
        t.playlists[0].clips.push_back(late);
        // Lane 0 is the volume. Its points are sorted by position, the two at 10 keeping the order
        // given, and their values are held to between -144 and 12.
        t.automation[0].points = {{30, 20.0f}, {10, -200.0f}, {10, 1.0f}};
        // Lane 1 is a pan, whose lowest value is -1, so each lane is limited by the range of its
        // own parameter.
        t.automation[1].points = {{0, -3.0f}};
        // A track must have at least one playlist; an empty list gets a new one named after the
        // track.
        s.tracks[2].playlists.clear();
        s.markers[0].start = -kLimit * 2;
        s.videos[0].frame_rate = -25.0;
        // Minus zero is not below zero, so the repair leaves it alone, and its sign comes through
        // the file as well.
        s.videos[0].duration = -0.0;
        s.auto_names[40].name = std::string(300, 'k');
        s.auto_names[40].zeros = 12;
        // No clip refers to name 41 or has the id 99, so both entries are removed on loading.
        s.auto_names[41] = AutoName{"orphan", 1, 1, "", 41};
        s.midi_originals[99] = Sequence{};
    });
    EXPECT_EQ(s.next_id, 71u); // past group 70; the orphaned name 41 still counted
    EXPECT_EQ(s.sample_rate, 48000u);
    EXPECT_EQ(s.name.size(), 256u);
    EXPECT_EQ(s.edit.zoom.samples_per_px, 1024.0);
    EXPECT_EQ(s.edit.playhead, kLimit);
    EXPECT_EQ(s.edit.selection, (Range{-kLimit, kLimit}));
    EXPECT_EQ(s.timecode_start, -kLimit);
    EXPECT_EQ(s.key_signatures[1].first, kLimit);

    const Track& t = s.tracks[0];
    EXPECT_EQ(t.name, std::string(200, 'x') + repeat("é", 56));
    // Index 5 is past the two playlists the track has, so the first one becomes active.
    EXPECT_EQ(t.active_playlist, 0u);
    EXPECT_EQ(t.mixer.inserts.size(), kMixerSlots);
    EXPECT_EQ(t.mixer.volume_db, 12.0f);
    std::vector<Id> order;
    for (const Clip& c : t.playlists[0].clips)
        order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<Id>{25, 20}));
    EXPECT_EQ(t.automation[0].points, (std::vector<AutomationPoint>{{10, -144.0f}, {10, 1.0f}, {30, 12.0f}}));
    EXPECT_EQ(t.automation[1].points, (std::vector<AutomationPoint>{{0, -1.0f}}));
    // Asserted and not just expected, because the next lines read the first element.
    ASSERT_EQ(s.tracks[2].playlists.size(), 1u);
    EXPECT_EQ(s.tracks[2].playlists[0].name, "Picture");
    EXPECT_TRUE(s.tracks[2].playlists[0].clips.empty());

    EXPECT_EQ(s.markers[0].start, -kLimit);
    EXPECT_EQ(s.markers[0].end, 50); // an end before the start stays
    EXPECT_EQ(s.videos[0].frame_rate, 0.0);
    EXPECT_TRUE(std::signbit(s.videos[0].duration));
    ASSERT_EQ(s.auto_names.size(), 1u);
    // 300 characters are cut to 227, which leaves nothing for the suffix, so " take" is gone.
    EXPECT_EQ(s.auto_names[40].name.size(), 227u);
    EXPECT_EQ(s.auto_names[40].suffix, "");
    EXPECT_EQ(s.auto_names[40].zeros, 9u);
    EXPECT_EQ(s.midi_originals.size(), 1u);

    // The largest id held moves the counter past it.
    EXPECT_EQ(load_after([](Session& s) { s.groups[0].id = 4000; }).next_id, 4001u);
    // No clip refers to name 500, so the entry is dropped, but its id still moves the counter to
    // 501. An id found in the file is not handed out again.
    EXPECT_EQ(load_after([](Session& s) {
                  s.auto_names = {{500, AutoName{"k", 1, 1, "", 500}}};
              }).next_id,
              501u);
}

TEST(SessionFile, RepairKeepsAutoNameSuffixWithinItsShareOfCharacters) {
    Session s = load_after([](Session& s) {
        s.auto_names[40].name = std::string(100, 'a') + "é";
        s.auto_names[40].suffix = std::string(200, 's');
    });
    // The name and its suffix share 227 characters, the name coming first: 100 a's and one
    // accented letter are 101, and 126 remain for the suffix. Counted in bytes the name would be
    // 102 and the suffix would get only 125.
    EXPECT_EQ(s.auto_names[40].suffix.size(), 126u);
    EXPECT_EQ(s.sample_rate, 44100u);
    // 768001 is just past the highest rate and falls back to 48000, while 8000, the lowest, is
    // kept.
    EXPECT_EQ(load_after([](Session& s) { s.sample_rate = 768001; }).sample_rate, 48000u);
    EXPECT_EQ(load_after([](Session& s) { s.sample_rate = 8000; }).sample_rate, 8000u);
}

TEST(SessionFile, FloatsBeyondTheirWidthAreMadeFiniteSoTheFileStaysReadable) {
    // 1e39 reads into a 32-bit value as infinity; written back as null it
    // would make the file unreadable.
    Value doc = P(rich_session().to_json());
    // The reference stays valid because what follows replaces values inside the tracks and adds no
    // track, which could move the others in memory.
    Value& strip = doc["tracks"][0]["mixer"];
    strip["inserts"][2]["params"]["Gain"] = P("1e39");
    strip["inserts"][2]["params"]["mix"] = P("-1e39");
    doc["tracks"][1]["instrument"]["params"] = P(R"({"x": 1e39})");
    strip["volume_db"] = P("1e39");
    strip["trim_db"] = P("-1e39");
    strip["sends"][0]["surround"]["center"] = P("1e39");
    Value& clip = doc["tracks"][0]["playlists"][0]["clips"][0];
    clip["gain_db"] = P("1e39");
    clip["gain_env"][1][1] = P("-1e39");
    clip["fade_in"]["curvature"] = P("1e39");
    doc["tracks"][0]["automation"][3]["points"][0]["value"] = P("1e39");
    doc["edit"]["zoom"]["waveform_zoom"] = P("1e39");

    auto r = Session::from_json(json::dump_compact(doc));
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string text = r->to_json();
    // The second load is the point of the test: an infinity left after the first would have been
    // written as null and refused here. The equal text shows that there was nothing more to
    // repair.
    auto again = Session::from_json(text);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->to_json(), text);

    const Track& t = again->tracks[0];
    constexpr float kMax = std::numeric_limits<float>::max();
    // Plugin parameters have no range known to the session, so an infinity becomes the largest
    // finite float of the same sign.
    EXPECT_EQ(t.mixer.inserts[2]->params.at("Gain"), kMax);
    EXPECT_EQ(t.mixer.inserts[2]->params.at("mix"), -kMax);
    EXPECT_EQ(again->tracks[1].instrument->params.at("x"), kMax);
    // An infinite volume goes back to 0 dB and is not held to the upper limit of 12, as a finite
    // value of 40 is in LoadingRepairs.
    EXPECT_EQ(t.mixer.volume_db, 0.0f);
    EXPECT_EQ(t.mixer.trim_db, 0.0f);
    // The center value is held to its limit of 100, unlike the decibel values, which go back to 0.
    EXPECT_EQ(t.mixer.sends[0]->surround->center, 100.0f);
    EXPECT_EQ(t.playlists[0].clips[0].gain_db, 0.0f);
    EXPECT_EQ(t.playlists[0].clips[0].gain_env[1].db, 0.0f);
    EXPECT_EQ(t.playlists[0].clips[0].fade_in.curvature, 0.0f);
    // The lane's only point had the infinite value. The point is removed, not given another value,
    // and the lane itself stays.
    EXPECT_EQ(t.automation[3].points, (std::vector<AutomationPoint>{}));
    EXPECT_EQ(again->edit.zoom.waveform_zoom, 1.0f);
}

TEST(SessionFile, TempoMapIsRebuiltOnReadAndRepairedOnLoad) {
    Value doc = minimal_doc();
    // Both lists are out of order, and the meters also hold one before the start of the timeline,
    // two at the same tick and one with a denominator of 5.
    doc["tempo"] = P(R"({"tempos": [{"tick": 960, "bpm": 60}, {"tick": 0, "bpm": 120},
        {"tick": 1920, "bpm": 90}], "meters": [[-960, 3, 4], [960, 6, 8], [960, 5, 4], [0, 3, 5]]})");
    auto read = read_session(doc);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Read as stored, the cache in list order (a negative step where ticks fall).
    // The first event counts as lying at tick 0, so the second adds nothing here.
    EXPECT_EQ(read->tempo.cache, (std::vector<double>{0.0, 0.0, 1920.0 / 120.0}));

    auto loaded = Session::from_json(json::dump_compact(doc));
    ASSERT_TRUE(loaded.ok());
    // Once the tempos are in order the cache adds up ticks divided by tempo: 960 / 120 = 8, then
    // (1920 - 960) / 60 = 16 more, which makes 24. Of the two meters at 960 the first listed is
    // kept. Neither the one at -960 nor the 3/5 at 0 survives, so the 6/8 serves for tick 0 too.
    const TempoMap& m = loaded->tempo;
    EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 120.0}, {960, 60.0}, {1920, 90.0}}));
    EXPECT_EQ(m.cache, (std::vector<double>{0.0, 8.0, 24.0}));
    // The meter before the timeline's start is dropped rather than standing in for tick 0.
    EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 6, 8}, {960, 6, 8}}));

    // The only tempo lies before the start and is dropped. Both lists would then be empty, so 120
    // at tick 0 and a 4/4 meter are put in.
    doc["tempo"] = P(R"({"tempos": [[-5, 200.0]], "meters": []})");
    loaded = Session::from_json(json::dump_compact(doc));
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->tempo.tempos, (std::vector<TempoEvent>{{0, 120.0}}));
    EXPECT_EQ(loaded->tempo.meters, (std::vector<MeterEvent>{{0, 4, 4}}));
}

// Each place within a value, the value itself first.
void each_place(Value& v, const std::function<void(Value&)>& at) {
    // The callback may change the value, and the descent goes into whatever it leaves behind. A
    // caller that wants every place of the given value therefore has to put the value back before
    // it returns.
    at(v);
    if (v.is_object() || v.is_array())
        for (auto& e : v)
            each_place(e, at);
}

// A track preset's strip and instrument slot, read by the field tables from
// a preset's text, give every verdict and message that reading the value
// itself gives (an instrument's message shows as the strip's, through an
// insert slot). The strips and instruments of a rich session are cut short,
// given other bytes, and given, at every place, a value of another type or
// range or one key fewer.
TEST(SessionFile, RecordsOfParsedValuesReadAsTheValueItself) {
    std::vector<std::string> texts;
    for (const Track& t : rich_session().tracks) {
        // Writing, parsing and dumping again gives the compact text, which has fewer bytes to
        // damage than the indented one and no spaces whose loss changes nothing.
        texts.push_back(json::dump_compact(written([&](auto& w) { write_mixer(w, t.mixer); })));
        if (t.instrument)
            texts.push_back(json::dump_compact(written([&](auto& w) { write_insert(w, *t.instrument); })));
    }
    // Three strips alone would give 3, so more than 3 proves that an instrument's text is among
    // them.
    ASSERT_GT(texts.size(), 3u);
    std::size_t refused = 0;
    // A preset holding `strip` and `instrument`, against reading each itself.
    auto same_pair = [&](const Value& strip, const Value& instrument) {
        // The pair is put into a preset and read from the text, while the same two values go
        // straight to read_mixer and read_insert. The two ways have to agree on the verdict, the
        // record and the message.
        const std::string text =
            json::dump_compact(Value{{"mixer", strip}, {"instrument", instrument}, {"format", "p"}});
        const auto records = read_preset_records(text, "p");
        ASSERT_TRUE(records.ok()) << text;
        const auto before = read_mixer(strip);
        ASSERT_EQ(records->mixer.has_value(), before.ok()) << text;
        if (before)
            EXPECT_TRUE(*records->mixer == *before) << text;
        else
            EXPECT_EQ(records->mixer_refused, before.error().message()) << text;
        const auto insert_before = read_insert(instrument);
        ASSERT_EQ(records->instrument.has_value(), insert_before.ok()) << text;
        if (insert_before)
            EXPECT_TRUE(*records->instrument == *insert_before) << text;
        // Counts each refused half for itself, so one pair can add 0, 1 or 2.
        refused += !before + !insert_before;
    };
    auto same = [&](const Value& v) {
        // The same value serves as strip and as instrument, whichever it was taken from, so each
        // reader also meets records of the other kind.
        same_pair(v, v);
        // The instrument is also put into an insert slot of a strip with no other key. A fault in
        // it then comes out as the strip's message, since values are read before absent keys are
        // reported.
        Value slot = Value::object();
        slot["inserts"] = Value::array();
        slot["inserts"].push_back(v);
        same_pair(slot, v);
    };
    // Each value is wrong for some fields and right for others. 256 is one past a byte, 1e300 is
    // too large for a float but not for a double, and 18446744073709551616 is one past the largest
    // unsigned 64-bit number.
    const std::vector<Value> others = {P(R"("x")"),
                                       P("null"),
                                       P("-1"),
                                       P("1.5"),
                                       P("256"),
                                       P("1e300"),
                                       P("-0.0"),
                                       P("[]"),
                                       P("{}"),
                                       P("true"),
                                       P("[1, 2]"),
                                       P(R"({"Bus": 1})"),
                                       P("18446744073709551616"),
                                       P(R"({"a": 1, "b": 2})"),
                                       Value(std::string(300, 'e'))};
    for (const std::string& text : texts) {
        // The last round has k equal to the length, where the cut leaves the whole text and
        // nothing is replaced, so the undamaged record is compared as well.
        for (std::size_t k = 0; k <= text.size(); ++k) {
            if (auto cut = json::parse(text.substr(0, k)))
                same(*cut);
            for (const char c : std::string_view(",]}[{\":x1-. n0")) {
                std::string other = text;
                if (k < other.size())
                    other[k] = c;
                // Most damage gives text that is not JSON at all and is skipped here, because only
                // a parsed value can be put into a preset. The next test covers text that does not
                // parse.
                if (auto v = json::parse(other))
                    same(*v);
            }
        }
        Value doc = P(text);
        each_place(doc, [&](Value& at) {
            // The copy is needed because the walk goes on into this value afterwards; with a
            // replacement left in place it would never reach the fields below.
            const Value kept = at;
            for (const Value& other : others) {
                at = other;
                same(doc);
            }
            at = kept;
            if (!at.is_object())
                return;
            // The names are gathered first, since erasing a key while walking the object would
            // invalidate the iterator.
            std::vector<std::string> keys;
            for (auto it = at.begin(); it != at.end(); ++it)
                keys.push_back(it.key());
            for (const auto& key : keys) {
                // One key at a time is taken out and put back, so each document lacks only that
                // key. This covers the defaults as well as the messages for required keys.
                const Value held = at[key];
                at.erase(key);
                same(doc);
                at[key] = held;
            }
        });
    }
    // If nearly everything read, the agreement would say little about the messages, so a large
    // number of refusals is required.
    EXPECT_GT(refused, 1000u);
}

// A track preset's text is read once, straight from the text, by the field
// tables: its fault is the one parsing it gives, and its strip and instrument
// are those, or refused as, the parsed value read itself gives. The presets
// of a rich session's tracks (written by the tables' value forms) are cut
// short and given other bytes at every place, and given keys twice.
TEST(SessionFile, TrackPresetTextsReadOnceAsTheirParsedValues) {
    constexpr std::string_view kFormat = "velmora-track-preset";
    std::vector<std::string> texts;
    for (const Track& t : rich_session().tracks) {
        Value doc = Value::object();
        doc["format"] = kFormat;
        doc["mixer"] = to_json(t.mixer);
        // A track without an instrument gets the key with null, so a preset with and one without
        // an instrument are both among the texts.
        doc["instrument"] = t.instrument ? to_json(*t.instrument) : Value(nullptr);
        texts.push_back(json::dump_compact(doc));
    }
    // Keys given twice: the last one counts.
    texts.push_back(R"({"mixer": 5, "format": "x", )" + texts[0].substr(1));
    // Dropping the closing brace and adding keys makes the later ones count, so this preset has a
    // mixer that is refused and a format that is not a string. The text before it has the bad
    // values first, and there the good ones win.
    texts.push_back(texts[0].substr(0, texts[0].size() - 1) + R"(, "mixer": [1], "format": 2})");
    std::size_t refused = 0, named = 0;
    auto same = [&](const std::string& text) {
        const auto records = read_preset_records(text, kFormat);
        const auto parsed = json::parse(text);
        // Text that does not parse has to be refused with the parser's own message. All other text
        // has to be accepted, even if the strip in it is refused.
        ASSERT_EQ(records.ok(), parsed.ok()) << text;
        if (!parsed) {
            EXPECT_EQ(records.error(), parsed.error().message()) << text;
            return;
        }
        const Value& v = *parsed;
        // Looked up only in an object; for any other value the end iterator stands for not found,
        // and the checks below treat the two alike.
        const auto format = v.is_object() ? v.find("format") : v.end();
        // The preset counts as named only if the format that counts is a string equal to the one
        // asked for; a number or an absent key gives false and no error.
        EXPECT_EQ(records->named, v.is_object() && !v.empty() && format != v.end() && format->is_string() &&
                                      format->get_ref<const std::string&>() == kFormat)
            << text;
        named += records->named;
        const auto mixer_at = v.is_object() ? v.find("mixer") : v.end();
        // An absent mixer is read as null, so it is refused with the message null gets.
        const auto mixer = read_mixer(mixer_at == v.end() ? Value(nullptr) : *mixer_at);
        ASSERT_EQ(records->mixer.has_value(), mixer.ok()) << text;
        if (mixer)
            EXPECT_TRUE(*records->mixer == *mixer) << text;
        else
            EXPECT_EQ(records->mixer_refused, mixer.error().message()) << text;
        refused += !mixer;
        const auto instrument_at = v.is_object() ? v.find("instrument") : v.end();
        std::optional<Insert> instrument;
        // An instrument that is absent or refused leaves no instrument. Unlike the mixer's, its
        // message is not compared here.
        if (instrument_at != v.end())
            if (auto i = read_insert(*instrument_at))
                instrument = std::move(*i);
        EXPECT_TRUE(records->instrument == instrument) << text;
    };
    for (const std::string& text : texts) {
        same(text);
        // Starts with the empty text and goes over every byte, cutting before it and then
        // replacing it. The replacements break the structure, close a string early or change a
        // letter, a number or a space.
        for (std::size_t k = 0; k < text.size(); ++k) {
            same(text.substr(0, k));
            for (const char c : std::string_view("]}\"x1 ")) {
                std::string other = text;
                other[k] = c;
                same(other);
            }
        }
    }
    // Both counts guard against a run in which damage never reached the records: many strips have
    // to be refused, and many presets still recognised by their format.
    EXPECT_GT(refused, 1000u);
    EXPECT_GT(named, 1000u);
}

// Every field of every record of the session file, alone away from its value
// in a plain session, survives a save and a load, read whole, in 7-byte
// pieces and from its parsed value; a field with no such values fails.
TEST(SessionFile, EveryFieldOfEveryRecordSurvivesASaveAndLoad) {
    const auto names = session_field_names();
    const std::set<std::string> listed(names.begin(), names.end());
    // A name listed twice would vanish in the set, so equal sizes show that the names are
    // distinct.
    ASSERT_EQ(listed.size(), names.size());
    // A track with one clip, whose id and auto name an entry of the maps
    // that are held only for clips is given.
    Session plain = Session::named("S", 48000);
    Track t = Track::create(2, "T", TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Mono), {});
    Clip c;
    c.id = 1;
    c.name = "C";
    c.length = 10;
    c.auto_name = 1;
    t.playlists = {Playlist{"P", {c}}};
    plain.tracks = {t};
    // The plain session is repaired before it is varied, so a difference in the text comes from
    // the varied field and not from a repair both would get.
    plain.normalize();
    const std::string plain_text = plain.to_json();
    // The reader of parsed values the fuzzers hold the program against reads
    // every field too.
    EXPECT_EQ(missing_readers(), std::vector<std::string>{});
    std::set<std::string> kept;
    std::size_t count = 0;
    each_session_variation(plain, [&](std::span<const std::string> fields, const Session& varied) {
        ++count;
        ASSERT_FALSE(fields.empty());
        // The last name is the field that was varied, and it is the one put in the messages. All
        // the names given with the variation are credited further down.
        const std::string& field = fields.back();
        // Leaves this variation only, since the body is a function called once for each; a failed
        // ASSERT ends no more than that either. Another version would be refused on loading, so
        // the name is added by hand after the loop.
        if (field == "Session.format_version")
            return; // the one version a session file is read in
        Session s = varied;
        s.normalize(); // what loading repairs is repaired before
        const std::string written = s.to_json();
        auto whole = Session::from_json(written);
        ASSERT_TRUE(whole) << field << ": " << whole.error().message() << "\n" << written;
        // Equal text is enough for equality here, since whatever the file does not carry cannot
        // survive it anyway.
        EXPECT_EQ(whole->to_json(), written) << field;
        auto pieces = read_session_text(written, 7, true);
        ASSERT_TRUE(pieces) << field;
        EXPECT_EQ(pieces->to_json(), written) << field;
        auto parsed = json::parse(written);
        ASSERT_TRUE(parsed) << field;
        // The third way of reading starts from the parsed value, and all three have to write the
        // same text again.
        auto from_value = session_from_value(*parsed);
        ASSERT_TRUE(from_value) << field << ": " << from_value.error().message();
        EXPECT_EQ(from_value->to_json(), written) << field;
        // If the repair took the varied value back to the plain one, the round trip says nothing
        // about the field, so it is not counted as kept. Another variation has to show it.
        if (written == plain_text)
            return;
        for (const auto& f : fields) {
            // A name missing from the list fails as well, so the list and the variations cannot
            // drift apart in either direction.
            EXPECT_TRUE(listed.count(f)) << f;
            kept.insert(f);
        }
    });
    kept.insert("Session.format_version");
    // The names are gathered into one string, so a single failure shows every field without a
    // surviving value and not just the first.
    std::string missing;
    for (const auto& name : names)
        if (!kept.count(name))
            missing += " " + name;
    EXPECT_EQ(missing, "") << "fields with no value that survives";
    // There must be more variations than fields, so a run with only a few of them does not pass.
    EXPECT_GT(count, names.size());
}

} // namespace
} // namespace velmora::model
