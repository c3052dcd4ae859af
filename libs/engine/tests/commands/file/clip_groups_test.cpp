// Clip group files: their reader, and the export and import commands.

#include "commands/file/file_commands.h"
#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/inspect.h>
#include <velmora/midi/smf.h>
#include <velmora/model/group_file.h>
#include <velmora/model/session_file.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;
using testing::ToneSession;
using testing::tool;
using namespace testing::file_commands;

// ---------------------------------------------------------------- clip-group reader

TEST(GroupFileReader, FaultsNameTheirTextAndPosition) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"format": "x"})", "missing field `version` at line 1 column 15"},
        {R"({"version": 1})", "missing field `format` at line 1 column 14"},
        {R"({"format": "a", "format": "b"})", "duplicate field `format` at line 1 column 24"},
        {R"(["x", 1, 48000, 0, [], {}, 5])", "trailing characters at line 1 column 28"},
        {R"(["x", 1, 48000, 0, [], {},])", "trailing comma at line 1 column 27"},
        {R"(["x", 1, 48000])",
         "invalid length 3, expected struct GroupFile with 6 elements at line 1 column 15"},
        {"[\"x\", 1, 48000, 0, [], {}]\n\n  x", "trailing characters at line 3 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"(["x", 1, 48000, 0, [], {"x1": "a"}])",
         "invalid value: expected key to be a number in quotes at line 1 column 25"},
        {R"(["x", 1, 48000, 0, [], {"1x": "a"}])", "expected `\"` at line 1 column 27"},
        {R"(["x", 1, 48000, 0, [], {"-1": "a"}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 27"},
        {R"(["x", 1, 48000, 0, [[{"id": 1, "name": "a", "name": "b"}]], {}])",
         "duplicate field `name` at line 1 column 50"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, 5]]], {}])", "expected value at line 1 column 37"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {}]]], {}])", "expected value at line 1 column 38"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, "Audio"]]], {}])",
         "invalid type: unit variant, expected struct variant at line 1 column 43"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Midi": {"sequence": [[[1, 2, 3, 4, 5, 6, 7]], []]}}]]], {}])",
         "trailing characters at line 1 column 80"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Midi": {"sequence": {"notes": [{"pitch": 1, "vel": 2}], "ctrls": []}}}]]], {}])",
         "missing field `velocity` at line 1 column 91"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Audio": [7]}]]], {}])",
         "invalid length 1, expected struct variant ClipContent::Audio with 2 elements at line 1 column 49"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Audio": [7, 0]}, 0.0, [[0, 1, 2]]]]], {}])",
         "trailing characters at line 1 column 69"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Audio": [7, 0]}, 0.0, [], {"len": 1, "shape": "Equal Power"}]]], {}])",
         "unknown variant `Equal Power`, expected one of `Linear`, `EqualPower`, `SCurve`, `Exponential`, "
         "`Logarithmic` at line 1 column 97"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Audio": [7, 0]}, 0.0, [], null]]], {}])",
         "invalid type: null, expected struct Fade at line 1 column 68"},
        {R"(["x", 1, 48000, 0, [[[1, "a", 0, 1, {"Audio": [7, 0]}, 0.0, [], {"len": 1, "shape": "Linear"}, {"len": 1, "shape": "Linear"}, false, false, false, 256]]], {}])",
         "invalid value: integer `256`, expected u8 at line 1 column 150"},
    };
    // The texts are string views, so the byte span takes its length from the view and needs no
    // terminating zero; the empty text becomes a span of zero bytes.
    for (const auto& [text, expected] : cases) {
        auto r = model::GroupFile::from_slice(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // A text that parses has no error to read, so the test stops here before `error()` is
        // called.
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message(), expected) << text;
    }
}

// The reader accepts a keyed object as well as a positional array and does not judge the header
// values: format `other` and version 99 parse here, and it is the import command that turns a
// foreign format away.
TEST(GroupFileReader, ReadsBothFormsDefaultsAndSkipsDeepUnknownKeys) {
    // An unknown key is skipped together with its value, and 200 nested arrays show that skipping
    // copes with that depth.
    std::string deep = "{\"deep\": ";
    for (int k = 0; k < 200; ++k)
        deep += "[";
    for (int k = 0; k < 200; ++k)
        deep += "]";
    // Audio key `12` appears twice and the later value `b` wins, whereas a repeated field of the
    // file or of a clip is an error in the table above. Blanks and a line break after the closing
    // brace are accepted.
    deep += R"(, "format": "other", "version": 99, "sample_rate": 44100, "length": 10,
               "lanes": [[{"id": 3, "name": "c", "start": 5, "length": 10, "content": {"Audio": [7, 0]}}]],
               "audio": {"12": "a", "12": "b", "7": "x.wav"}}  )"
            "\n";
    auto r = model::GroupFile::from_slice(
        std::span(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size()));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->format, "other");
    EXPECT_EQ(r->version, 99u);
    // The quoted keys become numbers, so 7 comes before 12 in the map; as text, `12` would sort
    // first.
    EXPECT_EQ(r->audio, (std::map<std::uint64_t, std::string>{{7, "x.wav"}, {12, "b"}}));
    ASSERT_EQ(r->lanes.size(), 1u);
    const model::Clip& c = r->lanes[0][0];
    model::Clip expected;
    expected.id = 3;
    expected.name = "c";
    expected.start = 5;
    expected.length = 10;
    expected.content = model::AudioContent{7, 0};
    EXPECT_EQ(c, expected); // every other key at its default

    // What the writer writes reads back the same.
    auto again = model::GroupFile::from_slice(
        std::span(reinterpret_cast<const std::uint8_t*>(r->to_text().data()), r->to_text().size()));
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(*again, *r);
    // The positional form gives format, version, sample rate, length, lanes and audio in that
    // order, and the last two may be empty.
    const std::string empty = R"(["x", 1, 48000, 0, [], {}])";
    EXPECT_TRUE(model::GroupFile::from_slice(
                    std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size()))
                    .ok());
}

// ---------------------------------------------------------------- clip-group commands

TEST(ClipGroups, ExportThenImportGivesTheSameClipsAndAudio) {
    Scratch dir;
    ToneSession tone(48000);
    // Three clips on two tracks share one source: the fixture's own clip, one at 96000 on the same
    // track, and one at 60000 on the other track. The single WAV and the two lanes checked below
    // follow from this layout.
    const Id second = tone.place(tone.track, tone.source, 96000, 24000);
    const Id other_track = *tone.session.add_track(model::TrackKind::Audio, model::ChannelFormat(), "Other");
    const Id other = tone.place(other_track, tone.source, 60000, 1000);
    Engine e(tone.session);
    const fs::path path = dir / "grp"; // no extension: ".vmgrp" is added
    // The clip of the other track is named first, yet the import below expects the tone track's
    // clips in the first lane, so lane order does not follow the order of the ids.
    const auto reply = run_ok(e, "file.export_clip_groups",
                              J(R"({"path": ")" + path.string() + R"(", "clips": [)" + std::to_string(other) +
                                "," + std::to_string(tone.clip) + "," + std::to_string(second) + "]}"));
    EXPECT_EQ(reply["clips"], 3);
    // The reply names the file written.
    EXPECT_EQ(reply["path"], (dir / "grp.vmgrp").string());
    ASSERT_TRUE(fs::exists(dir / "grp.vmgrp"));
    // One WAV for the one source, named after it and its id.
    EXPECT_TRUE(fs::exists(dir / "grp Audio" / ("tone_" + std::to_string(tone.source) + ".wav")));
    // A default-built directory iterator is the end marker, so the distance is the number of
    // entries. Three clips of one source must not give three files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "grp Audio"), fs::directory_iterator()), 1);

    // The first pass imports at the rate the group was exported from, with a scale of 1; the
    // second doubles the rate, with a scale of 2, and so needs the audio resampled.
    for (const std::uint32_t rate : {48000u, 96000u}) {
        const std::uint64_t scale = rate / 48000;
        // Each rate gets a new session without tracks, so the two tracks and the one source
        // counted below can only come from the import.
        Engine into(Session::named("Into", rate));
        const auto placed = run_ok(into, "file.import_clip_groups",
                                   J(R"({"path": ")" + (dir / "grp.vmgrp").string() + R"(", "at": 1000})"));
        ASSERT_EQ(placed["clips"].size(), 3u);
        const Session& s = *into.session;
        // The imported clips end up selected, in the same order as the reply lists them.
        EXPECT_EQ(s.edit.selected_clips, placed["clips"].get<std::vector<Id>>());
        ASSERT_EQ(s.tracks.size(), 2u);
        const auto& lane0 = s.tracks[0].playlists.at(0).clips;
        const auto& lane1 = s.tracks[1].playlists.at(0).clips;
        // The sizes are asserted rather than expected because the lines after them index into both
        // lanes.
        ASSERT_EQ(lane0.size(), 2u);
        ASSERT_EQ(lane1.size(), 1u);
        EXPECT_EQ(lane0[0].start, 1000);
        EXPECT_EQ(lane0[0].length, static_cast<Samples>(48000 * scale));
        // `at` is already in samples of the receiving session and is not scaled; the distances
        // inside the group are. At 96 kHz the second clip starts at 1000 + 96000 * 2 = 193000, and
        // the other track's clip at 1000 + 60000 * 2 = 121000.
        EXPECT_EQ(lane0[1].start, static_cast<Samples>(1000 + 96000 * scale));
        EXPECT_EQ(lane1[0].start, static_cast<Samples>(1000 + 60000 * scale));
        // One group id spans both lanes. It must differ from the id of each clip and of the
        // source, since an id may not stand for two records.
        const Id group = *lane0[0].group;
        for (const auto* c : {&lane0[0], &lane0[1], &lane1[0]}) {
            EXPECT_EQ(c->group, group);
            EXPECT_NE(c->id, group);
        }
        ASSERT_EQ(s.sources.size(), 1u);
        const auto& audio = s.audio.at(s.sources[0].id);
        EXPECT_NE(s.sources[0].id, group);
        EXPECT_EQ(audio->channels.size(), 2u);
        const auto& original = tone.session.audio.at(tone.source)->channels[0];
        // At an equal rate the first channel must come back sample for sample. Resampling may
        // change the length slightly, so 48000 frames at twice the rate may give 96000 frames with
        // up to 64 more or fewer.
        if (scale == 1)
            EXPECT_EQ(audio->channels[0], original);
        else
            EXPECT_NEAR(static_cast<double>(audio->frames()), 96000.0, 64.0);
    }
}

TEST(ClipGroups, RefusalsLeaveTheSessionAsItWas) {
    Scratch dir;
    ToneSession tone(4800);
    Engine e(tone.session);
    // An unknown id fails the export instead of being left out, and an empty list is refused too,
    // so an export has at least one clip to write.
    EXPECT_EQ(error_of(e, "file.export_clip_groups",
                       J(R"({"path": ")" + (dir / "g.vmgrp").string() + R"(", "clips": [9999]})")),
              "bad parameters for `file.export_clip_groups`: unknown clip 9999");
    EXPECT_EQ(error_of(e, "file.export_clip_groups",
                       J(R"({"path": ")" + (dir / "g.vmgrp").string() + R"(", "clips": []})")),
              "bad parameters for `file.export_clip_groups`: no clips to export");
    // Everything except the audio map is a valid group file, so a refusal of one of these texts
    // comes from the path given in that map.
    const auto group = [&](std::string_view audio) {
        return std::string(
                   R"({"format": "velmora.clipgroup", "version": 1, "sample_rate": 48000, "length": 10,
            "lanes": [[{"id": 1, "name": "c", "start": 0, "length": 10, "content": {"Audio": {"source": 1, "offset": 0}}}]],
            "audio": )") +
               std::string(audio) + "}";
    };
    // Audio paths must stay below the group's folder, which rules out both climbing with `..` and
    // absolute paths. The third text parses and fails on its format name; the last does not parse,
    // so the reader's own message follows the command's prefix.
    const std::pair<std::string, std::string> cases[] = {
        {group(R"({"1": "../up.wav"})"), "audio path escapes the group folder: ../up.wav"},
        {group(R"({"1": "/etc/passwd"})"), "audio path escapes the group folder: /etc/passwd"},
        {R"({"format": "other", "version": 1, "sample_rate": 1, "length": 0, "lanes": [], "audio": {}})",
         "not a Velmora clip group file"},
        {"{", "not a clip group file: EOF while parsing an object at line 1 column 1"},
    };
    // One handle taken before the loop serves all the cases, so a change made by an early case
    // would still show in the later ones.
    const SessionRef before = e.session;
    for (const auto& [text, message] : cases) {
        // Each case overwrites the same file, so the import always reads the text of the current
        // row.
        spill(dir / "in.vmgrp", text);
        EXPECT_EQ(error_of(e, "file.import_clip_groups",
                           J(R"({"path": ")" + (dir / "in.vmgrp").string() + R"("})")),
                  "bad parameters for `file.import_clip_groups`: " + message);
        EXPECT_EQ(e.session, before);
    }
}

} // namespace
} // namespace velmora::engine
