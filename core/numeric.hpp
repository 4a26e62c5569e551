#pragma once
// Rounding and saturating conversions. A plain cast of an out-of-range float
// is undefined behaviour, so every float-to-integer conversion goes here.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kestro::core {

// Round half away from zero (std::round semantics, never the current
// rounding mode).
inline float round_half_away(float v) { return std::round(v); }
inline double round_half_away(double v) { return std::round(v); }

// Saturating conversion: NaN gives 0, values beyond the range give the limit.
// Fractions are truncated towards zero; round first where rounding is meant.
template <class Int, class Float>
constexpr Int saturate_cast(Float v) {
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (std::isnan(v)) return 0;
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    // Compare in long double so the limits convert exactly.
    const long double lv = static_cast<long double>(v);
    if (lv <= static_cast<long double>(lo)) return lo;
    if (lv >= static_cast<long double>(hi)) return hi;
    return static_cast<Int>(v);
}

// round() then saturate: the usual "round to the nearest integer" of the
// pixel maths.
template <class Int, class Float>
constexpr Int round_to(Float v) {
    return saturate_cast<Int>(std::round(v));
}

// Round and clamp a float channel value to 0..255.
inline std::uint8_t to_u8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    // Same result as std::round, without a libm call in every pixel loop:
    // for 0 < v < 255 the fraction v - trunc(v) is exact.
    const int t = static_cast<int>(v);
    return static_cast<std::uint8_t>(t + (v - static_cast<float>(t) >= 0.5f));
}

// Four channels in float and in bytes (GCC vector types: SSE on x86-64).
typedef float F32x4 __attribute__((vector_size(16)));
typedef std::uint8_t U8x4 __attribute__((vector_size(4)));

// to_u8 on four lanes at once, with the same results: NaN and negatives give
// 0, clamp to 255, halves away from zero as trunc(v) + (v - trunc(v) >= 0.5).
inline U8x4 to_u8x4(F32x4 v) {
    typedef std::int32_t I32x4 __attribute__((vector_size(16)));
    const F32x4 lo = {0.0f, 0.0f, 0.0f, 0.0f};
    const F32x4 hi = {255.0f, 255.0f, 255.0f, 255.0f};
    v = v > lo ? v : lo;  // NaN fails the test and becomes 0
    v = v < hi ? v : hi;
    const I32x4 t = __builtin_convertvector(v, I32x4);
    const I32x4 up = v - __builtin_convertvector(t, F32x4) >= 0.5f;  // -1 where true
    return __builtin_convertvector(t - up, U8x4);
}

inline std::int32_t clamp_to_i32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace kestro::core
