/*
 * Delays blocks of audio in place by a whole number of samples, with one ring per channel and a
 * single write index shared by them all. set_delay prepares the rings before process runs. A
 * ring's length never shrinks, so a shorter delay only moves the read point closer to the write
 * point.
 */
#include <velmora/mix/block_delay.h>

#include <algorithm>

namespace velmora::mix {

namespace {

// The smallest power of two above `delay`, but at most kMaxLatency + 1.
std::size_t ring_length_for(std::uint64_t delay) {
    std::uint64_t length = 1;
    // Strictly above, because process skips a ring no longer than the delay: 5 gives 8, and 8
    // gives 16, before the cap.
    while (length <= delay)
        length <<= 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxLatency + 1));
}

} // namespace

void DelayLine::set_delay(std::uint64_t delay, std::size_t channels) {
    delay_ = std::min(delay, kMaxLatency);
    if (rings_.size() != channels) {
        // Read before the resize, so that added channels start silent at the current length while
        // existing rings keep their history.
        const std::size_t length = ring_length();
        rings_.resize(channels, std::vector<float>(length, 0.0f));
    }
    if (delay_ == 0 || ring_length() >= delay_ + 1)
        return;
    // Grow every ring, unrolling it so that the oldest sample comes first and
    // the write index lands just past the history.
    const std::size_t old_length = ring_length();
    const std::size_t length = ring_length_for(delay_);
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(write_, old_length));
    for (auto& ring : rings_) {
        std::vector<float> grown(length, 0.0f);
        const std::size_t have = std::min(ring.size(), old_length);
        std::size_t k = 0;
        // With an old length of 4 and write_ at 1, slots 1, 2 and 3 are copied, then slot 0, and
        // writing resumes at 4.
        for (std::size_t i = std::min(m, have); i < have && k < length; ++i)
            grown[k++] = ring[i];
        for (std::size_t i = 0; i < std::min(m, have) && k < length; ++i)
            grown[k++] = ring[i];
        ring = std::move(grown);
    }
    write_ = old_length;
}

void DelayLine::process(std::span<std::vector<float>> buffers, std::size_t frames) {
    if (delay_ == 0)
        return;
    std::uint64_t w_end = write_;
    bool moved = false;
    const std::size_t count = std::min(buffers.size(), rings_.size());
    for (std::size_t c = 0; c < count; ++c) {
        std::vector<float>& ring = rings_[c];
        const std::size_t r = ring.size();
        if (r <= delay_)
            continue;
        // Each channel starts from the same write_, so the advanced index is stored back only
        // after the loop.
        std::size_t w = static_cast<std::size_t>(write_ % r);
        // r exceeds delay_ here, so the unsigned subtraction cannot wrap: r 8, delay 5 and w 2
        // start reading at 5.
        std::size_t read = static_cast<std::size_t>((r - delay_ + w) % r);
        std::vector<float>& buffer = buffers[c];
        const std::size_t n = std::min(frames, buffer.size());
        float* ring_data = ring.data();
        float* data = buffer.data();
        for (std::size_t i = 0; i < n; ++i) {
            // The input must be stored first, since the delayed sample then overwrites it in data.
            ring_data[w] = data[i];
            data[i] = ring_data[read];
            if (++w == r)
                w = 0;
            if (++read == r)
                read = 0;
        }
        w_end = w;
        moved = true;
    }
    if (moved)
        write_ = w_end;
}

} // namespace velmora::mix
