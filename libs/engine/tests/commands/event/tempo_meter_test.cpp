// Tempo, meter and key events, and gradual tempo changes, with the positions
// the rebuilt tempo map gives (48 kHz; at 120 bpm a tick is 25 samples and a
// 4/4 bar 96000 samples).

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using model::TempoEvent;
using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

// Doubles print in the shortest form that reads back to the same value, so 120.0 appears as `120`
// and the curve tests compare tempos to the last digit.
std::string tempos(const Session& s) {
    std::vector<std::string> out;
    for (const TempoEvent& e : s.tempo.tempos)
        out.push_back(fmt::format("{}@{}", e.tick, e.bpm));
    return joined(out);
}

// The case runner hands over an engine, so this passes its current session on to `tempos`.
std::string tempo_map(const Engine& e) {
    return tempos(*e.session);
}

// Prints each meter as `tick:numerator/denominator`. The tick shows where the meter was stored,
// which may be earlier than the position asked for.
std::string meters(const Engine& e) {
    std::vector<std::string> out;
    for (const auto& m : e.session->tempo.meters)
        out.push_back(fmt::format("{}:{}/{}", m.tick, m.numerator, m.denominator));
    return joined(out);
}

// Unlike tempos and meters, key changes are listed by sample position: `at` 1000 prints as `1000`,
// not as a tick.
std::string keys(const Engine& e) {
    std::vector<std::string> out;
    for (const auto& [position, text] : e.session->key_signatures)
        out.push_back(fmt::format("{}:{}", position, text));
    return joined(out);
}

// Used where a curve writes up to 33 events and only their number matters.
std::string tempo_count(const Engine& e) {
    return fmt::format("{} events", e.session->tempo.tempos.size());
}

Session plain() {
    return Session{};
}

// 120 bpm to tick 3840 (96000 samples), 60 to 7680 (288000), 240 to 11520
// (336000), then 90.
Session four_tempos() {
    Session s;
    // A quarter note is 960 ticks. The 3840 ticks at 60 bpm therefore last 4 s or 192000 samples,
    // and the same number at 240 bpm lasts 1 s or 48000; sample positions in the cases below rest
    // on these sums.
    s.tempo = model::TempoMap(
        model::TempoMapData{{{0, 120.0}, {3840, 60.0}, {7680, 240.0}, {11520, 90.0}}, {{0, 4, 4}}});
    return s;
}

// Tempos from 5 to 1000 are accepted, both limits included. A `bpm` that is missing or given as a
// string becomes NaN and is refused by the same check. When both `at` and `start` are given, `at`
// decides the position, but `start` is still parsed and can make the command fail.
TEST(EventTempo, SetsReplacesAndRefusesTempos) {
    run_command_cases(
        plain, tempo_map,
        {
            {"", "event.tempo", "{}", "bad parameters for `event.tempo`: invalid tempo NaN", "0@120"},
            {"", "event.tempo", R"({"bpm":"120"})", "bad parameters for `event.tempo`: invalid tempo NaN",
             "0@120"},
            {"", "event.tempo", R"({"bpm":4.99})", "bad parameters for `event.tempo`: invalid tempo 4.99",
             "0@120"},
            {"", "event.tempo", R"({"bpm":1000.5,"at":48000})",
             "bad parameters for `event.tempo`: invalid tempo 1000.5", "0@120"},
            {"", "event.tempo", R"({"bpm":5})", R"({"bpm":5.0,"tick":0})", "0@5"},
            {"", "event.tempo", R"({"bpm":1000,"at":48000})", R"({"bpm":1000.0,"tick":1920})",
             "0@120 1920@1000"},
            // An event at the tick takes the new tempo.
            {"event.tempo {\"bpm\":90,\"at\":48000}", "event.tempo", R"({"bpm":100,"at":48000})",
             R"({"bpm":100.0,"tick":1920})", "0@120 1920@100"},
            {"", "event.tempo", R"({"bpm":90,"at":24000,"start":48000})", R"({"bpm":90.0,"tick":960})",
             "0@120 960@90"},
            {"", "event.tempo", R"({"bpm":90,"start":{"seconds":1}})", R"({"bpm":90.0,"tick":1920})",
             "0@120 1920@90"},
            {"", "event.tempo", R"({"bpm":90,"at":48000,"start":"xyz"})",
             "bad parameters for `event.tempo`: cannot parse position `xyz`", "0@120"},
            // Before the session start: stored at tick 0, the reply names the negative tick.
            {"", "event.tempo", R"({"bpm":90,"at":-24000})", R"({"bpm":90.0,"tick":-960})", "0@90"},
        });
}

// Removal needs the exact tick: sample 48025 is tick 1921, one past the event, so nothing goes. A
// missing event is a normal reply with `removed` false, whereas a position of the wrong type is an
// error.
TEST(EventTempo, RemovesOnlyAnExactTickAfterTheStart) {
    const char* setup = "event.tempo {\"bpm\":90,\"at\":48000}";
    run_command_cases(
        plain, tempo_map,
        {
            {setup, "event.tempo_remove", R"({"at":48000})", R"({"removed":true})", "0@120"},
            {setup, "event.tempo_remove", R"({"at":48025})", R"({"removed":false})", "0@120 1920@90"},
            {setup, "event.tempo_remove", "{}", R"({"removed":false})", "0@120 1920@90"},
            {setup, "event.tempo_remove", R"({"at":[1]})",
             "bad parameters for `event.tempo_remove`: `at` must be samples, {seconds}, or a time string",
             "0@120 1920@90"},
        });
}

// Out-of-range parts are pulled to the nearest limit and the reply names the meter actually set:
// 0/128 becomes 1/64 and 100/8 becomes 64/8. A fraction is rounded, so 6.5 gives 7, and a
// denominator given as a string falls back to 4. A denominator of 3 is within the limits but still
// refused.
TEST(EventMeter, ClampsPartsAndPlacesTheMeterOnItsBar) {
    run_command_cases(
        plain, meters,
        {
            {"", "event.meter", "{}", R"({"meter":"4/4"})", "0:4/4"},
            {"", "event.meter", R"({"numerator":0,"denominator":128})", R"({"meter":"1/64"})", "0:1/64"},
            {"", "event.meter", R"({"numerator":100,"denominator":8})", R"({"meter":"64/8"})", "0:64/8"},
            {"", "event.meter", R"({"numerator":6.5,"denominator":"8"})", R"({"meter":"7/4"})", "0:7/4"},
            {"", "event.meter", R"({"denominator":3})", "bad parameters for `event.meter`: invalid meter 4/3",
             "0:4/4"},
            // 100000 samples lie inside bar 2, which starts at tick 3840.
            {"", "event.meter", R"({"numerator":7,"denominator":8,"at":100000})", R"({"meter":"7/8"})",
             "0:4/4 3840:7/8"},
        });
}

TEST(EventTempoScale, ScalesEveryTempoOrNone) {
    // 600 is chosen so that doubling breaks the limit of 1000 for this event only. The first tempo
    // would become a valid 240, yet it must stay 120, which shows that a refused scale leaves no
    // partial result.
    const char* setup = "event.tempo {\"bpm\":600,\"at\":48000}";
    run_command_cases(plain, tempo_map,
                      {
                          {setup, "event.tempo_scale", R"({"factor":0.5})", "{}", "0@60 1920@300"},
                          {setup, "event.tempo_scale", R"({"factor":2})",
                           "bad parameters for `event.tempo_scale`: invalid tempo 1200", "0@120 1920@600"},
                          {setup, "event.tempo_scale", R"({"factor":0})",
                           "bad parameters for `event.tempo_scale`: invalid tempo 0", "0@120 1920@600"},
                          {setup, "event.tempo_scale", "{}", "{}", "0@120 1920@600"},
                      });
}

// Tempo events inside the range are dropped, the new one goes to its start, and the tempo in
// effect at the end continues from there. On the old map, 400000 samples are 64000 past tick
// 11520; at 90 bpm that is 1920 ticks, giving 13440. Without `end` the new tempo lasts until the
// next tempo event, and the reply has no `end_tick`.
TEST(EventTempoConstant, KeepsTheTempoAfterTheRange) {
    // The repeated call works only because 100 bpm is the average tempo of this range: 9600 ticks
    // at 30 samples each are 288000 samples, so sample 336000 is still tick 11520 on the changed
    // map. With another bpm the same end sample would fall on a different tick.
    run_command_cases(
        four_tempos, tempo_map,
        {
            // 400000 samples are tick 13440, inside the 90 bpm stretch: 90 is written back there.
            {"", "event.tempo_constant", R"({"bpm":100,"start":48000,"end":400000})",
             R"({"bpm":100.0,"end_tick":13440,"tick":1920})", "0@120 1920@100 13440@90"},
            // An event at the range end stays as it is, and a second call changes nothing further.
            {"", "event.tempo_constant", R"({"bpm":100,"start":48000,"end":336000})",
             R"({"bpm":100.0,"end_tick":11520,"tick":1920})", "0@120 1920@100 11520@90"},
            {"event.tempo_constant {\"bpm\":100,\"start\":48000,\"end\":336000}", "event.tempo_constant",
             R"({"bpm":100,"start":48000,"end":336000})", R"({"bpm":100.0,"end_tick":11520,"tick":1920})",
             "0@120 1920@100 11520@90"},
            {"", "event.tempo_constant", R"({"bpm":80,"start":96000})", R"({"bpm":80.0,"tick":3840})",
             "0@120 3840@80 7680@240 11520@90"},
            {"", "event.tempo_constant", R"({"start":0,"end":96000})",
             "bad parameters for `event.tempo_constant`: invalid tempo NaN",
             "0@120 3840@60 7680@240 11520@90"},
            {"", "event.tempo_constant", R"({"bpm":80,"start":true})",
             "bad parameters for `event.tempo_constant`: `start` must be samples, {seconds}, or a time "
             "string",
             "0@120 3840@60 7680@240 11520@90"},
        });
}

// A second key at the same position replaces the first, and the list is in order of position
// whatever the order of the calls. A `key` that is not a string falls back to `C major`, and a
// missing `at` means position 0.
TEST(EventKeyChange, OneKeyPerPositionInOrder) {
    run_command_cases(
        plain, keys,
        {
            {"", "event.add_key_change", R"({"key":"D minor","at":1000})", "{}", "1000:D minor"},
            {"event.add_key_change {\"key\":\"A\",\"at\":500}", "event.add_key_change",
             R"({"key":"B","at":500})", "{}", "500:B"},
            {"event.add_key_change {\"key\":\"X\",\"at\":2000}", "event.add_key_change",
             R"({"key":"Y","at":1000})", "{}", "1000:Y 2000:X"},
            {"", "event.add_key_change", R"({"key":5})", "{}", "0:C major"},
            {"", "event.add_key_change", R"({"key":""})", "{}", "0:"},
        });
}

TEST(EventTempo, RenumberingAndAllNotesOffLeaveTheSession) {
    Engine e{Session{}};
    // Taken before both commands, so the check below proves that neither of them counted as an
    // edit.
    const auto revision = e.revision;
    auto r = e.execute("event.renumber_bars", json::Value::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::dump_compact(*r), R"({"note":"bars start at 1"})");
    ASSERT_TRUE(e.execute("event.all_notes_off", json::Value::object()).ok());
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_TRUE(e.undo_stack.empty());
    // Both commands are journaled although they leave the revision, the dirty flag and the undo
    // stack alone.
    ASSERT_EQ(e.journal.size(), 2u);
    // All notes off acts through a request queued for the transport, not through the session. The
    // size is asserted first because the next line indexes the queue.
    ASSERT_EQ(e.transport_requests.size(), 1u);
    EXPECT_EQ(e.transport_requests[0].kind, TransportRequestKind::AllNotesOff);

    // A change that changes nothing still leaves an undo step.
    ASSERT_TRUE(e.execute("event.tempo_remove", json::Value::object()).ok());
    EXPECT_TRUE(e.dirty);
    // The one step belongs to the removal alone, as the stack was still empty after the two
    // earlier commands.
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack.back().label, "Remove Tempo Change");
}

// ---------------------------------------------------------------- curves

// Four 4/4 bars at 120 bpm are ticks 0 .. 15360 and samples 0 .. 384000.
TEST(EventTempoCurve, WritesOneEventPerStep) {
    // The range of 15360 ticks is cut into steps: 960 ticks for `1/4` give 16, 640 for `1/4t` give
    // 24, and the default of 480 gives 32. Names it does not recognise, such as `1/8T` with a
    // capital letter, and fractional numbers also end up at 480. The map holds one event more than
    // the reply counts, because 120 bpm is written back at the end. Ten samples are less than one
    // tick, so that range is too short.
    run_command_cases(
        plain, tempo_count,
        {
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140})",
             R"({"end_tick":15360,"events":32,"start_tick":0})", "33 events"},
            {"", "event.tempo_s_curve", R"({"start":0,"end":384000,"end_bpm":140,"resolution":"1/4"})",
             R"({"end_tick":15360,"events":16,"start_tick":0})", "17 events"},
            {"", "event.tempo_parabolic", R"({"start":0,"end":384000,"end_bpm":140,"resolution":"1/4t"})",
             R"({"end_tick":15360,"events":24,"start_tick":0})", "25 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":"1/8 "})",
             R"({"end_tick":15360,"events":32,"start_tick":0})", "33 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":"1/8T"})",
             R"({"end_tick":15360,"events":32,"start_tick":0})", "33 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":"quarter"})",
             R"({"end_tick":15360,"events":32,"start_tick":0})", "33 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":1.5})",
             R"({"end_tick":15360,"events":32,"start_tick":0})", "33 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":100000})",
             R"({"end_tick":15360,"events":1,"start_tick":0})", "2 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"end_bpm":140,"resolution":0})",
             "bad parameters for `event.tempo_linear`: too many tempo events: use a coarser resolution",
             "1 events"},
            {"", "event.tempo_linear", R"({"end_bpm":140})",
             "bad parameters for `event.tempo_linear`: select a range on the timeline", "1 events"},
            {"", "event.tempo_linear", R"({"start":0,"end":10,"end_bpm":140})",
             "bad parameters for `event.tempo_linear`: the selection is too short", "1 events"},
            {"", "event.tempo_s_curve", R"({"start":0,"end":384000,"end_bpm":"140"})",
             "bad parameters for `event.tempo_s_curve`: `end_bpm` required", "1 events"},
        });
}

// A step takes the value of the curve at its start, x = 0, 1/4, 1/2 and 3/4 here, so 140 itself is
// never written and 120 returns at the end. Linear uses x, the S curve (1 - cos(pi x)) / 2, and
// the parabola x squared: at 1/4 they add 10, 5.857... and 2.5 to 100. Curvature 0 turns the
// parabola into the straight line, and curvature 5 gives the fourth power, 40 / 256 = 0.15625 at
// the first step.
TEST(EventTempoCurve, ShapesOfTheThreeCurves) {
    // The braces are left out so that `params` can append a further field before closing the
    // object.
    const char* bars = R"("start":0,"end":384000,"resolution":3840,"start_bpm":100,"end_bpm":140)";
    auto params = [&](const char* more) { return fmt::format("{{{}{}}}", bars, more); };
    // These strings have names because the rows take their `c_str()`, and the pointers must stay
    // valid until the cases have run.
    const std::string linear = params(""), curve = params(",\"curvature\":0"),
                      steep = params(",\"curvature\":5"),
                      too_fast = R"({"start":0,"end":384000,"resolution":3840,"end_bpm":2000})";
    run_command_cases(
        plain, tempo_map,
        {
            {"", "event.tempo_linear", linear.c_str(), R"({"end_tick":15360,"events":4,"start_tick":0})",
             "0@100 3840@110 7680@120 11520@130 15360@120"},
            {"", "event.tempo_s_curve", linear.c_str(), R"({"end_tick":15360,"events":4,"start_tick":0})",
             "0@100 3840@105.85786437626905 7680@120 11520@134.14213562373095 15360@120"},
            {"", "event.tempo_parabolic", linear.c_str(), R"({"end_tick":15360,"events":4,"start_tick":0})",
             "0@100 3840@102.5 7680@110 11520@122.5 15360@120"},
            {"", "event.tempo_parabolic", curve.c_str(), R"({"end_tick":15360,"events":4,"start_tick":0})",
             "0@100 3840@110 7680@120 11520@130 15360@120"},
            {"", "event.tempo_parabolic", steep.c_str(), R"({"end_tick":15360,"events":4,"start_tick":0})",
             "0@100 3840@100.15625 7680@102.5 11520@112.65625 15360@120"},
            // From the tempo in effect (120) towards 2000: 1060 is the first tempo out of range.
            {"", "event.tempo_linear", too_fast.c_str(),
             "bad parameters for `event.tempo_linear`: invalid tempo 1060", "0@120"},
        });
}

// 120 bpm to tick 7680 (192000 samples), 60 to 15360 (576000 samples), then 90.
Session tempo_in_range() {
    Session s;
    s.tempo = model::TempoMap(model::TempoMapData{{{0, 120.0}, {7680, 60.0}, {15360, 90.0}}, {{0, 4, 4}}});
    return s;
}

// Without `start_bpm` the curve begins at the tempo in effect, 120. In the first case the old
// event at 7680 gives way to the curve's 130, and the 90 already at the end tick is kept, so
// nothing is added there. In the second, sample 384000 is 192000 past tick 7680; at 50 samples a
// tick that is tick 11520, which leaves three steps of 20/3 bpm each.
TEST(EventTempoCurve, ReplacesEventsInsideAndKeepsOneAtTheEnd) {
    run_command_cases(
        tempo_in_range, tempo_map,
        {
            {"", "event.tempo_linear", R"({"start":0,"end":576000,"resolution":3840,"end_bpm":140})",
             R"({"end_tick":15360,"events":4,"start_tick":0})", "0@120 3840@125 7680@130 11520@135 15360@90"},
            // Ending inside the 60 bpm stretch writes 60 back at the end.
            {"", "event.tempo_linear", R"({"start":0,"end":384000,"resolution":3840,"end_bpm":140})",
             R"({"end_tick":11520,"events":3,"start_tick":0})",
             "0@120 3840@126.66666666666667 7680@133.33333333333334 11520@60 15360@90"},
        });
}

// The positions the map gives after a linear curve from 100 to 140 bpm over
// four bars, one step a bar, worked out by hand: bar 1 lasts 4 x 0.6 s, bar 2
// 4 x 60/110 s, bar 3 2 s, bar 4 4 x 60/130 s; 120 bpm again from bar 5.
TEST(EventTempoCurve, BarsAndSamplesFollowTheCurve) {
    Engine e{Session{}};
    ASSERT_TRUE(
        e.execute("event.tempo_linear",
                  testing::J(R"({"start":0,"end":384000,"resolution":"bar","start_bpm":100,"end_bpm":140})"))
            .ok());
    // Taken after the command, so that it refers to the map the curve produced.
    const model::TempoMap& map = e.session->tempo;
    struct Row {
        model::Ticks tick;
        Samples sample; // rounded from the exact time
    };
    // The second row is 4.581818 s x 48000 = 219927.27, rounded down, and the third is 8.427972 s
    // x 48000 = 404542.66, rounded up. Times are summed exactly and rounded once; rounding each
    // bar separately could drift by a sample.
    const Row rows[] = {
        {3840, 115200},  // 2.4 s
        {7680, 219927},  // 2.4 + 2.181818 s
        {15360, 404543}, // + 2 + 1.846154 s
        {16320, 428543}, // one beat at 120 bpm more
    };
    // The way back has to find the same tick from the rounded sample. 219927 lies just before the
    // exact start of tick 7680, so a conversion that cut off the fraction would return 7679.
    for (const Row& r : rows) {
        EXPECT_EQ(map.tick_to_sample(r.tick, 48000), r.sample) << r.tick;
        EXPECT_EQ(map.sample_to_tick(r.sample, 48000), r.tick) << r.sample;
    }
    // Bars and beats count from 1 and ticks within the beat from 0, so the end of the fourth bar
    // reads as the first beat of bar 5.
    EXPECT_EQ(map.sample_to_bbt(404543, 48000), (model::BarsBeats{5, 1, 0}));
    // 80073 samples into the 120 bpm bar 3: 3203 ticks, so beat 4 and 323 ticks.
    EXPECT_EQ(map.sample_to_bbt(300000, 48000), (model::BarsBeats{3, 4, 323}));
}

} // namespace
} // namespace velmora::engine
