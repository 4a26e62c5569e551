#pragma once
// What every raster decoder shares: the cap on the pixels one decode yields
// and the separate bound on the memory it works in, checked from header
// values before anything is allocated, and the 16-to-8-bit sample reduction.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/error.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kDecodeLimitBytes = std::uint64_t{512} << 20;

// What a decode holds besides its image, freed when it ends (the library's
// own buffers, the upright copy of a turned image), may reach this multiple
// of the pixel limit: a progressive CMYK JPEG keeps 8 bytes a pixel of
// coefficients until its last scan, twice its RGBA image.
inline constexpr std::uint64_t kWorkingMemoryFactor = 4;

// A limit for messages: "512 MiB", "1.5 GiB" (tenths cut, never rounded up).
inline std::string format_byte_size(std::uint64_t bytes) {
    if (bytes < (std::uint64_t{1} << 30)) return std::to_string(bytes >> 20) + " MiB";
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const std::uint64_t tenths = bytes / kGiB * 10 + bytes % kGiB * 10 / kGiB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB";
}

inline ChainedError decode_limit_exceeded(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
    return ChainedError("image of " + std::to_string(width) + "×" + std::to_string(height) +
                        " px exceeds the decoding limit of " + format_byte_size(limit));
}

// Needs counted in MiB, rounded up, so that a need just over the limit does
// not read as equal to it.
inline ChainedError working_memory_exceeded(std::uint64_t width, std::uint64_t height, std::uint64_t need,
                                            std::uint64_t limit) {
    const std::uint64_t need_mib = need / (std::uint64_t{1} << 20) + (need % (std::uint64_t{1} << 20) != 0);
    return ChainedError("decoding the image of " + std::to_string(width) + "×" + std::to_string(height) +
                        " px needs " + std::to_string(need_mib) + " MiB of working memory, more than the limit of " +
                        format_byte_size(limit));
}

// What a decoder knows from the header, before any pixel work.
struct ImageHeader {
    std::uint64_t width = 0;  // as stored, before the orientation
    std::uint64_t height = 0;
    std::uint16_t orientation = 1;   // EXIF 1..8 when the header names one
    std::uint64_t working_bytes = 0;  // the library's own buffers, freed when decoding ends
};

// Turns and transposes need a second image; flips and the half turn are
// done in place.
inline bool orientation_needs_copy(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// What a decode holds besides its image: the larger of the library's
// working memory and the upright copy, which never coexist. The sides must
// be within 32 bits.
inline std::uint64_t decode_working_bytes(const ImageHeader& h) {
    const std::uint64_t copy = orientation_needs_copy(h.orientation) ? h.width * h.height * 4 : 0;
    return std::max(copy, h.working_bytes);
}

// The RGBA image (4 bytes a pixel whatever the source's depth) against
// `limit`; its working bytes against the working bound. Sides are bounded
// first, so the 64-bit arithmetic cannot overflow. `limit` is larger only
// for the layers of our own layered files.
inline Status check_decode_limit(const ImageHeader& h, std::uint64_t limit = kDecodeLimitBytes) {
    if (h.width > 0xffffffffu || h.height > 0xffffffffu || h.width * h.height > limit / 4)
        return decode_limit_exceeded(h.width, h.height, limit);
    const std::uint64_t working = decode_working_bytes(h);
    if (working > limit * kWorkingMemoryFactor)
        return working_memory_exceeded(h.width, h.height, working, limit * kWorkingMemoryFactor);
    return {};
}

// The upright size of a header that passed the check.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};
inline ImageSize upright_size(const ImageHeader& h) {
    const auto w = static_cast<std::uint32_t>(h.width), ht = static_cast<std::uint32_t>(h.height);
    return orientation_needs_copy(h.orientation) ? ImageSize{ht, w} : ImageSize{w, ht};
}

// One buffer of width × height × bytes_per_pixel against the cap, for a
// reader's own buffers (channels, masks, tiles). A decoded image is checked
// with the ImageHeader form above, which counts its RGBA bytes.
inline Status check_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                                 std::uint64_t limit = kDecodeLimitBytes) {
    const bool over = width > 0xffffffffu || height > 0xffffffffu || bytes_per_pixel > 64 ||
                      (width != 0 && height > limit / width) || width * height * bytes_per_pixel > limit;
    if (over) return decode_limit_exceeded(width, height, limit);
    return {};
}

// Deflate yields at most 258 bytes from 2 bits, so `compressed` bytes of
// zlib data inflate to at most about 1032 times as much. A header naming more
// data than its stored bytes could give is a truncated or hostile file,
// refused before its image is allocated. The margin covers the few bytes a
// stream yields beyond the ratio.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;
inline bool beyond_inflate(std::uint64_t inflated, std::uint64_t compressed) {
    constexpr std::uint64_t kMargin = std::uint64_t{1} << 16;
    return compressed < (inflated - std::min(inflated, kMargin)) / kMaxInflateRatio;
}

// round(v / 257): the exact 16-bit to 8-bit reduction.
inline std::uint8_t u16_to_u8(std::uint32_t v) { return static_cast<std::uint8_t>((v + 128) / 257); }

}  // namespace kestro::core
