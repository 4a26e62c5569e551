#pragma once
// The texture tile grid: the tile side for the renderer and KESTRO_MAX_TEX,
// the tiles an image is cut into and the mip level a view needs of them.
// Pure functions, no toolkit.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestro {

// The tile side bound from KESTRO_MAX_TEX: an unsigned 32-bit decimal
// ("+" allowed before the digits, nothing else); none when unset or invalid.
std::optional<std::uint32_t> parse_max_tex(std::optional<std::string_view> value);
// max(256, min(bound, max(1024, gpu limit))), the bound 8192 by default,
// and never above the gpu limit itself.
std::uint32_t tile_side(std::optional<std::uint32_t> bound, std::uint32_t gpu_limit);

struct TileRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TileRect&) const = default;
};
// Row by row from the top; empty for an empty image.
std::vector<TileRect> tile_grid(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// The finest mip level a width × height tile needs when each of its texels
// covers at most `texel_pixels` device pixels along either axis of the
// screen: a level below the finest one the renderer can sample there, even
// turned (half a level) and filtered. Only a level whose sides halve
// exactly from the tile's is taken, since the renderer measures the level
// of detail on the texture's first level: then it samples the same levels
// with the same weights as from the whole chain.
std::uint32_t tile_base_level(float texel_pixels, std::uint32_t width, std::uint32_t height);

}  // namespace kestro
