/*
 * Keeps recent samples in a ring buffer whose power-of-two length lets a bit mask wrap positions;
 * write copies in runs, and clear does nothing while silent_ is set.
 */
#include "velmora/dsp/delay_line.h"

#include <algorithm>
#include <cmath>

#include "velmora/model/arith.h"

namespace velmora::dsp {

std::size_t DelayLine::length_for(std::uint64_t max_delay) {
    // Unless kMaxLength caps it, a delay of 1000 wants 1004 samples and gets 1024.
    const std::uint64_t wanted = std::min(arith::sat_add_u(max_delay, 4), kMaxLength);
    std::uint64_t length = 1;
    while (length < wanted)
        length <<= 1;
    return static_cast<std::size_t>(length);
}

DelayLine::DelayLine(std::uint64_t max_delay) : samples_(length_for(max_delay)), mask_(samples_.size() - 1) {}

std::vector<DelayLine> DelayLine::lines(std::size_t count, std::uint64_t max_delay) {
    std::vector<DelayLine> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        made.emplace_back(max_delay);
    return made;
}

void DelayLine::write(const float* x, std::size_t n) {
    const std::size_t length = samples_.size();
    if (n > 0)
        silent_ = false;
    while (n > 0 && length > 0) {
        // A run stops at the ring's end: at position 6 of 8, writing 5 samples copies 2, then 3
        // from index 0.
        const std::size_t run = std::min(n, length - pos_);
        std::copy_n(x, run, samples_.data() + pos_);
        x += run;
        n -= run;
        pos_ = (pos_ + run) & mask_;
    }
}

void DelayLine::clear() {
    if (!silent_)
        std::fill(samples_.begin(), samples_.end(), 0.0f);
    silent_ = true;
}

} // namespace velmora::dsp
