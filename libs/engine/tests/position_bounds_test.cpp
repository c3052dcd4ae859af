// Commands driven to the largest positions store what the session reader
// gives back: saving, opening the text again and saving once more gives the
// same bytes, and the command's undo step returns to the session before it.

#include "fixtures.h"

#include <velmora/model/session_file.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora::engine {
namespace {

using testing::J;

// Tracks 1 "A" (audio clips 100 at 0, 101 at 10000 and 102 at 30000, each 5000
// long, and a volume lane) and 2 "M" (a MIDI track), then a MIDI clip on M
// with two notes, a marker and a key signature, made by commands.
Engine bounds_engine() {
    Session s = Session::named("Bounds", 48000);
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    (void)s.add_track(model::TrackKind::Audio, mono, "A");
    (void)s.add_track(model::TrackKind::Midi, mono, "M");
    s.next_id = 100;
    for (Samples start : {0, 10000, 30000})
        (void)testing::add_clip(s, 1, start, 5000);
    auto& volume = model::lane_mut(s.find_track(1)->automation, model::AutoParam::volume());
    volume.set_point(1000, -3.0f);
    volume.set_point(20000, -6.0f);
    Engine e(std::move(s));
    for (const char* line :
         {R"(midi.new_clip {"track":2,"start":0,"length":96000})",
          R"(midi.note_add {"clip":103,"pitch":60,"start_ticks":0})",
          R"(midi.note_add {"clip":103,"pitch":64,"start_ticks":960})",
          R"(markers.add {"name":"verse","at":20000})", R"(event.add_key_change {"key":"A minor","at":0})"}) {
        const std::string text(line);
        const auto space = text.find(' ');
        auto r = e.execute(text.substr(0, space), J(text.substr(space + 1)));
        EXPECT_TRUE(r.ok()) << line << ": " << r.error().display();
    }
    return e;
}

struct BoundsCase {
    const char* what;
    // "id {params}" lines; the last is the command under test.
    const char* lines;
};

constexpr const char* kMax = "9223372036854775807";

TEST(PositionBounds, SaveOpenSaveGivesTheSameBytes) {
    const std::vector<BoundsCase> cases = {
        {"space clips by 2^40", R"(edit.space_clips {"clips":[100,101,102],"gap":1099511627776})"},
        {"space clips start to start",
         R"(edit.space_clips {"clips":[100,101,102],"gap":1099511627776,"mode":"start_to_start"})"},
        {"insert the longest time", R"(event.insert_time {"start":0,"length":9223372036854775807})"},
        {"insert time of 2^40 moves later material past it",
         R"(event.insert_time {"start":0,"length":1099511627776})"},
        {"duplicate up to 2^40", R"(edit.duplicate {"tracks":[1],"start":0,"end":1099511627776})"},
        {"duplicate and extend up to 2^40",
         R"(edit.duplicate_extend {"tracks":[1],"start":0,"end":1099511627776})"},
        {"paste at 2^40", "edit.copy {\"tracks\":[1],\"start\":0,\"end\":40000}\n"
                          "edit.paste {\"tracks\":[1],\"at\":1099511627776}"},
        {"move notes by the most ticks", R"(midi.notes_move {"clip":103,"indices":[0,1],"ticks":MAX})"},
        {"add a note at the most ticks",
         R"(midi.note_add {"clip":103,"pitch":60,"start_ticks":MAX,"length_ticks":MAX})"},
        {"edit a note to the most ticks",
         R"(midi.note_edit {"clip":103,"index":0,"start_ticks":MAX,"length_ticks":MAX})"},
        {"event note at the most ticks",
         R"(event.midi_note {"clip":103,"pitch":62,"start_ticks":MAX,"length_ticks":MAX})"},
        {"lengthen notes by the most ticks", R"(event.change_duration {"add":MAX,"clips":[103]})"},
        {"move the song start to 2^40", R"(event.move_song_start {"to":1099511627776})"},
        {"write automation to the end of time",
         R"(automation.write_range {"track":1,"param":"volume","start":0,"end":MAX,"value":0})"},
        {"double a selection of 2^40", "edit.select {\"tracks\":[1],\"start\":0,\"end\":1099511627776}\n"
                                       "edit.double_selection {}"},
        {"move a selection of 2^40 right", "edit.select {\"tracks\":[1],\"start\":0,\"end\":1099511627776}\n"
                                           "edit.move_selection_right {}"},
        {"shift a clip by the most", R"(edit.shift {"by":MAX,"clips":[100]})"},
        {"move a clip to 2^40", R"(edit.move_clips {"clips":[100],"to":1099511627776})"},
        {"a marker at the most", R"(markers.add {"name":"far","start":MAX,"end":MAX})"},
        {"a key change at the most", R"(event.add_key_change {"key":"C major","at":MAX})"},
        {"the playhead at the most", R"(transport.locate {"at":MAX})"},
        {"a new MIDI clip at 2^40", R"(midi.new_clip {"track":2,"start":1099511627776,"length":MAX})"},
    };
    for (const BoundsCase& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e = bounds_engine();
        std::istringstream in{std::string(c.lines)};
        std::string line;
        while (std::getline(in, line)) {
            for (std::size_t at; (at = line.find("MAX")) != std::string::npos;)
                line.replace(at, 3, kMax);
            const auto space = line.find(' ');
            auto r = e.execute(line.substr(0, space), J(line.substr(space + 1)));
            ASSERT_TRUE(r.ok()) << line << ": " << r.error().display();
        }
        const std::string saved = e.session->to_json();
        EXPECT_NE(saved.find("1099511627776"), std::string::npos) << "nothing reached the bound";
        auto opened = Session::from_json(saved);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        EXPECT_EQ(opened->to_json(), saved);

        // The undo step holds the session from before the command, and redo the clamped one.
        ASSERT_TRUE(e.execute("edit.undo", json::Value::object()).ok());
        ASSERT_TRUE(e.execute("edit.redo", json::Value::object()).ok());
        EXPECT_EQ(e.session->to_json(), saved);
    }
}

// Commands that stay within the bounds leave every record they did not touch
// shared with the session before them: the clamping copies nothing.
TEST(PositionBounds, CommandsWithinTheBoundsCopyNoOtherRecord) {
    Engine e = bounds_engine();
    const SessionRef before = e.session;
    ASSERT_TRUE(e.execute("edit.shift", J(R"({"by":100,"clips":[101]})")).ok());
    const Session& now = *e.session;
    EXPECT_EQ(now.tracks.address(1), before->tracks.address(1));
    EXPECT_EQ(now.markers.address(0), before->markers.address(0));
    EXPECT_EQ(now.find_clip(101)->start, 10100);
}

} // namespace
} // namespace velmora::engine
