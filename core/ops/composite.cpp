#include "core/ops/composite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {

// 0..1, with NaN as 0.
float clamp_unit(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// One channel of four pixels in float lanes, and four packed RGBA pixels.
// Every lane operation is the IEEE single-precision operation of scalar code,
// so the results are the bits of the formula done one pixel at a time.
using F4 = F32x4;
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t P4 __attribute__((vector_size(16)));

inline F4 splat(float x) { return F4{x, x, x, x}; }
// Lane-wise mask ? a : b, the mask from a comparison.
inline F4 select(I4 mask, F4 a, F4 b) { return mask ? a : b; }
// a < b ? a : b and a > b ? a : b; GCC does not fold these selects into the
// one SSE instruction that computes exactly them.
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
inline F4 sqrt(F4 a) { return F4{std::sqrt(a[0]), std::sqrt(a[1]), std::sqrt(a[2]), std::sqrt(a[3])}; }
inline F4 abs(F4 a) { return std::bit_cast<F4>(std::bit_cast<I4>(a) & 0x7fffffff); }

inline P4 load(const std::uint8_t* p) {
    P4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(std::uint8_t* p, P4 v) { std::memcpy(p, &v, sizeof v); }
// Channel 0..3 of the four pixels.
inline F4 channel(P4 p, int c) { return __builtin_convertvector((p >> (8 * c)) & 0xff, F4); }
// to_u8 on four lanes that stay 32-bit, since they are packed into pixels
// next (to_u8x4 narrows to bytes, which costs a scalar step per lane).
inline P4 round_lanes(F4 v) {
    v = min(max(v, splat(0.0f)), splat(255.0f));  // NaN fails max's test and becomes 0
    const I4 t = __builtin_convertvector(v, I4);
    const I4 up = v - __builtin_convertvector(t, F4) >= 0.5f;  // -1 where true
    return std::bit_cast<P4>(t - up);
}
inline P4 pack(F4 r, F4 g, F4 b, F4 a) {
    return round_lanes(r) | round_lanes(g) << 8 | round_lanes(b) << 16 | round_lanes(a) << 24;
}
// Alpha bytes of four pixels: all 255, all 0.
inline bool all_opaque(const std::uint8_t* p) { return (p[3] & p[7] & p[11] & p[15]) == 255; }
inline bool all_clear(const std::uint8_t* p) { return (p[3] | p[7] | p[11] | p[15]) == 0; }

inline F4 screen(F4 x, F4 y) { return x + y - x * y; }

// B(b, s): b the backdrop, s the source channel, both 0..1. Where the
// formula branches, both sides are computed and the comparison picks one;
// the side not taken may divide by zero, which is harmless in float lanes.
template <BlendMode M>
inline F4 blend_channel(F4 b, F4 s) {
    const F4 zero = splat(0.0f), one = splat(1.0f), half = splat(0.5f), two = splat(2.0f);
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
        const F4 d = select(b <= splat(0.25f), ((splat(16.0f) * b - splat(12.0f)) * b + splat(4.0f)) * b, sqrt(b));
        return select(s <= half, b - (one - two * s) * b * (one - b), b + (two * s - one) * (d - b));
    } else if constexpr (M == BlendMode::Difference) {
        return abs(b - s);
    } else if constexpr (M == BlendMode::Exclusion) {
        return s + b - two * b * s;
    } else if constexpr (M == BlendMode::Add) {
        return min(s + b, one);
    } else {
        static_assert(M != M, "Normal has its own formula");
    }
}

// Source-over of four straight-alpha pixels src onto dst. Pixels with
// sa <= 0 (or NaN) keep dst; for the rest a >= sa > 0.
template <BlendMode M>
inline P4 blend_quad(P4 src, P4 dst, F4 opacity) {
    const F4 c255 = splat(255.0f), one = splat(1.0f);
    const F4 sa = channel(src, 3) / c255 * opacity;
    const F4 da = channel(dst, 3) / c255;
    const F4 a = (one - sa) * da + sa;
    F4 out[3];
    for (int c = 0; c < 3; ++c) {
        const F4 cs = channel(src, c);
        const F4 cb = channel(dst, c);
        if constexpr (M == BlendMode::Normal) {
            out[c] = (cs * sa + cb * da * (one - sa)) / a;
        } else {
            const F4 bl = blend_channel<M>(cb / c255, cs / c255);
            out[c] = ((bl * c255 * da + cs * (one - da)) * sa + cb * da * (one - sa)) / a;
        }
    }
    const P4 keep = std::bit_cast<P4>(sa > splat(0.0f));
    return keep ? pack(out[0], out[1], out[2], a * c255) : dst;
}

template <BlendMode M>
void blend_row(const std::uint8_t* s, std::uint8_t* d, std::size_t n, float opacity) {
    // An opaque source pixel drawn in Normal at full opacity has sa = 1, so
    // a = 1 and v = Cs: it is copied as is.
    const bool copy_opaque = M == BlendMode::Normal && opacity == 1.0f;
    const F4 op = splat(opacity);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (all_clear(s + i * 4)) continue;
        const P4 src = load(s + i * 4);
        if (copy_opaque && all_opaque(s + i * 4)) {
            store(d + i * 4, src);
            continue;
        }
        store(d + i * 4, blend_quad<M>(src, load(d + i * 4), op));
    }
    if (i < n) {
        // The last one to three pixels go through the same arithmetic on a
        // padded copy; the padding is transparent and so left alone.
        std::uint8_t sbuf[16] = {}, dbuf[16] = {};
        const std::size_t bytes = (n - i) * 4;
        std::memcpy(sbuf, s + i * 4, bytes);
        std::memcpy(dbuf, d + i * 4, bytes);
        store(dbuf, blend_quad<M>(load(sbuf), load(dbuf), op));
        std::memcpy(d + i * 4, dbuf, bytes);
    }
}

using RowFn = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, float);

// Normal at full opacity onto fully transparent pixels: sa = A / 255 and
// a = sa, so v = Cs × sa / sa, which rounds to Cs, and the alpha rounds back
// to A. The pixels are copied, those with alpha 0 left (0, 0, 0, 0).
void copy_onto_clear(const std::uint8_t* s, std::uint8_t* d, std::size_t n, float) {
    const P4 alpha_mask = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const P4 src = load(s + i * 4);
        store(d + i * 4, (src & alpha_mask) != 0 ? src : P4{});
    }
    for (; i < n; ++i)
        if (s[i * 4 + 3] != 0) std::memcpy(d + i * 4, s + i * 4, 4);
}

RowFn row_fn(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal: return &blend_row<BlendMode::Normal>;
        case BlendMode::Multiply: return &blend_row<BlendMode::Multiply>;
        case BlendMode::Screen: return &blend_row<BlendMode::Screen>;
        case BlendMode::Overlay: return &blend_row<BlendMode::Overlay>;
        case BlendMode::Darken: return &blend_row<BlendMode::Darken>;
        case BlendMode::Lighten: return &blend_row<BlendMode::Lighten>;
        case BlendMode::ColorDodge: return &blend_row<BlendMode::ColorDodge>;
        case BlendMode::ColorBurn: return &blend_row<BlendMode::ColorBurn>;
        case BlendMode::HardLight: return &blend_row<BlendMode::HardLight>;
        case BlendMode::SoftLight: return &blend_row<BlendMode::SoftLight>;
        case BlendMode::Difference: return &blend_row<BlendMode::Difference>;
        case BlendMode::Exclusion: return &blend_row<BlendMode::Exclusion>;
        case BlendMode::Add: return &blend_row<BlendMode::Add>;
    }
    return &blend_row<BlendMode::Normal>;
}

// One layer ready to be drawn onto a target: where it lands (canvas pixels,
// already clipped to the target) and the row function of its mode.
struct LayerDraw {
    const RgbaImage* src;
    std::int64_t layer_x, layer_y;
    Span64 area;
    float opacity;
    RowFn fn;
};

// The target's canvas rectangle, never reaching past the target even when it
// is smaller than the rectangle it claims to cover.
Span64 target_span(const RgbaImage& target, const PixelRect& rect) {
    return {rect.left(), rect.top(), rect.left() + std::min(rect.width, target.width),
            rect.top() + std::min(rect.height, target.height)};
}

std::optional<LayerDraw> prepare(const Span64& target, const Layer& layer, float opacity) {
    opacity = clamp_unit(opacity);
    if (!(opacity > 0.0f) || !layer.image || layer.image->empty()) return std::nullopt;
    const Span64 area = intersect(layer.span(), target);
    if (area.empty()) return std::nullopt;
    return LayerDraw{layer.image.get(), layer.x, layer.y, area, opacity, row_fn(layer.blend)};
}

// Draws canvas row cy of the layer, if it has one, onto `out`, which covers
// `span` of the canvas.
void draw_row(const LayerDraw& ld, RgbaImage& out, const Span64& span, std::int64_t cy) {
    if (cy < ld.area.top || cy >= ld.area.bottom) return;
    const std::uint8_t* s = ld.src->row(static_cast<std::uint32_t>(cy - ld.layer_y)) +
                            static_cast<std::size_t>(ld.area.left - ld.layer_x) * 4;
    std::uint8_t* d =
        out.row(static_cast<std::uint32_t>(cy - span.top)) + static_cast<std::size_t>(ld.area.left - span.left) * 4;
    ld.fn(s, d, static_cast<std::size_t>(ld.area.right - ld.area.left), ld.opacity);
}

}  // namespace

namespace {

float opacity_in(const Layer& layer, const Group* group) {
    if (!layer.visible) return 0.0f;
    float opacity = clamp_unit(layer.opacity);
    if (group != nullptr) {
        if (!group->visible) return 0.0f;
        opacity *= clamp_unit(group->opacity);
    }
    return opacity;
}

}  // namespace

float effective_opacity(const Document& doc, const Layer& layer) {
    return opacity_in(layer, layer.group ? doc.find_group(*layer.group) : nullptr);
}

float effective_opacity(const GroupIndex& groups, const Layer& layer) {
    return opacity_in(layer, groups.group_of(layer));
}

void composite_layer(RgbaImage& target, const PixelRect& rect, const Layer& layer, float opacity) {
    const Span64 span = target_span(target, rect);
    const auto ld = prepare(span, layer, opacity);
    if (!ld) return;
    parallel_rows(0, static_cast<std::size_t>(ld->area.bottom - ld->area.top),
                  [&](std::size_t r) { draw_row(*ld, target, span, ld->area.top + static_cast<std::int64_t>(r)); });
}

namespace {

// Rows per band: a band of the result stays in cache while every layer is
// drawn onto it, so the result is written to memory once instead of once per
// layer. Per pixel the layers still go bottom to top, so the bytes are those
// of drawing each layer over the whole result in turn.
constexpr std::size_t kBandRows = 8;

// `out` is uninitialised; every row is cleared in the task that draws it.
void draw_document(const Document& doc, const PixelRect& rect, RgbaImage& out) {
    const Span64 span = target_span(out, rect);
    std::vector<LayerDraw> draws;
    const GroupIndex groups(doc);
    for (const Layer& layer : doc.layers) {
        if (auto ld = prepare(span, layer, effective_opacity(groups, layer))) draws.push_back(*ld);
    }
    // The first layer drawn meets cleared rows only.
    if (!draws.empty() && draws[0].fn == row_fn(BlendMode::Normal) && draws[0].opacity == 1.0f)
        draws[0].fn = &copy_onto_clear;
    parallel_chunks(0, out.height, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; band += kBandRows) {
            const std::size_t end = std::min(last, band + kBandRows);
            for (std::size_t y = band; y < end; ++y)
                std::memset(out.row(static_cast<std::uint32_t>(y)), 0, out.stride());
            for (const LayerDraw& ld : draws) {
                for (std::size_t y = band; y < end; ++y) draw_row(ld, out, span, span.top + static_cast<std::int64_t>(y));
            }
        }
    });
}

}  // namespace

RgbaImage composite_document(const Document& doc, const PixelRect& rect) {
    RgbaImage out = RgbaImage::create_uninit(rect.width, rect.height);
    draw_document(doc, rect, out);
    return out;
}

Result<RgbaImage> try_composite_document(const Document& doc, const PixelRect& rect) {
    auto out = RgbaImage::try_create_uninit(rect.width, rect.height);
    if (!out) return out.take_error();
    draw_document(doc, rect, *out);
    return out;
}

void composite_document_into(const Document& doc, const PixelRect& rect, RgbaImage& out) {
    draw_document(doc, rect, out);
}

bool has_blended_layer(const Document& doc) {
    const auto blended = [](const Layer& layer) { return layer.blend != BlendMode::Normal; };
    if (std::none_of(doc.layers.begin(), doc.layers.end(), blended)) return false;
    const GroupIndex groups(doc);
    return std::any_of(doc.layers.begin(), doc.layers.end(), [&](const Layer& layer) {
        return blended(layer) && effective_opacity(groups, layer) > 0.0f;
    });
}

}  // namespace kestro::core
