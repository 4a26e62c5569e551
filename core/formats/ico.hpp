#pragma once
// ICO, our own reader: the largest entry, stored as PNG or as a bitmap with
// its AND mask.

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"

namespace kestro::core {

Result<DecodedImage> decode_ico(std::span<const std::uint8_t> data);
// The chosen entry's header alone, checked against the decoding limit as
// decoding does.
Result<ImageHeader> probe_ico(std::span<const std::uint8_t> data);

}  // namespace kestro::core
