#pragma once
// What every raster decoder shares: the cap on decoded pixel data, checked
// from header values before anything is allocated, and the 16-to-8-bit
// sample reduction.

#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kDecodeLimitBytes = std::uint64_t{512} << 20;

// Fails when width × height × bytes_per_pixel (the decoder's own sample
// layout) passes the cap. Sides are at most 2^32 - 1 and bytes_per_pixel is
// small, so the product cannot overflow once each factor is bounded.
inline Status check_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    const bool over = width > 0xffffffffu || height > 0xffffffffu || bytes_per_pixel > 64 ||
                      (width != 0 && height > kDecodeLimitBytes / width) ||
                      width * height * bytes_per_pixel > kDecodeLimitBytes;
    if (over) {
        return ChainedError("image of " + std::to_string(width) + "×" + std::to_string(height) +
                            " px exceeds the decoding limit of 512 MiB");
    }
    return {};
}

// round(v / 257): the exact 16-bit to 8-bit reduction.
inline std::uint8_t u16_to_u8(std::uint32_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

}  // namespace kestro::core
