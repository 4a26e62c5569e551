#pragma once
// The tools' face to the canvas. The canvas reads the toolkit's pointer
// state once a frame into a CanvasInput; the tool phase hands it to the
// current tool's handlers through a ToolFrame. Tools keep their gesture
// state in the App (ToolState), never in statics, and are testable by
// feeding them a CanvasInput without a window.

#include <cstdint>
#include <optional>

#include "app/actions/action.hpp"
#include "app/canvas/canvas.hpp"
#include "app/canvas/view.hpp"

struct ImDrawList;

namespace kestro {

struct App;
class FrameContext;
struct Palette;

// The canvas response of one frame.
struct CanvasInput {
    bool hovered = false;
    bool clicked = false;         // a primary release that completes a click
    bool secondary_clicked = false;  // the same with the secondary button
    bool double_clicked = false;  // a primary release with click count 2
    bool pressed = false;         // a primary press event this frame
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    bool primary_down = false;
    bool middle_down = false;
    bool alt = false;
    bool shift = false;
    bool space = false;
    bool widget_focus = false;     // some widget holds keyboard focus
    std::optional<PointF> pointer;  // the interact pointer, screen points
    PointF press_origin;            // screen points
    PointF drag_delta;              // this frame, screen points

    // How far what is dragged goes this frame: on the frame the drag
    // starts, the whole way from the press, which the drag threshold held
    // back, so that the grabbed point stays under the pointer.
    PointF drag_movement() const;
};

// What the pointer should look like over the canvas this frame.
enum class CanvasCursor : std::uint8_t {
    Default, Crosshair, Text, Move, ResizeNS, ResizeEW, ResizeNESW, ResizeNWSE, OpenHand, Grabbing, Hidden,
};

struct ToolFrame {
    App& app;
    FrameContext& ctx;
    const CanvasInput& input;
    AreaRect area;
    // Null when nothing is drawn (tests).
    ImDrawList* dl = nullptr;
    const Palette* palette = nullptr;
    CanvasCursor cursor = CanvasCursor::Default;

    PointF to_image(PointF screen) const;
    PointF to_screen(PointF image) const;
    // The interact pointer in image pixels; none when unknown.
    std::optional<PointF> pointer_image() const;
    // Where a primary drag that passed its threshold in this frame went
    // down, in image pixels: a dragged box starts there, not where the
    // threshold was passed. None in any other frame.
    std::optional<PointF> drag_start_image() const;

    // The tools that draw work on what is shown: while the straighten
    // preview turns the layers, a screen point of the unturned view shows
    // turned (`turned`), and the pointer's image point is the one the
    // turned view shows under it, so what is drawn lands where it was
    // drawn. Without the preview these are the plain mapping.
    PointF turned(PointF screen) const;
    std::optional<PointF> shown_pointer_image() const;
    std::optional<PointF> shown_drag_start_image() const;
};

struct ToolHandlers {
    // The gesture: press, drag, release, click for this frame.
    void (*pointer)(ToolFrame& frame) = nullptr;
    // Drawn over the document after painting (needs frame.dl).
    void (*overlay)(ToolFrame& frame) = nullptr;
    // Leaving the tool: drop its gesture state and anything it shows.
    void (*deactivate)(App& app) = nullptr;
};

const ToolHandlers& tool_handlers(Tool tool);

// Each tool's handlers, defined in its own file.
extern const ToolHandlers kMoveTool;
extern const ToolHandlers kSelectTool;
extern const ToolHandlers kPanTool;
extern const ToolHandlers kCropTool;
extern const ToolHandlers kTextTool;
extern const ToolHandlers kPenTool;
extern const ToolHandlers kShapeTool;  // Rect, Ellipse, Line and Arrow
extern const ToolHandlers kStepBadgeTool;
extern const ToolHandlers kMosaicTool;
extern const ToolHandlers kEyedropperTool;

// The eyedropper for `target`: over the canvas a crosshair, and a click
// gives the colour under the pointer to `target`; with `return_to_target`
// the pick also switches back to it.
void eyedropper(ToolFrame& frame, Tool target, bool return_to_target);
// The loupe beside the pointer with the colour it would pick.
void eyedropper_loupe(ToolFrame& frame);

}  // namespace kestro
