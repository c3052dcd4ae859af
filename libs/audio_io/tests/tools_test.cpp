// Files we write, judged by independent tools: ffprobe must describe them as
// written, ffmpeg (or flac for 32-bit FLAC) and sox must decode them back to
// exactly the samples we packed, and `flac -t` must pass every FLAC stream.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "tool_support.h"
#include "velmora/audio_io/stream.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {
namespace {

using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

// A test signal with every kind of stretch an encoder must handle: a sine
// (FIXED predictors), silence (CONSTANT), noise past full scale (clamping,
// VERBATIM for wide samples) and a slow ramp, plus NaN and infinities.
std::vector<std::vector<float>> test_signal(std::size_t channels, std::size_t frames) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    std::uint32_t rng = 12345;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            rng = rng * 1664525u + 1013904223u;
            // Maps 0..2^32-1 onto -1.2 up to just under 1.2, so about one noise sample in six lies
            // beyond full scale and has to be clamped by the integer encodings.
            float noise = static_cast<float>(static_cast<double>(rng) / 4294967296.0 * 2.4 - 1.2);
            float v = 0;
            // Stretches last 1500 frames, and each channel starts one stretch further on: channel
            // 0 opens with the sine and turns silent at frame 1500, while channel 1 opens silent
            // and turns to noise there. Short cases therefore meet several kinds only through
            // their channels.
            switch ((i / 1500 + c) % 4) {
            case 0:
                v = 0.8f *
                    static_cast<float>(std::sin(0.01 * static_cast<double>(i) * static_cast<double>(c + 1)));
                break;
            case 1:
                v = 0;
                break;
            case 2:
                v = noise;
                break;
            default:
                v = static_cast<float>(i % 1500) / 1500.0f - 0.5f;
                break;
            }
            out[c][i] = v;
        }
        // The special values overwrite frames 1 to 5. A one-frame case is left alone, as it has no
        // such frames.
        if (frames > 7) {
            out[c][1] = std::numeric_limits<float>::quiet_NaN();
            out[c][2] = std::numeric_limits<float>::infinity();
            out[c][3] = -std::numeric_limits<float>::infinity();
            out[c][4] = 1.0f;
            out[c][5] = -1.0f;
        }
    }
    return out;
}

// What a sample must decode to, as a left-aligned 32-bit integer (the form
// in which ffmpeg and sox hand out integer PCM of any width).
std::int32_t expected_int(float x, unsigned bits) {
    // For 16 bits the scale is 32768. Input 1.0 becomes 32768, is held to 32767 and comes out as
    // 0x7FFF0000; -1.0 reaches -32768 and comes out as 0x80000000. Doubles are needed because a
    // float can't hold 2147483647, the upper limit at 32 bits.
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    // NaN is tested first because fmin and fmax drop a NaN operand and would turn it into full
    // scale, not zero.
    double v = std::isnan(x) ? 0.0 : std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x)));
    v = std::fmax(-scale, std::fmin(scale - 1.0, v * scale));
    const std::int64_t q = std::llround(v);
    // The shift is done unsigned, since q may be negative. It takes bits from 1 to 32; at 32 the
    // value stays in place.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(q) << (32 - bits));
}

// Float output isn't clamped: a noise sample of 1.15 must come back unchanged, while infinities
// become plus or minus 1.0 and NaN becomes zero. Comparing bit patterns, not values, demands an
// exact copy and tells 0.0 from -0.0.
std::uint32_t expected_float_bits(float x) {
    float f = std::isnan(x) ? 0.0f : std::isinf(x) ? (x > 0 ? 1.0f : -1.0f) : x;
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Decoded raw 32-bit little-endian samples must equal the expectation, frame
// by frame and channel by channel.
void expect_samples(const std::vector<std::uint8_t>& raw, const std::vector<std::vector<float>>& in,
                    PcmEncoding encoding, const std::string& judge) {
    const std::size_t channels = in.size();
    const std::size_t frames = in.front().size();
    // A failed ASSERT leaves only this function, so later checks in judge() still run. Without it
    // the reads below could pass the end of raw.
    ASSERT_EQ(raw.size(), channels * frames * 4) << judge << " decoded a different frame count";
    std::size_t mismatches = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            // Samples are interleaved: with 2 channels, frame 3 of channel 1 is sample 7 and
            // starts at byte 28.
            const std::uint32_t got = test_support::le32(raw, (f * channels + c) * 4);
            const std::uint32_t want =
                encoding == PcmEncoding::Float32
                    ? expected_float_bits(in[c][f])
                    : static_cast<std::uint32_t>(expected_int(in[c][f], container_bits(encoding)));
            if (got != want && mismatches++ < 5) {
                ADD_FAILURE() << judge << ": frame " << f << " channel " << c << " got " << got << " want "
                              << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << judge;
}

struct Case {
    WriteFormat format;
    PcmEncoding encoding;
    std::size_t channels;
    std::uint32_t rate;
    std::size_t frames;
};

std::string describe(const Case& c) {
    return std::string(container_kind_name(c.format)) + "/" + std::string(pcm_encoding_name(c.encoding)) +
           "/" + std::to_string(c.channels) + "ch/" + std::to_string(c.rate) + "Hz/" +
           std::to_string(c.frames);
}

// The name ffprobe must report. For WAV and AIFF it carries the sample width and byte order, so a
// wrong width fails here by name; FLAC has one name for every width.
std::string codec_name(const Case& c) {
    if (c.format == WriteFormat::Flac)
        return "flac";
    const char* endian = c.format == WriteFormat::Wav ? "le" : "be";
    switch (c.encoding) {
    case PcmEncoding::Int16:
        return std::string("pcm_s16") + endian;
    case PcmEncoding::Int24:
        return std::string("pcm_s24") + endian;
    case PcmEncoding::Int32:
        return std::string("pcm_s32") + endian;
    case PcmEncoding::Float32:
        return std::string("pcm_f32") + endian;
    }
    return "";
}

std::map<std::string, std::string> probe(const std::filesystem::path& file) {
    auto r = run("ffprobe -v error -show_entries "
                 "format=format_name:stream=codec_name,sample_rate,channels,duration_ts "
                 "-of default=noprint_wrappers=1 " +
                 quoted(file));
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t nl = r.out.find('\n', at);
        std::string line = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (auto eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    // The whole output goes under a key of its own. Looking up a missing key gives an empty
    // string, so after a successful run this entry compares equal to "".
    if (r.status != 0)
        fields["error"] = r.out;
    return fields;
}

// Writes the case whole, then again block by block into a file (which must
// give the same bytes), and hands both to the judges.
void judge(const Case& c, const ScratchDir& dir) {
    SCOPED_TRACE(describe(c));
    const auto audio = test_signal(c.channels, c.frames);
    const WriteSpec spec{std::nullopt, false, c.encoding, c.format};
    auto bytes = write(audio, c.rate, spec);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();

    const char* ext = c.format == WriteFormat::Wav    ? ".wav"
                      : c.format == WriteFormat::Aiff ? ".aiff"
                                                      : ".flac";
    const auto file = dir / ("whole" + std::string(ext));
    test_support::write_file(file, *bytes);

    // The same audio streamed in uneven blocks through a file sink.
    {
        const auto streamed = dir / ("streamed" + std::string(ext));
        // The sink is taken from the part file and moved into the writer; the result of finish()
        // goes to commit(), and only after that is the file read back under its name.
        auto part = PartFile::create(streamed, 1000);
        ASSERT_TRUE(part.ok());
        AudioSink sink = part->take_sink();
        auto views = channel_views(audio);
        // Generic so that one body serves the writer of each format. An ASSERT inside ends only
        // the lambda; the comparison after it still runs.
        auto write_blocks = [&](auto& writer) {
            for (std::size_t at = 0; at < c.frames;) {
                // 1001 frames go out as 777 and 224. With no frames the loop never runs, and
                // finish() alone must give the same bytes as the whole write.
                const std::size_t n = std::min<std::size_t>(777, c.frames - at);
                std::vector<ChannelView> block;
                for (auto& v : views)
                    block.push_back(v.subspan(at, n));
                ASSERT_TRUE(writer.write(block, n).ok());
                at += n;
            }
            auto done = std::move(writer).finish();
            ASSERT_TRUE(done.ok()) << done.error().message();
            ASSERT_TRUE(part->commit(std::move(*done)).ok());
        };
        if (c.format == WriteFormat::Wav) {
            auto w = start_wav_stream(std::move(sink), c.channels, c.rate, c.encoding, false);
            ASSERT_TRUE(w.ok());
            write_blocks(*w);
        } else if (c.format == WriteFormat::Aiff) {
            auto w = AiffStreamWriter::create(std::move(sink), c.channels, c.rate, c.encoding, false);
            ASSERT_TRUE(w.ok());
            write_blocks(*w);
        } else {
            auto w = FlacStreamWriter::create(std::move(sink), c.channels, c.rate, c.encoding, false);
            ASSERT_TRUE(w.ok());
            write_blocks(*w);
        }
        // The tools below open only the whole file, so this equality is what extends their verdict
        // to the streamed one.
        EXPECT_EQ(read_file(streamed), *bytes) << "streamed and whole writes differ";
    }

    auto fields = probe(file);
    EXPECT_EQ(fields["error"], "");
    EXPECT_EQ(fields["format_name"], c.format == WriteFormat::Wav    ? "wav"
                                     : c.format == WriteFormat::Aiff ? "aiff"
                                                                     : "flac");
    EXPECT_EQ(fields["codec_name"], codec_name(c));
    EXPECT_EQ(fields["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(fields["channels"], std::to_string(c.channels));
    if (c.frames > 0) {
        EXPECT_EQ(fields["duration_ts"], std::to_string(c.frames));
    }

    const auto raw = dir / "decoded.raw";
    const bool flt = c.encoding == PcmEncoding::Float32;
    if (c.format == WriteFormat::Flac) {
        auto t = run("flac -t -s " + quoted(file));
        EXPECT_EQ(t.status, 0) << t.out;
    }
    if (c.format == WriteFormat::Flac && c.encoding == PcmEncoding::Int32) {
        // ffmpeg of this vintage does not decode 32-bit FLAC; the reference decoder does.
        auto d = run("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + quoted(raw) +
                     " " + quoted(file));
        ASSERT_EQ(d.status, 0) << d.out;
        expect_samples(read_file(raw), audio, c.encoding, "flac");
    } else {
        // Integers of every width are widened to 32 bits, which puts the sample in the top bits as
        // expected_int() does; float stays float so that no conversion touches its bits.
        auto d = run(std::string("ffmpeg -v error -y -i ") + quoted(file) +
                     (flt ? " -f f32le -c:a pcm_f32le " : " -f s32le -c:a pcm_s32le ") + quoted(raw));
        ASSERT_EQ(d.status, 0) << d.out;
        expect_samples(read_file(raw), audio, c.encoding, "ffmpeg");
    }
    // sox is asked for signed integers here, so float cases, which compare float bits, are left
    // out, as are FLAC and empty files.
    if (c.format != WriteFormat::Flac && !flt && c.frames > 0) {
        auto s = run("sox " + quoted(file) + " -t s32 -e signed-integer -L " + quoted(raw));
        ASSERT_EQ(s.status, 0) << s.out;
        expect_samples(read_file(raw), audio, c.encoding, "sox");
    }
}

// One test per case, so that the suite runs the tools in parallel.
class IndependentTools : public ::testing::TestWithParam<Case> {};

TEST_P(IndependentTools, DecodeExactlyWhatWasPacked) {
    // Each case has its own folder, so parallel runs can all use names such as whole.wav without
    // touching each other's files.
    ScratchDir dir;
    judge(GetParam(), dir);
}

// Frame counts include edges: 0, 1, exactly one 777-frame block, and one either side of 4096. The
// mono Int24 WAV of 777 frames has 2331 data bytes, an odd count that needs a pad byte. Among the
// FLAC rates, 100001 Hz fits none of the frame header's compact rate forms (whole kHz, 16-bit Hz
// or 16-bit tens of Hz), while 384000 fits tens of Hz.
const Case kCases[] = {
    {WriteFormat::Wav, PcmEncoding::Int16, 2, 48000, 1001},
    {WriteFormat::Wav, PcmEncoding::Int24, 1, 8000, 777},
    {WriteFormat::Wav, PcmEncoding::Int32, 18, 44100, 333},
    {WriteFormat::Wav, PcmEncoding::Float32, 2, 384000, 1023},
    {WriteFormat::Wav, PcmEncoding::Int24, 6, 96000, 4097},
    {WriteFormat::Wav, PcmEncoding::Int16, 2, 44100, 0},
    {WriteFormat::Aiff, PcmEncoding::Int16, 1, 8000, 999},
    {WriteFormat::Aiff, PcmEncoding::Int24, 2, 384000, 501},
    {WriteFormat::Aiff, PcmEncoding::Int32, 20, 48000, 257},
    {WriteFormat::Aiff, PcmEncoding::Float32, 3, 44100, 100},
    {WriteFormat::Aiff, PcmEncoding::Int24, 1, 44100, 0},
    {WriteFormat::Flac, PcmEncoding::Int16, 2, 44100, 10000},
    {WriteFormat::Flac, PcmEncoding::Int24, 1, 8000, 4097},
    {WriteFormat::Flac, PcmEncoding::Int32, 8, 48000, 5000},
    {WriteFormat::Flac, PcmEncoding::Int16, 1, 384000, 4095},
    {WriteFormat::Flac, PcmEncoding::Int24, 3, 11025, 3001},
    {WriteFormat::Flac, PcmEncoding::Int16, 2, 100000, 1},
    {WriteFormat::Flac, PcmEncoding::Int16, 2, 352800, 8193},
    {WriteFormat::Flac, PcmEncoding::Int16, 1, 100001, 2000},
    {WriteFormat::Flac, PcmEncoding::Int24, 2, 44100, 0},
};

INSTANTIATE_TEST_SUITE_P(Files, IndependentTools, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // slashes are replaced. Names must also be unique: two rows with
                             // equal fields would clash.
                             std::string name = describe(info.param);
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

} // namespace
} // namespace velmora::audio_io
