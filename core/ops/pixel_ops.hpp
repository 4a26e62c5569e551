#pragma once
// Operations on single images and one layer's pixels.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/document.hpp"
#include "core/numeric.hpp"

namespace kestro::core {

// The whole image turned by `degrees` (clockwise on screen) on transparency.
RgbaImage rotate_image(const RgbaImage& src, float degrees);
std::optional<PixelRect> trim_border(const RgbaImage& img, std::uint8_t tolerance);
// Clears the layer's pixels inside `rect` (canvas pixels); the layer becomes Raster.
void erase_rect(std::vector<Layer>& layers, std::size_t index, const PixelRect& rect);
void apply_mosaic(RgbaImage& img, const PixelRect& rect, std::uint32_t block);
// A colour byte of a pixel of alpha `a` (0..1) over a background byte.
inline std::uint8_t over_background(std::uint8_t colour, float a, float background) {
    return to_u8(background * (1.0f - a) + static_cast<float>(colour) * a);
}
// Rows [first, first + count) of `img`, every pixel over `background`, to
// `out` as count × width × 3 bytes.
void flatten_rows_to_rgb(const RgbaImage& img, std::uint32_t first, std::uint32_t count, Rgb8 background,
                         std::uint8_t* out);

}  // namespace kestro::core
