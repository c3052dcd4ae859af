// Routing between our own readers and FFmpeg, the PCM converter and its
// limit, the checks that run before FFmpeg, and damaged files.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tool_support.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/mpeg_check.h"

namespace velmora::audio_io {
namespace {

using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// Returns the bytes of a stereo 44.1 kHz file that also stays in the scratch directory under
// `name`, where ffprobe and ffmpeg can read it again. The default 0.5 seconds give 22050 frames.
// The channels differ in pitch and level, so a swap would change the samples.
Bytes make_file(const ScratchDir& dir, const std::string& name, const std::string& options,
                const std::string& duration = "0.5") {
    const std::string signal = "0.5*sin(440*2*PI*t)|0.25*sin(660*2*PI*t)";
    const auto path = dir / name;
    const auto r = run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + signal + ":s=44100:d=" + duration +
                       "' " + options + " " + quoted(path));
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(path);
}

// Appends v in n bytes, most significant first. n may be more than 8: the leading bytes are then
// zero, and the test on i keeps the shift below 64, beyond which it would be undefined. put_be(b,
// 0, 16) thus writes four empty 32-bit fields at once.
void put_be(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}
// Takes exactly four characters; the string's closing zero is not copied.
void put_code(Bytes& b, const char* code) {
    b.insert(b.end(), code, code + 4);
}

// The size goes out as four groups of 7 bits, top bit clear, and leaves out the 10-byte header. 2
// MiB is 2^21, so its bytes are 1, 0, 0, 0. Sizes of 2^28 and more do not fit.
Bytes id3_tag(std::uint32_t size) {
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    tag.resize(10 + size, 0);
    return tag;
}

// ------------------------------------------------------------------- PCM

TEST(PcmToPlanar, SampleValues) {
    struct Case {
        const char* name;
        Bytes bytes;
        PcmLayout layout;
        std::vector<float> expected;
    };
    // 1e40 is finite as a double but beyond the range of float, so it has to be caught after
    // narrowing as well as NaN.
    const double big = 1e40, nan = std::numeric_limits<double>::quiet_NaN();
    Bytes f64;
    for (double v : {big, nan, -0.5}) {
        std::uint8_t raw[8];
        std::memcpy(raw, &v, 8);
        f64.insert(f64.end(), raw, raw + 8);
    }
    // The layout fields read: float, big-endian, unsigned, bytes per sample. Integers are divided
    // by the magnitude of the most negative value: 0xFF in u8 is (255 - 128) / 128 = 0.9921875,
    // and 0x7FFF in s16 is 32767 / 32768. Only the negative end reaches 1.0. Infinity in f32be
    // becomes 0, and so does an integer sample of a width the converter does not read.
    const Case cases[] = {
        {"u8", {0x80, 0x00, 0xFF}, {false, false, true, 1}, {0.0f, -1.0f, 0.9921875f}},
        {"s16le", {0x00, 0x80, 0xFF, 0x7F}, {false, false, false, 2}, {-1.0f, 0.999969482421875f}},
        {"s16be", {0x80, 0x00, 0x40, 0x00}, {false, true, false, 2}, {-1.0f, 0.5f}},
        {"s24le", {0x00, 0x00, 0x80, 0x00, 0x00, 0x40}, {false, false, false, 3}, {-1.0f, 0.5f}},
        {"s32be", {0xC0, 0, 0, 0}, {false, true, false, 4}, {-0.5f}},
        {"f32be", {0x3F, 0x00, 0x00, 0x00, 0x7F, 0x80, 0x00, 0x00}, {true, true, false, 4}, {0.5f, 0.0f}},
        {"f64le_non_finite_is_zero", f64, {true, false, false, 8}, {0.0f, 0.0f, -0.5f}},
        {"int_wider_than_4", Bytes(8, 0x7F), {false, false, false, 8}, {0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = pcm::to_planar(c.bytes, c.layout, 1, 1000);
        ASSERT_TRUE(r.ok()) << r.error().message();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0], c.expected);
    }
}

// The peak found on the integers is the largest magnitude among the floats
// read() gives, in every layout; a full-scale square reaches the most
// negative integer, whose magnitude is 1.0.
TEST(PcmBlocks, PeakIsTheLargestMagnitudeReadGives) {
    ScratchDir dir;
    const char* layouts[] = {
        "-b 16 -c 2 x.wav",           "-b 24 -c 3 x.wav",
        "-b 32 -c 1 x.wav",           "-b 8 -e unsigned -c 2 x.wav",
        "-b 16 -c 2 x.aiff",          "-b 24 -c 1 x.aiff",
        "-b 8 -e signed -c 1 x.aiff", "-b 32 -e float -c 2 x.wav",
        "-b 64 -e float -c 1 x.wav",
    };
    const char* signals[] = {"5001s sine 300 pinknoise vol 0.9", "3001s square 100", "77s sine 300 vol 0"};
    for (const char* layout : layouts) {
        for (const char* signal : signals) {
            SCOPED_TRACE(std::string(layout) + " " + signal);
            const std::string options(layout);
            // The last word of a layout is the file name, whose extension tells sox the container;
            // the words before it are the output format options.
            const auto path = dir / options.substr(options.rfind(' ') + 1);
            const auto r = run("sox -n -r 44100 " + options.substr(0, options.rfind(' ')) + " " +
                               quoted(path) + " synth " + signal);
            ASSERT_EQ(r.status, 0) << r.out;
            const Bytes bytes = read_file(path);
            auto opened = PcmBlocks::open(bytes);
            ASSERT_TRUE(opened.ok() && opened->has_value());
            PcmBlocks& blocks = **opened;
            // The expected peak comes from the floats of a full read, and is compared exactly
            // below, with no tolerance.
            float want = 0.0f;
            for (const auto& ch : blocks.read(0, blocks.info().frames))
                for (float x : ch)
                    want = std::max(want, std::fabs(x));
            std::uint64_t told = 0;
            // Set only after the read above, so what it records comes from peak() alone: the peak
            // scan has to report its progress too.
            blocks.on_consumed([&](std::uint64_t upto) { told = upto; });
            EXPECT_EQ(blocks.peak(), want);
            EXPECT_GT(told, 0u);
        }
    }
}

TEST(PcmToPlanar, FramesAreCutToWhatIsPresentAndLimited) {
    const Bytes ten(10, 0);
    // The requested count is one above 2^30, yet this passes: the frames are cut to the 2 that are
    // present before the limit is applied.
    auto r = pcm::to_planar(ten, {false, false, false, 2}, 2, 1073741825);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].size(), 2u); // 10 bytes hold 2 stereo frames; the tail is ignored
    r = pcm::to_planar(ten, {false, false, false, 2}, 2, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[1].size(), 1u);
    // A sample width of 0 makes the frame size 0, which could not divide the byte count, so it has
    // to be an error.
    r = pcm::to_planar(ten, {false, false, false, 0}, 2, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed audio: zero-sized sample frame");

    // 2^29 + 1 stereo 8-bit frames, in untouched address space: refused
    // before any channel memory exists.
    const std::size_t size = (std::size_t{1} << 30) + 2;
    void* mem = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    r = pcm::to_planar(std::span(static_cast<const std::uint8_t*>(mem), size), {false, false, true, 1}, 2,
                       std::numeric_limits<std::uint64_t>::max());
    ::munmap(mem, size);
    // Checked only after the mapping is gone, since a failing ASSERT returns at once and would
    // leave it mapped.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "audio too large: 1073741826 samples exceeds the 1073741824-sample decode limit");
}

// ------------------------------------------------------------------- routing

TEST(Decode, MagicNumbersWinOverTheHintAndTheHintRoutesHeaderlessBytes) {
    ScratchDir dir;
    const Bytes wav = make_file(dir, "a.wav", "-c:a pcm_s16le");
    // The hint is wrong on purpose; the RIFF header must decide. 0.5 seconds at 44100 Hz are 22050
    // frames.
    auto own = decode(wav, "mp3");
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(own->info.format, ContainerKind::Wav);
    EXPECT_EQ(own->info.sample_format, SampleFormat::Int16);
    EXPECT_EQ(own->frames(), 22050u);

    // Junk before a WAV: the hint sends it to FFmpeg, whose search finds it.
    Bytes junk(100, 0x5A);
    junk.insert(junk.end(), wav.begin(), wav.end());
    auto found = decode(junk, "wav");
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(found->frames(), 22050u);
    EXPECT_EQ(found->info.format, ContainerKind::Wav);

    auto nothing = decode(Bytes(4000, 0x5A), "wav");
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().kind, AudioErrorKind::Malformed);
}

// A decode that reports its progress gives the same audio, and its reports
// reach the end of the audio data, so a caller may give back what is behind.
TEST(Decode, ProgressReportsReachTheEndOfTheData) {
    ScratchDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"a.wav", "-c:a pcm_s24le"},  // own reader, in runs
        {"a.aiff", "-c:a pcm_s16be"}, // own reader, big-endian
        {"a.flac", ""},               // FFmpeg
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        // Thirty seconds, so that each reader has enough data to report more than once, as
        // asserted below.
        const Bytes bytes = make_file(dir, name, options, "30");
        auto plain = decode(bytes);
        ASSERT_TRUE(plain.ok());
        std::vector<std::uint64_t> seen;
        auto told = decode(bytes, std::nullopt, [&](std::uint64_t upto) { seen.push_back(upto); });
        ASSERT_TRUE(told.ok());
        EXPECT_EQ(told->channels, plain->channels);
        ASSERT_GT(seen.size(), 1u);
        // The largest report is checked against the file size, as the order of the reports is not
        // asserted. The last one must lie within 4096 bytes of the end, which leaves room for
        // trailing bytes that are not audio.
        EXPECT_LE(*std::max_element(seen.begin(), seen.end()), bytes.size());
        EXPECT_GT(seen.back(), bytes.size() - 4096);
    }
}

TEST(Decode, HandedOnWavKeepsItsBextFields) {
    ScratchDir dir;
    Bytes adpcm = make_file(dir, "a.wav", "-c:a adpcm_ima_wav");
    // A bext chunk right after the RIFF header.
    Bytes bext = {'b', 'e', 'x', 't', 0x5A, 0x02, 0, 0};
    // 602 is the 0x025A in the chunk header, low byte first, and is even, so no pad byte is
    // needed. The description starts at offset 0 and the time reference at 338, after 256 + 32 +
    // 32 + 10 + 8 bytes of text fields. 0x2A there is 42.
    Bytes body(602, 0);
    std::memcpy(body.data(), "Scene 4", 7);
    body[338] = 0x2A;
    bext.insert(bext.end(), body.begin(), body.end());
    // Offset 12 is just behind "RIFF", the size and "WAVE", where the first chunk starts.
    adpcm.insert(adpcm.begin() + 12, bext.begin(), bext.end());
    // The RIFF size has to grow with the inserted chunk. It is taken after the insert and copied
    // in host order, which must be little-endian.
    const std::uint32_t riff = static_cast<std::uint32_t>(adpcm.size() - 8);
    std::memcpy(adpcm.data() + 4, &riff, 4);

    auto info = probe(adpcm);
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->format, ContainerKind::Wav);
    EXPECT_EQ(info->sample_format, SampleFormat::Compressed);
    ASSERT_TRUE(info->bwf.has_value());
    EXPECT_EQ(info->bwf->description, "Scene 4");
    EXPECT_EQ(info->bwf->time_reference, 42u);
    auto audio = decode(adpcm);
    ASSERT_TRUE(audio.ok()) << audio.error().message();
    ASSERT_TRUE(audio->info.bwf.has_value());
    // A lower bound, not 22050 exactly, because ADPCM is stored in whole blocks.
    EXPECT_GT(audio->frames(), 20000u);
}

TEST(Decode, Id3TagsAreSkipped) {
    ScratchDir dir;
    // No Xing header, so the file states no frame count, and no ID3v2 tag of ffmpeg's own, so the
    // one put in front below is the only one.
    const Bytes mp3 = make_file(dir, "a.mp3", "-c:a libmp3lame -write_xing 0 -id3v2_version 0");
    Bytes tagged = id3_tag(2 * 1024 * 1024);
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    auto plain = decode(mp3);
    auto behind_tag = decode(tagged);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    ASSERT_TRUE(behind_tag.ok()) << behind_tag.error().message();
    EXPECT_EQ(behind_tag->frames(), plain->frames());
    EXPECT_EQ(behind_tag->info.format, ContainerKind::Mp3);
    // Without a frame count in the header the probe decodes to count.
    auto probed = probe(tagged);
    ASSERT_TRUE(probed.ok()) << probed.error().message();
    EXPECT_EQ(probed->frames, plain->frames());

    // A tag with no audio behind it is an error, not a file of zero frames.
    auto only_tag = decode(id3_tag(100));
    ASSERT_FALSE(only_tag.ok());
    EXPECT_EQ(only_tag.error().message(), "malformed audio: ID3v2 tag extends past the end of the file");
}

// An MP4 file's edit list leaves out the AAC encoder's priming and padding:
// the length is the one ffprobe gives, and the first frame is the one
// ffmpeg's own decode starts with, at two rates (the padding differs).
TEST(Decode, AacInMp4LeavesOutPrimingAndPaddingAsItsEditListSays) {
    for (const char* rate : {"44100", "48000"}) {
        SCOPED_TRACE(rate);
        ScratchDir dir;
        const Bytes m4a = make_file(dir, "a.m4a", std::string("-ar ") + rate + " -c:a aac", "0.77");
        const auto length = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
                                "default=nw=1:nk=1 " +
                                quoted(dir / "a.m4a"));
        ASSERT_EQ(length.status, 0) << length.out;
        const std::uint64_t frames = std::stoull(length.out);
        // AAC packets hold 1024 frames. A multiple of 1024 could be a plain packet count, and the
        // test would then not show that the edit list was applied. 0.77 seconds is 33957 frames at
        // 44100 Hz and 36960 at 48000 Hz, neither of them a multiple.
        EXPECT_NE(frames % 1024, 0u);
        auto info = probe(m4a, "m4a");
        ASSERT_TRUE(info.ok()) << info.error().message();
        EXPECT_EQ(info->frames, frames);
        auto audio = decode(m4a, "m4a");
        ASSERT_TRUE(audio.ok()) << audio.error().message();
        ASSERT_EQ(audio->frames(), frames);
        EXPECT_EQ(audio->sample_rate, static_cast<std::uint32_t>(std::stoul(rate)));
        const auto raw = dir / "ffmpeg.f32";
        const auto r = run("ffmpeg -v error -y -i " + quoted(dir / "a.m4a") + " -f f32le " + quoted(raw));
        ASSERT_EQ(r.status, 0) << r.out;
        const Bytes reference = read_file(raw);
        // ffmpeg keeps the padding at the end; every frame before it is the same.
        ASSERT_GE(reference.size(), frames * 2 * sizeof(float));
        float worst = 0.0f;
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < 2; ++c) {
                float v = 0.0f;
                // Copied out sample by sample because the reference is a byte buffer; the layout
                // is interleaved stereo, so frame f starts at sample f * 2.
                std::memcpy(&v, reference.data() + (f * 2 + c) * sizeof(float), sizeof v);
                worst = std::max(worst, std::fabs(audio->channels[c][f] - v));
            }
        EXPECT_LE(worst, 1e-6f);
    }
}

TEST(Decode, DamagedFilesDecodeWhatIsThereOrFailCleanly) {
    ScratchDir dir;
    // Long enough that three quarters of each file reach past its codec headers.
    const Bytes flac = make_file(dir, "a.flac", "-c:a flac -sample_fmt s16", "3");
    const Bytes mp3 = make_file(dir, "a.mp3", "-c:a libmp3lame", "3");
    const Bytes ogg = make_file(dir, "a.ogg", "-c:a libvorbis", "3");
    for (const Bytes* file : {&flac, &mp3, &ogg}) {
        SCOPED_TRACE(file == &flac ? "flac" : file == &mp3 ? "mp3" : "ogg");
        auto whole = decode(*file);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        // Keeps the first three quarters of the bytes. The headers then promise more than is
        // there, and the decode must still succeed with fewer frames than the whole file gives.
        const Bytes cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(file->size() * 3 / 4));
        auto half = decode(cut);
        ASSERT_TRUE(half.ok()) << half.error().message();
        EXPECT_GT(half->frames(), 0u);
        EXPECT_LT(half->frames(), whole->frames());
        // Garbage over the middle third: whatever the outcome, no crash and no lie.
        Bytes garbled = *file;
        // 131 is odd, so i * 131 runs through all 256 byte values in every 256 bytes, which gives
        // the decoder varied damage and the same damage on each run.
        for (std::size_t i = garbled.size() / 3; i < 2 * garbled.size() / 3; ++i)
            garbled[i] = static_cast<std::uint8_t>(i * 131);
        auto g = decode(garbled);
        // Both outcomes are accepted. On success the frame count in the info must match the
        // samples delivered, not what the damaged header claims.
        if (g.ok()) {
            EXPECT_EQ(g->info.frames, g->frames());
        }
    }
}

TEST(Decode, PacketsThatYieldNoAudioAreAnErrorNotAnEmptyFile) {
    ScratchDir dir;
    Bytes flac = make_file(dir, "a.flac", "-c:a flac -sample_fmt s32");
    // STREAMINFO now claims 32 bits a sample, which FFmpeg cannot decode and
    // the frames do not bear out: our own reader refuses them, and the result
    // must say so.
    const std::size_t si = 8;
    flac[si + 12] = static_cast<std::uint8_t>((flac[si + 12] & 0xFE) | 1);
    flac[si + 13] = static_cast<std::uint8_t>((flac[si + 13] & 0x0F) | 0xF0);
    auto r = decode(flac);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed audio: the 32-bit FLAC stream cannot be read to its end");
}

// ------------------------------------------------------------------- checks

Bytes flac_stream(std::vector<Bytes> blocks, bool with_frames) {
    // Each block comes as its type byte followed by its body, so it must not be empty. The type
    // byte gets 0x80 on the last block, and the 3-byte length counts the body alone, hence size()
    // - 1.
    Bytes b = {'f', 'L', 'a', 'C'};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        b.push_back(static_cast<std::uint8_t>((i + 1 == blocks.size() ? 0x80 : 0) | blocks[i][0]));
        put_be(b, blocks[i].size() - 1, 3);
        b.insert(b.end(), blocks[i].begin() + 1, blocks[i].end());
    }
    // Six bytes that open with FLAC's frame sync code, so that something follows the metadata;
    // they are not a whole frame.
    if (with_frames)
        b.insert(b.end(), {0xFF, 0xF8, 0x69, 0x18, 0x00, 0x00});
    return b;
}

// The rate takes 20 bits, channels less one 3, bits less one 5 and the total 36, packed into 64.
// Six channels at 24 bits are stored as 5 and 23. A larger value in any field would spill into its
// neighbour.
Bytes streaminfo(std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::uint64_t total) {
    Bytes b = {0}; // block type first, then the 34-byte body
    put_be(b, 4096, 2);
    put_be(b, 4096, 2);
    put_be(b, 0, 3);
    put_be(b, 0, 3);
    const std::uint64_t packed =
        std::uint64_t{rate} << 44 | std::uint64_t{channels - 1} << 41 | std::uint64_t{bits - 1} << 36 | total;
    put_be(b, packed, 8);
    // Fills the 16 bytes of the MD5 sum with zeros: 19 bytes are written by now, type byte
    // included.
    b.resize(1 + 34, 0);
    return b;
}

TEST(ContainerChecks, RefuseSizesLargerThanTheFile) {
    Bytes picture = {6};
    put_be(picture, 3, 4); // picture type
    put_be(picture, 9, 4); // MIME length
    picture.insert(picture.end(), {'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g'});
    put_be(picture, 0, 4);        // description length
    put_be(picture, 0, 16);       // width, height, depth, colours
    put_be(picture, 1u << 30, 4); // 1 GiB of picture data
    // Makes the block body 100 bytes long. The block itself fits the file; only the picture length
    // inside it does not, and that is what the check has to catch.
    picture.resize(101, 0);
    const Bytes flac_picture = flac_stream({streaminfo(44100, 2, 16, 1000), picture}, true);

    Bytes comment = {4};
    // FLAC comments use little-endian lengths, so the values are given byte-swapped to put_be:
    // 0x05000000 comes out as 05 00 00 00, and 0xFFFFFF00 as FF FF FF 00, which reads as
    // 0x00FFFFFF.
    put_be(comment, 0x05000000, 4); // vendor length 5, little-endian
    comment.insert(comment.end(), {'v', 'e', 'n', 'd', 'r'});
    put_be(comment, 0x01000000, 4); // one comment
    put_be(comment, 0xFFFFFF00, 4); // of 16 MiB
    const Bytes flac_comment = flac_stream({streaminfo(44100, 2, 16, 1000), comment}, true);

    // CAF with constant packet sizes and a packet table listing 10 packets.
    Bytes caf = {'c', 'a', 'f', 'f', 0, 1, 0, 0};
    put_code(caf, "desc");
    put_be(caf, 32, 8);
    put_be(caf, 0x40E5888000000000ull, 8); // 44100.0
    put_code(caf, "lpcm");
    put_be(caf, 0, 4);
    put_be(caf, 4, 4); // bytes per packet
    put_be(caf, 1, 4); // frames per packet
    put_be(caf, 2, 4);
    put_be(caf, 16, 4);
    put_code(caf, "pakt");
    // 24 bytes of fixed fields and 10 one-byte entries, which the resize below adds. The
    // contradiction is with "desc", where 4 bytes and 1 frame per packet already fix every size.
    put_be(caf, 24 + 10, 8);
    put_be(caf, 10, 8);
    put_be(caf, 10, 8);
    put_be(caf, 0, 8);
    caf.resize(caf.size() + 10, 1);
    // 52 bytes are the file header (8), a chunk header (12) and the "desc" body (32). The cookie
    // put behind them claims 1000 bytes, and none follow.
    Bytes caf_kuki = Bytes(caf.begin(), caf.begin() + 52);
    put_code(caf_kuki, "kuki");
    put_be(caf_kuki, 1000, 8);

    // MP4 whose stsz lists one sample of almost 4 GiB.
    Bytes stsz = {0, 0, 0, 32};
    put_code(stsz, "stsz");
    put_be(stsz, 0, 4);
    put_be(stsz, 0, 4);
    put_be(stsz, 1, 4);
    put_be(stsz, 0xFFFFFFF0u, 4);
    // The length includes the 8 bytes of size and type. Nested calls build from the inside out, so
    // each parent's length covers its finished children.
    auto box = [](const char* type, const Bytes& body) {
        Bytes b;
        put_be(b, body.size() + 8, 4);
        put_code(b, type);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    Bytes ftyp = box("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0});
    auto mp4_with = [&](const Bytes& stbl_child) {
        Bytes file = ftyp;
        const Bytes moov = box("moov", box("trak", box("mdia", box("minf", box("stbl", stbl_child)))));
        file.insert(file.end(), moov.begin(), moov.end());
        file.resize(file.size() + 1000, 0);
        return file;
    };
    Bytes stco = {0, 0, 0, 16};
    put_code(stco, "stco");
    put_be(stco, 0, 4);
    // 100000 entries of 4 bytes would need 400000 bytes, in a file of little more than 1000.
    put_be(stco, 100000, 4);
    Bytes hdlr_big;
    // Written by hand because box() would state the true length; this atom claims 5000 bytes and
    // ends after its header.
    put_be(hdlr_big, 5000, 4);
    put_code(hdlr_big, "hdlr");
    Bytes hdlr_file = ftyp;
    const Bytes moov = box("moov", box("trak", box("mdia", hdlr_big)));
    hdlr_file.insert(hdlr_file.end(), moov.begin(), moov.end());

    // ADPCM WAV (handed on to FFmpeg) whose INFO list holds an entry larger than the file.
    Bytes wav = {'R', 'I', 'F', 'F', 0,   0,   0,    0,    'W',  'A',  'V', 'E', 'f', 'm',  't', ' ',
                 20,  0,   0,   0,   2,   0,   1,    0,    0x40, 0x1F, 0,   0,   0,   0x10, 0,   0,
                 0,   1,   4,   0,   2,   0,   0xF4, 0x01, 'L',  'I',  'S', 'T', 16,  0,    0,   0,
                 'I', 'N', 'F', 'O', 'I', 'N', 'A',  'M',  0,    0,    0,   1,   'x', 'y',  'z', 0,
                 'd', 'a', 't', 'a', 4,   0,   0,    0,    0,    0,    0,   0};

    struct Case {
        const char* name;
        Bytes bytes;
        const char* hint;
        std::string message;
    };
    const Case cases[] = {
        {"flac_picture", flac_picture, "flac",
         "malformed audio: a FLAC metadata field is larger than its block"},
        {"flac_comment", flac_comment, "flac",
         "malformed audio: a FLAC metadata field is larger than its block"},
        {"caf_constant_with_packets", caf, "caf", "malformed audio: a constant bit rate CAF lists packets"},
        {"caf_cookie", caf_kuki, "caf", "malformed audio: CAF magic cookie is larger than the file"},
        {"mp4_sample", mp4_with(stsz), "m4a", "malformed audio: MP4 sample is larger than the file"},
        {"mp4_table", mp4_with(stco), "m4a", "malformed audio: MP4 sample table is larger than the file"},
        {"mp4_hdlr", hdlr_file, "m4a", "malformed audio: MP4 `hdlr` atom is larger than the file"},
        {"wav_info", wav, "wav", "malformed audio: a WAV INFO entry is larger than the file"},
    };
    // probe() and decode() must refuse with the same message, so the checks have to run on both
    // paths. A change that moves them into one of the two fails here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = probe(c.bytes, c.hint);
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().message(), c.message);
        auto audio = decode(c.bytes, c.hint);
        ASSERT_FALSE(audio.ok());
        EXPECT_EQ(audio.error().message(), c.message);
    }
}

TEST(ContainerChecks, FlacWithoutFramesIsDescribedWithoutTheLibrary) {
    // Six channels at 24 bits and no byte behind the metadata. The decode has to give six empty
    // channels, not an empty channel list, so that a caller still sees the layout.
    const Bytes empty = flac_stream({streaminfo(48000, 6, 24, 0)}, false);
    auto info = probe(empty);
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->frames, 0u);
    EXPECT_EQ(info->sample_rate, 48000u);
    EXPECT_EQ(info->channels, 6u);
    EXPECT_EQ(info->sample_format, SampleFormat::Int24);
    EXPECT_EQ(info->format, ContainerKind::Flac);
    auto audio = decode(empty);
    ASSERT_TRUE(audio.ok());
    EXPECT_EQ(audio->channels.size(), 6u);
    EXPECT_EQ(audio->frames(), 0u);
}

TEST(ContainerChecks, UncheckedContainerIsRefused) {
    ScratchDir dir;
    Bytes m4a = make_file(dir, "a.m4a", "-c:a aac");
    // Renaming the ftyp box hides the file from the size checks, not from FFmpeg.
    ASSERT_EQ(test_support::code_at(m4a, 4), "ftyp");
    std::memcpy(m4a.data() + 4, "free", 4);
    // Without "ftyp" the hint alone does not count as a size check. The message names the
    // container FFmpeg found, which the checks had not covered, and decode() refuses it.
    auto r = decode(m4a, "m4a");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "malformed audio: the probed container (mov,mp4,m4a,3gp,3g2,mj2) was not size-checked");
}

TEST(ContainerChecks, FrameHeaderReaders) {
    // 144 * 128000 / 44100 is 417.96, and without the padding bit the length is cut to 417.
    const Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64};                    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
    // The ADTS length is 13 bits over three bytes: the low 2 bits of 0x80 give 0, 0x2E gives 46 *
    // 8 = 368, and the top 3 bits of 0x7F give 3, so 371.
    const Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}; // 44.1 kHz stereo, 371 bytes
    auto h = mpeg::read_frame_header(mp3, 0);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->sample_rate, 44100u);
    EXPECT_EQ(h->frame_length, 417u);
    auto a = mpeg::read_adts_header(adts, 0);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->sample_rate, 44100u);
    EXPECT_EQ(a->channels, 2u);
    EXPECT_EQ(a->frame_length, 371u);
    EXPECT_FALSE(mpeg::read_frame_header(Bytes{0xFF, 0xFB, 0xF0, 0x64}, 0)); // bit-rate index 15
    EXPECT_FALSE(mpeg::read_frame_header(Bytes{0xFF, 0xEB, 0x90, 0x64}, 0)); // reserved version
    EXPECT_FALSE(mpeg::read_adts_header(Bytes{0xFF, 0xF1, 0x3C, 0x80, 0x2E, 0x7F, 0xFC}, 0)); // rate index 15
    // The scan stops at the first frame header it accepts, after junk.
    Bytes junk(50, 0xFF);
    // Each junk position looks like the start of a sync, but its third byte is 0xFF or, at
    // position 49, 0xFB, both with bit-rate index 15. All are rejected, so the first match is the
    // real header at 50, which has just its 4 bytes left in the buffer.
    junk.insert(junk.end(), mp3.begin(), mp3.end());
    auto hit = decoder::scan_container(junk, 0);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->check, decoder::CheckKind::None);
    EXPECT_EQ(hit->position, 50u);
}

} // namespace
} // namespace velmora::audio_io
