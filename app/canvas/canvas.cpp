/*
 * Runs one frame of the canvas inside the current ImGui window. An invisible button claims the
 * area and its mouse buttons, then view requests and the wheel move the view before anything is
 * painted with it. The document comes first, then the tools' pointer and overlay phases, which
 * share one ToolFrame, then the selection and drop hints. An empty document takes a shorter path
 * that returns early.
 */
#include "app/canvas/canvas.hpp"

#include <cmath>
#include <imgui.h>

#include "app/app.hpp"
#include "app/canvas/context_menu.hpp"
#include "app/commands/text.hpp"
#include "app/canvas/overlays.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/pointer.hpp"
#include "app/canvas/view.hpp"
#include "app/panels/rotate_panel.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

namespace {

// The zoom factor for one wheel line; two lines give 1.15 × 1.15 = 1.3225.
constexpr float kWheelLine = 1.15f;

// The gesture zoom (Ctrl with the wheel), then the plain wheel events as
// line steps: X11 reports wheel clicks, never pixels.
void apply_wheel_input(CanvasView& view, const AreaRect& area, PointF pointer, const FrameInput& input) {
    // Factors of all the frame's events multiply into one zoom step, so a line up and a line down
    // cancel out. The tolerance below absorbs the rounding left over.
    float gesture = 1.0f;
    for (const InputEvent& e : input.events) {
        if (const auto* w = std::get_if<WheelEvent>(&e); w != nullptr && (w->modifiers.ctrl || w->modifiers.command)) {
            gesture *= std::pow(kWheelLine, w->dy);
        }
    }
    if (std::fabs(gesture - 1.0f) > 0.0001f) zoom_about(view, area, pointer, view.zoom * gesture);
    for (const InputEvent& e : input.events) {
        const auto* w = std::get_if<WheelEvent>(&e);
        // These events were already spent on the gesture zoom above and would otherwise count
        // twice.
        if (w == nullptr || w->modifiers.ctrl || w->modifiers.command) continue;
        apply_wheel(view, area, pointer, WheelStep{w->dx, w->dy, WheelUnit::Lines});
    }
}

}  // namespace

void canvas_ui(App& app, FrameContext& ctx) {
    const FrameInput& input = ctx.input();
    // Taken ahead of the empty-document return, so a request does not linger when there is nothing
    // to paint.
    take_adjust_preview(app.caches.adjust_preview);
    app.window.drop_replace_held = drop_opens_instead(input);

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const AreaRect area{{pos.x, pos.y}, {pos.x + std::max(avail.x, 0.0f), pos.y + std::max(avail.y, 0.0f)}};
    const ImGuiID canvas_id = ImGui::GetID("##canvas_area");
    close_menu_for_canvas_press(area);
    // ImGui asserts on an invisible button of zero size, hence at least 1 here, while `area`
    // itself may shrink to 0.
    ImGui::InvisibleButton("##canvas_area", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const CanvasInput pointer = read_canvas_input(canvas_id, input.pointer);
    // Controls drawn on the canvas (the paste card) take the pointer over it.
    ImGui::SetItemAllowOverlap();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Both ways out of this function must pop this clip rectangle.
    dl->PushClipRect(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y), true);
    const Palette& palette = current_palette(app);
    const core::Document& doc = app.session.document;

    app.view.pixels_per_point = input.pixels_per_point;
    app.view.area_size = {area.width(), area.height()};
    if (doc.layers.empty()) {
        // The edited layer is gone: its edit ends here, since no tool
        // overlay runs over the empty state.
        if (app.tools.text_edit.layer) end_text_edit(app);
        // The button moved the layout cursor past the area; this puts it back at the area's corner
        // for the empty state.
        ImGui::SetCursorScreenPos(pos);
        dl->AddRectFilled(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y),
                          to_imgui(palette.canvas_empty_bg));
        paint_empty_state(app, ctx, dl, area, palette);
        app.tools.pointer_image_pos.reset();
        apply_canvas_cursor(CanvasCursor::Default, false, input.pixels_per_point);
        dl->PopClipRect();
        return;
    }

    apply_view_requests(app.view, area, doc.width, doc.height);
    if (pointer.hovered && pointer.pointer) apply_wheel_input(app.view, area, *pointer.pointer, input);

    // Cleared before painting, which sets it again while tiles still wait for their textures. The
    // repaint request then keeps frames coming without input.
    app.caches.textures.building = false;
    paint_document(app, ctx, dl, area, palette);
    if (app.caches.textures.building) ctx.request_repaint();
    paint_rotate_overlay(app, dl, area, palette);

    if (pointer.hovered && pointer.pointer) {
        // Worked out after the wheel has been applied, so the position matches the view just
        // painted.
        app.tools.pointer_image_pos = screen_to_image(app.view, area, *pointer.pointer);
    } else {
        app.tools.pointer_image_pos.reset();
    }
    ToolFrame frame{app, ctx, pointer, area, dl, &palette};
    const PointerRoute route = run_pointer_phase(frame);
    run_overlay_phase(frame, route);
    paint_selection(app, ctx, dl, area);
    paint_drag_hover(app, input, dl, area, palette);
    dl->PopClipRect();

    // Text editing and cropping keep the context menu away; both are checked after the tool phases
    // have run.
    if (!app.tools.text_edit.layer && !app.tools.crop) canvas_context_menu(app, ctx, pointer, area, palette);
    // A drag keeps the tool's cursor even when the pointer has left the area.
    apply_canvas_cursor(frame.cursor, pointer.hovered || pointer.dragged, input.pixels_per_point);
}

}  // namespace kestro
