/*
 * Drives position texts through parse_position and format_position in the five time formats and
 * compares samples, written text and errors with hand-worked tables. The lower layers come first:
 * frame and sample conversion, then Timecode numbering and parsing, since the timecode results
 * rest on both. Session supplies the settings shared by reading and writing, and check_reads and
 * check_refusals walk the tables. Several tests change a Session field between tables, so a
 * table's expected numbers hold only for the settings assigned above it.
 */
#include <velmora/model/counter.h>

#include <velmora/model/arith.h>

#include <gtest/gtest.h>

#include <string>

namespace velmora::model {
namespace {

// The ends of the 64-bit range. Rows using them expect results to stop at these values instead of
// wrapping round.
constexpr std::int64_t kMax = arith::kI64Max;
constexpr std::int64_t kMin = arith::kI64Min;

// One set of settings for both directions, so a text is written and read back under the same rate,
// tempo and starts. The defaults give round numbers: 48000 / 30 is 1600 samples a frame, and the
// default tempo map gives 24000 samples a beat.
struct Session {
    std::uint32_t rate = 48000;
    FrameRate fps = FrameRate::Fps30;
    // Counted in samples and shown at position 0, unlike the next field, which is counted in
    // frames.
    Samples timecode_start = 0;
    std::int64_t feet_frames_start = 0;
    TempoMap tempo;

    Result<Samples, ValueError> read(std::string_view text, TimeFormat f) const {
        return parse_position(text, f, rate, tempo, fps, timecode_start, feet_frames_start);
    }
    std::string write(Samples p, TimeFormat f) const {
        return format_position(p, f, rate, tempo, fps, timecode_start, feet_frames_start);
    }
};

// Leave written out when the text is not in the form the writer uses: "12.5" reads as 600000,
// which is written "0:12.500".
struct ReadCase {
    const char* text;
    Samples sample;                // the position read
    const char* written = nullptr; // the text the position writes as, when checked
};

// Writing starts from the expected sample, not from the value just read, so the two directions are
// checked independently. A failed ASSERT leaves this helper only: the rest of its table is
// skipped, but the calling test goes on.
void check_reads(const Session& s, TimeFormat f, std::initializer_list<ReadCase> cases) {
    for (const auto& c : cases) {
        const auto r = s.read(c.text, f);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.sample) << c.text;
        if (c.written) {
            EXPECT_EQ(s.write(c.sample, f), c.written) << c.sample;
        }
    }
}

// A refusal must be a Parse error, so a text that fails for another reason does not pass. The
// failure message dereferences the result, which is sound because it is evaluated only when a
// value was read.
void check_refusals(const Session& s, TimeFormat f, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        const auto r = s.read(text, f);
        ASSERT_FALSE(r) << text << " read as " << *r;
        EXPECT_EQ(r.error().kind, ValueError::Kind::Parse);
    }
}

// Pins the frame table and the exact rational conversion: samples = frames * rate * denominator /
// numerator, rounded to nearest. One frame at 29.97 is 48000 * 1001 / 30000 = 1601.6, so 1602.
TEST(FrameRate, TableAndConversions) {
    const auto& df = frame_rate_info(FrameRate::Fps29_97Drop);
    EXPECT_EQ(df.numerator, 30000u);
    EXPECT_EQ(df.denominator, 1001u);
    EXPECT_EQ(df.nominal, 30);
    EXPECT_EQ(df.display, "29.97 Drop");
    EXPECT_EQ(frame_rate_info(FrameRate::Fps23_976).nominal, 24);
    EXPECT_EQ(frame_rate_info(FrameRate::Fps119_88).nominal, 120);
    // Passes only if no two rates share a name.
    for (FrameRate f : kFrameRates)
        EXPECT_EQ(frame_rate_from_name(frame_rate_info(f).name), f);

    struct Case {
        FrameRate fps;
        std::int64_t frames;
        std::uint32_t rate;
        Samples samples;
    };
    // Expected values round the total, not a per-frame length: two frames are 3203.2 and give
    // 3203, where doubling 1602 would give 3204. The last three rows overflow 64 bits and must
    // clamp to the end matching their sign.
    const Case cases[] = {
        {FrameRate::Fps29_97, 1, 48000, 1602}, // 1601.6
        {FrameRate::Fps29_97, 2, 48000, 3203}, // 3203.2
        {FrameRate::Fps29_97, -1, 48000, -1602},
        {FrameRate::Fps24, 16, 48000, 32000},
        {FrameRate::Fps23_976, 1, 48000, 2002},
        {FrameRate::Fps59_94Drop, 3600, 48000, 2882880},
        {FrameRate::Fps29_97Drop, 17982, 48000, 28799971}, // 28799971.2
        {FrameRate::Fps30, kMax, 48000, kMax},
        {FrameRate::Fps30, kMin, 48000, kMin},
        {FrameRate::Fps119_88, kMin, 4294967295u, kMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frames_to_samples(c.fps, c.frames, c.rate), c.samples) << c.frames;

    // Frame 1 starts at 1602, so sample 1601 is still in frame 0.
    EXPECT_EQ(samples_to_frames(FrameRate::Fps29_97, 1601, 48000), 0);
    // Division rounds down, not toward zero; otherwise the samples just before 0 would share frame
    // 0.
    EXPECT_EQ(samples_to_frames(FrameRate::Fps29_97, -1, 48000), -1);
    // A zero rate gives frame 0 instead of a division by zero.
    EXPECT_EQ(samples_to_frames(FrameRate::Fps30, 12345, 0), 0);
    // At 1 Hz a sample spans 120 frames, so the frame count passes the 64-bit range and clamps.
    EXPECT_EQ(samples_to_frames(FrameRate::Fps120, kMax, 1), kMax);
    EXPECT_EQ(samples_to_frames(FrameRate::Fps120, kMin, 1), kMin);

    // Every frame's first sample belongs to that frame at every rate, also where
    // the exact boundary lies up to half a sample later (3203.2 above).
    for (FrameRate f : kFrameRates)
        for (std::uint32_t rate : {44100u, 48000u, 96000u, 22050u, 8000u})
            for (std::int64_t frame : {0, 1, 2, 3, 4, 29, 1799, 1800, 17982, 1000003, -1, -2, -1801}) {
                const Samples start = frames_to_samples(f, frame, rate);
                EXPECT_EQ(samples_to_frames(f, start, rate), frame)
                    << frame_rate_info(f).name << " @" << rate;
                // Together with the check above, this proves that start is the first sample of the
                // frame and not merely one inside it.
                EXPECT_EQ(samples_to_frames(f, start - 1, rate), frame - 1) << frame_rate_info(f).name;
            }
}

TEST(Timecode, DropFrameNumberingRoundTrips) {
    // Walk more than two ten-minute blocks: no dropped number is ever produced
    // and every frame count comes back.
    for (FrameRate f : {FrameRate::Fps29_97Drop, FrameRate::Fps59_94Drop}) {
        // How many frame numbers are skipped at the start of a minute, except in minutes divisible
        // by ten. Numbers are skipped, not pictures, so the frame count itself has no gaps.
        const std::int64_t dropped = frame_rate_info(f).dropped;
        // A ten-minute block is 17982 frames at 29.97 and 35964 at 59.94. The limit of 72500
        // passes two blocks at the faster rate and four at the slower.
        for (std::int64_t frames = 0; frames < 2 * 36000 + 500; ++frames) {
            const Timecode tc = Timecode::from_frames(frames, f);
            ASSERT_EQ(tc.to_frames(f), frames) << frames;
            ASSERT_FALSE(tc.seconds == 0 && tc.minutes % 10 != 0 && tc.frames < dropped) << frames;
        }
    }
    // Ten minutes hold 10 * 1800 numbers less 2 in nine of the minutes: 18000 - 18 = 17982.
    EXPECT_EQ(Timecode::from_frames(17982, FrameRate::Fps29_97Drop), (Timecode{0, 10, 0, 0, false}));
    // Frame 1799 is 00:00:59;29, and the next frame skips ;00 and ;01.
    EXPECT_EQ(Timecode::from_frames(1800, FrameRate::Fps29_97Drop), (Timecode{0, 1, 0, 2, false}));
    // The sign is kept apart from the fields, which describe the magnitude: 31 frames are 1 second
    // and 1 frame.
    EXPECT_EQ(Timecode::from_frames(-31, FrameRate::Fps30), (Timecode{0, 0, 1, 1, true}));
    // The magnitude of kMin does not fit in a signed 64-bit value, so negating it directly would
    // overflow.
    EXPECT_EQ(Timecode::from_frames(kMin, FrameRate::Fps59_94Drop).negative, true);
    EXPECT_EQ((Timecode{kMax, kMax, kMax, kMax, false}).to_frames(FrameRate::Fps29_97Drop), kMax);
    EXPECT_EQ((Timecode{kMax, 0, 0, 0, true}).to_frames(FrameRate::Fps59_94Drop), kMin);
    // A magnitude of exactly kMax still fits, so the result is -kMax, one above kMin, and no
    // clamping takes place.
    EXPECT_EQ((Timecode{0, 0, 0, kMax, true}).to_frames(FrameRate::Fps30), -kMax);
}

// A lone number is frames, and further fields to its left are seconds, minutes and hours. Colon,
// semicolon and dot all separate fields, whatever the frame rate.
TEST(Timecode, ParsesFieldsFromTheRight) {
    struct Case {
        const char* text;
        Timecode tc;
    };
    const Case cases[] = {
        {"10", {0, 0, 0, 10, false}},
        {"5:10", {0, 0, 5, 10, false}},
        {"01:00:00;00", {1, 0, 0, 0, false}},
        {" -1.2 ", {0, 0, 1, 2, true}},
        {"25:61:99:200", {25, 61, 99, 200, false}}, // no range check here
        {"1: 2 :+3", {0, 1, 2, 3, false}},
    };
    for (const auto& c : cases) {
        const auto r = Timecode::parse(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, c.tc) << c.text;
    }
    // Refused are empty fields, a fifth field, a minus sign after the first field, trailing
    // letters and a number too large for 64 bits.
    for (const char* bad :
         {"", "-", "1::2", "1:-2", "1:2:3:4:5", "x", "1:2a", "--1", "99999999999999999999"}) {
        const auto r = Timecode::parse(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), fmt::format("cannot parse `{}` as a Timecode value", bad));
    }
}

TEST(Counter, TimecodeAtThirtyFramesAndDropFrame) {
    Session s;
    // The hours are not limited to two digits or to a day: 100 hours are 360000 s * 48000 =
    // 17280000000 samples, which also exceeds 32 bits.
    check_reads(s, TimeFormat::Timecode,
                {{"00:00:01:00", 48000, "00:00:01:00"},
                 {"-00:00:01:00", -48000, "-00:00:01:00"},
                 {"10", 16000, "00:00:00:10"},
                 {"100:00:00:00", 17280000000, "100:00:00:00"}});
    // Ranges are checked once the frame rate is known: at 30 fps the last frame number is 29.
    check_refusals(s, TimeFormat::Timecode, {"00:00:00:30", "00:60:00:00", "00:00:60:00", "", "  "});
    // A position is written as the frame that contains it: 47999 / 1600 is 29.99, so frame 29.
    EXPECT_EQ(s.write(47999, TimeFormat::Timecode), "00:00:00:29");

    s.fps = FrameRate::Fps29_97Drop;
    check_reads(s, TimeFormat::Timecode,
                {{"00:01:00;02", 2882880, "00:01:00;02"},   // frame 1800
                 {"00:10:00;00", 28799971, "00:10:00;00"},  // frame 17982
                 {"00:59:59;29", 172798226, "00:59:59;29"}, // frame 107891
                 {"00:00:00;02", 3203, "00:00:00;02"},      // first sample of a frame rounded down
                 {"00:00:59;29", 2881278, "00:00:59;29"}});
    // The first two numbers are dropped in minute 1; the third is past the nominal count of 30.
    check_refusals(s, TimeFormat::Timecode, {"00:01:00;00", "00:01:00;01", "00:01:00;30"});

    // Frame 3600 at this rate falls on the same sample as frame 1800 at 29.97, but four numbers
    // are dropped, so its text ends in ;04.
    s.fps = FrameRate::Fps59_94Drop;
    check_reads(s, TimeFormat::Timecode,
                {{"00:01:00;04", 2882880, "00:01:00;04"}, {"00:10:00;00", 28799971}});
    check_refusals(s, TimeFormat::Timecode, {"00:01:00;03", "00:02:00;00"});

    s.fps = FrameRate::Fps29_97; // non-drop: every number exists
    check_reads(s, TimeFormat::Timecode, {{"00:01:00:00", 2882880, "00:01:00:00"}});
}

TEST(Counter, FrameTextsRoundTripAtEveryRate) {
    // A written timecode or feet+frames text reads back as the first sample of
    // its frame, which writes as the same text.
    Session s;
    // The odd 777 samples keep the start off a frame boundary. Position -3600 * 48000 - 778 below
    // then adds up to -1, the last sample before timecode zero.
    s.timecode_start = 3'600 * 48'000 + 777;
    s.feet_frames_start = -40;
    for (FrameRate f : kFrameRates) {
        s.fps = f;
        for (TimeFormat format : {TimeFormat::Timecode, TimeFormat::FeetFrames})
            for (Samples p :
                 {Samples{0}, Samples{1}, Samples{1601}, Samples{1602}, Samples{3203}, Samples{47999},
                  Samples{28'799'971}, Samples{-5000}, Samples{-3'600 * 48'000 - 778}, Samples{1} << 40}) {
                const std::string text = s.write(p, format);
                const auto back = s.read(text, format);
                ASSERT_TRUE(back) << text;
                // The text names the frame containing p, and reading returns that frame's first
                // sample, which cannot lie after p.
                EXPECT_LE(*back, p) << text;
                EXPECT_EQ(s.write(*back, format), text) << frame_rate_info(f).name << " " << p;
            }
    }
}

TEST(Counter, TimecodeCountsFromTheSessionStart) {
    Session s;
    s.fps = FrameRate::Fps25;
    s.timecode_start = 172'800'000; // one hour at 48000 Hz
    // At 25 fps a frame is 1920 samples, so position -1920 is one frame before the hour.
    check_reads(s, TimeFormat::Timecode,
                {{"01:00:00:00", 0, "01:00:00:00"}, {"00:59:59:24", -1920, "00:59:59:24"}});
    // Adding the start to kMax clamps at kMax, the same sum the second call reaches exactly.
    EXPECT_EQ(s.write(kMax, TimeFormat::Timecode), s.write(kMax - 172'800'000, TimeFormat::Timecode));
    s.rate = 0;
    EXPECT_EQ(s.write(123456, TimeFormat::Timecode), "00:00:00:00");
}

TEST(Counter, MinutesAndSeconds) {
    Session s;
    // Seconds may exceed 59: "1:90" is 150 s, or 7200000 samples. The last two rows straddle half
    // a sample: 0.0000104 s is 0.4992 samples and gives 0, while 0.0000105 s is 0.504 and gives 1.
    check_reads(s, TimeFormat::MinSecs,
                {{"0:12.500", 600000, "0:12.500"},
                 {"12.5", 600000},
                 {"-0:01.5", -72000, "-0:01.500"},
                 {"1:90", 7200000, "2:30.000"},
                 {" 125 : 0 ", 360000000, "125:00.000"},
                 {".5", 24000},
                 {"1e1", 480000},
                 {"0.0000104", 0},
                 {"0.0000105", 1, "0:00.000"}});
    // Exponents are accepted, but not "inf", "nan" or a value beyond the range of a double.
    check_refusals(s, TimeFormat::MinSecs,
                   {"0:-1", "inf", "nan", "1:x", "-", "1:", ":1", "- 1", "1e400", "1..2"});
    // The error quotes the text without its outer blanks.
    const auto r = s.read(" 1:x ", TimeFormat::MinSecs);
    EXPECT_EQ(r.error().message(), "cannot parse `1:x` as a Min:Secs value");

    // The minus sign stays although the digits are all zero, so positions just before 0 remain
    // distinguishable.
    EXPECT_EQ(s.write(-1, TimeFormat::MinSecs), "-0:00.000");
    EXPECT_EQ(s.write(47999, TimeFormat::MinSecs), "0:00.999"); // truncated, not rounded
    // 2^63 / 48000 is 192153584101141.162 s, which is 3202559735019 minutes and 1.162 s.
    EXPECT_EQ(s.write(kMin, TimeFormat::MinSecs), "-3202559735019:01.162");
    s.rate = 2;
    check_reads(s, TimeFormat::MinSecs, {{"0.25", 1}, {"-0.25", -1}}); // halves away from zero
    s.rate = 0;
    // A zero rate is written as one sample per second.
    EXPECT_EQ(s.write(5, TimeFormat::MinSecs), "0:05.000");
}

TEST(Counter, FeetAndFrames) {
    Session s;
    s.fps = FrameRate::Fps24;
    // A foot is 16 frames of 2000 samples. Frames always count upward from the foot, also below
    // zero: "-1+15" is -16 + 15 = -1 frame, or -2000 samples.
    check_reads(s, TimeFormat::FeetFrames,
                {{"1+00", 32000, "1+00"},
                 {"12+05", 394000, "12+05"},
                 {"-1+15", -2000, "-1+15"},
                 {"-1+05", -22000, "-1+05"},
                 {"0+40", 80000, "2+08"}, // frames are not limited to a foot
                 {" 3 + 1 ", 98000, "3+01"}});
    check_refusals(s, TimeFormat::FeetFrames, {"1", "+5", "1+", "+1+2", "a+1", ""});
    EXPECT_EQ(s.write(-1, TimeFormat::FeetFrames), "-1+15");

    // The start is in frames: position 0 is now frame 16, which is 1+00.
    s.feet_frames_start = 16;
    check_reads(s, TimeFormat::FeetFrames, {{"1+00", 0, "1+00"}, {"0+15", -2000, "0+15"}});
}

TEST(Counter, PlainSamples) {
    Session s;
    // Commas and underscores between digits are ignored, and Unicode blanks are trimmed at the
    // ends.
    check_reads(s, TimeFormat::Samples,
                {{"1,000,000", 1000000, "1000000"},
                 {"48_000", 48000, "48000"},
                 {"-5", -5, "-5"},
                 {"+7", 7, "7"},
                 {"9223372036854775807", kMax, "9223372036854775807"},
                 {"\u00a0\u3000 12\t", 12}});
    // A number one past the range is refused, not clamped, and a blank inside the number is not a
    // separator.
    check_refusals(s, TimeFormat::Samples, {"1.5", "9223372036854775808", "abc", "1 000", "", "-"});
}

TEST(Counter, BarsAndBeats) {
    Session s;
    // A bar is 96000 samples, a beat 24000 and a tick 25. Empty fields are skipped, so "5||2" is
    // bar 5, beat 2: 384000 + 24000. A fourth field is ignored, and beat 0 or a negative tick adds
    // nothing. Bar 0 exists, so bar -1 starts two bars before bar 1.
    check_reads(s, TimeFormat::BarsBeats,
                {{"5|1|000", 384000, "5| 1| 000"},
                 {"5.1.0", 384000},
                 {"5 1 0", 384000},
                 {"5| 1| 000", 384000},
                 {"5", 384000},
                 {"5||2", 408000, "5| 2| 000"},
                 {"5|1|000|7", 384000},
                 {"2|0|-5", 96000},
                 {"12|3|480", 1116000, "12| 3| 480"},
                 {"0|4|959", -25, "0| 4| 959"},
                 {"-1", -192000, "-1| 1| 000"}});
    check_refusals(s, TimeFormat::BarsBeats, {"|", "5|x", "5,1", "5\t1", ""});
    EXPECT_EQ(s.write(0, TimeFormat::BarsBeats), "1| 1| 000");
}

TEST(Counter, EveryFormatRefusesBlankText) {
    const Session s;
    for (TimeFormat f : kTimeFormats)
        for (const char* blank : {"", " ", "\t\n", "\u2003"}) {
            const auto r = s.read(blank, f);
            ASSERT_FALSE(r) << time_format_key(f);
            EXPECT_EQ(r.error().message(),
                      fmt::format("cannot parse `` as a {} value", time_format_display(f)));
        }
}

TEST(Counter, FormatNames) {
    struct Case {
        const char* text;
        std::optional<TimeFormat> format;
    };
    // Keys such as "bars_beats" must match exactly, while display names match in any letter case.
    // Blanks are not trimmed.
    const Case cases[] = {
        {"bars_beats", TimeFormat::BarsBeats},
        {"BARS|BEATS", TimeFormat::BarsBeats},
        {"Bars_Beats", std::nullopt},
        {"min:SECS", TimeFormat::MinSecs},
        {"MIN_SECS", std::nullopt},
        {"TimeCode", TimeFormat::Timecode},
        {"feet+frames", TimeFormat::FeetFrames},
        {"SAMPLES", TimeFormat::Samples},
        {" samples", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_time_format(c.text), c.format) << c.text;
    for (TimeFormat f : kTimeFormats)
        EXPECT_EQ(time_format_from_name(time_format_name(f)), f);
}

TEST(ValueError, MessagesWriteNumbersPlainly) {
    EXPECT_EQ(ValueError::invalid_sample_rate(7).message(), "invalid sample rate 7");
    EXPECT_EQ(ValueError::invalid_meter(4, 128).message(), "invalid meter 4/128");
    EXPECT_EQ(fmt::format("{}", ValueError::cannot_parse("x", "Samples")),
              "cannot parse `x` as a Samples value");
    struct Case {
        double value;
        const char* text;
    };
    // Numbers are written without an exponent, however large or small, and negative zero keeps its
    // sign.
    const Case cases[] = {
        {1200.0, "1200"},
        {4.5, "4.5"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-2.5e-3, "-0.0025"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_decimal(c.value), c.text);
}

} // namespace
} // namespace velmora::model
