#pragma once
// Brightness, contrast, warmth and invert through per-channel tables, then
// saturation about the pixel's luma.

#include <optional>

#include "core/image.hpp"

namespace kestro::core {

struct Adjustments {
    float brightness = 0.0f;
    float contrast = 0.0f;
    float saturation = 0.0f;
    float warmth = 0.0f;
    bool invert = false;
    bool operator==(const Adjustments&) const = default;
};

// Changes img in place, limited to `rect` (image pixels) when given. Alpha is
// never written and fully transparent pixels are left alone.
void apply_adjustments(RgbaImage& img, const Adjustments& adj, const std::optional<PixelRect>& rect);

}  // namespace kestro::core
