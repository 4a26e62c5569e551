/*
 * Links each tool to its handlers and gives those handlers the pointer in image coordinates. The
 * shown_ variants first undo the straighten preview's turn, so they match what the user sees; the
 * others use the view alone.
 */
#include <array>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/tools/tool.hpp"

namespace kestro {

PointF CanvasInput::drag_movement() const {
    // The first frame counts from the press, so the distance used up by the drag threshold is not
    // lost.
    if (drag_started && pointer) return {pointer->x - press_origin.x, pointer->y - press_origin.y};
    return drag_delta;
}

PointF ToolFrame::to_image(PointF screen) const { return screen_to_image(app.view, area, screen); }
PointF ToolFrame::to_screen(PointF image) const { return image_to_screen(app.view, area, image); }
std::optional<PointF> ToolFrame::pointer_image() const {
    if (!input.pointer) return std::nullopt;
    return to_image(*input.pointer);
}
std::optional<PointF> ToolFrame::drag_start_image() const {
    if (!input.drag_started || !input.primary_down || !input.pointer) return std::nullopt;
    return to_image(input.press_origin);
}

PointF ToolFrame::turned(PointF screen) const { return straighten_preview_turn(app, area, screen); }
std::optional<PointF> ToolFrame::shown_pointer_image() const {
    if (!input.pointer) return std::nullopt;
    return to_image(straighten_preview_unturn(app, area, *input.pointer));
}
std::optional<PointF> ToolFrame::shown_drag_start_image() const {
    // Called only to test whether a drag starts in this frame; its point ignores the preview's
    // turn, so it is worked out again below.
    if (!drag_start_image()) return std::nullopt;
    return to_image(straighten_preview_unturn(app, area, input.press_origin));
}

const ToolHandlers& tool_handlers(Tool tool) {
    // In the order of the Tool enumeration.
    static const std::array<const ToolHandlers*, kToolCount> table{
        &kMoveTool, &kSelectTool, &kPanTool,  &kCropTool,      &kTextTool,   &kPenTool,        &kShapeTool,
        &kShapeTool, &kShapeTool, &kShapeTool, &kStepBadgeTool, &kMosaicTool, &kEyedropperTool,
    };
    // The index is unchecked. A new Tool needs its entry at the matching place, since a missing
    // one leaves a null pointer to dereference here.
    return *table[static_cast<std::size_t>(tool)];
}

}  // namespace kestro
