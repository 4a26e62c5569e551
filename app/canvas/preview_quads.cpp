/*
 * Carries a layer's rectangle through a preview as one corner and two edge vectors. A quad begins
 * unmapped, is turned or resized in image pixels, then taken to screen points; tile_corners cuts
 * out a tile by its fractions of the image size. In each step the corner p0 is a position and
 * takes the translation, while e1 and e2 are directions and must not.
 */
#include "app/canvas/preview_quads.hpp"

#include <algorithm>

#include "app/tools/transform_box.hpp"

namespace kestro {

namespace {

PointF add(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
PointF sub(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF scaled(PointF v, float k) { return {v.x * k, v.y * k}; }

}  // namespace

LayerQuad layer_quad(float x, float y, float width, float height) { return {{x, y}, {width, 0.0f}, {0.0f, height}}; }

LayerQuad turned_quad(const LayerQuad& q, PointF pivot, float degrees) {
    return {add(pivot, rotated(sub(q.p0, pivot), degrees)), rotated(q.e1, degrees), rotated(q.e2, degrees)};
}

LayerQuad resized_quad(const LayerQuad& q, const TransformBox& press, const TransformBox& live) {
    // A box pressed at width 200 and dragged to 300 gives sx = 1.5; the floor keeps a collapsed
    // box from dividing by zero.
    const float sx = live.width / std::max(press.width, 0.001f);
    const float sy = live.height / std::max(press.height, 0.001f);
    // Vectors go through the linear part only, the corner also moves.
    const auto linear = [&](PointF v) {
        const PointF local = rotated(v, -press.rotation);
        return rotated({local.x * sx, local.y * sy}, live.rotation);
    };
    const PointF p0 = add({live.cx, live.cy}, linear(sub(q.p0, {press.cx, press.cy})));
    return {p0, linear(q.e1), linear(q.e2)};
}

LayerQuad quad_to_screen(const LayerQuad& q, PointF origin, float zoom) {
    return {add(origin, scaled(q.p0, zoom)), scaled(q.e1, zoom), scaled(q.e2, zoom)};
}

std::array<PointF, 4> tile_corners(const LayerQuad& q, std::uint32_t w, std::uint32_t h, std::int32_t tx,
                                   std::int32_t ty, std::uint32_t tw, std::uint32_t th) {
    const float iw = static_cast<float>(std::max<std::uint32_t>(w, 1));
    const float ih = static_cast<float>(std::max<std::uint32_t>(h, 1));
    // For an image 1000 wide, a tile at 512 of width 488 spans u from 0.512 to 1. The 64-bit sum
    // keeps a negative tx from turning unsigned.
    const float u0 = static_cast<float>(tx) / iw, u1 = static_cast<float>(std::int64_t{tx} + tw) / iw;
    const float v0 = static_cast<float>(ty) / ih, v1 = static_cast<float>(std::int64_t{ty} + th) / ih;
    const auto at = [&](float u, float v) { return add(q.p0, add(scaled(q.e1, u), scaled(q.e2, v))); };
    return {at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
}

}  // namespace kestro
