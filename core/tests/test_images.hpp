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

}  // namespace kestro::core::fixtures
