#include "core/ops/composite.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/ops/blend_lanes.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {

// 0..1, with NaN as 0.
float clamp_unit(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

using L4 = Lanes<4>;

// Normal at full opacity onto fully transparent pixels: sa = A / 255 and
// a = sa, so v = Cs × sa / sa, which rounds to Cs, and the alpha rounds back
// to A. The pixels are copied, those with alpha 0 written (0, 0, 0, 0), so
// the destination need not be cleared first.
void copy_onto_clear(const std::uint8_t* s, std::uint8_t* d, std::size_t n, float) {
    const L4::P alpha_mask = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const L4::P src = load<L4>(s + i * 4);
        store<L4>(d + i * 4, (src & alpha_mask) != 0 ? src : L4::P{});
    }
    for (; i < n; ++i) {
        if (s[i * 4 + 3] != 0) {
            std::memcpy(d + i * 4, s + i * 4, 4);
        } else {
            std::memset(d + i * 4, 0, 4);
        }
    }
}

// Eight pixels at a time where the processor has AVX2, else four.
BlendRowFn row_fn(BlendMode mode) {
    static const bool wide = __builtin_cpu_supports("avx2") && wide_blend_row(BlendMode::Normal) != nullptr;
    return wide ? wide_blend_row(mode) : blend_row_fn<L4>(mode);
}

// One layer ready to be drawn onto a target: where it lands (canvas pixels,
// already clipped to the target) and the row function of its mode.
struct LayerDraw {
    const RgbaImage* src;
    std::int64_t layer_x, layer_y;
    Span64 area;
    float opacity;
    BlendRowFn fn;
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
    // The first layer drawn meets cleared rows only; where it spans the
    // whole width of the result, it writes every pixel of the row itself.
    bool covers_rows = false;
    if (!draws.empty() && draws[0].fn == row_fn(BlendMode::Normal) && draws[0].opacity == 1.0f) {
        draws[0].fn = &copy_onto_clear;
        covers_rows = draws[0].area.left == span.left && draws[0].area.right - span.left == out.width;
    }
    parallel_chunks(0, out.height, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; band += kBandRows) {
            const std::size_t end = std::min(last, band + kBandRows);
            for (std::size_t y = band; y < end; ++y) {
                const std::int64_t cy = span.top + static_cast<std::int64_t>(y);
                if (covers_rows && cy >= draws[0].area.top && cy < draws[0].area.bottom) continue;
                std::memset(out.row(static_cast<std::uint32_t>(y)), 0, out.stride());
            }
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
