#pragma once
// JPEG through libjpeg-turbo's libjpeg interface.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// Grey, YCbCr, RGB, CMYK and YCCK JPEGs (baseline or progressive) as RGBA;
// the orientation comes from the EXIF block of an APP1 marker.
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data);

// The header alone (with the coefficient memory a progressive or multi-scan
// file needs), checked against the decoding limit as decode_jpeg does.
Result<ImageHeader> probe_jpeg(std::span<const std::uint8_t> data);

// A baseline JFIF JPEG of width × height × 3 RGB bytes: no chroma
// subsampling, standard tables, `quality` 1..100.
Result<std::vector<std::uint8_t>> encode_jpeg_rgb(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                                                  int quality);

}  // namespace kestro::core
