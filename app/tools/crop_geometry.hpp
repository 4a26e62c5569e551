#pragma once
// The crop rectangle's geometry: handle hit tests, handle drags with an
// optional ratio lock, the lines edges snap to, and the rectangle a ratio
// or size target gives. Pure functions apart from snap_lines and the
// content rectangle, which read the document and keep the rectangle in the
// App's caches.

#include <array>
#include <cstdint>
#include <optional>

#include "app/canvas/canvas.hpp"
#include "core/document.hpp"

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
// The content bounds come from app.caches.crop_content, waiting for its
// worker when that is busy with this document.
SnapLines snap_lines(App& app, const CropRect& bounds);

// trim_border of the whole composite at tolerance 0, found from strips of
// the composite; none without content or when a strip cannot be allocated.
std::optional<core::PixelRect> composite_content_rect(const core::Document& doc);
// Starts the worker that finds the content rectangle of the current
// document unless the cache holds it or a worker is busy; takes a finished
// worker's answer into the cache.
void prefetch_content_rect(App& app);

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

// The pixels a crop of `rect` keeps: each edge rounded to its nearest pixel
// line (halves away from zero), at least 1 × 1. Apply crops to these and
// every readout of the rectangle shows them, so a 562.5-pixel-high ratio
// rectangle from 218.75 to 781.25 reads 562, the height the crop gives.
struct CropPixels {
    std::int32_t x = 0, y = 0;
    std::int64_t w = 1, h = 1;
    bool operator==(const CropPixels&) const = default;
};
CropPixels crop_pixels(const CropRect& rect);

}  // namespace kestro
