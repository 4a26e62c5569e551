#include "app/canvas/textures.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/tile_alpha.hpp"
#include "app/canvas/tiles.hpp"

namespace kestro {

std::uint32_t current_tile_side() {
    const char* env = std::getenv("KESTRO_MAX_TEX");
    return tile_side(parse_max_tex(env != nullptr ? std::optional<std::string_view>(env) : std::nullopt),
                     gl_max_texture_size());
}

std::uint32_t tile_base_for(float texel_pixels, std::uint32_t width, std::uint32_t height) {
    static const bool every_level = [] {
        const char* v = std::getenv("KESTRO_ALL_TILE_LEVELS");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    if (every_level || !tile_levels_available()) return 0;
    return tile_base_level(texel_pixels, width, height);
}

namespace {

// A texture starting this many levels finer than a view needs is made
// again: a zoomed-out view of a huge image then holds a small share of it,
// and zooming out a step or two makes nothing again.
constexpr std::uint32_t kDropLevels = 2;
// The level 0 pixels a frame sends of a tile being made again at most at
// once: a photo's tile goes up over a few frames.
constexpr std::uint32_t kBuildBandPixels = std::uint32_t{1} << 20;

// Replaces the entry's tiles with tiles of `image`. A tile whose rectangle
// the entry already has a texture from level 0 for keeps that texture's
// storage and gets new pixels (only those that differ from `before`, the image the
// entry was made from, when it is given); the others get their textures
// when first drawn, and the textures left over go to the release list.
void rebuild(Caches& caches, LayerTextures& entry, const core::RgbaImage& image, const core::RgbaImage* before,
             bool nearest) {
    LayerTextures fresh;
    fresh.serial = image.serial();
    fresh.nearest = nearest;
    // The old tiles whose storage a new tile can take, by corner: a long
    // image has many tiles, few of them with textures.
    const auto corner = [](std::int32_t x, std::int32_t y) {
        return std::uint64_t{static_cast<std::uint32_t>(x)} << 32 | static_cast<std::uint32_t>(y);
    };
    std::unordered_map<std::uint64_t, TextureTile*> reusable;
    for (TextureTile& t : entry.tiles) {
        if (t.texture != 0 && t.base == 0 && !t.single_texel) reusable.emplace(corner(t.x, t.y), &t);
    }
    for (const TileRect& r : tile_grid(image.width, image.height, current_tile_side())) {
        TextureTile tile{0, static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), r.width, r.height};
        const auto found = reusable.find(corner(tile.x, tile.y));
        TextureTile* kept = found != reusable.end() && found->second->width == r.width &&
                                    found->second->height == r.height
                                ? found->second
                                : nullptr;
        if (kept != nullptr) {
            tile.texture = std::exchange(kept->texture, 0);
            tile.alpha = scan_tile_alpha(image, r);
            refill_tile(tile.texture, before, image, r, tile.alpha == TileAlpha::Opaque);
            if (entry.nearest != nearest) set_tile_filter(tile.texture, nearest);
        } else if (const auto spare = std::find_if(caches.textures.spare.begin(), caches.textures.spare.end(),
                                                   [&](const SpareTileTexture& s) {
                                                       return s.x == r.x && s.y == r.y && s.width == r.width &&
                                                              s.height == r.height;
                                                   });
                   spare != caches.textures.spare.end()) {
            // Storage made while the image was decoded: filled now, as a
            // tile without a texture would be when first drawn (a clear
            // tile is never drawn, so its storage goes back).
            tile.alpha = scan_tile_alpha(image, r);
            if (tile.alpha != TileAlpha::Clear &&
                fill_new_tile(spare->texture, image, r, nearest, tile.alpha == TileAlpha::Opaque, spare->base)) {
                tile.texture = spare->texture;
                tile.base = spare->base;
                tile.mipmapped = spare->base > 0;
            } else {
                caches.released_textures.push_back(spare->texture);
            }
            caches.textures.spare.erase(spare);
        }
        fresh.tiles.push_back(tile);
    }
    for (const TextureTile& t : entry.tiles) release_tile_textures(caches, t);
    release_tile_storage(caches);
    entry = std::move(fresh);
}

// A texture being made for another level than the one now needed is dropped.
void drop_build(Caches& caches, TextureTile& tile) {
    if (tile.build && tile.build->texture != 0) caches.released_textures.push_back(tile.build->texture);
    tile.build.reset();
}

TileRect rect_of(const TextureTile& tile) {
    return TileRect{static_cast<std::uint32_t>(tile.x), static_cast<std::uint32_t>(tile.y), tile.width, tile.height};
}

}  // namespace

LayerTextures& layer_tile_grid(Caches& caches, std::uint64_t id, const core::RgbaImage& image, bool nearest) {
    LayerTextures& entry = caches.textures.layers[id];
    if (entry.serial == image.serial()) {
        if (entry.nearest != nearest) {
            for (const TextureTile& t : entry.tiles) {
                if (t.texture != 0 && !t.single_texel) set_tile_filter(t.texture, nearest);
            }
            entry.nearest = nearest;
        }
        return entry;
    }
    rebuild(caches, entry, image, nullptr, nearest);
    return entry;
}

TileAlpha tile_alpha(TextureTile& tile, const core::RgbaImage& image) {
    if (tile.alpha == TileAlpha::Unknown) tile.alpha = scan_tile_alpha(image, rect_of(tile));
    return tile.alpha;
}

std::uint64_t tile_texture(Caches& caches, const LayerTextures& entry, TextureTile& tile,
                           const core::RgbaImage& image, std::uint32_t base) {
    // A single texel serves every level.
    if (tile.texture != 0 && !tile.single_texel && (tile.base > base || tile.base + kDropLevels <= base)) {
        caches.released_textures.push_back(std::exchange(tile.texture, 0));
    }
    if (tile.texture == 0) {
        drop_build(caches, tile);
        const bool opaque = tile_alpha(tile, image) == TileAlpha::Opaque;
        tile.texture = upload_tile(image, rect_of(tile), entry.nearest, opaque, base);
        tile.base = base;
        tile.mipmapped = base > 0;
        // A refused tile (already reported) is not asked for again.
        if (tile.texture == 0) tile.alpha = TileAlpha::Clear;
    }
    return tile.texture;
}

bool tile_serves(const TextureTile& tile, TileNeed need) {
    if (tile.texture == 0) return false;
    if (tile.single_texel) return true;
    return tile.base <= need.base && need.base < tile.base + kDropLevels && (tile.mipmapped || !need.mipmapped);
}

bool step_tile_texture(Caches& caches, const LayerTextures& entry, TextureTile& tile, const core::RgbaImage& image,
                       TileNeed need) {
    if (tile_serves(tile, need)) {
        drop_build(caches, tile);
        return true;
    }
    if (tile.build && tile.build->base != need.base) drop_build(caches, tile);
    if (tile.build && tile.build->refused) return true;
    // A level 0 that lacks only its smaller levels gets them in place.
    if (tile.texture != 0 && tile.base == 0 && need.base < kDropLevels) {
        ensure_mipmaps(tile, image);
        return true;
    }
    const bool opaque = tile_alpha(tile, image) == TileAlpha::Opaque;
    const TileRect rect = rect_of(tile);
    if (!tile.build) tile.build = TileBuild{0, need.base, 0, false};
    TileBuild& build = *tile.build;
    const auto refused = [&] {
        build.refused = true;
        return true;
    };
    std::uint64_t made = 0;
    if (need.base > 0) {
        // Small next to level 0: made whole.
        made = upload_tile(image, rect, entry.nearest, opaque, need.base);
        if (made == 0) return refused();
    } else {
        if (build.texture == 0 && (build.texture = make_tile_storage(tile.width, tile.height)) == 0) return refused();
        const std::uint32_t rows = std::max<std::uint32_t>(1, kBuildBandPixels / tile.width);
        fill_tile_rows(build.texture, image, rect, entry.nearest, opaque, build.rows, rows);
        build.rows += std::min(rows, tile.height - build.rows);
        if (build.rows < tile.height) return false;
        made = build.texture;
    }
    if (tile.texture != 0) caches.released_textures.push_back(tile.texture);
    tile.texture = made;
    tile.base = need.base;
    tile.mipmapped = need.base > 0;
    tile.build.reset();
    return tile_serves(tile, need);
}

void release_tile_textures(Caches& caches, const TextureTile& tile) {
    if (tile.texture != 0) caches.released_textures.push_back(tile.texture);
    if (tile.build && tile.build->texture != 0) caches.released_textures.push_back(tile.build->texture);
}

LayerTextures& layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& image, bool nearest) {
    LayerTextures& entry = layer_tile_grid(caches, id, image, nearest);
    for (TextureTile& tile : entry.tiles) tile_texture(caches, entry, tile, image);
    return entry;
}

void carry_layer_tiles(Caches& caches, std::uint64_t id, const core::RgbaImage& before, const core::RgbaImage& after) {
    const auto it = caches.textures.layers.find(id);
    if (it == caches.textures.layers.end() || it->second.serial != before.serial()) return;
    rebuild(caches, it->second, after, &before, it->second.nearest);
}

void prepare_tile_storage(Caches& caches, std::uint32_t width, std::uint32_t height, float texel_pixels,
                          const CanvasRect& shown) {
    release_tile_storage(caches);
    for (const TileRect& r : tile_grid(width, height, current_tile_side())) {
        if (std::int64_t{r.x} >= shown.x1 || std::int64_t{r.x} + r.width <= shown.x0 || std::int64_t{r.y} >= shown.y1 ||
            std::int64_t{r.y} + r.height <= shown.y0) {
            continue;
        }
        const std::uint32_t base = tile_base_for(texel_pixels, r.width, r.height);
        const std::uint64_t texture = make_tile_storage(r.width >> base, r.height >> base);
        if (texture == 0) break;
        caches.textures.spare.push_back({r.x, r.y, r.width, r.height, texture, base});
    }
}

void release_tile_storage(Caches& caches) {
    for (const SpareTileTexture& s : caches.textures.spare) caches.released_textures.push_back(s.texture);
    caches.textures.spare.clear();
}

void ensure_mipmaps(TextureTile& tile, const core::RgbaImage& image) {
    if (tile.mipmapped || tile.texture == 0) return;
    tile.mipmapped = true;
    fill_tile_mipmaps(tile.texture, image, rect_of(tile), tile_alpha(tile, image) == TileAlpha::Opaque);
}

std::uint64_t checker_texture(Caches& caches, core::Rgba8 a, core::Rgba8 b) {
    auto& slot = caches.textures.checker;
    if (slot && slot->a == a && slot->b == b) return slot->texture;
    if (slot) caches.released_textures.push_back(slot->texture);
    slot = CheckerTexture{a, b, upload_checker(a, b)};
    return slot->texture;
}

}  // namespace kestro
