#pragma once
// GIF through giflib: the first frame only, placed on the logical screen.

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/formats/orientation.hpp"

namespace kestro::core {

// The first image of the file on a transparent logical screen; the frames
// after it are never read.
Result<DecodedImage> decode_gif(std::span<const std::uint8_t> data);

}  // namespace kestro::core
