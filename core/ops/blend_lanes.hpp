#pragma once
// The blend arithmetic of the compositor on several pixels at once: four
// lanes in SSE registers (composite.cpp) or eight in AVX registers
// (composite_wide.cpp, compiled for AVX2 and chosen at run time). Every lane
// operation is the IEEE single-precision operation of scalar code, so both
// widths give the bits of the formula done one pixel at a time.
//
// Everything but the two declarations at the end is in an unnamed
// namespace: each file that includes this compiles its own copy for its
// own instruction set, and the linker never picks one copy for the other.
// For the same reason the code calls compiler builtins rather than inline
// library functions.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/document.hpp"

namespace kestro::core {

using BlendRowFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, float);

// The row function of `mode` eight pixels at a time, or null when this
// build has no AVX2 code; only for a processor with AVX2.
BlendRowFn wide_blend_row(BlendMode mode);

namespace {

// N pixels: one channel in float lanes, or the packed RGBA words.
template <int N>
struct Lanes {
    static constexpr int kCount = N;
    typedef float F __attribute__((vector_size(4 * N)));
    typedef std::int32_t I __attribute__((vector_size(4 * N)));
    typedef std::uint32_t P __attribute__((vector_size(4 * N)));
};

template <class L>
inline typename L::F splat(float x) {
    typename L::F v;
    for (int i = 0; i < L::kCount; ++i) v[i] = x;
    return v;
}

// Lane-wise mask ? a : b, the mask from a comparison.
template <class F, class I>
inline F select(I mask, F a, F b) {
    return mask ? a : b;
}

// a < b ? a : b and a > b ? a : b; GCC does not fold these selects into the
// one instruction that computes exactly them.
typedef Lanes<4>::F F4;
inline F4 min(F4 a, F4 b) {
#if defined(__SSE2__)
    return _mm_min_ps(a, b);
#else
    return a < b ? a : b;
#endif
}
inline F4 max(F4 a, F4 b) {
#if defined(__SSE2__)
    return _mm_max_ps(a, b);
#else
    return a > b ? a : b;
#endif
}
#if defined(__AVX2__)
typedef Lanes<8>::F F8;
inline F8 min(F8 a, F8 b) { return _mm256_min_ps(a, b); }
inline F8 max(F8 a, F8 b) { return _mm256_max_ps(a, b); }
#endif

// Whether any lane of a comparison's mask is set.
inline bool any(Lanes<4>::I mask) {
#if defined(__SSE2__)
    return _mm_movemask_ps(__builtin_bit_cast(__m128, mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}
#if defined(__AVX2__)
inline bool any(Lanes<8>::I mask) { return _mm256_movemask_ps(__builtin_bit_cast(__m256, mask)) != 0; }
#endif

// Square roots are correctly rounded in the vector instructions too.
inline F4 sqrt(F4 a) {
#if defined(__SSE2__)
    return _mm_sqrt_ps(a);
#else
    for (int i = 0; i < 4; ++i) a[i] = __builtin_sqrtf(a[i]);
    return a;
#endif
}
#if defined(__AVX2__)
inline F8 sqrt(F8 a) { return _mm256_sqrt_ps(a); }
#endif

template <class L>
inline typename L::F abs(typename L::F a) {
    return __builtin_bit_cast(typename L::F, __builtin_bit_cast(typename L::I, a) & 0x7fffffff);
}

template <class L>
inline typename L::P load(const std::uint8_t* p) {
    typename L::P v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class L>
inline void store(std::uint8_t* p, typename L::P v) {
    std::memcpy(p, &v, sizeof v);
}
// Channel 0..3 of the pixels. Converted as signed lanes, which the
// processor does in one instruction (unsigned ones take five); the values
// are the same, bytes being small.
template <class L>
inline typename L::F channel(typename L::P p, int c) {
    return __builtin_convertvector(__builtin_bit_cast(typename L::I, (p >> (8 * c)) & 0xff), typename L::F);
}
// x / 255 for whole numbers x in 0..255, with the quotient's own rounding.
// 1/255 is 0.00000001 repeated in binary, so both products are exact and
// their one rounded sum is x / 255 rounded; a division costs several times
// as much.
template <class L>
inline typename L::F div255(typename L::F x) {
    return x * splat<L>(0x1.0101p-8f) + x * splat<L>(0x1.01p-32f);
}
// to_u8 on lanes that stay 32-bit, since they are packed into pixels next.
template <class L>
[[gnu::always_inline]] inline typename L::P round_lanes(typename L::F v) {
    v = min(max(v, splat<L>(0.0f)), splat<L>(255.0f));  // NaN fails max's test and becomes 0
    const typename L::I t = __builtin_convertvector(v, typename L::I);
    const typename L::I up = v - __builtin_convertvector(t, typename L::F) >= 0.5f;  // -1 where true
    return __builtin_bit_cast(typename L::P, t - up);
}
// Inlined always: a call would pass the wide lanes through memory.
template <class L>
[[gnu::always_inline]] inline typename L::P pack(typename L::F r, typename L::F g, typename L::F b, typename L::F a) {
    return round_lanes<L>(r) | round_lanes<L>(g) << 8 | round_lanes<L>(b) << 16 | round_lanes<L>(a) << 24;
}
// Alpha bytes of the pixels: all 255, all 0.
template <class L>
inline bool all_opaque(typename L::P p) {
    return !any(__builtin_bit_cast(typename L::I, p) >> 24 != -1);
}
template <class L>
inline bool all_clear(typename L::P p) {
    return !any(__builtin_bit_cast(typename L::I, p) >> 24 != 0);
}

template <class F>
inline F screen(F x, F y) {
    return x + y - x * y;
}

// B(b, s): b the backdrop, s the source channel, both 0..1. Where the
// formula branches, both sides are computed and the comparison picks one;
// the side not taken may divide by zero, which is harmless in float lanes.
template <BlendMode M, class L>
inline typename L::F blend_channel(typename L::F b, typename L::F s) {
    using F = typename L::F;
    const F zero = splat<L>(0.0f), one = splat<L>(1.0f), half = splat<L>(0.5f), two = splat<L>(2.0f);
    if constexpr (M == BlendMode::Multiply) {
        return s * b;
    } else if constexpr (M == BlendMode::Screen) {
        return screen(s, b);
    } else if constexpr (M == BlendMode::Overlay) {
        return select(b <= half, two * b * s, screen(s, two * b - one));
    } else if constexpr (M == BlendMode::Darken) {
        return min(b, s);
    } else if constexpr (M == BlendMode::Lighten) {
        return max(b, s);
    } else if constexpr (M == BlendMode::ColorDodge) {
        return select(b <= zero, zero, select(s >= one, one, min(b / (one - s), one)));
    } else if constexpr (M == BlendMode::ColorBurn) {
        return select(b >= one, one, select(s <= zero, zero, one - min((one - b) / s, one)));
    } else if constexpr (M == BlendMode::HardLight) {
        return select(s <= half, two * s * b, screen(b, two * s - one));
    } else if constexpr (M == BlendMode::SoftLight) {
        const F d = select(b <= splat<L>(0.25f), ((splat<L>(16.0f) * b - splat<L>(12.0f)) * b + splat<L>(4.0f)) * b,
                           sqrt(b));
        return select(s <= half, b - (one - two * s) * b * (one - b), b + (two * s - one) * (d - b));
    } else if constexpr (M == BlendMode::Difference) {
        return abs<L>(b - s);
    } else if constexpr (M == BlendMode::Exclusion) {
        return s + b - two * b * s;
    } else if constexpr (M == BlendMode::Add) {
        return min(s + b, one);
    } else {
        static_assert(M != M, "Normal has its own formula");
    }
}

// Source-over of straight-alpha pixels src onto dst. Pixels with sa <= 0
// (or NaN) keep dst; for the rest a >= sa > 0.
template <BlendMode M, class L>
[[gnu::always_inline]] inline typename L::P blend_pixels(typename L::P src, typename L::P dst, typename L::F opacity) {
    using F = typename L::F;
    const F c255 = splat<L>(255.0f), one = splat<L>(1.0f);
    const F sa = div255<L>(channel<L>(src, 3)) * opacity;
    const F da = div255<L>(channel<L>(dst, 3));
    const F a = (one - sa) * da + sa;
    F out[3];
    // Unrolled at every level of optimisation: as a loop, the channel is a
    // shift by a variable and the sums go through memory.
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const F cs = channel<L>(src, c);
        const F cb = channel<L>(dst, c);
        if constexpr (M == BlendMode::Normal) {
            out[c] = (cs * sa + cb * da * (one - sa)) / a;
        } else {
            const F bl = blend_channel<M, L>(div255<L>(cb), div255<L>(cs));
            out[c] = ((bl * c255 * da + cs * (one - da)) * sa + cb * da * (one - sa)) / a;
        }
    }
    const typename L::P keep = __builtin_bit_cast(typename L::P, sa > splat<L>(0.0f));
    return keep ? pack<L>(out[0], out[1], out[2], a * c255) : dst;
}

template <BlendMode M, class L>
void blend_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n, float opacity) {
    constexpr std::size_t kStep = L::kCount;
    // An opaque source pixel drawn in Normal at full opacity has sa = 1, so
    // a = 1 and v = Cs: it is copied as is.
    const bool copy_opaque = M == BlendMode::Normal && opacity == 1.0f;
    const typename L::F op = splat<L>(opacity);
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        const typename L::P src = load<L>(s + i * 4);
        if (all_clear<L>(src)) continue;
        if (copy_opaque && all_opaque<L>(src)) {
            store<L>(d + i * 4, src);
            continue;
        }
        store<L>(d + i * 4, blend_pixels<M, L>(src, load<L>(d + i * 4), op));
    }
    if (i < n) {
        // The last pixels go through the same arithmetic on a padded copy;
        // the padding is transparent and so left alone.
        std::uint8_t sbuf[4 * kStep] = {}, dbuf[4 * kStep] = {};
        const std::size_t bytes = (n - i) * 4;
        std::memcpy(sbuf, s + i * 4, bytes);
        std::memcpy(dbuf, d + i * 4, bytes);
        store<L>(dbuf, blend_pixels<M, L>(load<L>(sbuf), load<L>(dbuf), op));
        std::memcpy(d + i * 4, dbuf, bytes);
    }
}

template <class L>
BlendRowFn blend_row_fn(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal: return &blend_row<BlendMode::Normal, L>;
        case BlendMode::Multiply: return &blend_row<BlendMode::Multiply, L>;
        case BlendMode::Screen: return &blend_row<BlendMode::Screen, L>;
        case BlendMode::Overlay: return &blend_row<BlendMode::Overlay, L>;
        case BlendMode::Darken: return &blend_row<BlendMode::Darken, L>;
        case BlendMode::Lighten: return &blend_row<BlendMode::Lighten, L>;
        case BlendMode::ColorDodge: return &blend_row<BlendMode::ColorDodge, L>;
        case BlendMode::ColorBurn: return &blend_row<BlendMode::ColorBurn, L>;
        case BlendMode::HardLight: return &blend_row<BlendMode::HardLight, L>;
        case BlendMode::SoftLight: return &blend_row<BlendMode::SoftLight, L>;
        case BlendMode::Difference: return &blend_row<BlendMode::Difference, L>;
        case BlendMode::Exclusion: return &blend_row<BlendMode::Exclusion, L>;
        case BlendMode::Add: return &blend_row<BlendMode::Add, L>;
    }
    return &blend_row<BlendMode::Normal, L>;
}

}  // namespace
}  // namespace kestro::core
