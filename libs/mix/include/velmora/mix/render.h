#pragma once

// The one entry into the offline mix engine.
//
// A Renderer pulls a session through the mix engine over a range of sample
// positions, one block at a time, and hands back planar 32-bit float audio of
// either the main output or one bus:
//
//     mix::Renderer r(session, {.start = 0, .end = session.end_position()});
//     while (auto block = r.next_block(session)) {
//         // block->channels[c][0 .. block->frames) is valid until the next call
//     }
//
// The session is only read, and is passed again to every call (the caller
// keeps it alive and unchanged in between, or accepts that the next block
// follows its changes). Plug-in latency is compensated: the first `latency()`
// frames of the processed stream are dropped and the render runs that many
// frames past the range end, so that exactly `range_frames()` frames come
// back, lined up with the range. A block may carry 0 frames while that
// latency is being skipped; callers keep calling until next_block returns
// nothing.
//
// A renderer is used on one thread; inside next_block the track jobs of a
// block may run on the worker pool, which does not change a single sample of
// the result. With `run_ahead` (the default) the tracks of the blocks that
// follow are processed on the pool between calls: the session must then stay
// alive and unchanged until the render ends. A caller that changes it between
// blocks turns run_ahead off.

#include <velmora/model/ids.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora::model {
struct Session;
}

namespace velmora::mix {

class MixEngine;

// Every render of the program uses blocks of this many frames.
inline constexpr std::size_t kRenderBlock = 1024;
// Bounds of the block size a renderer accepts; requests are clamped into them.
inline constexpr std::size_t kMinBlock = 16;
inline constexpr std::size_t kMaxBlock = 16384;

// What a render returns: the main output, or the signal of one bus.
enum class RenderSource : std::uint8_t { Main, Bus };

struct RenderRequest {
    RenderSource source = RenderSource::Main;
    model::Id bus = 0; // for RenderSource::Bus only
    model::Samples start = 0;
    model::Samples end = 0; // exclusive; a range ending before it starts renders nothing
    std::size_t max_block = kRenderBlock;
    bool run_ahead = true;
};

// One block of rendered audio, borrowed from the renderer until its next call.
struct RenderBlock {
    // One buffer per output channel, each at least `frames` long (they are
    // as long as the renderer's block size; only the first `frames` samples
    // belong to this block).
    std::span<const std::vector<float>> channels;
    std::size_t frames = 0;
};

// The channel count of a render's output: for a bus, the channel count of
// the session's first bus with that id (0 when there is none); for the main
// output, the first output path's channel count when it lies in 2..16, else 2
// (also 2 without output paths).
std::size_t output_channel_count(const model::Session& session, RenderSource source, model::Id bus);

class Renderer {
public:
    Renderer(const model::Session& session, const RenderRequest& request);
    ~Renderer();
    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The next block, or nothing once the range (plus the path latency) is done.
    // Samples that are not finite numbers never come back: they are 0.
    std::optional<RenderBlock> next_block(const model::Session& session);

    // Output channels of every block (0 for a bus that does not exist).
    std::size_t channel_count() const { return outputs_.size(); }
    // Frames the caller receives in all: the range length (0 when it is empty
    // or there are no channels).
    std::uint64_t range_frames() const { return range_frames_; }
    // Frames processed so far and in all (the range plus the latency once the
    // first block has fixed it).
    std::uint64_t frames_done() const { return frames_done_; }
    std::uint64_t frames_total() const { return frames_total_; }
    // Path latency in frames, fixed by the first block.
    std::uint64_t latency() const { return latency_; }
    // The rate the engine runs at: the session's, or 48000 when that is 0.
    float sample_rate() const;

    // The block processor's state, for tests and diagnostics.
    const MixEngine& engine() const { return *engine_; }
    MixEngine& engine() { return *engine_; }

private:
    RenderSource source_ = RenderSource::Main;
    model::Id bus_ = 0;
    std::unique_ptr<MixEngine> engine_;
    std::vector<std::vector<float>> outputs_;
    model::Samples start_ = 0;
    std::uint64_t range_frames_ = 0;
    std::uint64_t frames_done_ = 0;
    std::uint64_t frames_total_ = 0;
    std::uint64_t latency_ = 0;
};

} // namespace velmora::mix
