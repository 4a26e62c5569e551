#pragma once
// The canvas's tool phase: the toolkit's canvas response read once a frame
// into a CanvasInput, then the decision who gets the pointer (the pan
// gesture, the Alt eyedropper or the current tool), the tool's overlay and
// the pointer shape.

#include <cstdint>

#include "app/platform/input.hpp"
#include "app/tools/tool.hpp"

namespace kestro {

// Who the pointer belongs to this frame.
enum class PointerRoute : std::uint8_t { Pan, Pick, Tool };

// Reads the response of the canvas item just submitted (`id`); the drag
// threshold and the button that started the press are kept in the
// toolkit's per-item memory. Positions come from `pointer`, unrounded: the
// toolkit's own are whole points.
CanvasInput read_canvas_input(unsigned int id, const PointerTrack& pointer);

// Space (while nothing has keyboard focus), the Pan tool, or a drag with
// the middle button.
bool pan_mode(const App& app, const CanvasInput& input);
// The tools that sample a colour while Alt is held.
bool picks_with_alt(Tool tool);
PointerRoute pointer_route(const App& app, const CanvasInput& input);

// Runs the pointer part of the routed handler; returns the route taken.
PointerRoute run_pointer_phase(ToolFrame& frame);

// Drops the pointer gesture in progress (the tool's drag, stroke points and
// crop handle, a layer row's drag and a panel's number field drag), for
// when the document or the route under it changed.
void cancel_gesture(App& app);
// The current tool's overlay, and the loupe of an Alt pick; nothing
// without a draw list.
void run_overlay_phase(ToolFrame& frame, PointerRoute route);

// Shows `cursor` when `shown` (the canvas hovered or dragged); otherwise
// gives back the default pointer if the canvas had set one.
void apply_canvas_cursor(CanvasCursor cursor, bool shown, float pixels_per_point);

}  // namespace kestro
