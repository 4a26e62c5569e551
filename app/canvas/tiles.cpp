/*
 * Turns decimal text into an optional bound on the tile side, combines that bound with the
 * renderer's limit, cuts an image into tiles of a given side, and finds how many mip levels a view
 * can leave out of a tile. parse_max_tex yields the optional that tile_side takes, and tile_grid
 * cuts by such a side. The results depend on the arguments alone.
 */
#include "app/canvas/tiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestro {

namespace {
constexpr std::uint32_t kDefaultTileBound = 8192;
}  // namespace

std::optional<std::uint32_t> parse_max_tex(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    std::string_view s = *value;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `v` fits 32 bits before the next multiplication and the
        // 64-bit product cannot wrap, however long the text.
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::uint32_t tile_side(std::optional<std::uint32_t> bound, std::uint32_t gpu_limit) {
    const std::uint32_t side =
        std::max<std::uint32_t>(256, std::min(bound.value_or(kDefaultTileBound), std::max<std::uint32_t>(1024, gpu_limit)));
    // A texture above the renderer's limit cannot be made at all.
    return gpu_limit > 0 ? std::min(side, gpu_limit) : side;
}

std::vector<TileRect> tile_grid(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    std::vector<TileRect> tiles;
    if (width == 0 || height == 0 || side == 0) return tiles;
    // The counters are 64-bit because `y += side` could wrap in 32 bits and loop forever. A width
    // of 10000 with side 4096 gives tiles 4096, 4096 and 1808 wide.
    for (std::uint64_t y = 0; y < height; y += side) {
        for (std::uint64_t x = 0; x < width; x += side) {
            tiles.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(side, width - x)),
                             static_cast<std::uint32_t>(std::min<std::uint64_t>(side, height - y))});
        }
    }
    return tiles;
}

std::uint32_t tile_base_level(float texel_pixels, std::uint32_t width, std::uint32_t height) {
    if (!(texel_pixels > 0.0f)) return 0;  // NaN too
    std::uint32_t base = 0;
    // Level `base` + 1 is finer than needed while a texel spans at most a
    // quarter of a pixel per level above it.
    while (base < 31 && std::ldexp(texel_pixels, static_cast<int>(base) + 2) <= 1.0f) {
        const std::uint32_t step = std::uint32_t{1} << (base + 1);
        // At 0.25 pixels per texel level 1 is taken when both sides are even; at 0.125 level 2
        // also needs sides divisible by 4.
        if (width % step != 0 || height % step != 0) break;
        ++base;
    }
    return base;
}

}  // namespace kestro
