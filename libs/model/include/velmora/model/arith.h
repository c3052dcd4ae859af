#pragma once

// Saturating and rounding arithmetic on sample positions and ticks.
//
// Positions never wrap: sums and products stop at the limits of a signed
// 64-bit value, a float that is not a number becomes 0, and rounding takes
// halves away from zero. Division where the model means "floor" must go
// through floor_div, because C++ truncates toward zero.

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::arith {

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
    return r;
}

constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
    return r;
}

constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kI64Min : kI64Max;
    return r;
}

constexpr std::uint64_t sat_add_u(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return kU64Max;
    return r;
}

constexpr std::uint64_t sat_mul_u(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return kU64Max;
    return r;
}

// |a|, with |INT64_MIN| saturating to INT64_MAX.
constexpr std::int64_t sat_abs(std::int64_t a) { return a == kI64Min ? kI64Max : (a < 0 ? -a : a); }

// |a| as an unsigned value; exact for every input.
constexpr std::uint64_t unsigned_abs(std::int64_t a) {
    return a < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
}

constexpr std::int64_t sat_neg(std::int64_t a) { return a == kI64Min ? kI64Max : -a; }

// Floor division; a divisor of 0 gives 0 (callers treat it as "nothing to divide").
// INT64_MIN / -1 saturates.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    if (b == 0) return 0;
    if (a == kI64Min && b == -1) return kI64Max;
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Remainder that takes the sign of the divisor (pairs with floor_div).
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    if (b == 0 || b == -1) return 0;
    std::int64_t m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// Ceiling division; a divisor of 0 gives 0, INT64_MIN / -1 saturates.
constexpr std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    if (b == 0) return 0;
    if (a == kI64Min && b == -1) return kI64Max;
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) == (b < 0))) ++q;
    return q;
}

// Rounds to the nearest integer, halves away from zero. Not-a-number gives 0;
// values at or beyond +/-2^63 saturate.
inline std::int64_t round_i64(double x) {
    if (std::isnan(x)) return 0;
    double r = std::round(x);  // std::round takes halves away from zero
    if (r >= 9223372036854775808.0) return kI64Max;
    if (r <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(r);
}

// Truncates toward zero with the same saturation and not-a-number rule.
inline std::int64_t trunc_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return kI64Max;
    if (x <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(x);
}

inline std::int64_t floor_i64(double x) { return trunc_i64(std::floor(x)); }
inline std::int64_t ceil_i64(double x) { return trunc_i64(std::ceil(x)); }

// Unsigned rounding: negatives and not-a-number give 0, large values saturate.
inline std::uint64_t round_u64(double x) {
    if (!(x > 0.0)) return 0;
    double r = std::round(x);
    if (r >= 18446744073709551616.0) return kU64Max;
    return static_cast<std::uint64_t>(r);
}

// Float-to-integer conversion of any width that cannot invoke undefined
// behaviour: rounds halves away from zero and clamps to the target's range.
template <class Int>
Int round_to(double x) {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (std::isnan(x)) return 0;
    double r = std::round(x);
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // The maximum of a 64-bit type is not a double; compare against 2^bits instead.
    constexpr double hi_excl = std::is_signed_v<Int>
                                   ? -lo
                                   : 2.0 * static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1);
    if (r <= lo) return std::numeric_limits<Int>::min();
    if (r >= hi_excl) return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

// round_to<std::int32_t> for a value already known to be finite and inside
// [-2^31, 2^31 - 1], without a library call: for the per-sample loops of the
// audio writers. Exact, because x minus its truncation is exact below 2^52.
constexpr std::int32_t round_in_range_i32(double x) {
    std::int64_t t = static_cast<std::int64_t>(x);
    const double frac = x - static_cast<double>(t);
    if (frac >= 0.5) ++t;
    if (frac <= -0.5) --t;
    return static_cast<std::int32_t>(t);
}

template <class T>
constexpr T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (hi < v ? hi : v);
}

// Clamps a float to [lo, hi]; not-a-number becomes `nan_value`.
inline double clamp_finite(double v, double lo, double hi, double nan_value) {
    if (std::isnan(v)) return nan_value;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace velmora::arith
