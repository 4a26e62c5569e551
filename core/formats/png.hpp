#pragma once
// PNG through libspng.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// Any PNG (every colour type and depth, interlaced or not) as 8-bit RGBA;
// the orientation comes from an eXIf chunk when there is one. `limit` is
// the decoding limit, larger only for the layers of our own projects.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, std::uint64_t limit = kDecodeLimitBytes);

// The header alone, checked against the decoding limit as decode_png does.
Result<ImageHeader> probe_png(std::span<const std::uint8_t> data);

// 8-bit RGBA (colour type 6), not interlaced, no ancillary chunks.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace kestro::core
