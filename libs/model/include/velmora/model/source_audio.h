#pragma once

// The audio of one source, and the one way every reader gets at it. Audio made
// in memory (recorded, rendered, processed and not yet saved) is held as
// planar lists; audio of a file stays on disk and is read a block at a time
// when a reader asks for it, so that opening a session costs no more than its
// headers and memory does not grow with the media.
//
// A file that shrinks or is rewritten while it is read cannot give the
// samples it promised: the read then gives silence and is reported to the
// failure record below, which every command checks before it writes a file
// or answers.

#include <velmora/model/channel_samples.h>
#include <velmora/model/result.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::model {

// Frames of a two-channel file handed over as the file holds them: `frames`
// frames of interleaved native 32-bit floats at `data`, the first of them
// `at` frames into the run asked for. With `zero_non_finite`, read() gives 0
// for every value that is not finite.
class StereoFloatSink {
public:
    virtual void take(std::size_t at, std::size_t frames, const std::uint8_t* data, bool zero_non_finite) = 0;

protected:
    ~StereoFloatSink() = default;
};

enum class StereoRead {
    unsupported, // nothing read: the file holds other samples, or the run is not one it hands over
    done,        // every frame of the run given to the sink
    failed,      // nothing given; the failure is reported, as read() reports it
};

// Samples read a block at a time, as floats, one length per channel: those of
// a file, or those that whatever made them holds in a form of its own.
class SourceBlocks {
public:
    virtual ~SourceBlocks() = default;
    virtual std::size_t channels() const = 0;
    // Frames channel `c` holds; the frames past it read as 0.
    virtual std::uint64_t channel_frames(std::size_t c) const = 0;
    // The file read, for messages; empty where no file is read.
    virtual const std::filesystem::path& path() const = 0;
    // Frames [from, from + n) of every channel into dst[c][0..n), with
    // from + n at most the longest channel. False when the file failed (the
    // failure is reported, dst is then 0).
    virtual bool read(std::uint64_t from, std::size_t n, float* const* dst) const = 0;
    // Frames [from, from + n) of a two-channel file of 32-bit floats, with
    // from + n at most its frames, handed to `sink` in order, with the bits
    // read() gives them, without copying them out first. `ahead`: frames
    // after the run that this thread asks for next, before it reads another
    // file (0 when it does not know), which come in the same read.
    virtual StereoRead read_stereo_floats(std::uint64_t /*from*/, std::size_t /*n*/, StereoFloatSink& /*sink*/,
                                          std::size_t /*ahead*/ = 0) const {
        return StereoRead::unsupported;
    }
    // The same run handed over through the file's own buffers, which keep
    // their frames while the thread reads other files in between: for a
    // reader that takes a block of each of many files in turn. Only a run
    // that both channels hold whole is handed over. It may come in several
    // pieces; after `failed` the pieces handed over are not the file's, and
    // the run reads as silence, as read() gives it.
    virtual StereoRead read_stereo_chunks(std::uint64_t /*from*/, std::size_t /*n*/,
                                          StereoFloatSink& /*sink*/) const {
        return StereoRead::unsupported;
    }
};

// The loaded audio of one source: planar channels (possibly none, possibly of
// different lengths) at its own rate. Shared between copies of a session.
struct SourceAudio {
    // Audio held in memory; empty when `blocks` is set.
    SourceChannels channels;
    std::uint32_t sample_rate = 0;
    // Audio read as needed, from a file or the form it was made in.
    std::shared_ptr<const SourceBlocks> blocks;

    static std::shared_ptr<const SourceAudio> on_disk(std::shared_ptr<const SourceBlocks> blocks,
                                                      std::uint32_t sample_rate);

    std::size_t channel_count() const;
    std::size_t channel_frames(std::size_t c) const;
    std::size_t frames() const; // length of the shortest channel

    // Frames [from, from + n) of every channel into dst[c][0..n) (dst holds
    // channel_count() pointers); frames past a channel's end are 0. False when
    // a file could not give its samples (those frames are then 0).
    bool read(std::uint64_t from, std::size_t n, float* const* dst) const;
    // The same for one channel.
    bool read_channel(std::size_t c, std::uint64_t from, std::span<float> out) const;
    // Channel `c` whole, as long as it is.
    std::vector<float> load_channel(std::size_t c) const;
    // Every channel whole.
    std::vector<std::vector<float>> load() const;
};

// Read failures of source files in this process, in order. A command notes
// the count before it runs and fails when it has grown.
namespace source_reads {

std::uint64_t failures();
// The message of the latest failure ("<path>: <why>").
std::string last_failure();
void report(std::string message);

// While it lives, the command running on this thread notes the failures from
// its start (on any thread: renders run on workers).
class CommandScope {
public:
    CommandScope();
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    bool outer_armed_;
    std::uint64_t outer_start_;
};

// The failure since the running command started: what must not be written to
// a file or answered as a success. Nothing outside a command.
std::optional<std::string> failure_in_command();

} // namespace source_reads

} // namespace velmora::model
