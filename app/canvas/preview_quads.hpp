#pragma once
// Where the live previews put a layer: the straighten panel turns every
// layer about the canvas centre, a resize or rotate drag maps the active
// layer through the box being dragged. A layer becomes a parallelogram and
// each of its tiles takes its share of it; only geometry changes, the
// tiles are drawn as uploaded.

#include <array>
#include <cstdint>

#include "app/canvas/canvas.hpp"

namespace kestro {

// A layer's rectangle after an affine map: its top-left corner and the
// images of its top and left edges.
struct LayerQuad {
    PointF p0, e1, e2;
    bool operator==(const LayerQuad&) const = default;
};

// The layer rectangle (x, y, width, height) in image pixels, unmapped.
LayerQuad layer_quad(float x, float y, float width, float height);

// The quad turned by `degrees` (clockwise on screen) about `pivot`.
LayerQuad turned_quad(const LayerQuad& q, PointF pivot, float degrees);

// A resize drag: the quad relative to the box at press, turned back by its
// rotation, scaled per axis by live size / size at press (a size at press
// below 0.001 counts as 0.001), turned by the live rotation and moved to
// the live centre.
LayerQuad resized_quad(const LayerQuad& q, const TransformBox& press, const TransformBox& live);

// The quad from image pixels to screen points (`origin` is image pixel
// (0, 0) on screen).
LayerQuad quad_to_screen(const LayerQuad& q, PointF origin, float zoom);

// The corners of the tile (tx, ty, tw, th) of an image of size (w, h)
// drawn over the quad: top-left, top-right, bottom-right, bottom-left.
std::array<PointF, 4> tile_corners(const LayerQuad& q, std::uint32_t w, std::uint32_t h, std::int32_t tx,
                                   std::int32_t ty, std::uint32_t tw, std::uint32_t th);

}  // namespace kestro
