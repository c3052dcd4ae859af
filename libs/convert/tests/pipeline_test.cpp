// The conversion's passes, each held against decoding the file whole and
// writing that: the bytes written are the same.

#include <velmora/convert/convert.h>

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/platform/files/atomic_file.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace velmora::convert {
namespace {

// Runs the conversion on inputs made by sox and flac and holds the result against a reference.
// Where whole files are compared, the reference comes from decoding the same input whole,
// normalising it if asked, and writing it with the settings the conversion should arrive at;
// elsewhere the command-line tools read the output back. Each test goes through convert_to and
// works in a directory the fixture makes before it and removes after it. Without sox and flac the
// tests are skipped.
bool have(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// Collects only standard output, so a command that reports on standard error has to redirect it
// itself. A command that cannot be started gives an empty string.
std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A file that cannot be opened reads as empty, so callers first assert that the command or writer
// that made it succeeded.
std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Callers use designated initialisers, which must follow the order of declaration, so reordering
// these fields breaks them. An unset rate or dither is passed on unset, which leaves the choice to
// the conversion.
struct Options {
    audio_io::PcmEncoding encoding = audio_io::PcmEncoding::Int24;
    std::optional<std::uint32_t> rate;
    bool normalize = false;
    std::optional<bool> dither;
    bool scratch = true; // false: no scratch file can be had
};

// No output format is set here, so the name of the output is what tells the conversion which one
// is wanted.
Result<Written, Error> convert_to(const fs::path& input, const fs::path& output, const Options& o) {
    Spec spec;
    spec.input = input;
    spec.output = output;
    spec.target = output;
    spec.encoding = o.encoding;
    spec.rate = o.rate;
    spec.normalize = o.normalize;
    spec.dither = o.dither;
    // The -1 of the other branch makes Spill::create return nothing, which puts normalising on the
    // route that has no scratch file.
    if (o.scratch)
        spec.scratch_file = [] { return platform::scratch_file(fs::temp_directory_path(), "velmora-convert-test"); };
    else
        spec.scratch_file = [] { return -1; };
    return convert(spec);
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("sox") || !have("flac"))
            GTEST_SKIP() << "sox and flac judge these tests";
        // The process id keeps test programs running at the same time out of each other's files.
        // Clearing the directory first removes what an earlier process with the same id may have
        // left.
        dir = fs::temp_directory_path() / ("velmora-convert-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        in = (dir / "in.wav").string();
        // A 48 kHz 16-bit stereo test signal made by an independent tool.
        std::system(
            fmt::format("sox -n -r 48000 -b 16 -c 2 {} synth 1.5 sine 440 sine 660 vol 0.4", in).c_str());
    }
    // GoogleTest calls this after a skipped SetUp too; dir is then still an empty path and there
    // is nothing to remove.
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
    std::string in;
};

// Widening 16 bits to 24 multiplies each sample by 256 and needs no rounding, so the samples can
// be compared exactly. Both files are turned into raw samples by outside tools, so the project's
// own decoder has no part in the verdict.
TEST_F(Pipeline, SixteenBitToFlacIsExactlyShiftedToTwentyFourBits) {
    const std::string out = path("out.flac");
    auto o = convert_to(in, out, {});
    ASSERT_TRUE(o.ok()) << o.error().reason;
    EXPECT_EQ(o->channels, 2u);
    // 1.5 seconds at 48000 Hz make 72000 frames.
    EXPECT_EQ(o->frames, 72000u);
    EXPECT_EQ(o->rate, 48000u);
    EXPECT_EQ(std::system(fmt::format("flac -t -s {} 2>/dev/null", out).c_str()), 0);
    ASSERT_EQ(std::system(fmt::format("sox {} -t raw -e signed -b 16 {}", in, path("in.raw")).c_str()), 0);
    ASSERT_EQ(std::system(fmt::format("flac -d -s --force-raw-format --endian=little --sign=signed -o {} {}",
                                      path("out.raw"), out)
                              .c_str()),
              0);
    auto a = slurp(path("in.raw"));
    auto b = slurp(path("out.raw"));
    // Two bytes a sample become three: 72000 frames of 2 channels are 288000 bytes in the source
    // and 432000 in the output.
    ASSERT_EQ(b.size(), a.size() / 2 * 3);
    for (std::size_t k = 0; k < a.size() / 2; ++k) {
        const std::int32_t x = static_cast<std::int16_t>(a[2 * k] | (a[2 * k + 1] << 8));
        // The three bytes are joined low byte first, then the sign is restored by hand, as there
        // is no 24-bit type to cast to. A source sample of -1 is stored as 00 FF FF, which reads
        // as 16776960; taking away 16777216 gives -256, which is -1 * 256.
        std::int32_t y = b[3 * k] | (b[3 * k + 1] << 8) | (b[3 * k + 2] << 16);
        if (y & 0x800000)
            y -= 0x1000000;
        ASSERT_EQ(y, x * 256) << "sample " << k;
    }
}

// Plain PCM kept at its rate is converted block by block; the bytes are those
// of decoding the file whole and writing that.
TEST_F(Pipeline, PlainPcmConvertsAsAWholeDecodeWould) {
    struct Row {
        const char* name;
        const char* sox_format;
        const char* seconds;
    };
    const Row inputs[] = {
        {"three.wav", "-r 44100 -b 24 -c 3", "1.7"}, // more than one write block, odd length
        {"mono.wav", "-r 48000 -b 16 -c 1", "0.3"},
        {"u8.wav", "-r 8000 -b 8 -e unsigned-integer -c 2", "0.5"},
        {"float.wav", "-r 48000 -b 32 -e floating-point -c 2", "0.4"},
        {"big.aiff", "-r 22050 -b 16 -c 2", "0.6"},
    };
    for (const Row& row : inputs) {
        const std::string input = path(row.name);
        ASSERT_EQ(std::system(fmt::format("sox -n {} {} synth {} sine 300 pinknoise vol 0.9", row.sox_format,
                                          input, row.seconds)
                                  .c_str()),
                  0);
        // Decoded once for each input; the formats and dither settings below all write from this
        // same signal.
        auto decoded = audio_io::decode(slurp(input));
        ASSERT_TRUE(decoded.ok()) << row.name;
        for (auto format :
             {audio_io::WriteFormat::Flac, audio_io::WriteFormat::Wav, audio_io::WriteFormat::Aiff}) {
            // With dither on, equal bytes also require the noise to repeat from run to run and not
            // to depend on how the signal is cut into blocks.
            for (bool dither : {false, true}) {
                const std::string ext = audio_io::write_extensions_of(std::span(&format, 1)).front();
                const std::string out = path("out.") + ext;
                const std::string want = path("want.") + ext;
                auto o = convert_to(input, out, {.encoding = audio_io::PcmEncoding::Int16, .dither = dither});
                ASSERT_TRUE(o.ok()) << o.error().reason;
                const audio_io::WriteSpec spec{std::nullopt, dither, audio_io::PcmEncoding::Int16, format};
                ASSERT_TRUE(audio_io::write_file(want, audio_io::channel_views(decoded->channels),
                                                 decoded->sample_rate, spec)
                                .ok());
                EXPECT_EQ(slurp(out), slurp(want))
                    << row.name << " to " << ext << (dither ? " dithered" : "");
            }
        }
    }
}

// FLAC is decoded frame by frame into the writer and plain PCM is normalised
// in two passes over the file, the signal kept in a scratch file between them
// or made again without one; the bytes are those of FFmpeg's whole decode,
// normalised whole, written out.
TEST_F(Pipeline, StreamedFlacAndNormalisingWriteWhatAWholeDecodeWould) {
    struct Row {
        const char* name;
        const char* sox_format;
        const char* flac_options; // empty: the plain PCM file itself
    };
    // The rows vary block size, depth and channel count. In the second, 0.4 seconds at 96000 Hz
    // are 38400 frames, or 33 blocks of 1152 and a last one of 384, so a short final frame is
    // covered.
    const Row inputs[] = {
        {"l8.flac", "-r 44100 -b 16 -c 2", "-8"},
        {"odd.flac", "-r 96000 -b 24 -c 6", "-5 -b 1152"},
        {"small.flac", "-r 22050 -b 8 -c 1", "-0"},
        {"plain.wav", "-r 48000 -b 24 -c 2", ""},
    };
    for (const Row& row : inputs) {
        const std::string wav = path("src.wav");
        const std::string input = path(row.name);
        ASSERT_EQ(std::system(fmt::format("sox -n {} {} synth 0.4 sine 300-3000 pinknoise vol 0.7",
                                          row.sox_format, wav)
                                  .c_str()),
                  0);
        if (*row.flac_options != 0) {
            ASSERT_EQ(
                std::system(fmt::format("flac -s -f {} -o {} {}", row.flac_options, input, wav).c_str()), 0);
        }
        const auto bytes = slurp(*row.flac_options != 0 ? input : wav);
        auto decoded = *row.flac_options != 0
                           ? audio_io::decoder::decode(bytes, audio_io::ContainerKind::Flac)
                           : audio_io::decode(bytes);
        ASSERT_TRUE(decoded.ok()) << row.name;
        // Leaving out the scratch file is tried only with normalising, since the file serves only
        // to carry the signal between its two runs.
        for (const auto& [normalize, scratch] : {std::pair{false, true}, {true, true}, {true, false}}) {
            // A copy, because normalising works in place and the later combinations need the
            // decoded signal untouched.
            auto channels = decoded->channels;
            if (normalize)
                dsp::offline::normalize(channels, -0.1f, false);
            for (auto format : {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Flac}) {
                const std::string ext = audio_io::write_extensions_of(std::span(&format, 1)).front();
                const std::string out = path("out.") + ext;
                const std::string want = path("want.") + ext;
                auto o = convert_to(*row.flac_options != 0 ? input : wav, out,
                                    {.normalize = normalize, .scratch = scratch});
                ASSERT_TRUE(o.ok()) << o.error().reason;
                // 24-bit sources keep 24 bits undithered unless normalised.
                const bool dither = normalize || decoded->info.sample_format == audio_io::SampleFormat::Int32;
                const audio_io::WriteSpec spec{std::nullopt, dither, audio_io::PcmEncoding::Int24, format};
                ASSERT_TRUE(
                    audio_io::write_file(want, audio_io::channel_views(channels), decoded->sample_rate, spec)
                        .ok());
                EXPECT_EQ(slurp(out), slurp(want))
                    << row.name << " to " << ext << (normalize ? " normalised" : "") << (scratch ? "" : " again");
            }
        }
    }
}

// A stream the frame reader cannot vouch for part-way through is converted
// the general way instead: the half-written temporary file is dropped, and
// the result, or the error, is the general path's.
TEST_F(Pipeline, DamagedFlacConvertsAsBeforeAndLeavesNoPartialFile) {
    const std::string flac = path("good.flac");
    ASSERT_EQ(std::system(fmt::format("flac -s -f -5 -o {} {}", flac, in).c_str()), 0);
    auto good = slurp(flac);
    // A flipped byte in the middle: FFmpeg skips what it cannot use.
    auto flipped = good;
    // Exclusive-or with a non-zero value is certain to change the byte, whatever it was.
    flipped[flipped.size() / 2] ^= 0x5A;
    // Damage from the middle on: the first half is converted, then dropped.
    auto ruined = good;
    for (std::size_t i = ruined.size() / 2; i < ruined.size(); ++i)
        ruined[i] = static_cast<std::uint8_t>(i * 7);
    // A largest block size below the format's least, which FFmpeg refuses.
    auto refused = good;
    // The 4-byte marker and the 4-byte block header put STREAMINFO at offset 8. Its first two
    // bytes are the smallest block size and the next two the largest, high byte first, so these
    // writes make the largest 8, where the format's least is 16.
    refused[8 + 2] = 0;
    refused[8 + 3] = 8;
    // Which inputs fail is left to the decoder, so this makes sure the error branch ran at least
    // once.
    bool refusal_seen = false;
    for (const auto& [name, bytes] : {std::pair{"flipped.flac", flipped}, std::pair{"ruined.flac", ruined},
                                      std::pair{"refused.flac", refused}}) {
        const std::string input = path(name);
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the conversion opens it.
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string out = path("damaged.wav");
        // Normalised, the stream is measured in a first run, which stops at the damage.
        for (bool normalize : {false, true}) {
            // All inputs and both runs share this name; a result left from an earlier run would
            // make the check for a missing output fail.
            fs::remove(out);
            auto o = convert_to(input, out, {.normalize = normalize});
            // Decoded afresh in each run, so normalising it in place below does not carry over to
            // the next.
            auto want = audio_io::decoder::decode(bytes, audio_io::ContainerKind::Flac);
            if (want.ok()) {
                ASSERT_TRUE(o.ok()) << name << o.error().reason;
                if (normalize)
                    dsp::offline::normalize(want->channels, -0.1f, false);
                const audio_io::WriteSpec spec{std::nullopt, normalize, audio_io::PcmEncoding::Int24,
                                               audio_io::WriteFormat::Wav};
                ASSERT_TRUE(audio_io::write_file(path("want.wav"), audio_io::channel_views(want->channels),
                                                 48000, spec)
                                .ok());
                EXPECT_EQ(slurp(out), slurp(path("want.wav"))) << name << normalize;
            } else {
                refusal_seen = true;
                ASSERT_FALSE(o.ok()) << name;
                EXPECT_EQ(o.error().file, convert::Error::File::Input);
                // The conversion puts the colon and space in front of the decoder's own message.
                EXPECT_EQ(o.error().reason, ": " + want.error().message());
                EXPECT_FALSE(fs::exists(out)) << name;
            }
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        }
    }
    EXPECT_TRUE(refusal_seen);
}


// The peak is measured on the finished file, so it comes out right only if the level is set on the
// signal at its new rate.
TEST_F(Pipeline, NormaliseAndResample) {
    const std::string out = path("n.wav");
    ASSERT_TRUE(convert_to(in, out, {.rate = 44100, .normalize = true}).ok());
    // round(72000 * 44100 / 48000) frames
    EXPECT_EQ(capture("soxi -s " + out), "66150\n");
    // The stat effect reports on standard error, hence the redirection into what capture reads.
    std::string stat = capture("sox " + out + " -n stat 2>&1");
    auto at = stat.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos);
    // The label is 18 characters long, and stod skips the spaces that follow it. A peak of -0.1 dB
    // is an amplitude of about 0.9886.
    double peak = std::stod(stat.substr(at + 18));
    EXPECT_NEAR(20.0 * std::log10(peak), -0.1, 0.01);
}

} // namespace
} // namespace velmora::convert
