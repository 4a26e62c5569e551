#pragma once
// Draws layer tiles bottom to top while deciding top to bottom which of
// them can show: a tile entirely under opaque tiles of layers above (full
// tint, Normal blend) or with no visible pixel is not drawn, and a tile
// that is never drawn is never uploaded; a tile of one colour is drawn
// from a single texel. The picture is the same as with every tile drawn
// from all its pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

#include "app/canvas/preview_quads.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/view_cache.hpp"
#include "app/canvas/view.hpp"
#include "core/image.hpp"

namespace kestro {

struct Caches;

// The union of the opaque tiles met so far. Within a region small enough
// it is kept exactly, one bit per canvas pixel; otherwise (or with no
// region) as a bounded list of rectangles: once full, only larger
// rectangles replace smaller ones, so the test stays cheap however many
// layers there are.
class OpaqueCover {
public:
    OpaqueCover() = default;
    // Every rectangle tested or added lies within `region`.
    explicit OpaqueCover(const CanvasRect& region);
    // True when the rectangle lies entirely inside the union.
    bool covers(const CanvasRect& r);
    void add(const CanvasRect& r);

private:
    bool bits_cover(const CanvasRect& r) const;
    void add_bits(const CanvasRect& r);
    bool rects_cover(const CanvasRect& r);
    void add_rect(const CanvasRect& r);

    std::vector<CanvasRect> rects_;
    std::vector<CanvasRect> pieces_, next_;
    // Bounds of the rectangles' union: its box and the sum of their areas.
    CanvasRect box_{};
    std::uint64_t area_sum_ = 0;
    // The exact form: a row of `row_words_` words per pixel row of `region_`.
    CanvasRect region_{};
    std::size_t row_words_ = 0;
    std::vector<std::uint64_t> bits_;
    std::uint64_t covered_ = 0;  // bits set
};

// One image as the canvas draws it: its tiles at (x, y) in canvas pixels,
// faded by `alpha`, or over `quad` (in screen points) for the previews.
struct PaintedImage {
    std::uint64_t id = 0;
    const core::RgbaImage* image = nullptr;
    std::int64_t x = 0, y = 0;
    std::uint8_t alpha = 255;
    bool normal = true;  // Normal blend
    std::optional<LayerQuad> quad;
    // Drawn through a geometry of its own (the transform drag's layer):
    // it neither hides nor is hidden.
    bool moved = false;
    // A reduced image: each pixel `scale` × `scale` canvas pixels, the
    // whole cut off at `extent` canvas pixels (a last partial block); a
    // reduced image is drawn without mipmaps.
    std::uint32_t scale = 1;
    std::optional<std::pair<std::int64_t, std::int64_t>> extent;
};

class TilePainter {
public:
    // `visible`: the canvas pixels that can show (none: the previews turn
    // the canvas, so any may); `clip`: the screen rectangle drawn into.
    TilePainter(Caches& caches, const CanvasView& view, const AreaRect& area, std::optional<CanvasRect> visible,
                const AreaRect& clip);
    // Images are offered from the top down; false once nothing below the
    // ones offered can show.
    bool offer(const PaintedImage& p);
    // True when the opaque tiles offered cover every visible canvas pixel.
    bool hides_view();
    // Uploads what has no texture yet and brings a budget's worth of the
    // tiles whose texture holds other levels than the view needs closer to
    // them (the rest are drawn from what they have: see
    // LayerTextureCache::building).
    void prepare();
    // After prepare: what draw would show, relative to the image's origin;
    // false when some image goes through a quad of its own.
    bool describe(std::vector<CanvasDrawKey>& out) const;
    // After prepare: what drawing the tiles costs the software renderer,
    // in device pixels of showing a kept picture (see ViewCache).
    double drawing_cost() const;
    // After prepare: the tiles, bottom to top.
    void draw(ImDrawList* dl);

private:
    struct Draw {
        const core::RgbaImage* image;
        LayerTextures* entry;
        TextureTile* tile;
        CanvasRect whole;
        std::uint32_t scale;
        std::uint8_t alpha;
        std::optional<LayerQuad> quad;
        std::array<PointF, 4> corners;  // over `quad`, on screen
        std::uint64_t shown_area;       // canvas pixels of the tile in view
    };
    struct Build {
        Draw* draw;
        TileNeed need;
    };
    // The canvas pixels an upright draw covers (of a last partial block,
    // only its part).
    CanvasRect drawn_rect(const Draw& d) const;
    // Device pixels per texel of the tile at its widest, drawn over corners `c`.
    float quad_texel_pixels(const std::array<PointF, 4>& c, const TextureTile& tile) const;

    Caches& caches_;
    float zoom_;         // device pixels per image pixel: the filtering
    float screen_zoom_;  // points per image pixel: the placement
    PointF origin_;
    std::optional<CanvasRect> visible_;
    AreaRect clip_;
    OpaqueCover cover_;
    std::vector<Draw> draws_;
    std::vector<Build> builds_;
};

// The canvas pixels that meet the screen rectangle, a pixel wider on
// every side and within the canvas.
CanvasRect visible_canvas_pixels(const CanvasView& view, const AreaRect& area, const AreaRect& screen,
                                 std::uint32_t canvas_width, std::uint32_t canvas_height);

// Every tile drawn, hidden or not, each from a texture of all its pixels,
// and the canvas's ground and the image's shadow drawn whole under the
// image, when KESTRO_DRAW_HIDDEN_TILES is 1: for checking that skipping
// what is hidden and drawing flat tiles from a single texel change no pixel.
bool draw_hidden_tiles();

}  // namespace kestro
