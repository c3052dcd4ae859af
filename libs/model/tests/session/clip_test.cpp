/*
 * Checks clips on a timeline: their gain at a position, what moving either edge does, and how
 * damaged values are repaired. Gain combines the clip gain, the envelope and the two fades. Moving
 * the end leaves the content in place, whereas moving the start also shifts the content offset,
 * sync point and envelope so that what remains stays where it was in time. Lengths stay between 1
 * and kLimit throughout, and fades are cut to fit the length.
 */
#include <velmora/model/clip.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::model {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr Samples kLimit = kPositionLimit;
constexpr Samples kMax = std::numeric_limits<Samples>::max();
constexpr Samples kMin = std::numeric_limits<Samples>::min();

// The id and the source number 7 are arbitrary; the tests vary only the times. The values are
// stored unchecked, so out-of-range clips can be built for the repair tests.
Clip audio_clip(Samples start, Samples length, Samples offset = 0) {
    Clip c;
    c.id = 1;
    c.start = start;
    c.length = length;
    c.content = AudioContent{7, offset};
    return c;
}

// Works for audio and video content only. With MIDI content, std::get throws
// std::bad_variant_access.
Samples offset_of(const Clip& c) {
    if (auto* a = std::get_if<AudioContent>(&c.content))
        return a->offset;
    return std::get<VideoContent>(c.content).offset;
}

TEST(FadeShape, NamesAndParsing) {
    EXPECT_EQ(fade_shape_display_name(FadeShape::SCurve), "S-Curve");
    EXPECT_EQ(fade_shape_stored_name(FadeShape::EqualPower), "EqualPower");
    struct Case {
        std::string_view text;
        std::optional<FadeShape> want;
    };
    // Spaces, hyphens, underscores and case make no difference, but a tab is refused. A shortened
    // name such as "lin" is not completed.
    const Case cases[] = {
        {"equal power", FadeShape::EqualPower},
        {"EqualPower", FadeShape::EqualPower},
        {"equal_power", FadeShape::EqualPower},
        {"s-curve", FadeShape::SCurve},
        {"SCurve", FadeShape::SCurve},
        {"s curve", FadeShape::SCurve},
        {"LINEAR", FadeShape::Linear},
        {"exponential", FadeShape::Exponential},
        {"Logarithmic", FadeShape::Logarithmic},
        {"sine", std::nullopt},
        {"", std::nullopt},
        {"lin", std::nullopt},
        {"equal\tpower", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_fade_shape(c.text), c.want) << c.text;
}

TEST(FadeShape, CurvesRunFromSilenceToFullLevel) {
    for (auto shape : {FadeShape::Linear, FadeShape::EqualPower, FadeShape::SCurve, FadeShape::Exponential,
                       FadeShape::Logarithmic}) {
        EXPECT_FLOAT_EQ(fade_curve(shape, 0.0f), 0.0f);
        // The end is compared with a tolerance because a curve computed through a sine may miss 1
        // by a rounding step.
        EXPECT_NEAR(fade_curve(shape, 1.0f), 1.0f, 1e-7f);
        float last = 0.0f;
        for (int i = 1; i <= 16; ++i) {
            float y = fade_curve(shape, static_cast<float>(i) / 16.0f);
            // The curve must rise strictly at each of the 16 steps, so a flat stretch fails too.
            EXPECT_GT(y, last) << fade_shape_display_name(shape) << " at " << i;
            last = y;
        }
    }
    EXPECT_FLOAT_EQ(fade_curve(FadeShape::SCurve, 0.5f), 0.5f);
    // Exponential is the cube of the position, 0.5 cubed being 0.125. Logarithmic is its mirror
    // image, 1 - 0.125 = 0.875.
    EXPECT_FLOAT_EQ(fade_curve(FadeShape::Exponential, 0.5f), 0.125f);
    EXPECT_FLOAT_EQ(fade_curve(FadeShape::Logarithmic, 0.5f), 0.875f);
}

TEST(Clip, GainAtWithoutFades) {
    struct Case {
        float gain_db;
        std::vector<GainPoint> env;
        Samples at;
        float want;
    };
    // Decibels become a factor of 10^(dB / 20), so 6 gives about 1.995. The total is capped at 48
    // dB, -144 or lower is true silence, and NaN is silent too. Halfway between -20 and 0 the
    // envelope reads -10 dB: it interpolates in decibels, not in factors.
    const Case cases[] = {
        {0.0f, {}, 0, 1.0f},
        {6.0f, {}, 10, 1.9952623f},
        {100.0f, {}, 10, std::pow(10.0f, 48.0f / 20.0f)},
        {kInf, {}, 10, std::pow(10.0f, 48.0f / 20.0f)},
        {-144.0f, {}, 10, 0.0f},
        {-150.0f, {}, 10, 0.0f},
        {kNaN, {}, 10, 0.0f},
        // The envelope adds to the clip gain and holds its end values outside its points.
        {0.0f, {{100, -20.0f}, {300, 0.0f}}, 0, 0.1f},
        {0.0f, {{100, -20.0f}, {300, 0.0f}}, 200, std::pow(10.0f, -0.5f)},
        {6.0f, {{100, -20.0f}, {300, 0.0f}}, 5000, 1.9952623f},
        {0.0f, {{100, -20.0f}, {300, 0.0f}, {400, -200.0f}}, 400, 0.0f},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(0, 10000);
        clip.gain_db = c.gain_db;
        clip.gain_env = c.env;
        // The clip's default fades have length 0 and so leave the gain unchanged.
        EXPECT_FLOAT_EQ(clip.gain_at(c.at, clip.fade_in, clip.fade_out), c.want) << c.gain_db << " @" << c.at;
    }
}

TEST(Clip, GainAtWithFades) {
    const Fade linear{1000, FadeShape::Linear, 0.0f};
    const Fade power{1000, FadeShape::EqualPower, 0.0f};
    const Fade bent{1000, FadeShape::Linear, 1.0f};
    const Fade bent_down{1000, FadeShape::Linear, -1.0f};
    const Fade wild{1000, FadeShape::Linear, 7.0f};
    const Fade none{};
    struct Case {
        Fade in, out;
        Samples at;
        float want;
    };
    // Fade-out counts back from the clip's end: 9500 of 10000 leaves half of a 1000-sample fade.
    // Curvature c bends a position x to kx / (1 + kx - x) with k = 16^c, so at 0.5 a curvature of
    // 1 gives 8 / 8.5. A curvature of NaN counts as 0.
    const Case cases[] = {
        {linear, none, 0, 0.0f},
        {linear, none, 500, 0.5f},
        {linear, none, 1000, 1.0f},
        {power, none, 500, std::sin(0.25f * 3.1415927f)},
        {none, linear, 9000, 1.0f},
        {none, linear, 9500, 0.5f},
        {none, linear, 10000, 0.0f},
        {bent, none, 500, 8.0f / 8.5f},
        {bent_down, none, 500, 0.0625f * 0.5f / (1.0f + 0.0625f * 0.5f - 0.5f)},
        {wild, none, 500, 8.0f / 8.5f}, // curvature is clamped to 1
        {bent, none, 0, 0.0f},          // curvature leaves the ends alone
        // Overlapping fades multiply.
        {linear, Fade{10000, FadeShape::Linear, 0.0f}, 500, 0.5f * 0.95f},
        {Fade{1000, FadeShape::Linear, kNaN}, none, 250, 0.25f},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(0, 10000);
        // The fades go in as arguments while the clip keeps its own defaults, so a caller can try
        // fades without storing them.
        EXPECT_FLOAT_EQ(clip.gain_at(c.at, c.in, c.out), c.want) << c.at;
    }
}

TEST(Clip, SetEnd) {
    struct Case {
        Samples start, end;
        Samples length;
    };
    // The end is bounded before the length is taken: from kLimit to kMax the end becomes kLimit,
    // the difference is 0, and the length is raised to 1. Bounding only the difference would give
    // kLimit instead. An end at or before the start also gives length 1.
    const Case cases[] = {
        {0, 500, 500},     {100, 100, 1}, {100, 50, 1}, {0, kLimit + 5, kLimit}, {-kLimit, kLimit, kLimit},
        {kLimit, kMax, 1}, {0, kMin, 1},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(c.start, 1000, 33);
        clip.set_end(c.end);
        EXPECT_EQ(clip.length, c.length) << c.start << " to " << c.end;
        EXPECT_EQ(clip.start, c.start);
        EXPECT_EQ(offset_of(clip), 33);
    }
}

TEST(Clip, SetEndDropsSyncPointsAndShortensFades) {
    Clip clip = audio_clip(0, 1000);
    clip.sync_point = 400;
    clip.fade_in = {300, FadeShape::Linear, 0};
    clip.fade_out = {600, FadeShape::Linear, 0};
    clip.gain_env = {{900, -6.0f}};
    // With length 401 the sync point at 400 is still the last position inside the clip. One sample
    // less puts it outside, and it is reset to 0.
    clip.set_end(401);
    EXPECT_EQ(clip.sync_point, 400);
    clip.set_end(400);
    EXPECT_EQ(clip.sync_point, 0);
    EXPECT_EQ(clip.fade_in.len, 300);
    EXPECT_EQ(clip.fade_out.len, 400);
    // Envelope points beyond the new end are kept, so extending the clip again brings them back
    // into use.
    EXPECT_EQ(clip.gain_env, (std::vector<GainPoint>{{900, -6.0f}}));
}

TEST(Clip, TrimStart) {
    struct Case {
        std::string_view what;
        Samples start, length;
        double stretch;
        Samples sync_point;
        Samples to;
        Samples want_start, want_length, want_offset, want_sync;
    };
    // The offset moves by the timeline distance divided by the stretch: 1000 samples at stretch 2
    // use up 500 of source, so 1000 becomes 1500. Moving from 1000 to 400 at stretch 0.5 gives
    // -600 / 0.5 = -1200, so the offset may go negative. A stretch that is not finite counts as 1.
    // A sync point of 0 stays 0 when the start moves earlier, while one at 100 shifts to 700.
    const Case cases[] = {
        {"later with stretch 2", 0, 48000, 2.0, 1500, 1000, 1000, 47000, 1500, 500},
        {"sync point cut off", 0, 48000, 1.0, 200, 1000, 1000, 47000, 2000, 0},
        {"earlier", 1000, 500, 1.0, 100, 400, 400, 1100, 400, 700},
        {"earlier, stretch 0.5", 1000, 500, 0.5, 0, 400, 400, 1100, -200, 0},
        {"past the end", 0, 1000, 1.0, 0, 5000, 999, 1, 1999, 0},
        {"odd halves round away from zero", 0, 1000, 2.0, 0, 3, 3, 997, 1002, 0},
        {"negative halves too", 10, 1000, 2.0, 0, 7, 7, 1003, 998, 0},
        {"non-finite stretch", 0, 1000, std::nan(""), 0, 10, 10, 990, 1010, 0},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(c.start, c.length, 1000);
        clip.stretch = c.stretch;
        clip.sync_point = c.sync_point;
        clip.trim_start(c.to);
        EXPECT_EQ(clip.start, c.want_start) << c.what;
        EXPECT_EQ(clip.length, c.want_length) << c.what;
        EXPECT_EQ(offset_of(clip), c.want_offset) << c.what;
        EXPECT_EQ(clip.sync_point, c.want_sync) << c.what;
    }
}

TEST(Clip, TrimStartKeepsLengthWithinTheLimit) {
    // Moving the start earlier never makes the clip longer than 2^40.
    Clip clip = audio_clip(0, 1000);
    // The end at 1000 is the fixed side, so the earliest start is 1000 - kLimit. The offset
    // follows that bounded start and not the requested one.
    clip.trim_start(kMin);
    EXPECT_EQ(clip.start, 1000 - kLimit);
    EXPECT_EQ(clip.length, kLimit);
    EXPECT_EQ(clip.end(), 1000);
    EXPECT_EQ(offset_of(clip), 1000 - kLimit);
}

TEST(Clip, TrimStartMovesVideoButNotMidi) {
    Clip video = audio_clip(0, 1000);
    video.content = VideoContent{3, 50};
    video.stretch = 2.0; // stretch applies to audio only
    video.trim_start(100);
    EXPECT_EQ(offset_of(video), 150);

    Clip midi = audio_clip(0, 1000);
    Sequence seq;
    // The note begins at tick 0, before the new start, yet trimming must neither shift nor drop
    // it. Only the clip's start and length change.
    seq.notes = {Note{60, 100, 0, 0, 0, 480}};
    midi.content = MidiContent{seq};
    midi.trim_start(100);
    EXPECT_EQ(std::get<MidiContent>(midi.content).sequence, seq);
    EXPECT_EQ(midi.length, 900);
}

TEST(Clip, TrimStartCarriesTheEnvelope) {
    struct Case {
        std::vector<GainPoint> env;
        Samples to;
        std::vector<GainPoint> want;
    };
    // A cut between points adds a point at 0 with the value read there: a quarter of the way from
    // 0 to -12 is -3. A point exactly on the cut takes that role itself, and if all points lie
    // before the cut, the last value survives as one point. When the cut comes before the first
    // point, or the start moves earlier, points only shift.
    const Case cases[] = {
        {{{0, 0.0f}, {400, -12.0f}}, 100, {{0, -3.0f}, {300, -12.0f}}},
        {{{0, 0.0f}, {100, -6.0f}, {400, -12.0f}}, 100, {{0, -6.0f}, {300, -12.0f}}},
        {{{0, 0.0f}, {50, -6.0f}}, 100, {{0, -6.0f}}},
        {{{200, -1.0f}}, 100, {{100, -1.0f}}},
        {{{0, -2.0f}, {400, -12.0f}}, -100, {{100, -2.0f}, {500, -12.0f}}},
        {{}, 100, {}},
    };
    for (const auto& c : cases) {
        Clip clip = audio_clip(0, 1000);
        clip.gain_env = c.env;
        clip.trim_start(c.to);
        ASSERT_EQ(clip.gain_env.size(), c.want.size()) << c.to;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(clip.gain_env[i].at, c.want[i].at);
            EXPECT_FLOAT_EQ(clip.gain_env[i].db, c.want[i].db);
        }
    }
}

TEST(Clip, TrimStartShortensFades) {
    Clip clip = audio_clip(0, 1000);
    clip.fade_in = {800, FadeShape::SCurve, 0};
    clip.fade_out = {200, FadeShape::SCurve, 0};
    // The length drops to 300, which limits the fade-in but not the fade-out. Each fade is bounded
    // on its own, so together they may exceed the clip and overlap.
    clip.trim_start(700);
    EXPECT_EQ(clip.fade_in.len, 300);
    EXPECT_EQ(clip.fade_out.len, 200);
}

TEST(Clip, SanitizeRepairsEveryField) {
    Clip clip = audio_clip(kMin, -5, kMax);
    clip.length = -5;
    clip.sync_point = kMax;
    clip.gain_db = kNaN;
    clip.stretch = 0.0;
    clip.gain_env = {{kMin, -3.0f}, {kMax, kNaN}};
    // Fade lengths are bounded by the repaired clip length, so 5000 becomes 1 here and -20 becomes
    // 0. The clip length therefore has to be repaired before the fades.
    clip.fade_in = {5000, FadeShape::Linear, 3.0f};
    clip.fade_out = {-20, FadeShape::Linear, kNaN};
    std::string name;
    // The name is 600 bytes of two-byte characters, so that the cut to 512 shows that shortening
    // keeps characters whole.
    for (int i = 0; i < 300; ++i)
        name += "\xc3\xa9"; // é
    clip.name = name;
    clip.sanitize();
    EXPECT_EQ(clip.start, -kLimit);
    EXPECT_EQ(clip.length, 1);
    EXPECT_EQ(clip.sync_point, kLimit); // bounded as a position, not by the length
    EXPECT_EQ(offset_of(clip), kLimit);
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_EQ(clip.stretch, 1.0);
    EXPECT_EQ(clip.gain_env[0].at, -kLimit);
    EXPECT_EQ(clip.gain_env[1].at, kLimit);
    EXPECT_TRUE(std::isnan(clip.gain_env[1].db)); // envelope values are left alone
    EXPECT_EQ(clip.fade_in, (Fade{1, FadeShape::Linear, 1.0f}));
    EXPECT_EQ(clip.fade_out, (Fade{0, FadeShape::Linear, 0.0f}));
    EXPECT_EQ(clip.name.size(), 512u); // 256 two-byte characters

    // A usable stretch is finite and above zero. Anything else becomes 1, because trimming divides
    // by it.
    for (double bad : {-1.0, 0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        Clip c = audio_clip(0, 100);
        c.stretch = bad;
        c.sanitize();
        EXPECT_EQ(c.stretch, 1.0) << bad;
    }
    Clip fine = audio_clip(10, kLimit + 1);
    fine.stretch = 0.25;
    fine.gain_db = 60.0f; // no range is imposed on the clip gain
    fine.sanitize();
    EXPECT_EQ(fine.length, kLimit);
    EXPECT_EQ(fine.stretch, 0.25);
    EXPECT_EQ(fine.gain_db, 60.0f);
}

TEST(Clip, SanitizeBoundsMidiContent) {
    Clip clip = audio_clip(0, 100);
    Sequence seq;
    // Repair reaches into the sequence as well: the first note has its start and its zero length
    // raised, and the second has its length cut to kLimit.
    seq.notes = {Note{60, 90, 0, 0, kMin, 0}, Note{62, 90, 0, 0, 10, kMax}};
    seq.ctrls = {CtrlEvent{kMax, 0, CtrlKind::cc(7), 100}};
    clip.content = MidiContent{seq};
    clip.sanitize();
    const Sequence& out = std::get<MidiContent>(clip.content).sequence;
    EXPECT_EQ(out.notes[0].start, -kLimit);
    EXPECT_EQ(out.notes[0].length, 1);
    EXPECT_EQ(out.notes[1].length, kLimit);
    EXPECT_EQ(out.ctrls[0].tick, kLimit);
    EXPECT_EQ(out.ctrls[0].kind, CtrlKind::cc(7));
}

TEST(Clip, DefaultsMatchAClipReadWithOnlyItsRequiredKeys) {
    Clip clip;
    EXPECT_EQ(clip.gain_db, 0.0f);
    EXPECT_TRUE(clip.gain_env.empty());
    // Comparing whole fades also fixes the default shape, which has no effect on the gain while
    // the length is 0.
    EXPECT_EQ(clip.fade_in, (Fade{0, FadeShape::EqualPower, 0.0f}));
    EXPECT_EQ(clip.fade_out, clip.fade_in);
    EXPECT_EQ(clip.stretch, 1.0);
    EXPECT_FALSE(clip.color || clip.auto_name || clip.group || clip.loop_id);
    EXPECT_EQ(clip.sync_point, 0);
}

} // namespace
} // namespace velmora::model
