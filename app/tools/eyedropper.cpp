/*
 * Samples the composited colour under the pointer, shows it in a loupe and on a click applies it
 * for a target tool. The registered tool picks for the tool used before it and then switches back
 * to that one.
 */
#include <optional>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/canvas/loupe.hpp"
#include "app/commands/effects.hpp"
#include "app/tools/tool.hpp"

namespace kestro {

namespace {

// The composited colour under the pointer; none off the canvas.
std::optional<core::Rgba8> colour_under_pointer(const ToolFrame& frame) {
    if (!frame.input.hovered) return std::nullopt;
    const auto at = frame.pointer_image();
    if (!at) return std::nullopt;
    return sample_color(frame.app, at->x, at->y);
}

}  // namespace

void eyedropper(ToolFrame& frame, Tool target, bool return_to_target) {
    if (!frame.input.hovered || !frame.input.pointer) return;
    // The crosshair is set before the click test, so it shows while merely hovering.
    frame.cursor = CanvasCursor::Crosshair;
    if (!frame.input.clicked) return;
    const auto colour = colour_under_pointer(frame);
    if (!colour) return;
    apply_picked_color(frame.app, *colour, target);
    // With the eyedropper itself as target there is no other tool to return to.
    if (return_to_target && target != Tool::Eyedropper) set_tool(frame.app, target);
}

void eyedropper_loupe(ToolFrame& frame) {
    const auto colour = colour_under_pointer(frame);
    if (!colour || frame.dl == nullptr || frame.palette == nullptr) return;
    paint_loupe(frame.dl, frame.area, *frame.input.pointer, *colour, *frame.palette);
}

const ToolHandlers kEyedropperTool{
    [](ToolFrame& frame) { eyedropper(frame, frame.app.tools.previous_tool, true); },
    eyedropper_loupe,
    nullptr,
};

}  // namespace kestro
