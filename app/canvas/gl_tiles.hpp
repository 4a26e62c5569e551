#pragma once
// The OpenGL side of the canvas textures, on the window thread's current
// context: layer tiles in immutable storage (a full mip chain allocated,
// only level 0 filled until a zoomed-out view asks for the rest), their
// filter switched in place, and the repeating checker texture. Pixels go
// up premultiplied.

#include <cstdint>

#include <imgui.h>

#include "app/canvas/tiles.hpp"
#include "core/image.hpp"

namespace kestro {

inline ImTextureID gl_texture_id(std::uint64_t texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

// The largest texture side the renderer takes (0 when it cannot say).
std::uint32_t gl_max_texture_size();

// A new texture holding the tile's rectangle of the straight-alpha image,
// premultiplied; 0 when the renderer refuses it. An `opaque` tile (every
// alpha 255) goes up from the image's own rows, unconverted. With `base`
// above 0 the texture starts at that level of the tile's mip chain (whose
// sides must halve exactly down to it) and holds every smaller level,
// sampled as mipmaps; the finer levels are never made.
std::uint64_t upload_tile(const core::RgbaImage& image, const TileRect& tile, bool nearest, bool opaque,
                          std::uint32_t base);
// The two halves of upload_tile: a texture with storage for a width ×
// height level and every smaller one, no pixels yet (0 when refused, or
// with no context current), and its first filling; false when the levels
// could not be made (reported).
std::uint64_t make_tile_storage(std::uint32_t width, std::uint32_t height);
bool fill_new_tile(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool nearest,
                   bool opaque, std::uint32_t base);
// Level 0 rows [y0, y0 + rows) of a new texture made by make_tile_storage,
// sampled from level 0 alone; a texture is filled so a band at a time,
// from row 0 on, before it is drawn.
void fill_tile_rows(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool nearest,
                    bool opaque, std::uint32_t y0, std::uint32_t rows);
// Whether a texture can hold a chain of levels (immutable storage); without
// it every tile holds level 0 only.
bool tile_levels_available();
// Sends `after`'s pixels of the tile into its texture again (same tile
// rectangle, same storage). With `before`, the image the texture was last
// filled from, only the parts where the two differ go up. Any filled
// smaller levels are dropped until fill_tile_mipmaps runs again.
void refill_tile(std::uint64_t texture, const core::RgbaImage* before, const core::RgbaImage& after,
                 const TileRect& tile, bool opaque);
// Magnification nearest or linear; no pixels move.
void set_tile_filter(std::uint64_t texture, bool nearest);
// Fills the tile's smaller levels (a 2 × 2 box over premultiplied pixels)
// and samples them from now on. An `opaque` tile (every alpha 255) is
// read as it stands, being its own premultiplied form.
void fill_tile_mipmaps(std::uint64_t texture, const core::RgbaImage& image, const TileRect& tile, bool opaque);

// A 16 × 16 checker of two premultiplied colours, nearest, repeating.
std::uint64_t upload_checker(core::Rgba8 a, core::Rgba8 b);
// A single texel of one premultiplied colour, nearest.
std::uint64_t upload_texel(core::Rgba8 c);

// Bytes handed to the renderer for textures since the start.
std::uint64_t texture_bytes_uploaded();

}  // namespace kestro
