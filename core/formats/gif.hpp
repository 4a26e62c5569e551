#pragma once
// GIF through giflib: the first frame only, placed on the logical screen.

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"

namespace kestro::core {

// The first image of the file on a transparent logical screen; the frames
// after it are never read.
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data);

// The logical screen, read up to the first image's descriptor, checked
// against the decoding limit as decode_gif does.
Result<ImageHeader> probe_gif(std::span<const std::uint8_t> data);

}  // namespace kestro::core
