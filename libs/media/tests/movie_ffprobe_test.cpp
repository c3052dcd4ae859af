// Movies made by the ffmpeg tool at test time, probed by us and described by ffprobe.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "velmora/media/movie.h"

using namespace velmora::media;
namespace fs = std::filesystem;

namespace {

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    // The deleter closes the pipe on a path that leaves early, such as an exception while the
    // output grows. Error output is dropped, so the caller learns of a failure through the empty
    // result alone.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buf[4096];
    // fread returns 0 both at the end and on an error, and either ends the loop. Appending with a
    // length keeps zero bytes in the output.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get()))
        out.append(buf, n);
    // release() takes the pipe away from the unique_ptr, which would otherwise close it a second
    // time. pclose also waits for the command and gives its status: a tool that is not installed
    // makes the shell exit with 127, so the result is nullopt.
    if (::pclose(pipe.release()) != 0)
        return std::nullopt;
    return out;
}

// ffmpeg is asked once, on the first call, and the list is kept. If that fails the list is empty,
// has_encoder finds nothing, and the tests that ask it are skipped instead of failing.
const std::string& encoders() {
    static const std::string list = run("ffmpeg -hide_banner -encoders").value_or("");
    return list;
}

// The spaces on both sides make this a whole-word search, so "mjpeg" is not found inside a longer
// name such as "mjpeg_qsv".
bool has_encoder(const std::string& name) {
    return encoders().find(" " + name + " ") != std::string::npos;
}

fs::path work_dir() {
    // The process id keeps test programs that run at the same time out of each other's files. The
    // directory is created on the first call only.
    static const fs::path dir = [] {
        fs::path d = fs::path(testing::TempDir()) / ("velmora_media_movies_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Removes the directory after the last test has run, since several tests may share one movie. The
// error_code overload keeps a failed removal from throwing out of the teardown.
class RemoveMovies : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(work_dir(), ignored);
    }
};

// The variable exists for its initializer, which registers the environment during static
// initialization, before the tests are run. GoogleTest takes ownership of the object, so it must
// not be deleted here.
[[maybe_unused]] testing::Environment* const kRemoveMovies =
    testing::AddGlobalTestEnvironment(new RemoveMovies);

// Makes a movie once per test run; the inputs are ffmpeg's own test sources.
std::optional<fs::path> make_movie(const std::string& name, const std::string& args) {
    // The file name alone decides whether a movie is reused; args are not compared. Callers that
    // share a name must therefore pass the same arguments, as CutMovie does with the
    // "h264_high.mp4" row.
    const fs::path path = work_dir() / name;
    if (fs::exists(path))
        return path;
    // The test picture is input 0, and args follow it directly, so they may begin with a second
    // input such as a sine tone before the encoding options. The path stands in single quotes and
    // must not contain one.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=128x96:rate=25 " +
                                args + " '" + path.string() + "'";
    if (!run(command))
        return std::nullopt;
    return path;
}

// ffprobe's key=value description of the first stream of a kind ("v" or "a").
std::map<std::string, std::string> ffprobe(const fs::path& path, const char* kind) {
    std::map<std::string, std::string> fields;
    // The chosen output format leaves bare key=value lines without section marks. When ffprobe
    // fails the map stays empty; a caller's ff["width"] is then an empty string, on which
    // std::stoul throws and the test fails.
    auto out = run(
        std::string("ffprobe -v error -select_streams ") + kind +
        ":0 -show_entries stream=codec_name,profile,width,height,nb_frames,r_frame_rate,start_time,duration,"
        "sample_rate,channels -of default=noprint_wrappers=1 '" +
        path.string() + "'");
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first '=' keeps a value whole even if it contains another one.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Reads ffprobe's fractions: "30000/1001" gives about 29.97, and text without a slash is read as a
// plain number. Text that does not start with a number makes std::stod throw.
double rational(const std::string& text) {
    auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::stod(text);
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// Turns a failure to open into the error type of the probe, so that callers have a single result
// to check.
velmora::Result<ProbedMovie, MovieError> probe_file(const fs::path& path) {
    auto source = FileByteSource::open(path.string());
    if (!source)
        return velmora::err(MovieError{MovieErrorKind::NotReadable, source.error().text});
    return movie::probe(*source);
}

// One movie to make and what our probe must say about it. The expectations here are those that
// ffprobe does not state in our terms.
struct VideoCase {
    const char* name;    // file name
    const char* encoder; // skip the case when ffmpeg lacks it
    const char* args;    // encoding arguments
    const char* codec;
    // Compared with info.codec_detail, so it must match our wording exactly.
    const char* detail;
    bool decodable;
    // True for the .mov rows and false for the .mp4 rows.
    bool quicktime;
    bool has_audio;
};

// GoogleTest finds this overload by the argument's type and prints the file name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.name;
}

// CutMovie takes the arguments of row 2, the High profile movie, so rows must not be inserted
// before it. Names have to be unique, as they serve as file names and, with punctuation replaced,
// as test names. Rows without -profile:v rely on libx264 choosing High for yuv420p.
const VideoCase kVideoCases[] = {
    {"h264_baseline.mp4", "libx264", "-frames:v 5 -c:v libx264 -profile:v baseline -pix_fmt yuv420p", "h264",
     "H.264 Baseline", true, false, false},
    {"h264_main.mp4", "libx264", "-frames:v 5 -c:v libx264 -profile:v main -pix_fmt yuv420p", "h264",
     "H.264 Main", true, false, false},
    {"h264_high.mp4", "libx264", "-frames:v 5 -c:v libx264 -profile:v high -pix_fmt yuv420p", "h264",
     "H.264 High", true, false, false},
    {"h264_high10.mp4", "libx264", "-frames:v 5 -c:v libx264 -profile:v high10 -pix_fmt yuv420p10le", "h264",
     "H.264 High 10", false, false, false},
    {"h264_high422.mov", "libx264", "-frames:v 5 -c:v libx264 -profile:v high422 -pix_fmt yuv422p", "h264",
     "H.264 High 4:2:2", false, true, false},
    {"h264_aac.mp4", "libx264", "-f lavfi -i sine=d=0.2 -frames:v 5 -c:v libx264 -pix_fmt yuv420p -c:a aac",
     "h264", "H.264 High", true, false, true},
    {"hevc.mp4", "libx265", "-frames:v 5 -c:v libx265 -tag:v hvc1 -x265-params log-level=error", "hevc",
     "HEVC", false, false, false},
    {"av1.mp4", "libaom-av1", "-frames:v 3 -c:v libaom-av1 -cpu-used 8", "av1", "AV1", false, false, false},
    {"vp9.mp4", "libvpx-vp9", "-frames:v 5 -c:v libvpx-vp9 -deadline realtime", "vp9", "VP9", false, false,
     false},
    {"prores_lt.mov", "prores_ks", "-frames:v 5 -c:v prores_ks -profile:v 1", "prores", "Apple ProRes 422 LT",
     true, true, false},
    {"prores_4444.mov", "prores_ks", "-frames:v 5 -c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le",
     "prores", "Apple ProRes 4444", true, true, false},
    {"mjpeg.mov", "mjpeg", "-frames:v 5 -c:v mjpeg -pix_fmt yuvj420p", "mjpeg", "Motion JPEG", true, true,
     false},
    {"fragmented.mp4", "libx264",
     "-frames:v 10 -g 5 -c:v libx264 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov", "h264",
     "H.264 High", true, false, false},
    {"pcm_s16le.mov", "libx264",
     "-f lavfi -i sine=d=0.2 -frames:v 5 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le", "h264", "H.264 High",
     true, true, true},
};

class MovieFromFfmpeg : public testing::TestWithParam<VideoCase> {};

// ffprobe is the reference for size, codec name, rate, frame count and duration; the table
// supplies the rest. Missing encoders skip a case, but an encoder that is present and fails is a
// test failure.
TEST_P(MovieFromFfmpeg, ProbeAgreesWithFfprobe) {
    const VideoCase& c = GetParam();
    if (!has_encoder(c.encoder))
        GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    auto path = make_movie(c.name, c.args);
    ASSERT_TRUE(path.has_value()) << "ffmpeg could not make " << c.name;
    auto probed = probe_file(*path);
    ASSERT_TRUE(probed.ok()) << probed.error().fmt();
    const VideoInfo& info = probed->info;
    auto ff = ffprobe(*path, "v");

    EXPECT_EQ(info.width, std::stoul(ff["width"]));
    EXPECT_EQ(info.height, std::stoul(ff["height"]));
    EXPECT_EQ(info.codec, ff["codec_name"]);
    EXPECT_NEAR(info.frame_rate, rational(ff["r_frame_rate"]), 1e-9);
    // ffprobe prints "N/A" when the container stores no frame count, and std::stoull would throw
    // on that text.
    if (ff["nb_frames"] != "N/A") {
        EXPECT_EQ(info.frame_count, std::stoull(ff["nb_frames"]));
    }
    // Our duration runs from 0, or from the first picture when that lies before 0; ffprobe's runs from the
    // first picture. They differ when the first picture comes later, as in a fragmented file without an
    // edit list, whose B-frames delay every picture.
    const double start = std::stod(ff["start_time"]);
    // For example, a start of 0.08 and a duration of 0.4 must give 0.48, while a negative start
    // adds nothing. The tolerance fits the six decimals that ffprobe prints.
    EXPECT_NEAR(info.duration, std::stod(ff["duration"]) + std::max(start, 0.0), 1e-6);
    EXPECT_EQ(info.codec_detail, c.detail);
    EXPECT_EQ(info.decodable, c.decodable);
    EXPECT_EQ(info.quicktime, c.quicktime);
    EXPECT_EQ(info.has_audio, c.has_audio);
    // rfind with position 0 can match only at the start, so this is a prefix test on the file
    // name.
    if (std::string(c.name).rfind("fragmented", 0) == 0) {
        EXPECT_TRUE(probed->container.fragmented);
        // Ten frames with a key frame at least every five put key frames at 0 and 5, and each
        // starts a fragment. More key frames would be legal, hence no exact count.
        EXPECT_GE(probed->container.fragment_count, 2u);
    }
    if (info.codec == "h264" && ff["profile"] != "Constrained Baseline") {
        // Baseline streams from x264 are constrained; ffprobe says so, while our names go by profile_idc
        // only.
        EXPECT_EQ(info.codec_detail, "H.264 " + ff["profile"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, MovieFromFfmpeg, testing::ValuesIn(kVideoCases),
                         [](const testing::TestParamInfo<VideoCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // Test names may hold only letters, digits and underscores:
                                 // "h264_high.mp4" becomes "h264_high_mp4". The cast matters
                                 // because isalnum is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

// One PCM format. ff_codec does triple duty as the encoder to look for, the codec name expected
// from ffprobe and the test name.
struct AudioCase {
    const char* name;
    const char* args;
    const char* ff_codec; // ffprobe's codec name
    std::uint16_t bits;
    bool is_float;
    bool big_endian;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

// The one-byte format has no byte order that could matter to its data, yet the test still pins the
// flag to true.
const AudioCase kPcmCases[] = {
    {"pcm_s16be.mov", "-c:a pcm_s16be", "pcm_s16be", 16, false, true},
    {"pcm_s24le.mov", "-c:a pcm_s24le", "pcm_s24le", 24, false, false},
    {"pcm_s32be.mov", "-c:a pcm_s32be", "pcm_s32be", 32, false, true},
    {"pcm_f32le.mov", "-c:a pcm_f32le", "pcm_f32le", 32, true, false},
    {"pcm_f64be.mov", "-c:a pcm_f64be", "pcm_f64be", 64, true, true},
    {"pcm_u8.mov", "-c:a pcm_u8", "pcm_u8", 8, false, true},
};

class PcmMovie : public testing::TestWithParam<AudioCase> {};

TEST_P(PcmMovie, SoundDescriptionMatchesFfprobe) {
    const AudioCase& c = GetParam();
    if (!has_encoder(c.ff_codec))
        GTEST_SKIP() << "ffmpeg has no " << c.ff_codec << " encoder";
    // make_movie is not used here because it always adds a picture track, and this test ends by
    // checking that a movie without one is refused.
    const fs::path path = work_dir() / c.name;
    ASSERT_TRUE(run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=0.25 -ac 2 ") +
                    c.args + " '" + path.string() + "'"));
    auto source = FileByteSource::open(path.string());
    ASSERT_TRUE(source.ok());
    // read_container takes the source itself while probe takes the pointer to it, hence two
    // dereferences here and one further down.
    auto container = movie::read_container(**source);
    ASSERT_TRUE(container.ok()) << container.error().text();
    EXPECT_TRUE(container->quicktime);
    ASSERT_EQ(container->tracks.size(), 1u);
    const MediaTrack& track = container->tracks[0];
    EXPECT_EQ(track.kind, MediaKind::Audio);
    EXPECT_TRUE(track.pcm_grouped);
    // get_if gives null when the entry holds another codec; the assertion then names the codec
    // that was found.
    const auto* pcm = std::get_if<codec::PcmFormat>(&track.sample_entries.at(0).codec);
    ASSERT_NE(pcm, nullptr) << codec::codec_name(track.sample_entries.at(0).codec);
    auto ff = ffprobe(path, "a");
    EXPECT_EQ(ff["codec_name"], c.ff_codec);
    EXPECT_EQ(pcm->sample_rate, std::stod(ff["sample_rate"]));
    EXPECT_EQ(pcm->channel_count, std::stoul(ff["channels"]));
    EXPECT_EQ(pcm->bits_per_sample, c.bits);
    EXPECT_EQ(pcm->is_float, c.is_float);
    EXPECT_EQ(pcm->big_endian, c.big_endian);
    // The pieces cover every frame of the track: ffprobe's duration in samples.
    std::uint64_t frames = 0, bytes = 0;
    for (const MediaSample& s : track.samples)
        frames += s.duration, bytes += s.size;
    // ffprobe prints decimal seconds, so the product is rounded: 0.25 s at 44100 Hz is 11025
    // frames.
    EXPECT_EQ(frames, static_cast<std::uint64_t>(std::llround(std::stod(ff["duration"]) * 44100)));
    // Two channels of c.bits each: 11025 frames take 44100 bytes at 16 bits and 66150 at 24.
    EXPECT_EQ(bytes, frames * 2 * c.bits / 8);

    auto probed = movie::probe(*source);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error().fmt(), "the movie has no video track");
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmMovie, testing::ValuesIn(kPcmCases),
                         [](const testing::TestParamInfo<AudioCase>& info) {
                             // These names hold only letters, digits and underscores already, so
                             // nothing needs replacing.
                             std::string name = info.param.ff_codec;
                             return name;
                         });

TEST(AudioOnlyMovie, M4aHasNoVideoButReadsItsAac) {
    if (!has_encoder("aac"))
        GTEST_SKIP() << "ffmpeg has no aac encoder";
    const fs::path path = work_dir() / "audio.m4a";
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=44100:d=0.5 -ac 2 -c:a aac '" +
                    path.string() + "'"));
    auto source = FileByteSource::open(path.string());
    ASSERT_TRUE(source.ok());
    auto container = movie::read_container(**source);
    ASSERT_TRUE(container.ok()) << container.error().text();
    EXPECT_FALSE(container->quicktime);
    // std::get and at() throw on another codec or an empty list, which fails the test at this
    // point.
    const auto& aac = std::get<codec::AacConfig>(container->tracks.at(0).sample_entries.at(0).codec);
    auto ff = ffprobe(path, "a");
    EXPECT_EQ(ff["codec_name"], "aac");
    EXPECT_EQ(aac.sampling_frequency, std::stoul(ff["sample_rate"]));
    // The configuration number equals the channel count for stereo, but not for every layout:
    // configuration 7 means eight channels.
    EXPECT_EQ(aac.channel_configuration, std::stoul(ff["channels"]));
    EXPECT_EQ(aac.audio_object_type, 2); // AAC LC
    // Here a sample is one AAC packet, so the counts compare directly, unlike the grouped PCM
    // pieces above.
    EXPECT_EQ(container->tracks[0].samples.size(), std::stoull(ff["nb_frames"]));
    auto probed = movie::probe(*source);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error().fmt(), "the movie has no video track");
}

TEST(CutMovie, FileCutBeforeItsMovieHeaderIsNotReadable) {
    if (!has_encoder("libx264"))
        GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    auto whole = make_movie("h264_high.mp4", kVideoCases[2].args);
    ASSERT_TRUE(whole.has_value());
    // ffmpeg writes the movie header after the media data unless told otherwise.
    std::ifstream in(*whole, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string data(bytes.begin(), bytes.end());
    const auto moov = data.find("moov");
    ASSERT_NE(moov, std::string::npos);
    // Cutting at 'moov' keeps the media data only if that comes first. A missing 'mdat' gives
    // npos, which fails this check as well.
    ASSERT_GT(moov, data.find("mdat"));
    const fs::path cut = work_dir() / "cut.mp4";
    // A box starts with its four-byte size, ahead of the type that find() located, so the cut goes
    // four bytes earlier and leaves only whole boxes. The temporary stream is closed at the end of
    // the statement, before the file is probed.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(moov - 4));
    auto probed = probe_file(cut);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error().fmt(), "not a readable movie: no moov box found");
    EXPECT_FALSE(run("ffprobe -v error '" + cut.string() + "'").has_value()); // ffprobe refuses it too
}

} // namespace
