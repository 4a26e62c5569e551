#pragma once
// WebP: decoding through libwebp's decoder and demuxer, encoding through
// libwebp's advanced encoder.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// A still image, or the first frame of an animation on a transparent
// canvas; the orientation comes from the EXIF chunk when there is one.
Result<DecodedImage> decode_webp(std::span<const std::uint8_t> data);

// The first frame's header alone (with the decoder's own memory), checked
// against the decoding limit as decode_webp does.
Result<ImageHeader> probe_webp(std::span<const std::uint8_t> data);

// Lossy at `quality` (clamped to 0..100, NaN as 0) or lossless.
Result<std::vector<std::uint8_t>> encode_webp(const RgbaImage& image, float quality, bool lossless);

}  // namespace kestro::core
