// Every container and codec the program reads, made at test time by ffmpeg
// from a short synthetic signal and judged against ffmpeg's own decode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tool_support.h"
#include "velmora/audio_io/decode.h"

namespace velmora::audio_io {
namespace {

using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

// One row: how ffmpeg makes the file, and what decode() and probe() must both say of it. The name
// also becomes part of the gtest name, so it must be unique and hold only letters, digits and
// underscores.
struct FormatCase {
    const char* name;
    const char* file;   // output name; its extension is the hint we pass
    const char* encode; // ffmpeg output options
    ContainerKind kind;
    SampleFormat sample_format;
    // ffmpeg's decode leaves out the priming but keeps the padding its edit
    // list leaves out too: the reference ends at the length ffprobe gives.
    bool edit_length = false;
};

// In Matroska and WebM the expected kind follows the codec: FLAC counts as Flac, Vorbis as Ogg and
// Opus as Other, while CAF stays Caf even around ALAC. MP2 goes under Mp3. FLAC and ALAC report
// their sample width; A-law, ADPCM and the lossy codecs report Compressed. The last row is written
// by ffmpeg as RF64 and renamed by the test.
const FormatCase kCases[] = {
    {"wav_pcm16", "a.wav", "-c:a pcm_s16le", ContainerKind::Wav, SampleFormat::Int16},
    {"wav_pcm24", "a.wav", "-c:a pcm_s24le", ContainerKind::Wav, SampleFormat::Int24},
    {"wav_u8", "a.wav", "-c:a pcm_u8", ContainerKind::Wav, SampleFormat::Int8},
    {"wav_float", "a.wav", "-c:a pcm_f32le", ContainerKind::Wav, SampleFormat::Float32},
    {"wav_double", "a.wav", "-c:a pcm_f64le", ContainerKind::Wav, SampleFormat::Float64},
    {"wav_alaw", "a.wav", "-c:a pcm_alaw", ContainerKind::Wav, SampleFormat::Compressed},
    {"wav_adpcm", "a.wav", "-c:a adpcm_ima_wav", ContainerKind::Wav, SampleFormat::Compressed},
    {"rf64", "a.wav", "-c:a pcm_s24le -rf64 always", ContainerKind::Wav, SampleFormat::Int24},
    {"aiff", "a.aiff", "-c:a pcm_s16be", ContainerKind::Aiff, SampleFormat::Int16},
    {"aifc_sowt", "a.aifc", "-c:a pcm_s16le", ContainerKind::Aiff, SampleFormat::Int16},
    {"aifc_float", "a.aifc", "-c:a pcm_f32be", ContainerKind::Aiff, SampleFormat::Float32},
    {"aifc_alaw", "a.aifc", "-c:a pcm_alaw", ContainerKind::Aiff, SampleFormat::Compressed},
    {"aifc_ima4", "a.aifc", "-c:a adpcm_ima_qt", ContainerKind::Aiff, SampleFormat::Compressed},
    {"flac16", "a.flac", "-c:a flac -sample_fmt s16", ContainerKind::Flac, SampleFormat::Int16},
    {"flac24", "a.flac", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", ContainerKind::Flac,
     SampleFormat::Int24},
    {"mp3", "a.mp3", "-c:a libmp3lame -b:a 128k", ContainerKind::Mp3, SampleFormat::Compressed},
    {"mp2", "a.mp2", "-c:a mp2 -b:a 192k", ContainerKind::Mp3, SampleFormat::Compressed},
    {"ogg_vorbis", "a.ogg", "-c:a libvorbis", ContainerKind::Ogg, SampleFormat::Compressed},
    {"aac_adts", "a.aac", "-c:a aac -f adts", ContainerKind::Aac, SampleFormat::Compressed},
    {"aac_m4a", "a.m4a", "-c:a aac", ContainerKind::Aac, SampleFormat::Compressed, true},
    {"alac_m4a", "a.m4a", "-c:a alac -sample_fmt s16p", ContainerKind::Alac, SampleFormat::Int16},
    {"caf_alac", "a.caf", "-c:a alac -sample_fmt s16p", ContainerKind::Caf, SampleFormat::Int16},
    {"caf_pcm", "a.caf", "-c:a pcm_s16be", ContainerKind::Caf, SampleFormat::Int16},
    {"mkv_flac", "a.mkv", "-c:a flac -sample_fmt s16", ContainerKind::Flac, SampleFormat::Int16},
    {"mkv_vorbis", "a.mkv", "-c:a libvorbis", ContainerKind::Ogg, SampleFormat::Compressed},
    {"webm_opus", "a.webm", "-c:a libopus", ContainerKind::Other, SampleFormat::Compressed},
    {"bw64", "a.wav", "-c:a pcm_s16le -rf64 always", ContainerKind::Wav, SampleFormat::Int16},
};

// Has ffmpeg decode the file to raw interleaved stereo floats. Failures go through EXPECT because
// gtest's ASSERT macros need a function that returns void; a failed run still fails the test.
std::vector<float> ffmpeg_reference(const std::filesystem::path& file, const ScratchDir& dir,
                                    bool edit_length) {
    const auto raw = dir / "reference.f32";
    const auto r = run("ffmpeg -v error -y -i " + quoted(file) + " -f f32le " + quoted(raw));
    EXPECT_EQ(r.status, 0) << r.out;
    const auto bytes = read_file(raw);
    // The f32le bytes are copied as they are, so the host must be little-endian too.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    if (edit_length) {
        // duration_ts counts in the stream's time base. It can stand for frames here because that
        // base is one over the sample rate in the M4A file ffmpeg writes.
        const auto length = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
                                "default=nw=1:nk=1 " +
                                quoted(file));
        EXPECT_EQ(length.status, 0) << length.out;
        const std::size_t frames = std::stoul(length.out);
        EXPECT_LE(frames * 2, out.size());
        // A frame is two samples. The min keeps an ffprobe length beyond the decoded data from
        // growing the reference with zeros.
        out.resize(std::min(out.size(), frames * 2));
    }
    return out;
}

class DecodeFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormats, MatchesFfmpegDecodeAndDescribesTheFile) {
    const FormatCase& c = GetParam();
    ScratchDir dir;
    const auto file = dir / c.file;
    // Two channels that differ, so a swap or a fold would show; 48 kHz and an
    // odd length so that no codec's block size divides it.
    const auto made = run("ffmpeg -v error -y -f lavfi -i "
                          "'aevalsrc=0.6*sin(440*2*PI*t)|0.4*sin(1250*2*PI*t):s=48000:d=0.3013' " +
                          std::string(c.encode) + " " + quoted(file));
    ASSERT_EQ(made.status, 0) << made.out;
    auto bytes = read_file(file);
    // Only the four-byte id is swapped, the rest of the RF64 layout stays. The file on disk is
    // rewritten as well, so that ffmpeg's reference decode reads the same bytes that decode()
    // gets.
    if (std::string(c.name) == "bw64") {
        ASSERT_EQ(test_support::code_at(bytes, 0), "RF64");
        std::memcpy(bytes.data(), "BW64", 4);
        test_support::write_file(file, bytes);
    }
    // The hint is passed without its dot: ".wav" becomes "wav".
    const std::string ext = file.extension().string().substr(1);

    auto decoded = decode(bytes, ext);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    const DecodedAudio& audio = *decoded;
    EXPECT_EQ(audio.info.format, c.kind);
    EXPECT_EQ(audio.info.sample_format, c.sample_format);
    EXPECT_EQ(audio.sample_rate, 48000u);
    EXPECT_EQ(audio.info.sample_rate, 48000u);
    // These stop the test rather than just record a failure, because the comparison below indexes
    // two channels.
    ASSERT_EQ(audio.info.channels, 2u);
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.info.frames, audio.frames());

    const auto reference = ffmpeg_reference(file, dir, c.edit_length);
    // Must hold before the loop, which would read past the end of a shorter reference. It also
    // catches priming or padding that one side kept and the other dropped.
    ASSERT_EQ(reference.size(), audio.frames() * 2) << "frame count differs from ffmpeg's decode";
    float worst = 0.0f;
    for (std::size_t f = 0; f < audio.frames(); ++f)
        for (std::size_t ch = 0; ch < 2; ++ch)
            worst = std::max(worst, std::fabs(audio.channels[ch][f] - reference[f * 2 + ch]));
    EXPECT_LE(worst, 1e-6f);

    // The probe must name the same kind, sample format, channels and rate as the full decode. Its
    // frame count is only required to be above zero, not equal.
    auto probed = probe(bytes, ext);
    ASSERT_TRUE(probed.ok()) << probed.error().message();
    EXPECT_EQ(probed->format, c.kind);
    EXPECT_EQ(probed->sample_format, c.sample_format);
    EXPECT_EQ(probed->channels, 2u);
    EXPECT_EQ(probed->sample_rate, 48000u);
    EXPECT_GT(probed->frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Containers, DecodeFormats, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::audio_io
