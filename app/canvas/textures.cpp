#include "app/canvas/textures.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/view.hpp"

namespace kestro {

std::uint32_t current_tile_side() {
    const char* env = std::getenv("KESTRO_MAX_TEX");
    return tile_side(parse_max_tex(env != nullptr ? std::optional<std::string_view>(env) : std::nullopt),
                     gl_max_texture_size());
}

namespace {

// Replaces the entry's tiles with tiles of `image`. A tile whose rectangle
// the entry already has keeps that texture's storage and gets new pixels
// (only those that differ from `before`, the image the entry was made
// from, when it is given); the others are new textures, and the textures
// left over go to the release list.
void rebuild(Caches& caches, LayerTextures& entry, const core::RgbaImage& image, const core::RgbaImage* before,
             bool nearest) {
    LayerTextures fresh;
    fresh.serial = image.serial();
    fresh.nearest = nearest;
    for (const TileRect& r : tile_grid(image.width, image.height, current_tile_side())) {
        const auto kept = std::find_if(entry.tiles.begin(), entry.tiles.end(), [&](const TextureTile& t) {
            return t.texture != 0 && t.x == static_cast<std::int32_t>(r.x) && t.y == static_cast<std::int32_t>(r.y) &&
                   t.width == r.width && t.height == r.height;
        });
        std::uint64_t texture = 0;
        if (kept != entry.tiles.end()) {
            texture = std::exchange(kept->texture, 0);
            refill_tile(texture, before, image, r);
            if (entry.nearest != nearest) set_tile_filter(texture, nearest);
        } else {
            texture = upload_tile(image, r, nearest);
            if (texture == 0) continue;
        }
        fresh.tiles.push_back(TextureTile{texture, static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y),
                                          r.width, r.height, false});
    }
    for (const TextureTile& t : entry.tiles) {
        if (t.texture != 0) caches.released_textures.push_back(t.texture);
    }
    entry = std::move(fresh);
}

}  // namespace

LayerTextures& layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& image, bool nearest) {
    LayerTextures& entry = caches.textures.layers[id];
    if (entry.serial == image.serial()) {
        if (entry.nearest != nearest) {
            for (const TextureTile& t : entry.tiles) set_tile_filter(t.texture, nearest);
            entry.nearest = nearest;
        }
        return entry;
    }
    rebuild(caches, entry, image, nullptr, nearest);
    return entry;
}

void carry_layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& before, const core::RgbaImage& after) {
    const auto it = caches.textures.layers.find(id);
    if (it == caches.textures.layers.end() || it->second.serial != before.serial()) return;
    rebuild(caches, it->second, after, &before, it->second.nearest);
}

void ensure_mipmaps(TextureTile& tile, const core::RgbaImage& image) {
    if (tile.mipmapped) return;
    tile.mipmapped = true;
    fill_tile_mipmaps(tile.texture, image,
                      TileRect{static_cast<std::uint32_t>(tile.x), static_cast<std::uint32_t>(tile.y), tile.width,
                               tile.height});
}

std::uint64_t checker_texture(Caches& caches, core::Rgba8 a, core::Rgba8 b) {
    auto& slot = caches.textures.checker;
    if (slot && slot->a == a && slot->b == b) return slot->texture;
    if (slot) caches.released_textures.push_back(slot->texture);
    slot = CheckerTexture{a, b, upload_checker(a, b)};
    return slot->texture;
}

}  // namespace kestro
