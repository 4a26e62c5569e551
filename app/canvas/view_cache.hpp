#pragma once
// The canvas picture kept in an offscreen target (at most the window's
// size), so a frame that only moves the view by whole device pixels draws the
// kept picture shifted instead of sampling every tile again: on the
// software renderer one mipmapped, minified pass over the view costs
// several plain copies. A frame shows the kept picture only when every
// tile it would draw, the zoom and the checkerboard are as they were, so
// it shows what drawing afresh shows.

#include <cstdint>
#include <vector>

#include <imgui.h>

#include "core/image.hpp"

namespace kestro {

// One tile draw as it shows relative to the image's origin.
struct CanvasDrawKey {
    std::uint64_t texture = 0;
    std::uint64_t serial = 0;  // of the image the tile's texture was made from
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // canvas pixels it covers
    std::uint32_t base = 0;
    std::uint32_t scale = 1;
    std::uint8_t alpha = 255;
    bool nearest = false;
    bool mipmapped = false;
    bool single_texel = false;
    bool building = false;
    bool operator==(const CanvasDrawKey&) const = default;
};

// Everything the picture under the image's origin depends on.
struct CanvasPictureKey {
    float zoom = 0.0f;
    float pixels_per_point = 0.0f;
    std::int64_t target_width = 0, target_height = 0;  // the window's device pixels
    bool checker = false;
    core::Rgba8 checker_dark{}, checker_light{};
    std::vector<CanvasDrawKey> draws;
    bool operator==(const CanvasPictureKey&) const = default;
};

struct DeviceRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const DeviceRect&) const = default;
};

// Where a frame draws the picture: the image's origin and the clip, in
// device pixels.
struct CanvasPlacement {
    std::int64_t origin_x = 0, origin_y = 0;
    DeviceRect region;
    bool operator==(const CanvasPlacement&) const = default;
};

enum class ViewCacheUse {
    Direct,  // drawn afresh, nothing kept
    Render,  // drawn into the kept picture, which is then shown
    Shift,   // the kept picture shown, moved with the image
};

// The offscreen target's names in the renderer, freed with it.
struct ViewTarget {
    std::uint32_t framebuffer = 0, texture = 0;
    std::int64_t width = 0, height = 0;
    ViewTarget() = default;
    ViewTarget(ViewTarget&& other) noexcept;
    ViewTarget& operator=(ViewTarget&& other) noexcept;
    ~ViewTarget();
    void release();
};

struct ViewCache {
    // Made on first use, remade larger for a larger region.
    ViewTarget target;
    // What the target holds, valid or not.
    bool valid = false;
    CanvasPictureKey kept;
    CanvasPlacement kept_at;
    // Where this frame shows it.
    CanvasPlacement shown_at;
    // The frame before this one, and this one's key being made.
    CanvasPictureKey last;
    CanvasPlacement last_at;
    CanvasPictureKey next;
};

// The frame's use of the cache for `key` at `at`: the kept picture shifted
// while it is of this key and holds all of the region; it is drawn again
// once a frame is the same as the one before (the view has come to rest),
// so frames that change it every time are drawn afresh at no extra cost.
ViewCacheUse choose_view_cache_use(const ViewCache& cache, const CanvasPictureKey& key, const CanvasPlacement& at);

// Off with KESTRO_CANVAS_VIEW_CACHE=0, to compare with drawing afresh.
bool view_cache_enabled();

// The commands between these draw into the cache's target, which then
// keeps the picture of `key` at `at`; the first clears that region. False
// (nothing added) when the renderer gives no target that large.
bool begin_view_target(ImDrawList* dl, ViewCache& cache, const CanvasPictureKey& key, const CanvasPlacement& at);
void end_view_target(ImDrawList* dl, ViewCache& cache);
// The kept picture copied over the region of `at`, moved with the image
// since it was drawn.
void draw_kept_picture(ImDrawList* dl, ViewCache& cache, const CanvasPlacement& at);

}  // namespace kestro
