#pragma once

// A small wrapper over FFTW's single-precision complex transform.
//
// A plan is made once (with the cheap estimating planner) and can then be run on
// any number of arrays through FFTW's new-array interface. Making and destroying
// plans goes through one process-wide lock because FFTW's planner is not
// thread-safe; running a plan needs no lock, but one ComplexFft object must not be
// run from two threads at once (it may stage misaligned data in its own buffers).

#include <complex>
#include <cstddef>
#include <limits>
#include <new>
#include <span>
#include <vector>

struct fftwf_plan_s;

namespace velmora::dsp {

using Complex = std::complex<float>;

namespace detail {
void* fft_alloc(std::size_t bytes);
void fft_free(void* p) noexcept;
} // namespace detail

// Allocator giving the SIMD alignment FFTW plans for, so that vectors of it are
// transformed in place of the caller without a staging copy.
template <class T> struct FftAllocator {
    using value_type = T;
    FftAllocator() = default;
    template <class U> FftAllocator(const FftAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(detail::fft_alloc(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { detail::fft_free(p); }
    template <class U> bool operator==(const FftAllocator<U>&) const noexcept { return true; }
};

using FftBuffer = std::vector<Complex, FftAllocator<Complex>>;

enum class FftDirection { forward, inverse };

// Unnormalised complex transform of a fixed length: forward is
// X[k] = sum x[j] e^(-2 pi i jk/n); inverse uses +i, so forward then inverse scales by n.
class ComplexFft {
public:
    // Throws std::invalid_argument for a length of 0 or one beyond FFTW's int range.
    explicit ComplexFft(std::size_t n, FftDirection direction = FftDirection::forward);
    ~ComplexFft();
    ComplexFft(ComplexFft&& other) noexcept;
    ComplexFft& operator=(ComplexFft&& other) noexcept;
    ComplexFft(const ComplexFft&) = delete;
    ComplexFft& operator=(const ComplexFft&) = delete;

    std::size_t size() const { return n_; }
    FftDirection direction() const { return direction_; }

    // Transforms size() values of `in` into `out`; both spans must hold at least
    // size() values (std::invalid_argument otherwise). They may be the same array.
    void execute(std::span<const Complex> in, std::span<Complex> out);

private:
    std::size_t n_ = 0;
    FftDirection direction_ = FftDirection::forward;
    fftwf_plan_s* plan_ = nullptr;
    FftBuffer stage_in_;
    FftBuffer stage_out_;
};

} // namespace velmora::dsp
