/*
 * Checks automation lanes, the parameters they drive and their text forms, mostly through tables
 * of inputs and expected results. A lane holds points in ascending time order: set_point,
 * write_range, remove_range and thin change that list, and value_at reads a curve from it. Names
 * are parsed into values that select a lane, and the parameter then decides which values may be
 * stored and whether the curve slopes or steps. Each test builds its own lanes, so no state passes
 * from one test to another.
 */
#include <velmora/model/automation.h>

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace velmora::model {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Samples kMax = std::numeric_limits<Samples>::max();
constexpr Samples kMin = std::numeric_limits<Samples>::min();

// The points go in as listed rather than through set_point, so nothing clamps or sorts them here.
// Callers must list them in ascending time and within the parameter's range.
AutomationLane lane_of(AutoParam param, std::vector<AutomationPoint> points) {
    return AutomationLane{std::move(param), std::move(points), true};
}

TEST(AutomationMode, LabelsAndParsing) {
    EXPECT_EQ(automation_mode_label(AutomationMode::TouchLatch), "touch/latch");
    EXPECT_EQ(automation_mode_stored_name(AutomationMode::TouchLatch), "TouchLatch");
    struct Case {
        std::string_view text;
        std::optional<AutomationMode> want;
    };
    // Letter case is ignored, and the two words of touch/latch may be joined by a slash, an
    // underscore or nothing. A space between them is refused.
    const Case cases[] = {
        {"off", AutomationMode::Off},
        {"READ", AutomationMode::Read},
        {"Touch/Latch", AutomationMode::TouchLatch},
        {"touch_latch", AutomationMode::TouchLatch},
        {"TOUCHLATCH", AutomationMode::TouchLatch},
        {"Trim", AutomationMode::Trim},
        {" read", std::nullopt}, // white space is not removed
        {"touch latch", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_automation_mode(c.text), c.want) << c.text;
}

TEST(AutoParam, ParseAndLabel) {
    struct Case {
        std::string_view text;
        std::optional<AutoParam> want;
        std::string_view label;
    };
    // Outer white space is dropped and case is ignored in keywords. Pan numbers start at one, so
    // "pan2" is index 1, while send numbers start at zero, so "send_1_level" is index 1 and shows
    // as B. Numbers may have a plus sign or leading zeros but must fit 0 to 255. Whatever follows
    // the second colon of a plugin name is kept as typed, further colons included, and may be
    // empty, but the colon itself is required.
    const Case cases[] = {
        {" Volume ", AutoParam::volume(), "volume"},
        {"vol", AutoParam::volume(), "volume"},
        {"pan", AutoParam::pan(0), "pan"},
        {"PAN1", AutoParam::pan(0), "pan"},
        {"pan2", AutoParam::pan(1), "pan 2"},
        {"mute", AutoParam::mute(), "mute"},
        {"send_b_level", AutoParam::send_level(1), "send B level"},
        {"SEND_1_LEVEL", AutoParam::send_level(1), "send B level"},
        {"send_01_level", AutoParam::send_level(1), "send B level"},
        {"send_+3_pan", AutoParam::send_pan(3), "send D pan"},
        {"send_Z_mute", AutoParam::send_mute(25), "send Z mute"},
        {"send_255_level", AutoParam::send_level(255), "send Z level"},
        {"plugin:A:Cutoff", AutoParam::plugin(0, "Cutoff"), "insert A Cutoff"},
        {"PLUGIN:2:Mix:Wet", AutoParam::plugin(2, "Mix:Wet"), "insert C Mix:Wet"},
        {"plugin:j:", AutoParam::plugin(9, ""), "insert J "},
        {"pan3", std::nullopt, ""},
        {"send_a", std::nullopt, ""},
        {"send_a_gain", std::nullopt, ""},
        {"send__level", std::nullopt, ""},
        {"send_256_level", std::nullopt, ""},
        {"send_-1_level", std::nullopt, ""},
        {"send_ab_level", std::nullopt, ""},
        {"plugin:a", std::nullopt, ""},
        {"plugin::x", std::nullopt, ""},
        {"volume2", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto got = AutoParam::parse(c.text);
        EXPECT_EQ(got, c.want) << c.text;
        // Rows that must fail carry an empty label, which is not compared because there is no
        // value to ask for one.
        if (got) {
            EXPECT_EQ(got->label(), c.label) << c.text;
        }
    }
    // Send letters stop at Z: index 24 is Y, 25 is Z, and higher indexes such as 30 show as Z too.
    // A label therefore does not identify a send uniquely.
    EXPECT_EQ(AutoParam::send_level(30).label(), "send Z level");
    EXPECT_EQ(AutoParam::send_level(24).label(), "send Y level");
    EXPECT_EQ(AutoParam::pan(254).label(), "pan 255");
    // Plugin parameter names compare with case, unlike the keywords around them, so these two need
    // separate lanes.
    EXPECT_NE(AutoParam::plugin(0, "a"), AutoParam::plugin(0, "A"));
    EXPECT_NE(AutoParam::send_pan(1), AutoParam::send_level(1));
}

TEST(AutomationLane, SetPointClampsToTheParameterRange) {
    struct Case {
        AutoParam param;
        float value, stored;
    };
    // Volume tops out at 12, send level bottoms out at -144, pan runs from -1 and mute stops at 1.
    // Mute is clamped but not rounded, so 0.5 stays 0.5. NaN on volume becomes 0, and an infinite
    // plugin value becomes the largest finite float, while an ordinary 1000 passes unchanged.
    const Case cases[] = {
        {AutoParam::volume(), 20.0f, 12.0f},
        {AutoParam::volume(), kNaN, 0.0f},
        {AutoParam::send_level(0), -500.0f, -144.0f},
        {AutoParam::pan(0), -3.0f, -1.0f},
        {AutoParam::send_mute(2), 0.5f, 0.5f},
        {AutoParam::mute(), 2.0f, 1.0f},
        {AutoParam::plugin(0, "freq"), 1000.0f, 1000.0f},
        {AutoParam::plugin(0, "freq"), std::numeric_limits<float>::infinity(),
         std::numeric_limits<float>::max()},
    };
    for (const auto& c : cases) {
        AutomationLane lane = lane_of(c.param, {});
        lane.set_point(10, c.value);
        // The assertion must end the test on a wrong size, as indexing an empty vector next would
        // be undefined.
        ASSERT_EQ(lane.points.size(), 1u);
        EXPECT_EQ(lane.points[0].value, c.stored) << c.param.label() << " " << c.value;
    }
}

TEST(AutomationLane, SetPointKeepsTimeOrderAndReplacesInPlace) {
    AutomationLane lane = lane_of(AutoParam::volume(), {});
    // Times arrive out of order and 100 comes twice, so five calls must leave four points. The
    // value follows from the time: 500 gives -5.
    for (Samples at : {500, 100, 900, 100, 300})
        lane.set_point(at, static_cast<float>(-at / 100));
    EXPECT_EQ(lane.points, (std::vector<AutomationPoint>{{100, -1}, {300, -3}, {500, -5}, {900, -9}}));
    // Writing at a time that already has a point changes its value and adds nothing.
    lane.set_point(300, 6.0f);
    EXPECT_EQ(lane.points.size(), 4u);
    EXPECT_EQ(lane.points[1], (AutomationPoint{300, 6.0f}));
}

TEST(AutomationLane, ValueAt) {
    AutomationLane volume = lane_of(AutoParam::volume(), {{0, 0.0f}, {1000, -10.0f}});
    // Mute holds each value until the next point instead of sloping: 999 still reads 0, and 1000
    // reads 1.
    AutomationLane mute = lane_of(AutoParam::mute(), {{0, 0.0f}, {1000, 1.0f}});
    AutomationLane single = lane_of(AutoParam::pan(0), {{500, 0.25f}});
    AutomationLane empty = lane_of(AutoParam::volume(), {});
    // Points at the ends of the 64-bit range still interpolate without overflow.
    AutomationLane wide = lane_of(AutoParam::plugin(0, "x"), {{kMin, 0.0f}, {kMax, 2.0f}});
    struct Case {
        const AutomationLane* lane;
        Samples at;
        float want;
    };
    // Volume falls 10 over 1000 samples, so 250 reads -2.5; outside the points the nearest end
    // value holds. On the wide lane, position 0 is halfway between the two extremes and reads 1,
    // although the distance between its points does not fit a signed 64-bit number.
    const Case cases[] = {
        {&volume, 500, -5.0f}, {&volume, -100, 0.0f},  {&volume, 5000, -10.0f}, {&volume, 1000, -10.0f},
        {&volume, 250, -2.5f}, {&mute, 999, 0.0f},     {&mute, 1000, 1.0f},     {&mute, 5000, 1.0f},
        {&single, 0, 0.25f},   {&single, 9000, 0.25f}, {&empty, 42, -7.5f},     {&wide, 0, 1.0f},
        {&wide, kMax, 2.0f},
    };
    // The fallback -7.5 goes into each call, but it may come back only from the lane without
    // points.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(c.lane->value_at(c.at, -7.5f), c.want) << c.at;
}

// A reader that keeps its place gives the same values in any order of
// positions: forward in small steps and jumps, back, before the first point
// and after the last.
TEST(AutomationLane, ValueAtWithACursor) {
    // The three segments fall, stay flat and rise, so a reader left in the wrong segment gives a
    // visibly wrong value.
    const AutomationLane lane =
        lane_of(AutoParam::volume(), {{0, 0.0f}, {1000, -10.0f}, {2000, -10.0f}, {3000, 10.0f}});
    const std::pair<Samples, float> readings[] = {
        {250, -2.5f},  {500, -5.0f},   {1000, -10.0f}, {1500, -10.0f}, {2500, 0.0f}, {2750, 5.0f},
        {3000, 10.0f}, {9000, 10.0f},  {250, -2.5f},   {-5, 0.0f},     {2500, 0.0f}, {1000, -10.0f},
        {999, -9.99f}, {2000, -10.0f}, {0, 0.0f},      {3001, 10.0f},
    };
    // One cursor serves all the readings, so each search starts where the last one ended. Making a
    // fresh cursor per reading would defeat the test.
    std::size_t cursor = 0;
    for (const auto& [at, want] : readings)
        EXPECT_FLOAT_EQ(lane.value_at(at, 7.0f, cursor), want) << at;
    const AutomationLane empty = lane_of(AutoParam::volume(), {});
    // The cursor still holds its place from the four-point lane. An empty lane must return the
    // fallback whatever position it is handed.
    EXPECT_EQ(empty.value_at(5, 7.0f, cursor), 7.0f);
}

TEST(AutomationLane, RemoveRangeIsHalfOpen) {
    AutomationLane lane = lane_of(AutoParam::volume(), {{50, 0}, {100, 0}, {150, 0}, {200, 0}, {250, 0}});
    // The points at 100 and 150 go, and the one at 200 stays because the end is excluded.
    EXPECT_EQ(lane.remove_range(100, 200), 2u);
    EXPECT_EQ(lane.points, (std::vector<AutomationPoint>{{50, 0}, {200, 0}, {250, 0}}));
    // A reversed range removes nothing and reports zero.
    EXPECT_EQ(lane.remove_range(300, 100), 0u);
}

TEST(AutomationLane, WriteRangeHoldsTheValueWithGuardPoints) {
    AutomationLane lane = lane_of(AutoParam::pan(0), {{0, 0.0f}, {150, 0.075f}, {1000, 0.5f}});
    // The old curve rises 0.0005 per sample. The guard at 99 keeps its own old value, 0.0495,
    // while the guard at 201 takes what the curve read at 200, which is 0.1 and not 0.1005. The
    // old point at 150 lies inside the range and is replaced.
    lane.write_range(100, 200, 1.0f, 0.0f);
    const std::vector<Samples> at{0, 99, 100, 200, 201, 1000};
    const std::vector<float> value{0.0f, 0.0495f, 1.0f, 1.0f, 0.1f, 0.5f};
    ASSERT_EQ(lane.points.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(lane.points[i].at, at[i]) << i;
        EXPECT_NEAR(lane.points[i].value, value[i], 1e-6) << i;
    }
}

TEST(AutomationLane, WriteRangeEdges) {
    // At start 0 there is no guard point before the range.
    AutomationLane lane = lane_of(AutoParam::volume(), {});
    // The written 20 is clamped to 12 at both ends of the range. With no points to read, the guard
    // at 11 gets the fallback -3.
    lane.write_range(0, 10, 20.0f, -3.0f);
    EXPECT_EQ(lane.points, (std::vector<AutomationPoint>{{0, 12.0f}, {10, 12.0f}, {11, -3.0f}}));
    // An existing point just past the end is kept as it is.
    lane = lane_of(AutoParam::volume(), {{11, -6.0f}});
    // The guard at 4 reads -6, held back from the lane's only point, so the fallback 0 goes
    // unused.
    lane.write_range(5, 10, 0.0f, 0.0f);
    EXPECT_EQ(lane.points, (std::vector<AutomationPoint>{{4, -6.0f}, {5, 0.0f}, {10, 0.0f}, {11, -6.0f}}));
    // An empty or reversed range changes nothing.
    lane.write_range(10, 10, 1.0f, 0.0f);
    lane.write_range(20, 10, 1.0f, 0.0f);
    EXPECT_EQ(lane.points.size(), 4u);
    // At the end of the timeline the guard point after the range saturates onto the end point.
    lane = lane_of(AutoParam::volume(), {});
    // The guard before the range still fits, at kMax - 2, and takes the fallback 0. Three points
    // result instead of the usual four.
    lane.write_range(kMax - 1, kMax, -1.0f, 0.0f);
    EXPECT_EQ(lane.points,
              (std::vector<AutomationPoint>{{kMax - 2, 0.0f}, {kMax - 1, -1.0f}, {kMax, -1.0f}}));
}

TEST(AutomationLane, Thin) {
    struct Case {
        AutoParam param;
        std::vector<AutomationPoint> in;
        float tolerance;
        std::vector<Samples> kept;
    };
    const std::vector<AutomationPoint> line{{0, 0}, {10, 1}, {20, 2}, {30, 3}, {40, 4}};
    const std::vector<AutomationPoint> bump{{0, 0}, {10, 0}, {20, 0.5f}, {30, 0}, {40, 0}};
    // Interior points on a straight line go even at tolerance 0, but the end points stay. Mute
    // lanes keep all their points, and a NaN or negative tolerance removes nothing. In the bump,
    // dropping the point at 10 would make the line read 0.25 there, too far off for 0.1; at 0.6
    // the whole 0.5 peak may go.
    const Case cases[] = {
        {AutoParam::volume(), line, 0.0f, {0, 40}},
        {AutoParam::mute(), line, 0.0f, {0, 10, 20, 30, 40}},
        {AutoParam::send_mute(0), line, 5.0f, {0, 10, 20, 30, 40}},
        {AutoParam::volume(), {{0, 0}, {10, 5}}, 100.0f, {0, 10}},
        {AutoParam::volume(), line, kNaN, {0, 10, 20, 30, 40}},
        {AutoParam::volume(), line, -0.5f, {0, 10, 20, 30, 40}},
        {AutoParam::pan(0), bump, 0.1f, {0, 10, 20, 30, 40}},
        {AutoParam::pan(0), bump, 0.6f, {0, 40}},
        // A corner: the line bends at 20 and is straight on both sides.
        {AutoParam::volume(), {{0, 0}, {10, -1}, {20, -2}, {30, -1}, {40, 0}}, 0.0f, {0, 20, 40}},
    };
    for (const auto& c : cases) {
        AutomationLane lane = lane_of(c.param, c.in);
        std::size_t removed = lane.thin(c.tolerance);
        std::vector<Samples> kept;
        for (const auto& p : lane.points)
            kept.push_back(p.at);
        EXPECT_EQ(kept, c.kept) << c.param.label() << " tolerance " << c.tolerance;
        // The returned count must match the number of points that disappeared.
        EXPECT_EQ(removed, c.in.size() - c.kept.size());
    }
}

TEST(AutomationLane, FindAndCreateLanes) {
    std::vector<AutomationLane> lanes;
    EXPECT_EQ(find_lane(lanes, AutoParam::volume()), nullptr);
    // This reference points into the vector. Adding another lane may move the elements, so it is
    // not used after the next lane is created.
    AutomationLane& vol = lane_mut(lanes, AutoParam::volume());
    EXPECT_TRUE(vol.enabled);
    EXPECT_TRUE(vol.points.empty());
    vol.set_point(0, -3.0f);
    lane_mut(lanes, AutoParam::plugin(1, "gain")).set_point(0, 2.0f);
    // Asking for the same parameter again finds the lane with its point instead of adding a second
    // one.
    EXPECT_EQ(lane_mut(lanes, AutoParam::volume()).points.size(), 1u);
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(lanes[1].param, AutoParam::plugin(1, "gain"));
    const auto& constant = lanes;
    ASSERT_NE(find_lane(constant, AutoParam::plugin(1, "gain")), nullptr);
    EXPECT_EQ(find_lane(constant, AutoParam::plugin(1, "gain"))->points[0].value, 2.0f);
    // The insert index is part of the match: the same name on another insert is a different lane.
    EXPECT_EQ(find_lane(constant, AutoParam::plugin(2, "gain")), nullptr);
}

} // namespace
} // namespace velmora::model
