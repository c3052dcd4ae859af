/*
 * Checks that a clip group written as text reads back equal, and that reading by the field tables
 * agrees with the reader kept in group_oracle. plain_clip and group_of build a one-clip group; the
 * first test puts each variation of that clip through a group file and through a session that is
 * saved and loaded two ways. The second test hands kRich, damaged copies of it and a list of odd
 * texts to expect_same, which reads each with both readers and compares first the verdict, then
 * the group or the message.
 */
#include <velmora/model/group_file.h>

#include "files/group_file_oracle.h"
#include "records/record_variations.h"
#include <velmora/model/session_file.h>

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmora::model {
namespace {

// The span points into the caller's characters and copies nothing, so the text has to live as long
// as the span is read.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A clip whose every field is valid in a session, for the variations.
Clip plain_clip() {
    Clip c;
    c.id = 5;
    c.name = "C";
    c.length = 1000;
    // Source 3 is the number group_of lists in its audio table, so the unvaried clip points at a
    // source its group has.
    c.content = AudioContent{3, 0};
    return c;
}

// Serves the failure messages alone: it writes the clips as one JSON array, so that a mismatch
// shows as text that can be compared by eye.
std::string text_of(const std::vector<Clip>& clips) {
    json::PrettyWriter w;
    w.begin_array();
    for (const Clip& c : clips)
        write_clip(w, c);
    w.end_array();
    return w.take();
}

// The rate, length and audio table stay the same for every clip, so when a round trip fails the
// varied field of the clip is the cause.
GroupFile group_of(const Clip& c) {
    GroupFile g;
    g.format = std::string(kGroupFormat);
    g.version = 1;
    g.sample_rate = 48000;
    g.length = 1000;
    g.lanes = {{c}};
    g.audio = {{3, "Audio Files/a.wav"}};
    return g;
}

// Every field of a clip, and every field of the records a clip holds, alone
// away from its value in a plain clip, is written and read by the clip-group
// file and by the session file, both readings of it.
TEST(GroupFile, EveryFieldOfAClipSurvivesBothFiles) {
    // The names are held against the fields the variations report, so a field added to the list
    // without a variation fails the test at its end.
    const auto names = clip_field_names();
    std::set<std::string_view> varied;
    std::size_t count = 0;
    each_clip_variation(plain_clip(), [&](std::string_view field, const Clip& c) {
        varied.insert(field);
        ++count;
        const GroupFile g = group_of(c);
        const std::string text = g.to_text();
        auto back = GroupFile::from_slice(bytes_of(text));
        ASSERT_TRUE(back) << field << ": " << back.error().message();
        ASSERT_EQ(back->lanes.size(), 1u);
        EXPECT_EQ(back->lanes, g.lanes) << field << ":\n" << text_of(back->lanes[0]) << "\n" << text;

        Session s = Session::named("S", 48000);
        Track t = Track::create(2, "T", TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Mono), {});
        t.playlists = {Playlist{"P", {c}}};
        s.tracks = {t};
        s.next_id = 100;
        s.normalize(); // what loading repairs (a note's length of 0) is repaired before
        const std::string written = s.to_json();
        auto whole = Session::from_json(written);
        ASSERT_TRUE(whole) << field << ": " << whole.error().message();
        ASSERT_EQ(whole->tracks.size(), 1u);
        // The expected clips come from the session after normalize, not from the varied clip,
        // because the repair may have changed or dropped what was put in.
        const std::vector<Clip> kept = s.tracks[0].playlists[0].clips.to_vector();
        EXPECT_EQ(whole->tracks[0].playlists[0].clips, kept)
            << field << ":\n"
            << text_of(whole->tracks[0].playlists[0].clips.to_vector()) << "\n"
            << text_of(kept);
        // The same text read in pieces of 7 bytes puts piece boundaries inside keys, numbers and
        // strings. Comparing the rewritten text covers the whole session, not just its clips.
        auto pieces = read_session_text(written, 7, true);
        ASSERT_TRUE(pieces) << field;
        EXPECT_EQ(pieces->to_json(), written) << field;
    });
    // Set equality works both ways: a listed field that was not varied fails, and so does a varied
    // field that is not listed.
    EXPECT_EQ(varied, std::set<std::string_view>(names.begin(), names.end()));
    // More variations than names means that at least one field was tried with more than one value.
    EXPECT_GT(count, names.size());
}

// A group file with every kind of record and value, in both record forms.
constexpr std::string_view kRich = R"({
  "format": "velmora.clipgroup", "version": 1, "sample_rate": 48000, "length": 96000,
  "lanes": [
    [
      {"id": 7, "name": "A\u00e9\n", "start": -5, "length": 4800, "content": {"Audio": {"source": 3, "offset": 12}},
       "gain_db": -3.25, "gain_env": [[0, 0.5], [480, -6e0]], "fade_in": {"len": 10, "shape": "SCurve", "curvature": 0.1},
       "fade_out": [20, {"Linear": null}], "muted": true, "edit_locked": false, "time_locked": true, "rating": 3,
       "sync_point": 4, "color": [1, 2, 255], "auto_name": 9, "stretch": 1.5, "group": null, "loop_id": 4,
       "extra": {"deep": [[[{"x": [1, "y", null, true, -0.0]}]]]}},
      [8, "B", 0, 10, {"Midi": {"sequence": {"notes": [[60, 100, 64, 0, 0, 480], {"pitch": 1, "velocity": 2,
       "release_velocity": 3, "channel": 4, "start": 5, "length": 6}], "ctrls": [{"tick": 1, "channel": 0,
       "kind": {"Cc": 7}, "value": -3}, [2, 1, "PitchBend", 8192], [3, 1, {"Program": null}, 1]]}}}]
    ],
    [{"id": 9, "name": "V", "start": 0, "length": 1, "content": {"Video": [4, 0]}}]
  ],
  "audio": {"3": "Audio Files/a.wav", "4": "b.mov"}
})";

// Both readers have to agree on accepting the text before anything else is compared, since the
// group may be read only on success and the message only on refusal.
void expect_same(std::string_view text) {
    auto now = GroupFile::from_slice(bytes_of(text));
    auto before = group_oracle::read(bytes_of(text));
    // When the verdicts differ exactly one reader failed, and the conditional picks the error of
    // that one.
    ASSERT_EQ(now.ok(), before.ok()) << text << "\n"
                                     << (now ? before.error().message() : now.error().message());
    if (now)
        EXPECT_EQ(*now, *before) << text;
    else
        EXPECT_EQ(now.error().message(), before.error().message()) << text;
}

// The reading by the field tables gives every group and every message the
// reader of the file's own gave: the file whole, cut short at every byte, and
// with each byte replaced by one that breaks it another way.
TEST(GroupFile, ReadsAsTheFileOwnReaderDid) {
    expect_same(kRich);
    const std::string text(kRich);
    // The lengths run from 0 to one byte short of the whole, so the empty text is included and the
    // complete one is left to the call above.
    for (std::size_t n = 0; n < text.size(); ++n)
        expect_same(std::string_view(text).substr(0, n));
    for (std::size_t k = 0; k < text.size(); ++k)
        for (char c : std::string_view(",]}[{\":x1-. \"n")) {
            // Each replacement starts from a fresh copy, so a text differs from kRich in one byte
            // at most. The loops stop at the first failure, which would otherwise be followed by a
            // flood of reports of the same cause.
            std::string damaged = text;
            damaged[k] = c;
            expect_same(damaged);
            if (::testing::Test::HasFailure())
                return;
        }
    for (
        std::string_view t :
        {"",
         " ",
         "[]",
         "{}",
         "5",
         "\"x\"",
         R"({"format": "a", "format": "b"})",
         R"({"lanes": [[{"id": 1, "id": 2}]]})",
         R"({"audio": {"x": "a"}})",
         R"({"audio": {"-1": "a"}})",
         R"({"audio": {"1.5": "a"}})",
         R"({"audio": {"12a": "a"}})",
         R"({"audio": {"1": "a", "1": "b"}, "format": "f", "version": 1,
          "sample_rate": 1, "length": 0, "lanes": []})",
         R"(["f", 1, 2, 3, [], {}, 5])",
         R"(["f", 1, 2, 3, [], {}],)",
         R"(["f", 1, 2])",
         R"({"lanes": [[{"content": {"Midi": []}}]]})",
         R"({"lanes": [[{"content": "Audio"}]]})",
         R"({"lanes": [[{"content": {"Audio": {"source": 1, "offset": 2}, "x": 1}}]]})",
         R"({"lanes": [[{"content": {}}]]})",
         R"({"lanes": [[{"content": {5: 1}}]]})",
         R"({"lanes": [[{"content": 5}]]})",
         R"({"lanes": [[{"fade_in": {"len": 1, "shape": {"SCurve": 1}}}]]})",
         R"({"lanes": [[{"gain_db": 1e999}]]})",
         R"({"lanes": [[{"gain_db": 0.1000000000000000055511151231257827}]]})",
         R"({"lanes": [[{"color": [1, 2, 3, 4]}]]})",
         R"({"lanes": [[{"color": [1, 2]}]]})",
         R"({"lanes": [[{"gain_env": [[1]]}]]})",
         R"({"lanes": [[{"rating": 256}]]})",
         R"({"lanes": [[{"x": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}, 5]]})",
         R"({"format": "a", "format")",
         R"({"format": "a",)",
         R"({"x": [)",
         R"({"x": {"a": 1,)",
         R"({"audio": {"1")",
         R"({"audio": {"1)",
         R"({"audio": {"1 ": "a"}})",
         R"({"lanes": [[{"content": {)",
         R"({"lanes": [[{"content": {"Nope")",
         R"({"lanes": [[{"content": {"Audio")",
         R"({"lanes": [[{"content": {"Audio": {"source": 1, "offset": 2} ,)",
         R"({"lanes": [[{"color": [1, 2, 3,)",
         R"({"lanes": [[{"name": "\ud800"}]]})",
         "{\"lanes\": [[{\"name\": \"\x01\"}]]}",
         "{\"x\": \"\xff\"}"})
        expect_same(t);
    // An unknown value passed over at any depth, and cut short there.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    expect_same(R"({"format": "a", "x": )" + deep + "}");
    // 400 characters keep the 300 opening brackets and 100 of the closing ones, so the text ends
    // with 200 arrays still open.
    expect_same(R"({"format": "a", "x": )" + deep.substr(0, 400));
}

} // namespace
} // namespace velmora::model
