#pragma once
// The crop rectangle's geometry: handle hit tests, handle drags with an
// optional ratio lock, the lines edges snap to, and the rectangle a ratio
// or size target gives. Pure functions apart from snap_lines, which reads
// the document and caches its content rectangle in the crop state.

#include <array>
#include <optional>

#include "app/canvas/canvas.hpp"

namespace kestro {

struct App;

// The eight handle points on screen in CropHandle order (corners and edge
// midpoints of the on-screen rectangle).
std::array<PointF, 8> crop_handle_points(PointF min, PointF max);
// The handle within 8 points of `p`, the first in handle order winning;
// else MoveRect inside the rectangle (edges inclusive), else NewRect.
CropHandle hit_crop_handle(PointF p, PointF min, PointF max);

// The rectangle a drag of `handle` from `press` (with the rectangle at
// press) to `p` gives, kept inside `bounds`; `ratio` is width / height.
CropRect drag_rect_handle(const CropRect& at_press, PointF press, CropHandle handle, PointF p,
                          std::optional<float> ratio, const CropRect& bounds);

// The canvas edges, the content bounds of the composite, each shown
// layer's edges (clipped to `bounds`) and, with the grid on, the grid lines.
SnapLines snap_lines(App& app, const CropRect& bounds);

struct SnapResult {
    CropRect rect;
    std::optional<float> guide_x, guide_y;
};
// Snaps the edges `handle` moves to the nearest line within `threshold`
// image pixels; a MoveRect drag shifts the whole rectangle.
SnapResult snap_rect(const CropRect& rect, CropHandle handle, const SnapLines& lines, float threshold);

// The centred rectangle of a ratio or size target on a W × H canvas, the
// whole canvas for no target; none for a target with a zero side.
std::optional<CropRect> ratio_rect(const core::BatchCrop& target, float W, float H);
// The lock ratio w / h of a target; none without one (or with a zero side).
std::optional<float> target_ratio(const core::BatchCrop& target);

}  // namespace kestro
