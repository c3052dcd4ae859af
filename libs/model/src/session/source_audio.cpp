/*
 * Reads source audio from one of two stores: sample channels held in memory, or SourceBlocks when
 * `blocks` is set, and that pointer decides the path in each method. Reads that run past the end
 * are filled up with silence. The load methods copy whole channels out in fixed-size pieces when
 * the audio comes from blocks. The source_reads part keeps a process-wide count of failures with
 * the last message, and a CommandScope remembers the count at its start so that failure_in_command
 * can tell whether it has moved since.
 */
#include <velmora/model/source_audio.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmora::model {

std::shared_ptr<const SourceAudio> SourceAudio::on_disk(std::shared_ptr<const SourceBlocks> blocks,
                                                        std::uint32_t sample_rate) {
    auto audio = std::make_shared<SourceAudio>();
    audio->blocks = std::move(blocks);
    audio->sample_rate = sample_rate;
    return audio;
}

std::size_t SourceAudio::channel_count() const {
    return blocks ? blocks->channels() : channels.size();
}

std::size_t SourceAudio::channel_frames(std::size_t c) const {
    if (blocks)
        return c < blocks->channels() ? static_cast<std::size_t>(blocks->channel_frames(c)) : 0;
    return c < channels.size() ? channels[c].size() : 0;
}

// The length that all channels can supply: channels of 100 and 80 samples give 80. No channels
// give 0.
std::size_t SourceAudio::frames() const {
    const std::size_t count = channel_count();
    if (count == 0)
        return 0;
    std::size_t n = channel_frames(0);
    for (std::size_t c = 1; c < count; ++c)
        n = std::min(n, channel_frames(c));
    return n;
}

// `dst` must hold one pointer for each channel, each with room for n floats. A position past the
// end is no failure: it gives silence and true, and false comes only from the block store.
bool SourceAudio::read(std::uint64_t from, std::size_t n, float* const* dst) const {
    const std::size_t count = channel_count();
    if (!blocks) {
        for (std::size_t c = 0; c < count; ++c) {
            const ChannelSamples& ch = channels[c];
            // Comparing `from` first keeps the unsigned subtraction from wrapping. For 100
            // samples, from = 90 and n = 20, ten are copied and ten are zeroed.
            const std::size_t have =
                from < ch.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(n, ch.size() - from)) : 0;
            if (have != 0)
                std::copy_n(ch.data() + from, have, dst[c]);
            std::fill(dst[c] + have, dst[c] + n, 0.0f);
        }
        return true;
    }
    // The store is asked for frames up to the end of the longest channel; what lies beyond that is
    // zeroed below, even after a failed read.
    std::uint64_t longest = 0;
    for (std::size_t c = 0; c < count; ++c)
        longest = std::max(longest, blocks->channel_frames(c));
    const std::size_t have =
        from < longest ? static_cast<std::size_t>(std::min<std::uint64_t>(n, longest - from)) : 0;
    bool ok = true;
    if (have != 0)
        ok = blocks->read(from, have, dst);
    for (std::size_t c = 0; c < count; ++c)
        std::fill(dst[c] + have, dst[c] + n, 0.0f);
    return ok;
}

bool SourceAudio::read_channel(std::size_t c, std::uint64_t from, std::span<float> out) const {
    const std::size_t count = channel_count();
    if (c >= count) {
        std::fill(out.begin(), out.end(), 0.0f);
        return true;
    }
    if (!blocks) {
        float* dst = out.data();
        const ChannelSamples& ch = channels[c];
        const std::size_t have =
            from < ch.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), ch.size() - from))
                             : 0;
        if (have != 0)
            std::copy_n(ch.data() + from, have, dst);
        std::fill(dst + have, dst + out.size(), 0.0f);
        return true;
    }
    // The file is interleaved: the other channels are read beside it, a block at a time.
    constexpr std::size_t kBlock = 16384;
    std::unique_ptr<float[]> scratch(new float[kBlock * count]);
    std::vector<float*> dst(count);
    bool ok = true;
    for (std::size_t at = 0; at < out.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, out.size() - at);
        // The wanted channel is written straight into `out`. The others need somewhere to go as
        // well, so each gets its own block of the scratch buffer.
        for (std::size_t k = 0; k < count; ++k)
            dst[k] = k == c ? out.data() + at : scratch.get() + k * kBlock;
        // The read stands before `ok` so that it still runs after an earlier block has failed; the
        // other way round, the rest of `out` would stay unwritten.
        ok = read(from + at, n, dst.data()) && ok;
    }
    return ok;
}

std::vector<float> SourceAudio::load_channel(std::size_t c) const {
    if (!blocks)
        return c < channels.size() ? channels[c].to_vector() : std::vector<float>{};
    std::vector<float> out;
    const std::size_t n = channel_frames(c);
    // Written whole by the read: grown without being zeroed first.
    out.reserve(n);
    constexpr std::size_t kBlock = 65536;
    std::unique_ptr<float[]> piece(new float[kBlock]);
    for (std::size_t at = 0; at < n; at += kBlock) {
        const std::size_t m = std::min(kBlock, n - at);
        read_channel(c, at, std::span<float>(piece.get(), m));
        out.insert(out.end(), piece.get(), piece.get() + m);
    }
    return out;
}

std::vector<std::vector<float>> SourceAudio::load() const {
    if (!blocks)
        return channels.to_vectors();
    const std::size_t count = channel_count();
    std::vector<std::vector<float>> out(count);
    // The loop follows the longest channel, whereas frames() would stop at the shortest and cut
    // the others.
    std::size_t longest = 0;
    for (std::size_t c = 0; c < count; ++c) {
        out[c].reserve(channel_frames(c));
        longest = std::max(longest, channel_frames(c));
    }
    constexpr std::size_t kBlock = 16384;
    std::unique_ptr<float[]> scratch(new float[kBlock * std::max<std::size_t>(count, 1)]);
    std::vector<float*> dst(count);
    for (std::size_t c = 0; c < count; ++c)
        dst[c] = scratch.get() + c * kBlock;
    for (std::size_t at = 0; at < longest; at += kBlock) {
        const std::size_t n = std::min(kBlock, longest - at);
        read(at, n, dst.data());
        for (std::size_t c = 0; c < count; ++c) {
            // Each channel takes no more than its own length. With lengths 20000 and 16384, the
            // second round reads 3616 frames and only the first channel grows.
            const std::size_t len = channel_frames(c);
            if (at < len)
                out[c].insert(out[c].end(), dst[c], dst[c] + std::min(n, len - at));
        }
    }
    return out;
}

namespace source_reads {
namespace {

std::atomic<std::uint64_t> g_failures{0};
thread_local bool t_armed = false;
thread_local std::uint64_t t_start = 0;
std::mutex g_mutex;
std::string g_last;

} // namespace

std::uint64_t failures() {
    return g_failures.load(std::memory_order_acquire);
}

std::string last_failure() {
    std::lock_guard lock(g_mutex);
    return g_last;
}

void report(std::string message) {
    // The message is stored before the count rises, and both under the lock. A reader that sees
    // the new count therefore gets this message or a later one, never an older one.
    std::lock_guard lock(g_mutex);
    g_last = std::move(message);
    g_failures.fetch_add(1, std::memory_order_acq_rel);
}

// Scopes may nest on a thread: each saves the outer state and its destructor puts it back, so they
// must end in reverse order. The count itself is never reset, so an outer scope begun at 3 still
// sees a failure that raised it to 4 inside an inner one.
CommandScope::CommandScope() : outer_armed_(t_armed), outer_start_(t_start) {
    t_armed = true;
    t_start = failures();
}

CommandScope::~CommandScope() {
    t_armed = outer_armed_;
    t_start = outer_start_;
}

std::optional<std::string> failure_in_command() {
    // The count is shared by all threads, so a failure reported elsewhere while this scope is open
    // counts too. Outside a scope there is never an answer.
    if (!t_armed || failures() == t_start)
        return std::nullopt;
    return last_failure();
}

} // namespace source_reads

} // namespace velmora::model
