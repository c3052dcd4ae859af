// Inserting and cutting time: clips of every track's active playlist,
// automation, memory locations and key signatures move together; the tempo
// map and other playlists stay.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

model::Clip clip(Id id, Samples start, Samples length) {
    model::Clip c;
    c.id = id;
    c.name = fmt::format("c{}", id);
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{};
    return c;
}

// Track A (id 1): clips 10 @0+1000, 11 @2000+1000, 12 @5000+1000 on its active
// playlist, clip 13 @3000+100 on a second one, volume points at 0, 2500, 3000
// and 5000. Track B (id 2): clip 14 @4000+500, a pan point at 4000.
// Memory locations 1 @0, 2 (selection) 2000-4000, 3 @3000, 4 @6000; keys at 0
// and 3000; a tempo change at tick 1920. New ids start at 100.
Session timeline() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const Id a = *s.add_track(model::TrackKind::Audio, mono, "A");
    const Id b = *s.add_track(model::TrackKind::Audio, mono, "B");
    model::Track& ta = *s.find_track(a);
    ta.playlists[0].clips = {clip(10, 0, 1000), clip(11, 2000, 1000), clip(12, 5000, 1000)};
    ta.playlists.push_back(model::Playlist{"alt", {clip(13, 3000, 100)}});
    auto& volume = ta.lane_mut(model::AutoParam::volume());
    for (Samples at : {0, 2500, 3000, 5000})
        volume.set_point(at, 0.5f);
    model::Track& tb = *s.find_track(b);
    tb.playlists[0].clips = {clip(14, 4000, 500)};
    tb.lane_mut(model::AutoParam::pan(0)).set_point(4000, 0.0f);
    s.next_id = 20;
    (void)s.add_marker("one", model::MarkerKind::Marker, 0, 0);
    (void)s.add_marker("two", model::MarkerKind::Selection, 2000, 4000);
    (void)s.add_marker("three", model::MarkerKind::Marker, 3000, 3000);
    (void)s.add_marker("four", model::MarkerKind::Marker, 6000, 6000);
    s.key_signatures = {{0, "C major"}, {3000, "G major"}};
    (void)s.tempo.set_tempo(1920, 90.0);
    s.next_id = 100;
    return s;
}

std::string clips_of(const model::Playlist& p) {
    std::vector<std::string> out;
    for (const auto& c : p.clips)
        out.push_back(fmt::format("{}@{}+{}", c.id, c.start, c.length));
    return joined(out);
}

std::string layout(const Engine& e) {
    const Session& s = *e.session;
    const model::Track& a = *s.find_track(1);
    const model::Track& b = *s.find_track(2);
    std::vector<std::string> points;
    for (const model::Track* t : {&a, &b})
        for (const auto& lane : t->automation)
            for (const auto& p : lane.points)
                points.push_back(std::to_string(p.at));
    std::vector<std::string> markers;
    for (const auto& m : s.markers)
        markers.push_back(fmt::format("{}:{}-{}", m.number, m.start, m.end));
    std::vector<std::string> keys;
    for (const auto& [at, text] : s.key_signatures)
        keys.push_back(fmt::format("{}", at));
    std::vector<std::string> tempos;
    for (const auto& t : s.tempo.tempos)
        tempos.push_back(fmt::format("{}@{}", t.tick, t.bpm));
    return fmt::format("A[{}] alt[{}] B[{}] auto[{}] loc[{}] keys[{}] tempo[{}]", clips_of(a.playlists[0]),
                       clips_of(a.playlists[1]), clips_of(b.playlists[0]), joined(points), joined(markers),
                       joined(keys), joined(tempos));
}

const char* kUntouched =
    "A[10@0+1000 11@2000+1000 12@5000+1000] alt[13@3000+100] B[14@4000+500] "
    "auto[0 2500 3000 5000 4000] loc[1:0-0 2:2000-4000 3:3000-3000 4:6000-6000] keys[0 3000] "
    "tempo[0@120 1920@90]";

TEST(EventInsertTime, OpensTimeAcrossTheSession) {
    run_command_cases(
        timeline, layout,
        {
            // Clip 11 is separated at 2500 (its right piece is 100); the selection spanning 2500 grows.
            {"", "event.insert_time", R"({"start":2500,"length":1000})", R"({"inserted":1000})",
             "A[10@0+1000 11@2000+500 100@3500+500 12@6000+1000] alt[13@3000+100] B[14@5000+500] "
             "auto[0 3500 4000 6000 5000] loc[1:0-0 2:2000-5000 3:4000-4000 4:7000-7000] keys[0 4000] "
             "tempo[0@120 1920@90]"},
            {"", "event.insert_time", R"({"start":2500,"end":3500})", R"({"inserted":1000})",
             "A[10@0+1000 11@2000+500 100@3500+500 12@6000+1000] alt[13@3000+100] B[14@5000+500] "
             "auto[0 3500 4000 6000 5000] loc[1:0-0 2:2000-5000 3:4000-4000 4:7000-7000] keys[0 4000] "
             "tempo[0@120 1920@90]"},
            // A clip ending at the point stays, one starting there moves, and so does a location there.
            {"", "event.insert_time", R"({"start":3000,"length":10})", R"({"inserted":10})",
             "A[10@0+1000 11@2000+1000 12@5010+1000] alt[13@3000+100] B[14@4010+500] "
             "auto[0 2500 3010 5010 4010] loc[1:0-0 2:2000-4010 3:3010-3010 4:6010-6010] keys[0 3010] "
             "tempo[0@120 1920@90]"},
            {"", "event.insert_time", R"({"start":2500})",
             "bad parameters for `event.insert_time`: give `start` and `length` or `end`", kUntouched},
            {"", "event.insert_time", R"({"start":2500,"length":"x"})",
             "bad parameters for `event.insert_time`: cannot parse position `x`", kUntouched},
        });
}

TEST(EventCutTime, TakesTimeOutOfTheSession) {
    run_command_cases(
        timeline, layout,
        {
            // The piece of clip 11 inside the range goes, and so do the points and location 3 there.
            {"", "event.cut_time", R"({"start":2500,"end":3500})", R"({"removed":1000})",
             "A[10@0+1000 11@2000+500 12@4000+1000] alt[13@3000+100] B[14@3000+500] "
             "auto[0 4000 3000] loc[1:0-0 2:2000-3000 4:5000-5000] keys[0] tempo[0@120 1920@90]"},
            // A location ending inside the range now ends at its start.
            {"", "event.cut_time", R"({"start":3500,"end":4500})", R"({"removed":1000})",
             "A[10@0+1000 11@2000+1000 12@4000+1000] alt[13@3000+100] B[] "
             "auto[0 2500 3000 4000] loc[1:0-0 2:2000-3500 3:3000-3000 4:5000-5000] keys[0 3000] "
             "tempo[0@120 1920@90]"},
            // A location starting inside goes even though it ends after; the point at the end lands on the
            // start.
            {"", "event.cut_time", R"({"start":2000,"end":2500})", R"({"removed":500})",
             "A[10@0+1000 100@2000+500 12@4500+1000] alt[13@3000+100] B[14@3500+500] "
             "auto[0 2000 2500 4500 3500] loc[1:0-0 3:2500-2500 4:5500-5500] keys[0 2500] tempo[0@120 "
             "1920@90]"},
            {"", "event.cut_time", "{}", "bad parameters for `event.cut_time`: selection is empty",
             kUntouched},
        });
}

TEST(EventTime, NeedsTracks) {
    Engine e{Session{}};
    auto r = e.execute("event.cut_time", json::Value::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "`event.cut_time` is not available: the session has no tracks");
}

} // namespace
} // namespace velmora::engine
