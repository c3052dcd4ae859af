/*
 * Runs one-dimensional complex FFTs of a fixed length through FFTW in single precision. The
 * constructor makes a plan on two staging buffers the object owns, and execute() reuses that plan
 * on the caller's arrays, copying through the buffers when those arrays do not suit it. Moving
 * hands over plan and buffers together and leaves the source without a plan, so that execute() on
 * it throws.
 */
#include "velmora/dsp/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>

namespace velmora::dsp {

namespace {

// FFTW's planner keeps global state: every plan creation and destruction in the
// process must be serialised.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

fftwf_complex* as_fftw(Complex* p) {
    return reinterpret_cast<fftwf_complex*>(p);
}

} // namespace

namespace detail {

void* fft_alloc(std::size_t bytes) {
    // Zero bytes are requested as one, so a null result can only mean that the allocation failed.
    void* p = fftwf_malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void fft_free(void* p) noexcept {
    fftwf_free(p);
}

} // namespace detail

ComplexFft::ComplexFft(std::size_t n, FftDirection direction)
    : n_(n), direction_(direction), stage_in_(n), stage_out_(n) {
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument("FFT length must be between 1 and INT_MAX");
    }
    const int sign = direction == FftDirection::forward ? FFTW_FORWARD : FFTW_BACKWARD;
    std::lock_guard lock(planner_lock());
    // FFTW_ESTIMATE picks a plan without timing trial runs. FFTW does not scale its results:
    // forward then backward returns the input multiplied by n.
    plan_ = fftwf_plan_dft_1d(static_cast<int>(n), as_fftw(stage_in_.data()), as_fftw(stage_out_.data()),
                              sign, FFTW_ESTIMATE);
    if (plan_ == nullptr)
        throw std::runtime_error("FFTW could not plan the transform");
}

ComplexFft::~ComplexFft() {
    if (plan_ != nullptr) {
        std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(plan_);
    }
}

ComplexFft::ComplexFft(ComplexFft&& other) noexcept
    : n_(other.n_), direction_(other.direction_), plan_(other.plan_), stage_in_(std::move(other.stage_in_)),
      stage_out_(std::move(other.stage_out_)) {
    other.plan_ = nullptr;
    other.n_ = 0;
}

ComplexFft& ComplexFft::operator=(ComplexFft&& other) noexcept {
    if (this != &other) {
        // Takes over the present plan, so its destructor frees that plan, under the planner lock,
        // when this block ends.
        ComplexFft old(std::move(*this));
        n_ = other.n_;
        direction_ = other.direction_;
        plan_ = other.plan_;
        stage_in_ = std::move(other.stage_in_);
        stage_out_ = std::move(other.stage_out_);
        other.plan_ = nullptr;
        other.n_ = 0;
    }
    return *this;
}

void ComplexFft::execute(std::span<const Complex> in, std::span<Complex> out) {
    if (plan_ == nullptr || in.size() < n_ || out.size() < n_) {
        throw std::invalid_argument("FFT arrays are shorter than the transform");
    }
    // The plan was made out of place on arrays of FFTW's own alignment; the
    // new-array call may only be given arrays of that same shape, so anything
    // else is staged through our buffers.
    auto* src = const_cast<Complex*>(in.data());
    Complex* dst = out.data();
    const int want = fftwf_alignment_of(reinterpret_cast<float*>(stage_in_.data()));
    // True for in-place calls too. With n_ = 4 and dst two elements after src, the ranges share
    // two elements, so both sides are staged.
    const bool overlap = src < dst + n_ && dst < src + n_;
    const bool src_ok = !overlap && fftwf_alignment_of(reinterpret_cast<float*>(src)) == want;
    const bool dst_ok = !overlap && fftwf_alignment_of(reinterpret_cast<float*>(dst)) == want;
    if (!src_ok) {
        std::copy_n(in.begin(), n_, stage_in_.begin());
        src = stage_in_.data();
    }
    Complex* target = dst_ok ? dst : stage_out_.data();
    fftwf_execute_dft(plan_, as_fftw(src), as_fftw(target));
    if (!dst_ok)
        std::copy_n(stage_out_.begin(), n_, out.begin());
}

} // namespace velmora::dsp
