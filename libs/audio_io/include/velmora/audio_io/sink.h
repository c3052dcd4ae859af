#pragma once

// Byte targets of the audio writers: a growable memory buffer or a buffered
// file (a PartFile's temporary file, or a descriptor handed over), both
// seekable so that writers can patch their headers at the end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/platform/files/atomic_file.h"
#include "velmora/model/result.h"

namespace velmora::audio_io {

class AudioSink {
public:
    static constexpr std::size_t kDefaultFileBuffer = std::size_t{1} << 20;

    // A memory buffer with its write position at 0.
    static AudioSink memory();

    // Takes ownership of an open, writable file descriptor.
    static AudioSink adopt_fd(int fd, std::size_t buffer_bytes = kDefaultFileBuffer);

    AudioSink(AudioSink&& other) noexcept;
    AudioSink& operator=(AudioSink&& other) noexcept;
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;
    ~AudioSink();

    bool is_memory() const { return fd_ < 0; }

    // Writes at the current position. A memory sink first fills any gap between
    // its end and the position with zero bytes.
    Result<void, AudioError> write_all(std::span<const std::uint8_t> bytes);

    Result<std::uint64_t, AudioError> position();
    Result<void, AudioError> seek(std::uint64_t pos);
    Result<std::uint64_t, AudioError> seek_end();
    Result<void, AudioError> flush();

    // Flushes and asks the system to put the file's data on disk.
    Result<void, AudioError> sync_to_disk();

    // Flushes and closes a file sink; the first error is reported and the
    // descriptor is released either way. Nothing for a memory sink.
    Result<void, AudioError> close();

    // Reserves room in a memory sink; false when the memory cannot be had.
    bool try_reserve(std::uint64_t bytes);

    const std::vector<std::uint8_t>& bytes() const { return mem_; }
    std::vector<std::uint8_t> take_bytes();

private:
    class Syncer;

    AudioSink();
    Result<void, AudioError> write_fd(const std::uint8_t* data, std::size_t len);
    // Ends the background sync of a long file; the first failure it met, if any.
    Result<void, AudioError> stop_syncer();

    int fd_ = -1;
    std::vector<std::uint8_t> mem_; // memory sink: the content; file sink: the write buffer
    std::uint64_t pos_ = 0;         // memory sink only
    std::size_t buffer_cap_ = 0;
    std::uint64_t written_ = 0; // file sink: bytes handed to the system
    std::unique_ptr<Syncer> syncer_;
    bool syncer_failed_ = false;
};

// A file written through the program's atomic writer (velmora/platform/files/atomic_file.h):
// the sink writes an exclusive temporary file beside the target, which only
// commit() moves over the target. Destroying an uncommitted PartFile deletes
// the temporary file, so a failed write never leaves a partial file under the
// target's name and an earlier file there stays whole.
class PartFile {
public:
    static Result<PartFile, AudioError> create(std::filesystem::path target,
                                               std::size_t buffer_bytes = AudioSink::kDefaultFileBuffer);

    PartFile(PartFile&& other) noexcept = default;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    // The sink of the temporary file; can be taken once.
    AudioSink take_sink();

    // Flushes the sink, puts the file on disk and renames it over the target,
    // then flushes the folder. Returns the file's size in bytes. On failure
    // the temporary file is deleted.
    Result<std::uint64_t, AudioError> commit(AudioSink sink);

    const std::filesystem::path& target() const { return target_; }
    std::filesystem::path temp_path() const;

private:
    PartFile() = default;
    void discard();

    std::filesystem::path target_;
    std::optional<platform::AtomicFile> file_;
    std::optional<AudioSink> sink_;
};

// Writes a complete file image through a PartFile.
Result<void, AudioError> write_file_atomic(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> bytes);

} // namespace velmora::audio_io
