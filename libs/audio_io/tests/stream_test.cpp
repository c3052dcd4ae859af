/*
 * Drives the block-by-block writers for WAV, AIFF and FLAC into memory, files and a full device. A
 * writer takes over an AudioSink, starts with a provisional header, appends blocks, and on
 * finish() completes the output and hands the sink back. For a file, PartFile supplies that sink
 * and commit() must get it back before the target is replaced; dropping the part file instead
 * leaves the target alone. External tools and the whole images from write() serve as the
 * reference.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tool_support.h"
#include "velmora/audio_io/stream.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {

// Lowers the RF64 switch so that a test reaches it without 4 GiB of data.
struct WavStreamTestAccess {
    static void set_riff_limit(WavStream& s, std::uint64_t limit) { s.riff_limit_ = limit; }
};

namespace {

using test_support::code_at;
using test_support::le32;
using test_support::le64;
using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

// Values run from -0.4 to about 0.377, so none clips. Channels are offset by 13 steps, which makes
// a swap visible, and the pattern repeats only after 200 frames.
std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i)
            out[c][i] = static_cast<float>((i * 7 + c * 13) % 200) / 256.0f - 0.4f;
    }
    return out;
}

TEST(WavStreamFile, HeaderIsWrittenAndPatchedWhereTheSinkStood) {
    ScratchDir dir;
    auto part = PartFile::create(dir / "x.bin", 64);
    ASSERT_TRUE(part.ok());
    AudioSink sink = part->take_sink();
    const std::vector<std::uint8_t> prefix(100, 0xAB);
    ASSERT_TRUE(sink.write_all(prefix).ok());
    auto w = start_wav_stream(std::move(sink), 2, 48000, PcmEncoding::Int16, false);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->header_position(), 100u);
    const auto audio = ramp(2, 300);
    // Both calls start at the first frame of `audio`; the second argument says how many frames to
    // take, so the file holds 150 frames.
    ASSERT_TRUE(w->write(audio, 100).ok());
    ASSERT_TRUE(w->write(audio, 50).ok());
    auto done = std::move(*w).finish();
    ASSERT_TRUE(done.ok());
    ASSERT_TRUE(part->commit(std::move(*done)).ok());

    const auto bytes = read_file(dir / "x.bin");
    ASSERT_EQ(bytes.size(), 100u + 80 + 150 * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100), prefix);
    EXPECT_EQ(code_at(bytes, 100), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 80 - 8 = 72 of header plus 150 * 4 = 600 of
    // data. Both size fields are found relative to byte 100; patching at absolute offsets would
    // hit the prefix.
    EXPECT_EQ(le32(bytes, 104), 72u + 600);
    EXPECT_EQ(le32(bytes, 176), 600u);
}

TEST(WavStreamRf64, SwitchesInPlaceWhenTheFinalSizePassesTheLimit) {
    ScratchDir dir;
    const auto audio = ramp(1, 300);
    auto write_with_limit = [&](std::optional<std::uint64_t> limit) {
        auto w = start_wav_stream(AudioSink::memory(), 1, 48000, PcmEncoding::Int24, false);
        EXPECT_TRUE(w.ok());
        // The limit must be in place before finish(), where the final size decides the form.
        if (limit)
            WavStreamTestAccess::set_riff_limit(*w, *limit);
        EXPECT_TRUE(w->write(audio, 200).ok());
        EXPECT_TRUE(w->write(audio, 101).ok()); // odd data: a pad byte
        auto done = std::move(*w).finish();
        EXPECT_TRUE(done.ok());
        return done->take_bytes();
    };
    const auto riff = write_with_limit(std::nullopt);
    // 104 bytes of header, 903 of data and 1 pad byte make 1008, and 8 less is 1000: a size equal
    // to the limit already switches.
    const auto rf64 = write_with_limit(1000); // the RIFF size is exactly 1000
    ASSERT_EQ(riff.size(), rf64.size());
    ASSERT_EQ(riff.size(), 104u + 301 * 3 + 1);
    EXPECT_EQ(code_at(riff, 0), "RIFF");
    EXPECT_EQ(code_at(rf64, 0), "RF64");
    // RF64 keeps its 64-bit sizes in a ds64 chunk: RIFF size at 20, data size at 28, sample count
    // at 36. Both files are equally long, so the plain header has room for this chunk too, and
    // switching moves no samples.
    EXPECT_EQ(code_at(rf64, 12), "ds64");
    EXPECT_EQ(le64(rf64, 20), rf64.size() - 8); // RIFF size with the pad byte
    EXPECT_EQ(le64(rf64, 28), 301u * 3);        // data size without it
    EXPECT_EQ(le64(rf64, 36), 301u);
    // All ones in the 32-bit data size tells a reader to take the size from ds64.
    EXPECT_EQ(le32(rf64, 100), 0xFFFFFFFFu);
    // The samples (and the pad byte) did not move.
    EXPECT_TRUE(std::equal(riff.begin() + 104, riff.end(), rf64.begin() + 104));
    // Independent readers take the RF64 form and find the same samples.
    test_support::write_file(dir / "riff.wav", riff);
    test_support::write_file(dir / "rf64.wav", rf64);
    auto a = run("ffmpeg -v error -y -i " + quoted(dir / "riff.wav") + " -f s32le " + quoted(dir / "a.raw"));
    auto b = run("ffmpeg -v error -y -i " + quoted(dir / "rf64.wav") + " -f s32le " + quoted(dir / "b.raw"));
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    // The 24-bit samples are read back as 32-bit, hence 4 bytes each; the pad byte must not turn
    // into a sample.
    EXPECT_EQ(read_file(dir / "a.raw").size(), 301u * 4);
    EXPECT_EQ(read_file(dir / "a.raw"), read_file(dir / "b.raw"));
}

TEST(StreamLimits, ABlockThatWouldCrossALimitIsRefusedBeforeAnyByte) {
    const auto audio = ramp(2, 10);
    {
        auto w = AiffStreamWriter::create(AudioSink::memory(), 2, 48000, PcmEncoding::Int32, false);
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(w->write(audio, 10).ok());
        // 2^29 frames * 2 channels * 4 bytes is exactly 4 GiB. No views are passed, since the
        // refusal has to come before a sample is read.
        auto big = w->write(std::vector<ChannelView>{}, 1ull << 29);
        ASSERT_FALSE(big.ok());
        EXPECT_EQ(big.error().message(), "audio too large: AIFF data exceeds 4 GiB");
        // A refused block leaves the writer usable, unlike a sink error: the count stays at 10 and
        // finish() gives a file of 54 + 10 * 8 bytes.
        EXPECT_EQ(w->frames_written(), 10u);
        auto done = std::move(*w).finish();
        ASSERT_TRUE(done.ok());
        EXPECT_EQ(done->bytes().size(), 54u + 80);
        EXPECT_EQ(test_support::be32(done->bytes(), 22), 10u);
    }
    {
        auto w = FlacStreamWriter::create(AudioSink::memory(), 2, 48000, PcmEncoding::Int16, false);
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(w->write(audio, 10).ok());
        // With 10 frames already taken, the total passes the limit: what counts is the sum and not
        // the block alone.
        auto big = w->write(std::vector<ChannelView>{}, FlacStreamWriter::kMaxFrames);
        ASSERT_FALSE(big.ok());
        EXPECT_EQ(big.error().message(), "audio too large: too many frames for FLAC");
        EXPECT_TRUE(std::move(*w).finish().ok());
    }
    {
        auto w = start_wav_stream(AudioSink::memory(), 2, 48000, PcmEncoding::Int16, false);
        ASSERT_TRUE(w.ok());
        // 2^62 frames * 4 bytes is 2^64, which wraps to 0 in 64 bits; a check made after the
        // multiplication would see an empty block and let it through.
        auto big = w->write(std::vector<ChannelView>{}, 1ull << 62);
        ASSERT_FALSE(big.ok());
        EXPECT_EQ(big.error().text, "data size overflow");
        auto done = std::move(*w).finish();
        ASSERT_TRUE(done.ok());
        EXPECT_EQ(done->bytes().size(), 80u);
    }
}

TEST(StreamFailure, ASinkErrorFailsEveryLaterCall) {
    // The provisional header fits in the buffer; the first block's flush hits a full device.
    auto full = [] {
        int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return AudioSink::adopt_fd(fd, 1000);
    };
    // 5000 frames outgrow the 1000-byte buffer and also pass FLAC's block of 4096; a shorter block
    // would stay pending in that encoder, and the device's error would only come later.
    const auto audio = ramp(2, 5000);
    auto check = [&](auto writer) {
        ASSERT_TRUE(writer.ok());
        auto first = writer->write(audio, 5000);
        ASSERT_FALSE(first.ok());
        EXPECT_EQ(first.error().kind, AudioErrorKind::Write);
        EXPECT_EQ(first.error().text, "No space left on device");
        // The system's error is reported once. After that the writer refuses with kFailedEarlier,
        // even for 10 frames that would fit in the buffer, so output with a hole in it cannot be
        // finished as if it were whole.
        auto again = writer->write(audio, 10);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().message(), std::string("audio encode failed: ") + kFailedEarlier);
        auto finish = std::move(*writer).finish();
        ASSERT_FALSE(finish.ok());
        EXPECT_EQ(finish.error().text, kFailedEarlier);
    };
    check(start_wav_stream(full(), 2, 48000, PcmEncoding::Int24, false));
    check(AiffStreamWriter::create(full(), 2, 48000, PcmEncoding::Int16, false));
    check(FlacStreamWriter::create(full(), 2, 48000, PcmEncoding::Int16, false));
}

TEST(FlacStreamBlocks, FramesAreEncodedWhenFourThousandNinetySixArePending) {
    auto w = FlacStreamWriter::create(AudioSink::memory(), 1, 48000, PcmEncoding::Int16, false);
    ASSERT_TRUE(w.ok());
    const auto audio = ramp(1, 1024);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(w->write(audio, 1024).ok());
    // 3 * 1024 = 3072 frames are still pending; the fourth block makes 4096 and one FLAC frame is
    // encoded.
    EXPECT_EQ(w->frame_number(), 0u);
    ASSERT_TRUE(w->write(audio, 1024).ok());
    EXPECT_EQ(w->frame_number(), 1u);
    ASSERT_TRUE(w->write(audio, 904).ok());
    // finish() encodes the 904 frames left over as a shorter last block.
    auto done = std::move(*w).finish();
    ASSERT_TRUE(done.ok());

    ScratchDir dir;
    test_support::write_file(dir / "s.flac", done->bytes());
    auto a = run("flac -a -s -c " + quoted(dir / "s.flac") + " | grep -o 'blocksize=[0-9]*'");
    EXPECT_EQ(a.out, "blocksize=4096\nblocksize=904\n");
    auto t = run("flac -t -s " + quoted(dir / "s.flac"));
    EXPECT_EQ(t.status, 0) << t.out;
}

TEST(PartFileTarget, AFailedWriteLeavesTheOldFileWhole) {
    ScratchDir dir;
    const auto target = dir / "mix.aiff";
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    test_support::write_file(target, old);
    const auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator());
    };
    // With named temporary files as well as unnamed ones.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        velmora::platform::detail::use_named_temporaries(named);
        std::filesystem::path temp;
        {
            auto part = PartFile::create(target);
            ASSERT_TRUE(part.ok());
            // A named temporary must lie in the target's folder, since a rename can replace a file
            // atomically only within one file system. An unnamed one has no path to report.
            temp = part->temp_path();
            if (named) {
                EXPECT_EQ(temp.parent_path(), dir.path());
                EXPECT_TRUE(velmora::platform::is_atomic_temporary(temp.filename().string(), "mix.aiff"));
            } else {
                EXPECT_TRUE(temp.empty());
            }
            auto w = AiffStreamWriter::create(part->take_sink(), 2, 48000, PcmEncoding::Int32, false);
            ASSERT_TRUE(w.ok());
            ASSERT_TRUE(w->write(ramp(2, 100), 100).ok());
            ASSERT_FALSE(w->write(std::vector<ChannelView>{}, 1ull << 29).ok());
            // Only a named temporary shows up beside the target while writing.
            EXPECT_EQ(entries(), named ? 2 : 1);
        } // abandoned: the writer and the part file go away
        velmora::platform::detail::use_named_temporaries(false);
        // The scope ended without commit(), so the temporary is gone and the target still has its
        // old bytes.
        EXPECT_EQ(read_file(target), old);
        EXPECT_EQ(entries(), 1);
    }

    // The same write carried through replaces the target.
    auto part = PartFile::create(target);
    ASSERT_TRUE(part.ok());
    auto w = AiffStreamWriter::create(part->take_sink(), 2, 48000, PcmEncoding::Int32, false);
    ASSERT_TRUE(w->write(ramp(2, 100), 100).ok());
    auto sink = std::move(*w).finish();
    ASSERT_TRUE(sink.ok());
    auto size = part->commit(std::move(*sink));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, 54u + 800);
    EXPECT_EQ(read_file(target).size(), 54u + 800);
    EXPECT_FALSE(std::filesystem::exists(part->temp_path()));
    // Looking through the folder also finds a leftover under another name; temp_path() alone is
    // empty for an unnamed temporary.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "mix.aiff");

    // A target without a file name names a folder, not a file to write.
    auto unnamed = PartFile::create(dir.path() / "");
    // Appending "" gives a path that ends in a separator, so its file name is empty.
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(unnamed.error().message(), "audio write failed: the path names a folder, not a file");
}

// A file longer than the step of the background sync is synced while it is
// written: moving the sink, seeking back and patching its start, and the
// final commit keep every byte; a sink on a device that cannot sync closes
// cleanly.
TEST(PartFileTarget, LongFilesAreSyncedWhileWritten) {
    ScratchDir dir;
    auto part = PartFile::create(dir / "long.bin");
    ASSERT_TRUE(part.ok());
    AudioSink sink = part->take_sink();
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> piece(1 << 20);
    for (int i = 0; i < 40; ++i) {
        // The pattern shifts with the piece number, so a piece lost, repeated or written at the
        // wrong place would show.
        for (std::size_t k = 0; k < piece.size(); ++k)
            piece[k] = static_cast<std::uint8_t>((k * 31 + static_cast<std::size_t>(i) * 7) >> 3);
        ASSERT_TRUE(sink.write_all(piece).ok());
        expected.insert(expected.end(), piece.begin(), piece.end());
        if (i == 20) {
            AudioSink moved = std::move(sink);
            sink = std::move(moved);
        }
    }
    const std::vector<std::uint8_t> head = {'H', 'E', 'A', 'D'};
    // The seek leaves the rest of the file in place: four bytes are overwritten and the length
    // stays 40 MiB.
    ASSERT_TRUE(sink.seek(0).ok());
    ASSERT_TRUE(sink.write_all(head).ok());
    std::copy(head.begin(), head.end(), expected.begin());
    ASSERT_TRUE(sink.sync_to_disk().ok());
    ASSERT_TRUE(part->commit(std::move(sink)).ok());
    EXPECT_TRUE(read_file(dir / "long.bin") == expected);

    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    AudioSink device = AudioSink::adopt_fd(null_fd);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(device.write_all(piece).ok());
    // The 40 MiB written here pass the same sync step as the file did; that the device cannot sync
    // must not be reported as a failure.
    EXPECT_TRUE(device.sync_to_disk().ok());
    EXPECT_TRUE(device.close().ok());
}

TEST(PartFileTarget, WholeImagesAreWrittenAtomically) {
    ScratchDir dir;
    auto bytes = write(ramp(1, 10), 8000, WriteSpec{});
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(write_file_atomic(dir / "a.wav", *bytes).ok());
    EXPECT_EQ(read_file(dir / "a.wav"), *bytes);
    auto missing = write_file_atomic(dir / "no" / "such" / "a.wav", *bytes);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "audio write failed: No such file or directory");
}

// Writes a real RF64 file of more than 4 GiB. Too big for the normal suite:
// run by hand with --gtest_also_run_disabled_tests.
// A file written block by block is byte for byte the image write() makes, in
// every format, with dither and a bext chunk, over several blocks and a
// ragged end; a block source sees each frame once, in order.
TEST(StreamedFile, MatchesTheWholeImage) {
    ScratchDir dir;
    // 150000 frames are 36 blocks of 4096 plus 2544, which gives the ragged end.
    const auto audio = ramp(2, 150000);
    BwfInfo bwf;
    bwf.description = "take 3";
    bwf.time_reference = 123456;
    const WriteSpec specs[] = {
        {std::nullopt, false, PcmEncoding::Int16, WriteFormat::Wav},
        {bwf, true, PcmEncoding::Int24, WriteFormat::Wav},
        {std::nullopt, false, PcmEncoding::Float32, WriteFormat::Wav},
        {std::nullopt, true, PcmEncoding::Int16, WriteFormat::Aiff},
        {std::nullopt, false, PcmEncoding::Int24, WriteFormat::Flac},
        {std::nullopt, true, PcmEncoding::Int16, WriteFormat::Flac},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(std::string(container_kind_name(spec.format)) + " " +
                     std::string(pcm_encoding_name(spec.encoding)));
        auto image = write(audio, 48000, spec);
        ASSERT_TRUE(image.ok());
        auto views = channel_views(audio);
        auto size = write_file(dir / "whole.out", views, 48000, spec);
        ASSERT_TRUE(size.ok()) << size.error().message();
        EXPECT_EQ(*size, image->size());
        EXPECT_EQ(read_file(dir / "whole.out"), *image);

        std::uint64_t next = 0;
        // The source returns a span over this vector, so it must live outside the lambda; a local
        // one would be gone before the writer reads it.
        std::vector<ChannelView> block(2);
        auto source = [&](std::uint64_t at, std::uint64_t n) {
            // Each request must begin where the last one ended. Together with the final count of
            // 150000 this rules out gaps, repeats and a missing tail.
            EXPECT_EQ(at, next);
            next = at + n;
            for (std::size_t c = 0; c < 2; ++c)
                block[c] = ChannelView(audio[c]).subspan(at, n);
            return std::span<const ChannelView>(block);
        };
        ASSERT_TRUE(write_file(dir / "blocks.out", 2, 150000, 48000, spec, source).ok());
        EXPECT_EQ(next, 150000u);
        EXPECT_EQ(read_file(dir / "blocks.out"), *image);
    }
    // A refused format leaves nothing behind.
    auto views = channel_views(audio);
    EXPECT_FALSE(
        write_file(dir / "x.mp3", views, 48000, {std::nullopt, false, PcmEncoding::Int16, ContainerKind::Mp3})
            .ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "x.mp3"));
}

TEST(WavStreamRf64, DISABLED_RealFileBeyondFourGibibytes) {
    ScratchDir dir;
    const auto target = dir / "big.wav";
    auto part = PartFile::create(target);
    ASSERT_TRUE(part.ok());
    auto w = start_wav_stream(part->take_sink(), 1, 48000, PcmEncoding::Int16, false);
    ASSERT_TRUE(w.ok());
    const std::uint64_t frames = (1ull << 31) + 48000; // data of 4 GiB + 96000 bytes
    // One block of 2^20 samples is written 2048 times, then 48000 frames of it once more, so the
    // test needs little memory.
    const std::vector<std::vector<float>> block(1, std::vector<float>(1 << 20, 0.25f));
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(block[0].size(), frames - done);
        ASSERT_TRUE(w->write(block, n).ok());
        done += n;
    }
    auto sink = std::move(*w).finish();
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE(part->commit(std::move(*sink)).ok());
    EXPECT_EQ(std::filesystem::file_size(target), 80 + frames * 2);
    auto p = run("ffprobe -v error -show_entries stream=codec_name,duration_ts -of default=nw=1 " +
                 quoted(target));
    // A reader that took the 32-bit size field for the length would report fewer frames.
    EXPECT_EQ(p.out, "codec_name=pcm_s16le\nduration_ts=" + std::to_string(frames) + "\n");
    // The last millisecond decodes to the written value only.
    auto tail = run("ffmpeg -v error -sseof -0.001 -i " + quoted(target) +
                    " -f s16le - | od -An -v -td2 | tr -s ' ' '\\n' | grep . | sort -u");
    // 0.25 * 32768 = 8192; sort -u folds equal samples into one line, so a stray value at the end
    // would add another.
    EXPECT_EQ(tail.out, "8192\n");
}

} // namespace
} // namespace velmora::audio_io
