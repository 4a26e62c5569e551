#pragma once
// The transform box of the Move tool: which part lies under the pointer,
// the box a handle drag gives, the cursors and the size label. Geometry is
// worked out in the box's own rotated frame.

#include <array>
#include <string>

#include "app/canvas/canvas.hpp"
#include "app/tools/tool.hpp"
#include "core/document.hpp"

namespace kestro {

// Points from the top edge's middle to the rotate knob above it.
inline constexpr float kKnobGap = 20.0f;

// `v` turned by `degrees`, clockwise on screen (y down).
PointF rotated(PointF v, float degrees);

// The box's four corners in image pixels, rotated: top-left, top-right,
// bottom-right, bottom-left.
std::array<PointF, 4> box_corners(const TransformBox& box);

// `origin` is image pixel (0, 0) on screen; all in screen points.
TransformHandle hit_transform_handle(PointF pointer, const TransformBox& box, PointF origin, float zoom,
                                     bool show_box);

// The box after dragging `handle` by (dx, dy) image pixels; the rotation
// is kept. Any handle but 0-7 gives the box unchanged.
TransformBox drag_box_handle(const core::Document& doc, TransformHandle handle, const TransformBox& box, float dx,
                             float dy, bool shift, bool alt);

// The box shown while a handle or rotate drag is in progress: `box` (the
// layer's) through the drag; `box` itself for any other drag.
TransformBox live_box(const core::Document& doc, const CanvasDrag& drag, const TransformBox& box, bool shift,
                      bool alt);

CanvasCursor handle_cursor(TransformHandle handle, float rotation);

// Draws the rotate cursor at `pointer` and hides the system one.
void paint_rotate_cursor(ImDrawList* dl, PointF pointer, CanvasCursor& cursor);

// "W × H", with " · R°" when the box is turned (or always, with
// `always_angle`).
std::string size_rotation_label(const TransformBox& box, bool always_angle = false);

// The angle between press and current about `centre`, degrees in
// (−180, 180]; steps of 15° with Shift.
float drag_angle(PointF centre, PointF press, PointF current, bool shift);

}  // namespace kestro
