/*
 * Applies the colour adjustments to an image in place. The settings that treat each channel alone
 * are folded into three 256-entry tables once per call, so a pixel costs three lookups; saturation
 * needs all three channels together and is computed per pixel from the looked-up values. Rows are
 * handled in parallel and share only the read-only tables.
 */
#include "core/adjust.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {

// -100..100. A NaN parameter acts as 0 (no change) rather than turning every
// channel it touches into 0.
float clamp_param(float v) {
    // Tested first because std::clamp returns NaN unchanged: both of its comparisons are false.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -100.0f, 100.0f);
}

using Table = std::array<std::uint8_t, 256>;

struct Tables {
    Table r, g, b;
};

// The contrast slope k is 1 at contrast 0, falls to 0 at -100, where every level becomes mid-grey,
// and climbs faster upwards: 50 gives 1 + 0.5 + 0.75 = 2.25, 100 gives 5. Brightness shifts by at
// most 127.5 and is added after the slope, so contrast doesn't magnify it.
Tables build_tables(const Adjustments& adj) {
    const float offset = clamp_param(adj.brightness) / 100.0f * 255.0f * 0.5f;
    const float c = clamp_param(adj.contrast) / 100.0f;
    const float k = c >= 0.0f ? 1.0f + c + 3.0f * c * c : 1.0f + c;
    const float w = clamp_param(adj.warmth) / 100.0f * 30.0f;
    Tables t;
    for (int v = 0; v < 256; ++v) {
        const float base = ((static_cast<float>(v) - 127.5f) * k + 127.5f) + offset;
        float r = base + w;
        float g = base;
        float b = base - w;
        // Inverting comes last, so it also flips the warmth shift. Everything stays in float until
        // here and is rounded once.
        if (adj.invert) {
            r = 255.0f - r;
            g = 255.0f - g;
            b = 255.0f - b;
        }
        t.r[v] = to_u8(r);
        t.g[v] = to_u8(g);
        t.b[v] = to_u8(b);
    }
    return t;
}

template <bool Saturate>
void adjust_row(std::uint8_t* p, std::size_t n, const Tables& t, float s) {
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        if (p[3] == 0) continue;
        const std::uint8_t r = t.r[p[0]];
        const std::uint8_t g = t.g[p[1]];
        const std::uint8_t b = t.b[p[2]];
        if constexpr (Saturate) {
            const float fr = r, fg = g, fb = b;
            // The weights add up to 1, so a grey pixel equals its luma and keeps its value. With s
            // = 2, (200, 100, 50) has luma 117.65 and red goes to 282.35 before conversion; s = 0
            // leaves only the luma.
            const float luma = 0.2126f * fr + 0.7152f * fg + 0.0722f * fb;
            p[0] = to_u8((fr - luma) * s + luma);
            p[1] = to_u8((fg - luma) * s + luma);
            p[2] = to_u8((fb - luma) * s + luma);
        } else {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

}  // namespace

void apply_adjustments(RgbaImage& img, const Adjustments& adj, const std::optional<PixelRect>& rect) {
    if (adj.brightness == 0.0f && adj.contrast == 0.0f && adj.saturation == 0.0f && adj.warmth == 0.0f &&
        !adj.invert) {
        return;
    }
    if (img.empty()) return;
    // Signed 64-bit, so edges left of or above the image compare correctly: x = -10 with width 30
    // keeps columns 0 to 19.
    std::int64_t left = 0, top = 0, right = img.width, bottom = img.height;
    if (rect) {
        left = std::max<std::int64_t>(rect->left(), 0);
        top = std::max<std::int64_t>(rect->top(), 0);
        right = std::min<std::int64_t>(rect->right(), img.width);
        bottom = std::min<std::int64_t>(rect->bottom(), img.height);
        if (left >= right || top >= bottom) return;
    }

    const Tables tables = build_tables(adj);
    const float s = clamp_param(adj.saturation) / 100.0f + 1.0f;
    const auto n = static_cast<std::size_t>(right - left);
    const auto x0 = static_cast<std::size_t>(left);
    const auto y0 = static_cast<std::size_t>(top);
    auto run = [&](auto saturate) {
        parallel_rows(0, static_cast<std::size_t>(bottom - top), [&](std::size_t r) {
            adjust_row<decltype(saturate)::value>(img.row(static_cast<std::uint32_t>(y0 + r)) + x0 * 4, n, tables,
                                                   s);
        });
    };
    // s runs from 0 to 2, and exactly 1 changes nothing, so the loop without luma is enough.
    if (s != 1.0f) {
        run(std::true_type{});
    } else {
        run(std::false_type{});
    }
}

}  // namespace kestro::core
