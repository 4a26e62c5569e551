#pragma once
// Image fixtures shared by the core tests.

#include <cstdint>
#include <random>

#include "core/image.hpp"

namespace kestro::core::fixtures {

// Every byte from a seeded generator: colours and alphas of all kinds.
inline RgbaImage random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    RgbaImage img = RgbaImage::create(w, h);
    for (auto& b : img.data) b = static_cast<std::uint8_t>(rng());
    return img;
}

// An opaque photo-like picture: smooth light across it and a little grain.
inline RgbaImage photo_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    RgbaImage img = RgbaImage::create(w, h);
    std::uint8_t* p = img.data.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t grain = rng() & 7;
            p[0] = static_cast<std::uint8_t>(std::uint64_t{x} * 240 / w + grain);
            p[1] = static_cast<std::uint8_t>(std::uint64_t{y} * 200 / h + ((x / 64 + y / 64) & 31));
            p[2] = static_cast<std::uint8_t>(((x ^ y) >> 3) + grain);
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace kestro::core::fixtures
