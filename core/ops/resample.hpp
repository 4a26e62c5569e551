#pragma once
// Separable-convolution resampling: Lanczos3 when shrinking, Mitchell-
// Netravali (B = C = 1/3) otherwise, box for thumbnails; colour filtered
// premultiplied by alpha.

#include <cstdint>

#include "core/image.hpp"

namespace kestro::core {

enum class ResampleFilter : std::uint8_t { Box, Mitchell, Lanczos3 };

// Scales to exactly width × height.
RgbaImage resize_rgba(const RgbaImage& src, std::uint32_t width, std::uint32_t height);
// Longer side at most max_side; never enlarges.
RgbaImage make_thumbnail(const RgbaImage& src, std::uint32_t max_side);
// The resampler itself, for callers that choose the filter and whether colour
// is premultiplied while filtering.
RgbaImage resample(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   bool premultiplied);

}  // namespace kestro::core
