/*
 * Checks how clips turn into samples, at three levels: adding or writing a single clip into caller
 * buffers, writing raw stereo float frames, and rendering a track region. Small cases are compared
 * with values worked out by hand; where exact bits matter, two routes to the same output are
 * compared instead. Tests build a Session around one source, stored under a fixed id that the
 * clips refer to, and then edit the clip before rendering it. Buffers are often prefilled with a
 * value that is not silence, so that adding, overwriting and leaving alone can be told apart.
 */
#include "velmora/mix/clip_render.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "alloc_guard.h"
#include "stereo_write.h"
#include "velmora/audio_io/pcm_file.h"
#include "velmora/model/session.h"

namespace {

using namespace velmora;
using model::Clip;
using model::Samples;
using model::Session;
using Buffers = std::vector<std::vector<float>>;

// session_with stores its audio under this id and audio_clip points at it; cases that want a
// missing source switch to an id nothing was stored under, such as 9 or 77.
constexpr model::Id kSource = 5;

// The source takes the session's own sample rate, so the expected values below need no allowance
// for rate conversion.
Session session_with(Buffers channels) {
    Session s;
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = std::move(channels);
    audio->sample_rate = s.sample_rate;
    s.audio[kSource] = audio;
    return s;
}

// start and length are timeline samples, offset is the source frame heard at the clip's start. The
// id 100 matters: the "clip_fx.100." keys in the ClipEffects test address the clip by it.
Clip audio_clip(Samples start, Samples length, Samples offset = 0) {
    Clip c;
    c.id = 100;
    c.start = start;
    c.length = length;
    c.content = model::AudioContent{kSource, offset};
    return c;
}

// Linear gain to decibels, for a positive gain: db(0.5f) is about -6.02, db(4.0f) about 12.04. A
// gain of 0 would give minus infinity.
float db(float gain) {
    return 20.0f * std::log10(gain);
}

// One row of SmallClips. edit changes a clip that starts at 0 and is 4 long; buffers gives both
// the channel count and the contents before the call, and expected has the same shape.
struct Case {
    std::string name;
    Buffers source;
    std::function<void(Clip&)> edit;
    Samples span_start;
    std::size_t frames;
    Buffers buffers; // before
    Buffers expected;
};

TEST(ClipAudio, SmallClips) {
    const Buffers s4 = {{1, 2, 3, 4}};
    // Returns an edit that places the clip. The inner lambda copies its values because it runs
    // after this call has returned. It needs a clip that still holds AudioContent, as std::get
    // throws otherwise.
    const auto at = [](Samples start, Samples len, Samples offset = 0) {
        return [=](Clip& c) {
            c.start = start;
            c.length = len;
            std::get<model::AudioContent>(c.content).offset = offset;
        };
    };
    const std::vector<Case> cases = {
        {"plays at its start", s4, at(2, 4), 0, 8, {Buffers::value_type(8)}, {{0, 0, 1, 2, 3, 4, 0, 0}}},
        {"offset into the source",
         s4,
         at(2, 4, 1),
         0,
         8,
         {Buffers::value_type(8)},
         {{0, 0, 2, 3, 4, 0, 0, 0}}},
        {"offset before the source start is silent",
         s4,
         at(2, 4, -2),
         0,
         8,
         {Buffers::value_type(8)},
         {{0, 0, 0, 0, 1, 2, 0, 0}}},
        {"span starting inside the clip", s4, at(2, 4), 3, 4, {Buffers::value_type(4)}, {{2, 3, 4, 0}}},
        {"span before the clip", s4, at(10, 4), 0, 8, {Buffers::value_type(8)}, {Buffers::value_type(8)}},
        {"clip gain",
         s4,
         [](Clip& c) { c.gain_db = db(0.5f); },
         0,
         4,
         {Buffers::value_type(4)},
         {{0.5f, 1, 1.5f, 2}}},
        {"gain at -144 dB is silence",
         s4,
         [](Clip& c) { c.gain_db = -144.0f; },
         0,
         4,
         {Buffers::value_type(4)},
         {Buffers::value_type(4)}},
        {"stretch 2 interpolates at half speed",
         {{0, 2, 4, 6}},
         [](Clip& c) {
             // Output sample i reads the source at i / 2, so four source frames need a clip length
             // of 8. Sample 7 reads position 3.5, halfway between the last frame, 6, and the
             // silence after it, which gives 3.
             c.length = 8;
             c.stretch = 2.0;
         },
         0,
         8,
         {Buffers::value_type(8)},
         {{0, 1, 2, 3, 4, 5, 6, 3}}},
        {"stretch 0 plays at normal speed",
         s4,
         [](Clip& c) { c.stretch = 0.0; },
         0,
         4,
         {Buffers::value_type(4)},
         {{1, 2, 3, 4}}},
        {"negative stretch plays at normal speed",
         s4,
         [](Clip& c) { c.stretch = -2.0; },
         0,
         4,
         {Buffers::value_type(4)},
         {{1, 2, 3, 4}}},
        {"NaN stretch plays at normal speed",
         s4,
         [](Clip& c) { c.stretch = NAN; },
         0,
         4,
         {Buffers::value_type(4)},
         {{1, 2, 3, 4}}},
        {"mono source fills every channel",
         {{1, 2}},
         at(0, 2),
         0,
         2,
         Buffers(6, Buffers::value_type(2)),
         Buffers(6, {1, 2})},
        {"stereo source on a mono track gives its left",
         {{1, 2}, {10, 20}},
         at(0, 2),
         0,
         2,
         {Buffers::value_type(2)},
         {{1, 2}}},
        {"stereo source into three channels wraps",
         {{1, 2}, {10, 20}},
         at(0, 2),
         0,
         2,
         Buffers(3, Buffers::value_type(2)),
         {{1, 2}, {10, 20}, {1, 2}}},
        {"adds to what the buffer holds", s4, at(0, 2), 0, 2, {{1, 1}}, {{2, 3}}},
        {"buffer shorter than the span", s4, at(0, 4), 0, 4, {{0, 0}}, {{1, 2}}},
        {"midi clip adds nothing",
         s4,
         [](Clip& c) { c.content = model::MidiContent{}; },
         0,
         4,
         {Buffers::value_type(4)},
         {Buffers::value_type(4)}},
        {"missing source adds nothing",
         s4,
         [](Clip& c) { std::get<model::AudioContent>(c.content).source = 9; },
         0,
         4,
         {Buffers::value_type(4)},
         {Buffers::value_type(4)}},
        {"source without channels adds nothing",
         {},
         at(0, 4),
         0,
         4,
         {Buffers::value_type(4)},
         {Buffers::value_type(4)}},
        // One chunk of 8: gain 0 at its first sample, 1 at its last, a straight line between.
        {"fade-in gains are interpolated across the chunk",
         {Buffers::value_type(8, 1.0f)},
         [](Clip& c) {
             // The fade itself is over at sample 4, but gain is worked out at samples 0 and 7 of
             // the chunk and drawn straight between them, so sample 4 comes out at 4/7 and not at
             // 1.
             c.length = 8;
             c.fade_in = {4, model::FadeShape::Linear, 0.0f};
         },
         0,
         8,
         {Buffers::value_type(8)},
         {{0, 1 / 7.0f, 2 / 7.0f, 3 / 7.0f, 4 / 7.0f, 5 / 7.0f, 6 / 7.0f, 1}}},
    };
    for (const Case& tc : cases) {
        const Session session = session_with(tc.source);
        Clip clip = audio_clip(0, 4);
        tc.edit(clip);
        // A copy, because the call adds to what the buffers already hold and the table is const.
        Buffers out = tc.buffers;
        mix::add_clip_audio(session, clip, tc.span_start, tc.frames, out);
        // The sizes are asserted first because the loops below index expected by the positions in
        // out.
        ASSERT_EQ(out.size(), tc.expected.size()) << tc.name;
        for (std::size_t c = 0; c < out.size(); ++c) {
            ASSERT_EQ(out[c].size(), tc.expected[c].size()) << tc.name;
            for (std::size_t i = 0; i < out[c].size(); ++i)
                EXPECT_NEAR(out[c][i], tc.expected[c][i], 1e-6f)
                    << tc.name << " channel " << c << " sample " << i;
        }
    }
}

// Every shape: at both ends of each 32-sample chunk the output is the fade's
// own gain, and in between it lies on the straight line.
TEST(ClipAudio, FadesOfEveryShapeAtChunkEnds) {
    for (auto shape : {model::FadeShape::Linear, model::FadeShape::EqualPower, model::FadeShape::SCurve,
                       model::FadeShape::Exponential, model::FadeShape::Logarithmic}) {
        // With a source of constant 1 the output is the gain itself.
        const Session session = session_with({Buffers::value_type(256, 1.0f)});
        Clip clip = audio_clip(0, 256);
        // The fade-in spans four chunks (0 to 127) and the fade-out the last two (192 to 255),
        // leaving full gain between them.
        clip.fade_in = {128, shape, 0.0f};
        clip.fade_out = {64, shape, 0.0f};
        Buffers out = {Buffers::value_type(256)};
        mix::add_clip_audio(session, clip, 0, 256, out);
        for (Samples a = 0; a < 256; a += 32) {
            // The last sample of the chunk is 31 steps from its first, not 32. That is why the
            // sample at a + 16 is expected 16/31 of the way from g0 to g1.
            const Samples b = a + 31;
            const float g0 = clip.gain_at(a, clip.fade_in, clip.fade_out);
            const float g1 = clip.gain_at(b, clip.fade_in, clip.fade_out);
            EXPECT_FLOAT_EQ(out[0][a], g0) << static_cast<int>(shape) << " at " << a;
            EXPECT_NEAR(out[0][b], g1, 1e-6f) << static_cast<int>(shape) << " at " << b;
            EXPECT_NEAR(out[0][a + 16], g0 + (g1 - g0) * 16.0f / 31.0f, 1e-6f);
        }
        // Each shape's own curve, not some other one.
        EXPECT_FLOAT_EQ(out[0][64], model::fade_curve(shape, 0.5f)) << static_cast<int>(shape);
        EXPECT_FLOAT_EQ(out[0][0], 0.0f);
        // The fade-in is 128 long, so sample 64 above is its midpoint, 0.5, and sample 128 is the
        // first one past it.
        EXPECT_FLOAT_EQ(out[0][128], 1.0f);
    }
}

// Envelope and clip gain add up in decibels: 0 + 6 = 6 dB at the first point and -20 + 6 = -14 dB
// at the second. After the last point its value holds, so sample 127 is still at -14 dB.
TEST(ClipAudio, GainEnvelopeAndCurvature) {
    const Session session = session_with({Buffers::value_type(128, 1.0f)});
    Clip clip = audio_clip(0, 128);
    clip.gain_env = {{0, 0.0f}, {64, -20.0f}};
    clip.gain_db = 6.0f;
    Buffers out = {Buffers::value_type(128)};
    mix::add_clip_audio(session, clip, 0, 128, out);
    EXPECT_NEAR(out[0][0], std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    EXPECT_NEAR(out[0][64], std::pow(10.0f, -14.0f / 20.0f), 1e-5f);
    EXPECT_NEAR(out[0][127], std::pow(10.0f, -14.0f / 20.0f), 1e-5f);
}

TEST(ClipAudio, WritingACoveringClipGivesWhatAddingItToSilenceDoes) {
    // Two source channels into three buffers that hold something else; a
    // zero of either sign in the source, so that -0 is seen to give 0.
    Buffers source(2, std::vector<float>(400));
    // Channel 0 gets a negative zero at multiples of 5, channel 1 a positive zero at multiples of
    // 7. Adding -0 to a buffer of +0 gives +0, so a writer that merely copied the source would
    // differ in the sign bit.
    for (std::size_t i = 0; i < 400; ++i) {
        source[0][i] = i % 5 == 0 ? -0.0f : std::sin(0.05f * static_cast<float>(i));
        source[1][i] = i % 7 == 0 ? 0.0f : -std::cos(0.03f * static_cast<float>(i));
    }
    const Session session = session_with(source);
    // span is the first timeline sample of a 100-sample block, and covers is what write_clip_audio
    // must return for it.
    struct Edit {
        const char* name;
        std::function<void(Clip&)> edit;
        Samples span;
        bool covers;
    };
    // The clip occupies samples 0 to 299, so a block covers when it starts at 0 or later and ends
    // by 300: one from 250 would run to 350. What counts is the clip's extent, not the source's:
    // with an offset of -20 the first 20 samples are silent and still covered.
    const std::vector<Edit> edits = {
        {"plain", [](Clip&) {}, 40, true},
        {"from its first sample", [](Clip&) {}, 0, true},
        {"offset partly before the source",
         [](Clip& c) { std::get<model::AudioContent>(c.content).offset = -20; }, 0, true},
        {"faded in and out",
         [](Clip& c) {
             // Samples 0 to 99 fade in, so the block from 30 to 129 holds the end of the fade and
             // some samples after it.
             c.fade_in = {100, model::FadeShape::SCurve, 0.2f};
             c.fade_out = {90, model::FadeShape::Linear, 0.0f};
         },
         30, true},
        {"gain envelope and negative gain",
         [](Clip& c) {
             c.gain_env = {{0, -6.0f}, {200, 3.0f}};
             c.gain_db = -3.0f;
         },
         10, true},
        {"stretched", [](Clip& c) { c.stretch = 1.5; }, 20, true},
        {"starting inside the span", [](Clip&) {}, -5, false},
        {"ending inside the span", [](Clip&) {}, 250, false},
        {"without its source", [](Clip& c) { std::get<model::AudioContent>(c.content).source = 77; }, 0,
         false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        Clip clip = audio_clip(0, 300);
        e.edit(clip);
        Buffers added(3, std::vector<float>(100, 0.0f));
        mix::add_clip_audio(session, clip, e.span, 100, added);
        // 7 is a marker. A covering clip must replace it in full, and when the function returns
        // false the buffers must still hold it.
        Buffers written(3, std::vector<float>(100, 7.0f));
        // Stops the row if the result is wrong, since the bit comparison below chooses its
        // expected values by e.covers. Bits are compared because == takes 0 and -0 as equal.
        ASSERT_EQ(mix::write_clip_audio(session, clip, e.span, 100, written), e.covers);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < 100; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(written[c][i]),
                          std::bit_cast<std::uint32_t>(e.covers ? added[c][i] : 7.0f))
                    << "channel " << c << ", sample " << i;
    }
}

// A stereo WAV of 32-bit floats holding `frames` (interleaved), opened to be
// read in place.
std::shared_ptr<const model::SourceAudio> stereo_float_file(const std::filesystem::path& path,
                                                            const std::vector<float>& frames) {
    std::vector<std::uint8_t> b;
    // Appends the low n bytes of v, lowest first, as WAV stores its numbers: put(16, 4) appends
    // 16, 0, 0, 0.
    const auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Copies exactly four characters and no terminator, so code must have at least four.
    const auto text = [&](const char* code) { b.insert(b.end(), code, code + 4); };
    const auto data = static_cast<std::uint32_t>(frames.size() * 4);
    text("RIFF");
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 8 + 16 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples.
    put(36 + data, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    for (std::uint32_t v : {3u, 2u}) // IEEE float, two channels
        put(v, 2);
    put(48000, 4);
    // Bytes per second: a frame is two floats of 4 bytes, hence the 8 here and in the block size
    // that follows.
    put(48000 * 8, 4);
    put(8, 2);
    put(32, 2);
    text("data");
    put(data, 4);
    // The floats go in as they lie in memory, which matches the file format on a little-endian
    // machine.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(frames.data());
    b.insert(b.end(), raw, raw + data);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto layout = audio_io::probe_pcm_file(fd, b.size());
    // There are two layers to get through: the probe may fail, and a probe that succeeds may still
    // hold no layout.
    EXPECT_TRUE(layout.ok() && layout->has_value());
    auto file = audio_io::PcmFile::adopt(fd, path, **layout);
    EXPECT_TRUE(file.ok());
    return model::SourceAudio::on_disk(*file, 48000);
}

// A covering clip of a stereo float file read in place, written into two
// buffers as the file's frames are dealt out, gives the bits that adding it
// to silence through a copy of the frames gives: at gains that flush to
// subnormals or not, in every flush mode, in spans that cross the file's
// chunks or touch a fade or the source's end; and a file cut short gives the
// silence a failed read gives.
TEST(ClipAudio, StereoFilesWrittenAsTheyAreReadGiveWhatAddingThemGives) {
    // Long enough that a clip of 15000 frames at offset 37 ends inside the source, at frame 15037.
    constexpr std::size_t kFrames = 20000;
    // Three times the smallest subnormal: a value that a flush mode turns into zero.
    const float tiny = std::numeric_limits<float>::denorm_min() * 3.0f;
    const float specials[] = {-0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              tiny, -tiny, 1e-38f, -1.5e-38f, 3e-39f};
    // Interleaved, left then right. Every seventh value is one of the specials, taken in turn. As
    // 7 is odd, they fall alternately on the right channel (index 3) and the left (index 10).
    std::vector<float> frames(2 * kFrames);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] =
            i % 7 == 3 ? specials[(i / 7) % std::size(specials)] : std::sin(0.001f * static_cast<float>(i));
    // The process id keeps test processes that run at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora-clip-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Session session;
    session.audio[kSource] = stereo_float_file(dir / "s.wav", frames);
    // A second file with the same contents, which is shortened further down while the first stays
    // whole.
    Session cut;
    cut.audio[kSource] = stereo_float_file(dir / "cut.wav", frames);

    // span is on the timeline and the clip starts at 1000. In 32-frame chunks from the clip's
    // start, the 700-frame fade-in ends inside chunk 672 to 703, so 704 is the first clear of it.
    // The fade-out begins at 12951, in the chunk from 12928: a span at clip frame 12600 stops just
    // short of that chunk with 328 frames and enters it with 329. At offset 5001, clip frames
    // 14000 to 14999 read source frames 19001 to 20000, the last being one past the end.
    struct Row {
        const char* name;
        float gain_db;
        Samples offset, span;
        std::size_t frames;
    } rows[] = {
        {"at unity, from the clip's first frame", 0.0f, 37, 1000, 1024},
        {"across the file's chunks", -3.0f, 37, 5003, 4099},
        {"at a gain that makes subnormals", -20.0f, 0, 9000, 1031},
        {"at the gain's upper bound", 60.0f, 37, 3000, 517},
        {"at a gain of 0", -200.0f, 37, 3000, 64},
        {"the first chunk after the fade-in", -3.0f, 37, 1000 + 704, 300},
        {"the chunk that ends the fade-in", -3.0f, 37, 1000 + 690, 300},
        {"up to the fade-out", -3.0f, 37, 13600, 328},
        {"into the fade-out", -3.0f, 37, 13600, 329},
        {"past the source's end", -3.0f, 5001, 15000, 1000},
        {"before the source's start", -3.0f, -10, 1000, 100},
    };
    // Renders one row both ways under the given flush mode, checks that the bits agree and returns
    // the written buffers for further checks.
    const auto play = [&](const Session& played, const Row& row, unsigned mode) {
        Clip clip = audio_clip(1000, 15000, row.offset);
        clip.gain_db = row.gain_db;
        // The fades depend on the row's name: a row without "fade" in it plays without them, so
        // renaming a row can change what it tests.
        if (std::string(row.name).find("fade") != std::string::npos) {
            clip.fade_in = {700, model::FadeShape::SCurve, 0.2f};
            clip.fade_out = {2049, model::FadeShape::Linear, 0.0f};
        }
        Buffers added(2, std::vector<float>(row.frames, 0.0f));
        Buffers written(2, std::vector<float>(row.frames, 7.0f));
#if defined(__SSE__)
        const unsigned saved = _mm_getcsr();
        // 0x8000 flushes subnormal results to zero and 0x0040 treats subnormal inputs as zero.
        // Both bits are cleared before mode is set, so the caller's setting has no influence.
        _mm_setcsr((saved & ~0x8040u) | mode);
#endif
        mix::add_clip_audio(played, clip, row.span, row.frames, added);
        const bool covers = mix::write_clip_audio(played, clip, row.span, row.frames, written);
#if defined(__SSE__)
        // Put back before the checks, so that they and later tests run in the mode the thread had.
        _mm_setcsr(saved);
#endif
        EXPECT_TRUE(covers);
        // Differences are counted so that a broken row gives one failure and not thousands.
        // Comparing bits also lets equal NaNs match.
        std::size_t differ = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < row.frames; ++i)
                differ +=
                    std::bit_cast<std::uint32_t>(written[c][i]) != std::bit_cast<std::uint32_t>(added[c][i]);
        EXPECT_EQ(differ, 0u);
        return written;
    };
    for (unsigned mode : {0x0000u, 0x8000u, 0x0040u, 0x8040u})
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << ", flush mode " << mode);
            play(session, row, mode);
        }

    // Cut short after it was opened: the frames it no longer has read as silence, reported.
    std::filesystem::resize_file(dir / "cut.wav", std::filesystem::file_size(dir / "cut.wav") - 8 * 8000);
    // Of 20000 frames, 12000 are left. The row below starts at clip frame 12500, source frame
    // 12537, so its whole span lies in the lost part. The counter may already have moved, so the
    // test looks for growth and not for a fixed number.
    const std::uint64_t before = model::source_reads::failures();
    const Buffers silent = play(cut, {"cut short", -3.0f, 37, 13500, 1024}, 0);
    EXPECT_GT(model::source_reads::failures(), before);
    for (const auto& b : silent)
        for (float v : b)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
    std::filesystem::remove_all(dir);
}

// The wide and the plain writer of a stereo file's frames give the same
// bits: any value (NaN payloads, infinities, subnormals, zeros of both
// signs), cleaned or not, at gains that flush products to zero or not, in
// every flush mode, for runs of any length from any frame.
TEST(ClipAudio, StereoFramesWrittenWideAndPlainAgreeBitForBit) {
    if (!mix::kStereoWriteWide)
        GTEST_SKIP() << "no wide form on this processor";
    constexpr std::size_t kFrames = 1100;
    const std::uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7FC00000u, 0xFFA00001u, 0x7F800000u,
                                      0xFF800000u, 0x00000003u, 0x807FFFFFu, 0x00800000u, 0x3F800000u};
    std::vector<std::uint8_t> bytes(8 * kFrames);
    // A fixed start makes each run test the same values. The arithmetic is unsigned, so it wraps
    // without harm.
    std::uint32_t rng = 12345;
    for (std::size_t i = 0; i < 2 * kFrames; ++i) {
        rng = rng * 1664525u + 1013904223u;
        // About a third of the values are specials, picked by higher bits than the choice itself
        // uses. The others are raw bit patterns, which may be floats of any kind. They are copied
        // as integers so that NaN payloads reach the bytes unchanged.
        const std::uint32_t bits = rng % 3 == 0 ? specials[(rng >> 8) % std::size(specials)] : rng;
        std::memcpy(bytes.data() + 4 * i, &bits, 4);
    }
    // At 1e-30 an ordinary value such as 1e-10 becomes 1e-40, a subnormal, so the flush modes make
    // a difference.
    const float gains[] = {1.0f, 0.5f, 1e-30f, 0.0f, 251.18864f, -1.0f};
    // The lengths include 0, 1 and values on either side of 8, so that a wide loop has to deal
    // with leftovers. The last run ends exactly at frame 1100, the end of the bytes.
    const struct {
        std::size_t from, n;
    } runs[] = {{0, 0}, {0, 1}, {3, 7}, {5, 8}, {1, 9}, {17, 31}, {0, 1024}, {77, 1023}};
#if defined(__SSE__)
    const unsigned saved = _mm_getcsr();
#endif
    for (unsigned mode : {0x0000u, 0x8000u, 0x0040u, 0x8040u})
        for (const bool clean : {true, false})
            for (const float gain : gains)
                for (const auto& run : runs) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << ", clean " << clean << ", gain "
                                                    << gain << ", from " << run.from << ", " << run.n);
                    // One vector holds both channels, left in the first half and right in the
                    // second. The 7s show a write beyond the run's length.
                    std::vector<float> wide(2 * kFrames, 7.0f), plain(2 * kFrames, 7.0f);
#if defined(__SSE__)
                    _mm_setcsr((saved & ~0x8040u) | mode);
#endif
                    // A frame is 8 bytes, so most runs do not start at the beginning of the bytes.
                    const std::uint8_t* src = bytes.data() + 8 * run.from;
                    // The last argument selects the wide form; the call after it differs in that
                    // and in its destination.
                    mix::write_stereo_frames(wide.data(), wide.data() + kFrames, src, run.n, gain, clean, true);
                    mix::write_stereo_frames(plain.data(), plain.data() + kFrames, src, run.n, gain, clean,
                                             false);
#if defined(__SSE__)
                    _mm_setcsr(saved);
#endif
                    // Compares both halves in full, untouched 7s included, and by bytes because a
                    // NaN is unequal to itself.
                    EXPECT_EQ(std::memcmp(wide.data(), plain.data(), 4 * wide.size()), 0);
                }
}

TEST(ClipAudio, NeitherAllocatesNorLocks) {
    const Session session = session_with({Buffers::value_type(4096, 0.5f), Buffers::value_type(4096, 0.25f)});
    // Fades, envelope, stretch and offset are combined to take the call through its costlier
    // paths. The clip runs from 100 to 3099, so the first block begins before it and the last one
    // ends after it.
    Clip clip = audio_clip(100, 3000, 7);
    clip.fade_in = {500, model::FadeShape::SCurve, 0.3f};
    clip.fade_out = {700, model::FadeShape::Exponential, -0.2f};
    clip.gain_env = {{0, -3.0f}, {2000, 2.0f}};
    clip.stretch = 1.5;
    Buffers out(2, Buffers::value_type(1024));
    // Created after the session, clip and buffers, so that their own allocations are not counted.
    velmora::test::AllocGuard guard;
    for (Samples block = 0; block < 4096; block += 1024)
        mix::add_clip_audio(session, clip, block, 1024, out);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

// A track with a stereo layout and the given clips.
Session region_session(std::vector<Clip> clips, Buffers source) {
    Session s = session_with(std::move(source));
    const model::Id id =
        s.add_track(model::TrackKind::Audio, model::ChannelFormat(model::ChannelFormat::Kind::Stereo))
            .value();
    // Sets the playlist's clips directly, in the order given, so tests can use muted or
    // overlapping clips as they like.
    s.find_track(id)->active()->clips = std::move(clips);
    return s;
}

// The muted clip leaves 4 to 7 silent and the MIDI clip adds nothing from 8. The last clip starts
// at 9 with offset 1, so 2, 3, 4 land on 9 to 11. The mono source appears in both channels of the
// stereo track.
TEST(TrackRegion, ClipsWithoutTheMixer) {
    Clip plain = audio_clip(0, 4);
    Clip muted = audio_clip(4, 4);
    muted.id = 101;
    muted.muted = true;
    Clip midi = audio_clip(8, 4);
    midi.id = 102;
    midi.content = model::MidiContent{};
    Clip later = audio_clip(9, 4, 1);
    later.id = 103;
    Session s = region_session({plain, muted, midi, later}, {{1, 2, 3, 4}});
    model::Track& track = s.tracks.front();
    track.mixer.volume_db = -40.0f; // the mixer takes no part
    track.mixer.mute = true;
    const model::Id id = track.id;

    const Buffers out = mix::render_track_region(s, id, 0, 12);
    const std::vector<float> want = {1, 2, 3, 4, 0, 0, 0, 0, 0, 2, 3, 4};
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], want);
    EXPECT_EQ(out[1], want);

    // The end is exclusive: 2 to 4 gives two samples. An unknown track gives no channels at all,
    // while an empty or reversed range gives two channels without samples.
    EXPECT_EQ(mix::render_track_region(s, id, 2, 4), (Buffers{{3, 4}, {3, 4}}));
    EXPECT_TRUE(mix::render_track_region(s, 999, 0, 12).empty());
    EXPECT_EQ(mix::render_track_region(s, id, 5, 5), (Buffers{{}, {}}));
    EXPECT_EQ(mix::render_track_region(s, id, 6, 2), (Buffers{{}, {}}));
    // With this playlist active none of the clips above are heard, yet the result keeps its full
    // length, as silence.
    s.tracks.front().active_playlist = 3;
    EXPECT_EQ(mix::render_track_region(s, id, 0, 2), (Buffers{{0, 0}, {0, 0}}));
}

// A 1 kHz tone at 48 kHz, so one period is 48 samples.
std::vector<float> sine(std::size_t frames, float amplitude) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
    return out;
}

// Root mean square of the second half, which leaves out the start, where an effect may still be
// settling. For 12000 samples that is 6000, or 125 whole periods of the tone. x must not be empty,
// or the division is 0 / 0.
double rms_tail(const std::vector<float>& x) {
    double sum = 0.0;
    for (std::size_t i = x.size() / 2; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - x.size() / 2));
}

// The settings pile up in one session, so their order matters: a gain of 0.5 gives half the dry
// level, and an equaliser output gain of 4 on top of it gives 0.5 * 4 = 2 times. The bypass at the
// end must bring back the dry level with both settings still stored.
TEST(TrackRegion, ClipEffects) {
    constexpr std::size_t n = 12000; // several effect chunks
    Session s = region_session({audio_clip(0, n)}, {sine(n, 0.25f)});
    const model::Id id = s.tracks.front().id;
    const double dry = rms_tail(mix::render_track_region(s, id, 0, n)[0]);

    s.edit.values["clip_fx.100.gain"] = db(0.5f);
    EXPECT_NEAR(rms_tail(mix::render_track_region(s, id, 0, n)[0]), dry * 0.5, dry * 1e-4);

    s.edit.values["clip_fx.100.eq.output_gain"] = db(4.0f);
    EXPECT_NEAR(rms_tail(mix::render_track_region(s, id, 0, n)[0]), dry * 2.0, dry * 0.02);

    s.edit.values["clip_fx.100.gain"] = -200.0f; // clamped to -144: silence
    EXPECT_EQ(rms_tail(mix::render_track_region(s, id, 0, n)[1]), 0.0);

    s.edit.flags.insert("clip_fx.bypass.100");
    EXPECT_DOUBLE_EQ(rms_tail(mix::render_track_region(s, id, 0, n)[0]), dry);
}

} // namespace

namespace {

// Positions at the ends of the sample range, huge offsets and extreme
// stretches stay defined (the sanitizers watch the arithmetic).
TEST(ClipAudio, ExtremePositionsAddNothingOrStaySafe) {
    const Session session = session_with({{1, 2, 3, 4}});
    const Samples max = std::numeric_limits<Samples>::max();
    const Samples min = std::numeric_limits<Samples>::min();
    // span is the first timeline sample of a 64-sample block.
    struct Case {
        Samples start, length, offset, span;
        double stretch;
    };
    // Here plain sums would overflow: start + length in the first row, span + 64 in the last. A
    // stretch of 1e-300 puts output sample 1 at source position 1e300, far outside the range of
    // Samples.
    const std::vector<Case> cases = {
        {max - 2, 100, 0, max - 10, 1.0},
        {min, 100, 0, min, 1.0},
        {0, 100, max, 0, 1.0},
        {0, 100, min, 0, 1.0},
        {0, 100, 0, 0, 1e-300},
        {0, 100, 0, 0, 1e300},
        {0, 100, max - 1, 0, 3.0},
        {1LL << 40, 1LL << 40, 0, max - 50, 1.0},
    };
    for (const Case& tc : cases) {
        Clip clip = audio_clip(tc.start, tc.length, tc.offset);
        clip.stretch = tc.stretch;
        // A fade-out makes the gain depend on the clip's end as well, so that arithmetic is
        // exercised too.
        clip.fade_out = {10, model::FadeShape::SCurve, 0.0f};
        Buffers out = {Buffers::value_type(64)};
        mix::add_clip_audio(session, clip, tc.span, 64, out);
        // The check is for finite output, not for particular values.
        for (float v : out[0])
            EXPECT_TRUE(std::isfinite(v));
    }
}

} // namespace
