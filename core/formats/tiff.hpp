#pragma once
// TIFF through libtiff, read from memory: the first directory only.

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"

namespace kestro::core {

// The first image of the file as RGBA; the orientation is the file's own
// Orientation tag.
Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data);

// What decode_tiff checks before it decodes, from the first directory alone.
Result<ImageHeader> probe_tiff(std::span<const std::uint8_t> data);

}  // namespace kestro::core
