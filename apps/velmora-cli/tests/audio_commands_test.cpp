#include "cli.h"
#include "run_cli.h"

#include <velmora_test_paths.h>

#include <velmora/audio_io/decode.h>
#include <velmora/audio_io/ffmpeg_decode.h>
#include <velmora/audio_io/write.h>
#include <velmora/dsp/normalize.h>
#include <velmora/dsp/resample.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora::cli {
namespace {

using testing::call;

bool have(const char* tool) {
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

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

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InfoConvert : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("sox") || !have("flac"))
            GTEST_SKIP() << "sox and flac judge these tests";
        dir = fs::temp_directory_path() / ("velmora-cli-convert-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        in = (dir / "in.wav").string();
        // A 48 kHz 16-bit stereo test signal made by an independent tool.
        std::system(
            fmt::format("sox -n -r 48000 -b 16 -c 2 {} synth 1.5 sine 440 sine 660 vol 0.4", in).c_str());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    fs::path dir;
    std::string in;
};

TEST_F(InfoConvert, InfoDescribesAudio) {
    auto o = call({"info", in, "--compact"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "{\"bwf\":null,\"channels\":2,\"format\":\"Wav\",\"frames\":72000,\"sample_format\":\"Int16\","
              "\"sample_rate\":48000,\"seconds\":1.5}\n");
    auto missing = call({"info", path("nothere.wav")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "error: " + path("nothere.wav") + ": No such file or directory\n");
}

// Plain PCM and FLAC taken to a new rate are resampled block by block as they
// are read; the bytes are those of resampling the whole decode and writing it.
// Normalised, the resampled signal is measured first and kept in a scratch
// file for the writing run, or made again when no scratch file can be had
// (its cache folder cannot be made): the bytes are the same either way.
TEST_F(InfoConvert, ResamplingAsTheFileIsReadWritesWhatAWholeResampleWould) {
    struct Row {
        const char* name;
        const char* sox_format;
        const char* flac_options; // empty: the plain PCM file itself
        std::uint32_t rate;
    };
    const Row inputs[] = {
        {"down.wav", "-r 48000 -b 24 -c 2", "", 44100}, // more than one write block
        {"up.aiff", "-r 22050 -b 16 -c 3", "", 96000},
        {"odd.wav", "-r 44100 -b 16 -c 1", "", 48001}, // the direct form
        {"down.flac", "-r 96000 -b 24 -c 2", "-5 -b 1152", 44100},
        {"up.flac", "-r 8000 -b 16 -c 1", "-8", 48000},
    };
    for (const Row& row : inputs) {
        SCOPED_TRACE(row.name);
        const bool flac = *row.flac_options != 0;
        const std::string input = path(row.name);
        const std::string source = flac ? path("src.wav") : input;
        ASSERT_EQ(std::system(fmt::format("sox -n {} {} synth 1.6 sine 300-3000 pinknoise vol 0.7",
                                          row.sox_format, source)
                                  .c_str()),
                  0);
        if (flac)
            ASSERT_EQ(
                std::system(fmt::format("flac -s -f {} -o {} {}", row.flac_options, input, source).c_str()),
                0);
        auto decoded = audio_io::decode(slurp(input));
        ASSERT_TRUE(decoded.ok());
        const auto resampled = dsp::offline::resample(decoded->channels, decoded->sample_rate, row.rate);
        auto normalised = resampled;
        dsp::offline::normalize(normalised, -0.1f, false);
        for (auto format : {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Flac}) {
            const std::string ext = audio_io::write_extensions_of(std::span(&format, 1)).front();
            const std::string out = path("out.") + ext;
            const std::string want = path("want.") + ext;
            for (const char* how : {"", "--normalize", "--normalize no-scratch"}) {
                const bool normalize = *how != 0;
                const bool scratch = std::string_view(how).find("no-scratch") == std::string_view::npos;
                // Without FFmpeg: neither input needs it.
                auto o = testing::shell(fmt::format(
                    "{}VELMORA_TEST_LIBAVFORMAT=libvelmora-absent.so.0 {} convert {} {} --rate {} "
                    "--bit-depth 24 {}",
                    scratch ? "" : "XDG_CACHE_HOME=/dev/null/cache ", VELMORA_CLI_PATH, input, out, row.rate,
                    normalize ? "--normalize" : ""));
                ASSERT_EQ(o.code, 0) << o.out;
                const audio_io::WriteSpec spec{std::nullopt, true, audio_io::PcmEncoding::Int24, format};
                ASSERT_TRUE(audio_io::write_file(want,
                                                 audio_io::channel_views(normalize ? normalised : resampled),
                                                 row.rate, spec)
                                .ok());
                EXPECT_EQ(slurp(out), slurp(want)) << ext << " " << how;
            }
        }
    }
}

// Files FFmpeg decodes go to the writer block by block as they are decoded,
// resampled and normalised on the way: the bytes are those of the whole
// decode resampled, normalised and written, with the scratch file between
// normalising's two runs or without it (decoding again). An MP3 that turns
// mono midway, whose channels come to differ in length, is converted whole.
TEST_F(InfoConvert, FfmpegInputsConvertBlockByBlockAsAWholeDecodeWould) {
    if (!have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg makes the inputs";
    const std::string source = path("src.wav");
    ASSERT_EQ(std::system(
                  fmt::format("sox -n -r 48000 -b 16 -c 2 {} synth 3 sine 300-3000 pinknoise vol 0.6", source)
                      .c_str()),
              0);
    struct Row {
        const char* name;
        const char* ffmpeg; // options from src.wav to the file
    };
    const Row inputs[] = {
        {"in.mp3", "-c:a libmp3lame"},
        {"in.ogg", "-ac 1 -ar 44100 -c:a libvorbis"},
        {"in.m4a", "-c:a aac"},
    };
    for (const Row& row : inputs) {
        SCOPED_TRACE(row.name);
        const std::string input = path(row.name);
        ASSERT_EQ(
            std::system(fmt::format("ffmpeg -v error -y -i {} {} {}", source, row.ffmpeg, input).c_str()), 0);
        auto decoded = audio_io::decode(slurp(input), std::string_view(row.name).substr(3));
        ASSERT_TRUE(decoded.ok());
        for (const char* flags : {"", "--rate 32000", "--normalize", "--rate 96000 --normalize",
                                  "--normalize no-scratch", "--bit-depth 16 --no-dither --rate 48000"}) {
            SCOPED_TRACE(flags);
            const std::string_view f(flags);
            const bool normalize = f.find("--normalize") != f.npos;
            const bool scratch = f.find("no-scratch") == f.npos;
            std::uint32_t rate = decoded->sample_rate;
            if (auto at = f.find("--rate "); at != f.npos)
                rate = static_cast<std::uint32_t>(std::stoul(std::string(f.substr(at + 7))));
            const bool sixteen = f.find("--bit-depth 16") != f.npos;
            auto channels = dsp::offline::resample(decoded->channels, decoded->sample_rate, rate);
            if (normalize)
                dsp::offline::normalize(channels, -0.1f, false);
            for (auto format : {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Flac}) {
                const std::string ext = audio_io::write_extensions_of(std::span(&format, 1)).front();
                const std::string out = path("out.") + ext;
                const std::string want = path("want.") + ext;
                auto o = testing::shell(
                    fmt::format("{}{} convert {} {} {}", scratch ? "" : "XDG_CACHE_HOME=/dev/null/cache ",
                                VELMORA_CLI_PATH, input, out, scratch ? flags : "--normalize"));
                ASSERT_EQ(o.code, 0) << o.out;
                const audio_io::WriteSpec spec{
                    std::nullopt, !sixteen,
                    sixteen ? audio_io::PcmEncoding::Int16 : audio_io::PcmEncoding::Int24, format};
                ASSERT_TRUE(audio_io::write_file(want, audio_io::channel_views(channels), rate, spec).ok());
                EXPECT_EQ(slurp(out), slurp(want)) << ext;
            }
        }
    }
    // Stereo, then mono.
    const std::string mono = path("mono.mp3");
    const std::string input = path("switch.mp3");
    ASSERT_EQ(std::system(fmt::format("ffmpeg -v error -y -i {} -ac 1 -c:a libmp3lame {} && cat {} {} >{}",
                                      source, mono, path("in.mp3"), mono, input)
                              .c_str()),
              0);
    auto decoded = audio_io::decode(slurp(input), "mp3");
    ASSERT_TRUE(decoded.ok());
    ASSERT_NE(decoded->channels[0].size(), decoded->channels[1].size());
    for (const char* flags : {"", "--rate 44100 --normalize"}) {
        SCOPED_TRACE(flags);
        const bool changed = *flags != 0;
        auto channels = changed ? dsp::offline::resample(decoded->channels, 48000, 44100) : decoded->channels;
        if (changed)
            dsp::offline::normalize(channels, -0.1f, false);
        const std::string out = path("out.wav");
        auto o = testing::shell(fmt::format("{} convert {} {} {}", VELMORA_CLI_PATH, input, out, flags));
        ASSERT_EQ(o.code, 0) << o.out;
        const audio_io::WriteSpec spec{std::nullopt, true, audio_io::PcmEncoding::Int24,
                                       audio_io::WriteFormat::Wav};
        ASSERT_TRUE(audio_io::write_file(path("want.wav"), audio_io::channel_views(channels),
                                         changed ? 44100 : 48000, spec)
                        .ok());
        EXPECT_EQ(slurp(out), slurp(path("want.wav")));
    }
}

TEST_F(InfoConvert, BroadcastWaveTimeReferenceFollowsTheRate) {
    audio_io::WriteSpec spec;
    spec.format = audio_io::WriteFormat::Wav;
    spec.encoding = audio_io::PcmEncoding::Int24;
    spec.bwf = audio_io::BwfInfo{"take 1", "velmora", "ref", "2026-12-16", "10:00:00", 48000};
    auto image =
        audio_io::write(std::vector<std::vector<float>>{std::vector<float>(4800, 0.25f)}, 48000, spec);
    ASSERT_TRUE(image.ok());
    const std::string bwf = path("bwf.wav");
    std::ofstream(bwf, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    ASSERT_EQ(call({"convert", bwf, path("up.wav"), "--rate", "96000"}).code, 0);
    ASSERT_EQ(call({"convert", bwf, path("same.wav")}).code, 0);
    auto up = call({"info", path("up.wav"), "--compact"});
    auto same = call({"info", path("same.wav"), "--compact"});
    EXPECT_NE(up.out.find("\"description\":\"take 1\""), std::string::npos) << up.out;
    EXPECT_NE(up.out.find("\"time_reference\":96000"), std::string::npos) << up.out;
    EXPECT_NE(same.out.find("\"time_reference\":48000"), std::string::npos) << same.out;
}

TEST_F(InfoConvert, RefusalsLeaveNoFileBehind) {
    auto mp3 = call({"convert", in, path("out.MP3")});
    EXPECT_EQ(mp3.code, 1);
    EXPECT_EQ(mp3.err, "error: " + path("out.MP3") +
                           ": cannot write `.mp3` files (supported: wav, wave, bwf, aif, aiff, flac)\n");
    EXPECT_EQ(call({"convert", in, path("out.")}).code, 1);
    auto plain = call({"convert", in, path("plain")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "wrote " + path("plain") + " (2 ch, 48000 Hz, 1.50 s)\n");
    EXPECT_EQ(capture("soxi -t " + path("plain")), "wav\n");
    // A target that cannot be replaced fails with the system's reason and leaves no temporary file.
    fs::create_directories(path("held.wav"));
    auto held = call({"convert", in, path("held.wav")});
    EXPECT_EQ(held.code, 1);
    EXPECT_EQ(held.err, "error: " + path("held.wav") + ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(path("held.wav")));
    // The temporary file of a killed conversion is cleared by the next one of the same target.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = path(fmt::format(".kept.wav.{}.0badf00d.tmp", gone).c_str());
    std::ofstream(stale) << "stale";
    ASSERT_EQ(call({"convert", in, path("kept.wav")}).code, 0);
    EXPECT_FALSE(fs::exists(stale));
    // In place: the input is replaced by the converted audio.
    ASSERT_EQ(call({"convert", in, in, "--in-place", "--bit-depth", "24"}).code, 0);
    EXPECT_EQ(capture("soxi -b " + in), "24\n");
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A file that ends before the length it declares is named on standard error,
// whichever reader reads it, by `info`, by `convert` and by a session that
// opens it; `info` gives what `convert` writes, for such a file and for FLAC
// streams whose STREAMINFO misstates their length.
TEST_F(InfoConvert, EarlyEndsAreNamedAndInfoCountsWhatConvertWrites) {
    if (!have("ffmpeg") || !have("metaflac"))
        GTEST_SKIP() << "ffmpeg and metaflac make the files";
    const auto whole_wav = slurp(in);
    const std::string flac = path("in.flac"), mp3 = path("in.mp3");
    ASSERT_EQ(std::system(fmt::format("flac -s -f -5 -b 4096 -o {} {}", flac, in).c_str()), 0);
    ASSERT_EQ(std::system(fmt::format("ffmpeg -v error -y -i {} -c:a libmp3lame {}", in, mp3).c_str()), 0);
    auto put = [&](const char* name, std::vector<std::uint8_t> bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    };
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto flac_bytes = slurp(flac);
    // 72000 frames in blocks of 4096: the fifteenth block ends at 61440.
    const std::string early_total = put("early_total.flac", flac_bytes);
    ASSERT_EQ(std::system(fmt::format("metaflac --set-total-samples=61440 {}", early_total).c_str()), 0);
    auto joined = flac_bytes;
    joined.insert(joined.end(), flac_bytes.begin(), flac_bytes.end());
    // The WAV's data chunk, found as any reader would.
    std::size_t data = 12;
    while (std::string(whole_wav.begin() + data, whole_wav.begin() + data + 4) != "data")
        data += 8 + (whole_wav[data + 4] | whole_wav[data + 5] << 8 | whole_wav[data + 6] << 16);
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t frames; // 0: fewer than the whole
        std::string warning;  // the start of what follows "warning: FILE: ", or none
    };
    const Case cases[] = {
        {"WAV cut", put("cut.wav", cut(whole_wav, data + 8 + 4 * 30000 + 2)), 30000,
         "the WAV data chunk declares 288000 bytes but the file ends after 120002"},
        {"FLAC cut", put("cut.flac", cut(flac_bytes, flac_bytes.size() / 2)), 0,
         "the FLAC stream declares 72000 frames but ends after "},
        {"MP3 cut", put("cut.mp3", cut(slurp(mp3), slurp(mp3).size() / 2)), 0, "the mp3 stream declares "},
        {"FLAC whose total ends at an earlier frame", early_total, 72000, ""},
        {"two FLAC streams joined", put("joined.flac", joined), 144000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = call({"info", c.file, "--compact"});
        ASSERT_EQ(info.code, 0) << info.err;
        const auto at = info.out.find("\"frames\":");
        ASSERT_NE(at, std::string::npos);
        const std::uint64_t frames = std::stoull(info.out.substr(at + 9));
        if (c.frames != 0)
            EXPECT_EQ(frames, c.frames);
        else
            EXPECT_LT(frames, 72000u);
        const std::string out = path("out.wav");
        auto converted = call({"convert", c.file, out});
        ASSERT_EQ(converted.code, 0) << converted.err;
        EXPECT_EQ(capture("soxi -s " + out), std::to_string(frames) + "\n");
        for (const std::string& err : {info.err, converted.err}) {
            if (c.warning.empty()) {
                EXPECT_EQ(err, "");
                continue;
            }
            EXPECT_EQ(err.rfind("warning: " + c.file + ": " + c.warning, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }

    // A session whose medium was cut after it was saved opens and bounces,
    // with the medium named on standard error.
    const std::string song = path("song.vmra");
    auto saved =
        call({"run", "--cmd", fmt::format("file.import_audio={{\"path\":\"{}\"}}", in), "--save", song});
    ASSERT_EQ(saved.code, 0) << saved.err;
    const fs::path medium = fs::canonical(dir) / "Audio Files" / "in.wav";
    ASSERT_TRUE(fs::exists(medium));
    put("Audio Files/in.wav", cut(flac_bytes, flac_bytes.size() / 2));
    auto bounced = testing::shell(fmt::format("{} run --in {} --bounce {} 2>&1 >/dev/null", VELMORA_CLI_PATH,
                                              song, path("bounce.wav")));
    EXPECT_EQ(bounced.code, 0);
    EXPECT_EQ(bounced.out.rfind("warning: media cut short: " + medium.string() +
                                    ": the FLAC stream declares 72000 frames but ends after ",
                                0),
              0u)
        << bounced.out;
}

// A 32-bit FLAC, which FFmpeg cannot decode, reads through our own reader:
// `info` counts what `convert` writes, with its total declared or unknown;
// damaged, both refuse it alike and no file is left, never an empty one.
TEST_F(InfoConvert, ThirtyTwoBitFlacInfoCountsWhatConvertWrites) {
    const std::string wide = path("wide.wav"), flac32 = path("wide.flac");
    ASSERT_EQ(std::system(fmt::format("sox -n -r 48000 -b 32 -c 2 {} synth 30001s sine 440 sine 441 gain -6",
                                      wide)
                              .c_str()),
              0);
    ASSERT_EQ(std::system(fmt::format("flac -s -f -o {} {} 2>/dev/null", flac32, wide).c_str()), 0);
    ASSERT_EQ(capture("soxi -b " + flac32 + " 2>/dev/null"), "32\n");
    const auto bytes = slurp(flac32);
    auto put = [&](const char* name, std::vector<std::uint8_t> b) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path(name);
    };
    auto unknown_total = [](std::vector<std::uint8_t> b) {
        b[8 + 13] &= 0xF0;
        std::fill(b.begin() + 8 + 14, b.begin() + 8 + 18, 0);
        return b;
    };
    auto damaged = bytes;
    damaged[damaged.size() / 2] ^= 0x5A;
    for (const auto& file : {flac32, put("unknown.flac", unknown_total(bytes))}) {
        SCOPED_TRACE(file);
        auto info = call({"info", file, "--compact"});
        ASSERT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find("\"frames\":30001,"), std::string::npos) << info.out;
        EXPECT_EQ(info.err, "");
        auto r = call({"convert", file, path("out.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(capture("soxi -s " + path("out.wav")), "30001\n");
    }
    for (const auto& file : {put("damaged.flac", damaged), put("damaged_unknown.flac", unknown_total(damaged))}) {
        SCOPED_TRACE(file);
        const std::string error = "error: " + file + ": malformed audio: the 32-bit FLAC stream cannot be read to its end\n";
        auto info = call({"info", file});
        EXPECT_EQ(info.code, 1);
        EXPECT_EQ(info.err, error);
        fs::remove(path("out.wav"));
        auto r = call({"convert", file, path("out.wav")});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, error);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// FFmpeg is opened only when a file needs it: where it cannot be loaded, such a
// file is refused in our words and every other file reads and converts as before.
TEST_F(InfoConvert, FilesNeedingFFmpegAreRefusedWhenItCannotBeLoaded) {
    const std::string alaw = path("alaw.wav");
    ASSERT_EQ(std::system(fmt::format("sox {} -e a-law {}", in, alaw).c_str()), 0);
    const std::string cli = std::string(VELMORA_CLI_PATH);
    const std::string without = "VELMORA_TEST_LIBAVFORMAT=libvelmora-absent.so.0 " + cli;

    auto refused = testing::shell(without + " info " + alaw + " 2>&1");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out.rfind("error: " + alaw +
                                    ": unsupported audio: reading this format needs FFmpeg's libavformat, "
                                    "which could not be loaded: libvelmora-absent.so.0",
                                0),
              0u)
        << refused.out;
    EXPECT_EQ(testing::shell(without + " convert " + alaw + " " + path("a.wav") + " 2>/dev/null").code, 1);
    EXPECT_FALSE(fs::exists(path("a.wav")));

    EXPECT_EQ(testing::shell(without + " info " + in + " >/dev/null").code, 0);
    // A FLAC stream whose frames our reader takes is counted by it, as FFmpeg
    // describes it; one cut short is left to FFmpeg.
    const std::string flac = path("whole.flac");
    ASSERT_EQ(std::system(fmt::format("flac -s -f -5 -o {} {}", flac, in).c_str()), 0);
    auto own = testing::shell(without + " info --compact " + flac);
    EXPECT_EQ(own.code, 0);
    EXPECT_EQ(own.out, testing::shell(cli + " info --compact " + flac).out);
    EXPECT_EQ(own.out, "{\"bwf\":null,\"channels\":2,\"format\":\"Flac\",\"frames\":72000,\"sample_format\":"
                       "\"Int16\",\"sample_rate\":48000,\"seconds\":1.5}\n");
    auto cut = slurp(flac);
    cut.resize(cut.size() - 100);
    std::ofstream(path("cut.flac"), std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    EXPECT_EQ(testing::shell(without + " info " + path("cut.flac") + " 2>/dev/null").code, 1);
    EXPECT_EQ(
        testing::shell(without + " convert " + in + " " + path("b.flac") + " --rate 44100 >/dev/null").code,
        0);
    EXPECT_EQ(capture("soxi -s " + path("b.flac")), "66150\n");
    // The same file reads once the library is found.
    auto found = testing::shell(cli + " info --compact " + alaw);
    EXPECT_EQ(found.code, 0);
    EXPECT_NE(found.out.find("\"frames\":72000"), std::string::npos) << found.out;
}

} // namespace
} // namespace velmora::cli
