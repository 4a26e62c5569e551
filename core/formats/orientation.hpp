#pragma once
// EXIF orientation: reading the tag and turning stored pixels upright.

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

// A decoder's result: the pixels as stored and the orientation (EXIF values
// 1..8) that makes them upright; 1 when the file names none.
struct DecodedImage {
    RgbaImage image;
    std::uint16_t orientation = 1;
};

// The orientation tag of an EXIF block (TIFF-structured data, with or
// without the leading "Exif\0\0"). None when the block has no valid tag or
// cannot be read.
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> exif);

// The image turned upright in one pass: 2 flips horizontally, 3 turns 180°,
// 4 flips vertically (these three in place), 5 transposes, 6 turns 90°
// clockwise, 7 transverses, 8 turns 90° counter-clockwise (these four into a
// new image, counted as working memory by the decoding limit). Any other
// value returns the image as it is.
Result<RgbaImage> apply_orientation(RgbaImage image, std::uint16_t orientation);

}  // namespace kestro::core
