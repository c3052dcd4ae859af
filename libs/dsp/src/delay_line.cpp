#include "velmora/dsp/delay_line.h"

#include <algorithm>
#include <cmath>

#include "velmora/model/arith.h"

namespace velmora::dsp {

std::size_t DelayLine::length_for(std::uint64_t max_delay) {
    const std::uint64_t wanted = std::min(arith::sat_add_u(max_delay, 4), kMaxLength);
    std::uint64_t length = 1;
    while (length < wanted)
        length <<= 1;
    return static_cast<std::size_t>(length);
}

DelayLine::DelayLine(std::uint64_t max_delay) {
    const std::size_t length = length_for(max_delay);
    samples_.assign(length, 0.0f);
    mask_ = length - 1;
}

float DelayLine::safe_delay(float d) const {
    if (!std::isfinite(d) || !(d > 0.0f))
        d = 0.0f;
    const float upper = std::max(static_cast<float>(samples_.size()) - 4.0f, 2.0f);
    return std::clamp(d, 2.0f, upper);
}

float DelayLine::read_cubic(float d) const {
    const auto n = static_cast<std::size_t>(d);
    const float f = d - static_cast<float>(n);
    const float xm1 = tap(n - 1);
    const float x0 = tap(n);
    const float x1 = tap(n + 1);
    const float x2 = tap(n + 2);
    const float c1 = (x1 - xm1) * 0.5f;
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - x2 * 0.5f;
    const float c3 = 1.5f * (x0 - x1) + (x2 - xm1) * 0.5f;
    return x0 + f * (c1 + f * (c2 + f * c3));
}

void DelayLine::write(const float* x, std::size_t n) {
    const std::size_t length = samples_.size();
    while (n > 0 && length > 0) {
        const std::size_t run = std::min(n, length - pos_);
        std::copy_n(x, run, samples_.data() + pos_);
        x += run;
        n -= run;
        pos_ = (pos_ + run) & mask_;
    }
}

void DelayLine::clear() {
    std::fill(samples_.begin(), samples_.end(), 0.0f);
}

} // namespace velmora::dsp
