/*
 * Renders a stretch of a session offline, block by block, from the main mix or from one bus. The
 * constructor fixes the channel count and the frame range; each next_block call then advances the
 * engine by at most max_block frames. The engine's latency is read after the first block has run:
 * the range grows by it and that many leading frames are dropped. Only nullopt marks the end,
 * since a block of zero frames can come before it.
 */
#include <velmora/mix/render.h>

#include <velmora/mix/block.h>
#include <velmora/mix/track_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>

namespace velmora::mix {

// A bus that is not in the session gives 0, and the constructor then sets no frame range.
// Otherwise the first output decides, and a count outside 2 to 16 becomes 2.
std::size_t output_channel_count(const model::Session& session, RenderSource source, model::Id bus) {
    if (source == RenderSource::Bus) {
        for (const model::Bus& b : session.busses)
            if (b.id == bus)
                return format_channels(b.format);
        return 0;
    }
    if (session.outputs.empty())
        return 2;
    const std::size_t n = format_channels(session.outputs.front().format);
    return n >= 2 && n <= 16 ? n : 2;
}

Renderer::Renderer(const model::Session& session, const RenderRequest& request)
    : source_(request.source), bus_(request.bus),
      engine_(std::make_unique<MixEngine>(static_cast<float>(session.sample_rate), request.max_block)),
      start_(request.start) {
    engine_->offline = true;
    engine_->may_run_ahead = request.run_ahead;
    const std::size_t channels = output_channel_count(session, request.source, request.bus);
    outputs_.assign(channels, std::vector<float>(engine_->max_block, 0.0f));
    if (request.end > request.start && channels > 0) {
        const model::Samples length = arith::sat_sub(request.end, request.start);
        frames_total_ = length < 0 ? arith::kU64Max : static_cast<std::uint64_t>(length);
    }
    range_frames_ = frames_total_;
}

Renderer::~Renderer() = default;
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

float Renderer::sample_rate() const {
    return engine_->sample_rate;
}

std::optional<RenderBlock> Renderer::next_block(const model::Session& session) {
    if (frames_done_ >= frames_total_)
        return std::nullopt;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(engine_->max_block, frames_total_ - frames_done_));
    // Runs on past request.end while the delayed tail is flushed; the clamp keeps the unsigned
    // count from turning negative in the cast.
    const model::Samples position = arith::sat_add(
        start_, static_cast<model::Samples>(std::min<std::uint64_t>(frames_done_, arith::kI64Max)));

    if (source_ == RenderSource::Main) {
        if (!process_block_ahead(*engine_, session, position, n, outputs_))
            process_block(*engine_, session, position, n, outputs_);
    } else {
        if (!process_block_ahead(*engine_, session, position, n, {}))
            process_block(*engine_, session, position, n, {});
        // Cleared first, so a bus the engine does not hold, or one with fewer channels, leaves
        // silence instead of the previous block.
        for (auto& out : outputs_)
            std::fill_n(out.begin(), std::min(n, out.size()), 0.0f);
        const auto it = engine_->busses.find(bus_);
        if (it != engine_->busses.end()) {
            const auto& bus = it->second.buffers;
            for (std::size_t c = 0; c < std::min(bus.size(), outputs_.size()); ++c) {
                std::vector<float>& out = outputs_[c];
                const std::vector<float>& in = bus[c];
                const std::size_t len = std::min(n, out.size());
                for (std::size_t j = 0; j < len; ++j) {
                    const float x = j < in.size() ? in[j] : 0.0f;
                    out[j] = std::isfinite(x) ? x : 0.0f;
                }
            }
        }
    }

    const std::uint64_t done_before = frames_done_;
    if (done_before == 0) {
        if (source_ == RenderSource::Main) {
            latency_ = engine_->total_latency;
        } else {
            latency_ = engine_->track_latency;
            const auto& fed = engine_->aux_fed_busses;
            if (std::find(fed.begin(), fed.end(), bus_) != fed.end())
                latency_ = arith::sat_add_u(latency_, engine_->aux_latency);
        }
        frames_total_ = arith::sat_add_u(frames_total_, latency_);
    }
    frames_done_ += n;
    // Comes after frames_total_ has grown, so the frames left include the latency tail.
    run_ahead(*engine_, session, arith::sat_add(position, static_cast<model::Samples>(n)),
              frames_total_ - frames_done_);

    // With a latency of 700, blocks of 512 and a range of 1000, the total becomes 1700: the first
    // block yields 0 frames, the second drops 188 and yields 324, then come 512 and 164, 1000 in
    // all.
    const std::uint64_t skip = latency_ > done_before ? latency_ - done_before : 0;
    const std::size_t r = static_cast<std::size_t>(std::min<std::uint64_t>(skip, n));
    if (skip < n && r > 0)
        for (auto& out : outputs_)
            std::copy(out.begin() + static_cast<std::ptrdiff_t>(r),
                      out.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
    return RenderBlock{outputs_, n - r};
}

} // namespace velmora::mix
