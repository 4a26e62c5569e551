#pragma once
// BMP, our own reader: 1, 4, 8, 16, 24 and 32 bits a pixel, RLE4 and RLE8,
// bit fields, bottom-up and top-down rows, every header version.

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// A whole .bmp file, starting with "BM".
Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> data);
// The header alone, checked against the decoding limit as decoding does.
Result<ImageHeader> probe_bmp(std::span<const std::uint8_t> data);

// The bitmap of an icon entry: a header without the file header, a height
// that counts the AND mask too, and the mask's transparency applied.
Result<RgbaImage> decode_icon_bitmap(std::span<const std::uint8_t> data);
// Its header alone, checked as decode_icon_bitmap does.
Result<ImageHeader> probe_icon_bitmap(std::span<const std::uint8_t> data);

}  // namespace kestro::core
