// The transport commands, driven through Engine::execute: the requests they
// queue and where they leave the playhead and the selection.

#include "commands/options/option_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>

#include <velmora_test_paths.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using Kind = TransportRequestKind;
using testing::option_cases::run;

// Builds the expected queue from kind and sample pairs, so a whole queue can be compared with one
// `==`, order included.
std::vector<TransportRequest> requests(std::initializer_list<std::pair<Kind, Samples>> items) {
    std::vector<TransportRequest> out;
    for (auto [kind, at] : items)
        out.push_back({kind, at});
    return out;
}

// One engine serves all the calls here, so the queue and the journal grow from row to row and the
// totals at the end depend on how many calls came before.
TEST(Transport, QueueOnlyRowsLeaveTheSessionAlone) {
    Engine e{Session{}};
    const std::pair<const char*, Kind> rows[] = {
        {"transport.stop", Kind::Stop},
        {"transport.toggle", Kind::Toggle},
        {"transport.record", Kind::Record},
        {"transport.pause", Kind::Pause},
        {"transport.half_speed", Kind::HalfSpeed},
        {"transport.play_selection", Kind::PlaySelection},
    };
    for (auto [id, kind] : rows) {
        // These six take no position: `from` is passed on purpose, and the queued request must
        // still carry 0 rather than 5.
        EXPECT_EQ(run(e, id, J(R"({"from":5})")), "{}") << id;
        EXPECT_EQ(e.transport_requests.back(), (TransportRequest{kind, 0})) << id;
    }
    // A negative start is raised to 0 but still queues PlayFrom, while leaving `from` out queues a
    // plain Play. Two seconds become 2 * 48000 = 96000 samples.
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":-100})")), "{}");
    EXPECT_EQ(run(e, "transport.play", J("{}")), "{}");
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":{"seconds":2}})")), "{}");
    EXPECT_EQ(run(e, "transport.play", J(R"({"from":"x"})")),
              "bad parameters for `transport.play`: cannot parse position `x`");
    // The refused call with "x" queued nothing, so the last three entries belong to the three
    // successful plays.
    EXPECT_EQ(std::vector(e.transport_requests.end() - 3, e.transport_requests.end()),
              requests({{Kind::PlayFrom, 0}, {Kind::Play, 0}, {Kind::PlayFrom, 96000}}));
    EXPECT_EQ(e.revision, 1u);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.session->edit.playhead, 0);
    // Six rows plus three successful plays make nine; the refused play is not journaled, though
    // the successes are, even with the revision still at 1.
    EXPECT_EQ(e.journal.size(), 9u);
    // Status reports the engine's transport state, which queued requests do not touch: after all
    // those plays it still says stopped at 0.
    EXPECT_EQ(run(e, "transport.status", J("{}")), R"({"playing":false,"position":0,"recording":false})");
}

// One command on a fresh session: `selection` is set before it runs and `after` is expected once
// it has. A refusal must repeat the initial range in `after`.
struct LocateCase {
    model::Range selection;
    const char* id;
    const char* params;
    const char* reply; // {"at":p}, or the error
    model::Range after;
};

// The selection's end is exclusive: with {1000, 5000}, 1000 and 2000 keep it, while 5000 collapses
// it to {5000, 5000}. Winds count from the selection's start and default to one second, also when
// `seconds` is a string: 96000 - 48000 = 48000. A negative amount moves nothing, and a result
// below 0 becomes 0. With no clips, the end is 0.
TEST(Transport, LocateMovesThePlayheadAndCollapsesOutsideSelections) {
    // A wind is capped at one day, so 100000 seconds from 1000 lands on 4147201000. The LL suffix
    // matters, as the product does not fit a 32-bit int.
    const Samples day = 86400LL * 48000;
    // Doubled braces are literal ones in fmt. The string needs a name because a row keeps its
    // `c_str()` until the loop is over.
    const std::string day_reply = fmt::format(R"({{"at":{}}})", day + 1000);
    const LocateCase cases[] = {
        {{1000, 5000}, "transport.locate", R"({"at":2000})", R"({"at":2000})", {1000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":1000})", R"({"at":1000})", {1000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":5000})", R"({"at":5000})", {5000, 5000}},
        {{1000, 5000}, "transport.locate", R"({"at":6000})", R"({"at":6000})", {6000, 6000}},
        {{1000, 5000}, "transport.locate", R"({"at":500})", R"({"at":500})", {500, 500}},
        {{1000, 1000}, "transport.locate", R"({"at":1000})", R"({"at":1000})", {1000, 1000}},
        {{1000, 5000}, "transport.locate", R"({"at":-5})", R"({"at":0})", {0, 0}},
        {{1000, 5000},
         "transport.locate",
         "{}",
         "bad parameters for `transport.locate`: `at` required",
         {1000, 5000}},
        {{1000, 5000},
         "transport.locate",
         R"({"at":false})",
         "bad parameters for `transport.locate`: `at` must be samples, {seconds}, or a time string",
         {1000, 5000}},
        {{1000, 5000}, "transport.rtz", "{}", R"({"at":0})", {0, 0}},
        {{1000, 5000}, "transport.go_to_end", "{}", R"({"at":0})", {0, 0}},
        {{48000, 48000}, "transport.rewind", R"({"seconds":2})", R"({"at":0})", {0, 0}},
        {{96000, 96000}, "transport.rewind", R"({"seconds":"3"})", R"({"at":48000})", {48000, 48000}},
        {{96000, 96000}, "transport.rewind", R"({"seconds":0.5})", R"({"at":72000})", {72000, 72000}},
        {{1000, 5000}, "transport.rewind", R"({"seconds":-5})", R"({"at":1000})", {1000, 5000}},
        {{1000, 5000},
         "transport.fast_forward",
         R"({"seconds":100000})",
         day_reply.c_str(),
         {day + 1000, day + 1000}},
        {{1000, 50000}, "transport.fast_forward", "{}", R"({"at":49000})", {1000, 50000}},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.params));
        Session s;
        s.edit.selection = c.selection;
        // No row expects 123, so both a success that leaves the playhead and a refusal that moves
        // it show up.
        s.edit.playhead = 123;
        Engine e(std::move(s));
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(e.session->edit.selection, c.after);
        if (r) {
            // The reply, the playhead and the queued Locate must all agree on one position.
            const Samples at = (*r)["at"].get<Samples>();
            EXPECT_EQ(e.session->edit.playhead, at);
            EXPECT_EQ(e.transport_requests, requests({{Kind::Locate, at}}));
            EXPECT_EQ(e.revision, 2u);
        } else {
            EXPECT_EQ(e.session->edit.playhead, 123);
            EXPECT_TRUE(e.transport_requests.empty());
        }
    }
}

TEST(Transport, WindsStartFromTheSelectionOrAPlayingTransport) {
    Session s;
    const Id t =
        *s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Mono));
    add_clip(s, t, 1000, 9000);
    s.edit.selection = {48000, 480000};
    Engine e(std::move(s));
    // 96000 lies inside the selection, which therefore survives. The rewind below then gives 48000
    // - 48000 = 0; counted from the playhead it would give 48000.
    EXPECT_EQ(run(e, "transport.locate", J(R"({"at":96000})")), R"({"at":96000})");
    // From the selection's start, not the playhead.
    EXPECT_EQ(run(e, "transport.rewind", J("{}")), R"({"at":0})");
    // The only clip starts at 1000 and is 9000 long, so the session ends at 10000.
    EXPECT_EQ(run(e, "transport.go_to_end", J("{}")), R"({"at":10000})");
    // Set by hand, since commands queue requests and do not start playback themselves. While
    // playing, a wind counts from this position: 200000 + 48000 = 248000, not from the selection
    // at 10000.
    e.transport.playing = true;
    e.transport.position = 200000;
    EXPECT_EQ(run(e, "transport.fast_forward", J(R"({"seconds":1})")), R"({"at":248000})");
    EXPECT_EQ(run(e, "transport.status", J("{}")), R"({"playing":true,"position":200000,"recording":false})");
}

TEST(Transport, TheRequestQueueIsBounded) {
    Engine e{Session{}};
    e.replace_session(Session{});
    // Positions run from 0 upwards and are all different, so the front entry tells how many were
    // dropped: 0 to 499 are gone and 500 leads.
    const std::size_t calls = transport::kRequestLimit + 500;
    for (std::size_t i = 0; i < calls; ++i)
        ASSERT_TRUE(e.execute("transport.locate", json::Value{{"at", i}}).ok());
    ASSERT_EQ(e.transport_requests.size(), transport::kRequestLimit);
    // The oldest went first; the newest are all there in order.
    EXPECT_EQ(e.transport_requests.front(), (TransportRequest{Kind::Locate, 500}));
    EXPECT_EQ(e.transport_requests.back(), (TransportRequest{Kind::Locate, static_cast<Samples>(calls - 1)}));
}

} // namespace
} // namespace velmora::engine
