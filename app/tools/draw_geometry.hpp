#pragma once
// The pure geometry of the drawing tools' gestures.

#include <vector>

#include "app/actions/action.hpp"
#include "app/canvas/canvas.hpp"
#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro {

// The Pen's points to show and commit: all, or with Shift only the first
// and the last (a straight line).
std::vector<PointF> stroke_to_commit(const std::vector<PointF>& points, bool shift);

// Rect → Rect … Arrow → Arrow.
core::ShapeKind shape_kind_of(Tool tool);
// The end of a shape drag: with Shift, lines and arrows keep their length
// and snap to a multiple of 45°, rectangles and ellipses become squares and
// circles of the longer side.
PointF constrain_shape_end(core::ShapeKind kind, PointF start, PointF end, bool shift);

// The whole-pixel area of a mosaic drag, at least 1 × 1, in either direction.
core::PixelRect effect_rect(PointF start, PointF end);

}  // namespace kestro
