#pragma once
// The layer texture cache: a layer's tiles are made once from its image
// and kept while the layer shows the same image (by serial number); the
// filter flips and the mipmaps are filled in place, never re-uploaded.

#include <cstdint>

#include "app/canvas/canvas.hpp"
#include "app/canvas/view.hpp"
#include "core/image.hpp"

namespace kestro {

struct Caches;

// The id of the composite of the layers above a Move drag's, beside the
// document composite's; never a layer id either.
inline constexpr std::uint64_t kAboveCompositeTextureId = kCompositeTextureId - 1;

// The tile side for this renderer and KESTRO_MAX_TEX.
std::uint32_t current_tile_side();

// The entry of the image under `id` with every tile's rectangle, remade
// when it is missing or was made from another image; the filter is set to
// `nearest`. Tiles get their textures from tile_texture, so a tile that is
// never drawn is never uploaded. A replaced entry's textures go to the
// caches' release list.
LayerTextures& layer_tile_grid(Caches& caches, std::uint64_t id, const core::RgbaImage& image, bool nearest);
// The tile's alpha, read from the image the first time it is asked.
TileAlpha tile_alpha(TextureTile& tile, const core::RgbaImage& image);
// The finest mip level the tile's texture must hold when each texel covers
// at most `texel_pixels` device pixels (every level with
// KESTRO_ALL_TILE_LEVELS=1, as when every tile held its whole chain).
std::uint32_t tile_base_for(float texel_pixels, std::uint32_t width, std::uint32_t height);
// The tile's texture holding level `base` of its chain, uploaded first when
// it has none or starts at a coarser level; one that starts far finer than
// needed is made again from `base`, so a zoomed-out view holds little.
// 0 when the renderer refuses it. Replaced textures go to the release list.
std::uint64_t tile_texture(Caches& caches, const LayerTextures& entry, TextureTile& tile,
                           const core::RgbaImage& image, std::uint32_t base = 0);
// What a view needs of a tile's texture: the level it starts at (see
// tile_base_for), and its smaller levels filled when it is minified.
struct TileNeed {
    std::uint32_t base = 0;
    bool mipmapped = false;
};
// Whether the tile's texture shows the tile as the texture tile_texture
// and ensure_mipmaps make for `need` would.
bool tile_serves(const TextureTile& tile, TileNeed need);
// One step of bringing a tile that has a texture to what `need` asks: a
// band of a new level 0's rows, its smaller levels, or a whole texture
// starting below level 0 (small by then). The tile keeps drawing from the
// texture it has until the new one is complete, a coarser level stretched
// over the tile. True once it serves, or once the renderer refused the
// texture for that level (reported, and not tried again).
bool step_tile_texture(Caches& caches, const LayerTextures& entry, TextureTile& tile, const core::RgbaImage& image,
                       TileNeed need);
// The tile's texture, and the one being made for it, go to the release list.
void release_tile_textures(Caches& caches, const TextureTile& tile);
// The entry with every tile uploaded in full.
LayerTextures& layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& image, bool nearest);
// For an image that replaced `before` in the layer under `id`: when the
// entry was made from `before`, it now holds `after`'s tiles, and only the
// pixels that differ were sent again.
void carry_layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& before, const core::RgbaImage& after);
// Makes the texture storage of the tiles of a width × height image before
// its pixels exist: the renderer clears new storage, which takes about as
// long as decoding a photo, so this runs while a worker decodes. Only the
// tiles that meet `shown` (in the image's pixels), the part the coming view
// shows, get storage: the renderer pads every texture, and storage for a
// long thin image's many tiles would cost many times its pixels. The
// storage starts at the level a view with `texel_pixels` device pixels per
// image pixel needs. The next image whose tiles are made takes the storage
// of its tiles of the same place and size; what it leaves is released then.
void prepare_tile_storage(Caches& caches, std::uint32_t width, std::uint32_t height, float texel_pixels,
                          const CanvasRect& shown);
// Releases storage made ahead and not taken (the image did not come).
void release_tile_storage(Caches& caches);
// Fills the tile's mipmaps the first time a zoomed-out view draws it (a
// texture that starts below level 0 has them already).
void ensure_mipmaps(TextureTile& tile, const core::RgbaImage& image);

// The checker texture for the two premultiplied colours, remade only when
// they change.
std::uint64_t checker_texture(Caches& caches, core::Rgba8 a, core::Rgba8 b);

}  // namespace kestro
