#pragma once

// Audio files read in place: a plain PCM WAV found from its headers alone,
// and float files written once, both read a block at a time with pread (never
// mapped: a mapped file that shrinks kills the reader). The samples are those
// `decode` gives for the same file.

#include <velmora/audio_io/audio_info.h>
#include <velmora/model/result.h>
#include <velmora/model/source_audio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora::audio_io {

// Where the samples of a PCM file lie and how they are stored.
struct PcmFileLayout {
    AudioInfo info; // info.frames: the whole frames present
    PcmLayout layout;
    std::uint64_t data_offset = 0;
    // Native floats copied as they are (the program's own scratch files),
    // instead of converted as a file's floats are (non-finite values to 0).
    bool raw = false;
};

// Reads the headers of the open file `fd` of `size` bytes. Nothing when it is
// not a RIFF WAVE of plain PCM whose chunks `decode` reads the same from the
// headers alone (the caller then decodes it whole); an error where `decode`
// fails on the headers.
Result<std::optional<PcmFileLayout>, AudioError> probe_pcm_file(int fd, std::uint64_t size);

class PcmFile final : public model::SourceBlocks {
public:
    // Takes `fd` (closed also on failure); the layout's frames must lie in
    // the file. `lengths` gives channels shorter than info.frames (default:
    // all as long). Fails when the file cannot be examined.
    static Result<std::shared_ptr<const PcmFile>, std::string> adopt(int fd, std::filesystem::path path,
                                                                     const PcmFileLayout& layout,
                                                                     std::vector<std::uint64_t> lengths = {});
    ~PcmFile() override;
    PcmFile(const PcmFile&) = delete;
    PcmFile& operator=(const PcmFile&) = delete;

    std::size_t channels() const override { return channels_; }
    std::uint64_t channel_frames(std::size_t c) const override {
        return c < lengths_.size() ? lengths_[c] : 0;
    }
    const std::filesystem::path& path() const override { return path_; }
    bool read(std::uint64_t from, std::size_t n, float* const* dst) const override;
    // Through a buffer of the calling thread's own, which holds the frames
    // of the last read of such a file on the thread: no lock, and the bytes
    // stay with the processor that adds them.
    model::StereoRead read_stereo_floats(std::uint64_t from, std::size_t n, model::StereoFloatSink& sink,
                                         std::size_t ahead = 0) const override;
    // Through the chunks read() keeps, under their lock.
    model::StereoRead read_stereo_chunks(std::uint64_t from, std::size_t n,
                                         model::StereoFloatSink& sink) const override;

private:
    struct Slot;
    PcmFile() = default;
    // Fills a slot with the bytes of the chunk that starts at `first`, and
    // `next` (when given) with those of the chunk after it; the failure's
    // text on error.
    std::optional<std::string> load(Slot& slot, std::uint64_t first, Slot* next) const;
    // The slot holding the chunk that starts at `first`, loaded when no slot
    // does; nothing, with the failure's text, when it cannot be. Under the
    // cache's lock.
    Slot* slot_for(std::uint64_t first, std::optional<std::string>& failure) const;
    // Hands take(at, frames, bytes) the frames [from, from + n) as the
    // chunks hold them, run by run; stops at the file's end, or at a chunk
    // that cannot be loaded (with the failure's text). Answers the frames
    // handed over. Under the cache's lock.
    template <class Take>
    std::size_t take_chunks(std::uint64_t from, std::size_t n, std::optional<std::string>& failure,
                            Take&& take) const;
    // The failure's text for a read of the file that came back short or failed.
    std::string read_failure() const;
    // Whether the file is as it was when it was opened, after a read of it;
    // the failure's text when it is not.
    std::optional<std::string> check_unchanged() const;
    // `frames` frames of the file's bytes into dst[c][0..frames).
    void convert(const std::uint8_t* src, std::size_t frames, float* const* dst) const;
    // Whether the file's samples are two channels of little-endian 32-bit
    // floats, which the stereo reads hand over as they lie.
    bool stereo_floats() const;

    int fd_ = -1;
    std::filesystem::path path_;
    PcmFileLayout layout_;
    std::size_t channels_ = 0;
    std::uint64_t frames_ = 0; // frames stored in the file
    std::vector<std::uint64_t> lengths_;
    std::uint64_t frame_size_ = 0;
    // What the file was when it was opened: a change means it was rewritten.
    std::int64_t size_ = 0;
    std::int64_t mtime_sec_ = 0;
    std::int64_t mtime_nsec_ = 0;
    std::uint64_t id_ = 0; // of this file alone in the process: names it in a thread's buffer
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// Writes planar channels as native floats interleaved (shorter channels padded
// with 0) to `fd` from its current position. False with errno set on failure.
bool write_raw_floats(int fd, std::span<const std::vector<float>> channels);

} // namespace velmora::audio_io
