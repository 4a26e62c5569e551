/*
 * Walks the layers from last to first, the last being the topmost, and tests one pixel of each
 * against a small alpha threshold. Both point queries floor the point to a whole pixel and build
 * one group index for their walk; the first stops at a hit, the second goes on and collects ids.
 * The selection helper stands apart and only narrows 64-bit numbers.
 */
#include "app/canvas/hit_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "core/ops/composite.hpp"

namespace kestro {

namespace {

// A faint fringe (antialiasing, a soft shadow) does not count as a hit.
constexpr std::uint8_t kHitAlpha = 8;

// The negated comparison also rejects a NaN opacity. The bounds must be checked before the casts
// below, as a negative offset would wrap to a huge column or row.
bool hits(const core::GroupIndex& groups, const core::Layer& layer, std::int64_t fx, std::int64_t fy) {
    if (!layer.image || !(core::effective_opacity(groups, layer) > 0.0f)) return false;
    const std::int64_t ix = fx - layer.x;
    const std::int64_t iy = fy - layer.y;
    if (ix < 0 || iy < 0 || ix >= layer.image->width || iy >= layer.image->height) return false;
    return layer.image->get(static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy))[3] > kHitAlpha;
}

}  // namespace

// Flooring puts x = -0.5 in pixel -1; plain truncation would give 0 and hit a layer starting
// there.
std::optional<std::size_t> layer_at(const core::Document& doc, float x, float y) {
    const std::int64_t fx = core::saturate_cast<std::int32_t>(std::floor(x));
    const std::int64_t fy = core::saturate_cast<std::int32_t>(std::floor(y));
    const core::GroupIndex groups(doc);
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
        if (hits(groups, doc.layers[i], fx, fy)) return i;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> opaque_layer_at(const core::Document& doc, float x, float y) {
    const std::int64_t fx = core::saturate_cast<std::int32_t>(std::floor(x));
    const std::int64_t fy = core::saturate_cast<std::int32_t>(std::floor(y));
    std::vector<std::uint64_t> ids;
    const core::GroupIndex groups(doc);
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
        if (hits(groups, doc.layers[i], fx, fy)) ids.push_back(doc.layers[i].id);
    }
    return ids;
}

// Corner and sides are clamped separately, so x + w may still pass the 32-bit range: x =
// 2147483647 with w = 10 stays as it is. A width of 0 or -5 becomes 1.
Selection clamped_selection(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return Selection{static_cast<std::int32_t>(std::clamp(x, lo, hi)), static_cast<std::int32_t>(std::clamp(y, lo, hi)),
                     static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 1, hi)),
                     static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 1, hi))};
}

}  // namespace kestro
