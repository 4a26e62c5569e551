#include "app/canvas/canvas.hpp"

#include <SDL.h>
#include <imgui.h>

#include "app/app.hpp"
#include "app/canvas/overlays.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/view.hpp"
#include "app/ui/cursors.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

namespace {

constexpr float kWheelLine = 1.15f;

// The gesture zoom (Ctrl with the wheel), then the plain wheel events as
// line steps: X11 reports wheel clicks, never pixels.
void apply_wheel_input(CanvasView& view, const AreaRect& area, PointF pointer, const FrameInput& input) {
    float gesture = 1.0f;
    for (const InputEvent& e : input.events) {
        if (const auto* w = std::get_if<WheelEvent>(&e); w != nullptr && (w->modifiers.ctrl || w->modifiers.command)) {
            gesture *= std::pow(kWheelLine, w->dy);
        }
    }
    if (std::fabs(gesture - 1.0f) > 0.0001f) zoom_about(view, area, pointer, view.zoom * gesture);
    for (const InputEvent& e : input.events) {
        const auto* w = std::get_if<WheelEvent>(&e);
        if (w == nullptr || w->modifiers.ctrl || w->modifiers.command) continue;
        apply_wheel(view, area, pointer, WheelStep{w->dx, w->dy, WheelUnit::Lines});
    }
}

void set_hand_cursor(std::optional<HandCursor> kind, float pixels_per_point) {
    SDL_Cursor* open = hand_cursor(HandCursor::Open, pixels_per_point);
    SDL_Cursor* grabbing = hand_cursor(HandCursor::Grabbing, pixels_per_point);
    SDL_Cursor* want = kind ? (*kind == HandCursor::Open ? open : grabbing) : nullptr;
    SDL_Cursor* now = SDL_GetCursor();
    if (want != nullptr) {
        if (now != want) SDL_SetCursor(want);
    } else if (now != nullptr && (now == open || now == grabbing)) {
        SDL_SetCursor(SDL_GetDefaultCursor());
    }
}

// Space (unless typing), the Pan tool or a middle-button drag.
void pan_gesture(App& app, FrameContext& ctx, bool hovered, bool dragged) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool typing = io.WantTextInput || kit_text_field_focused();
    const bool space = !typing && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space));
    const bool middle = dragged && ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    const float ppp = ctx.input().pixels_per_point;
    if (!space && app.tools.tool != Tool::Pan && !middle) {
        set_hand_cursor(std::nullopt, ppp);
        return;
    }
    if (dragged) {
        app.view.pan.x += io.MouseDelta.x;
        app.view.pan.y += io.MouseDelta.y;
        set_hand_cursor(HandCursor::Grabbing, ppp);
    } else {
        set_hand_cursor(hovered ? std::optional(HandCursor::Open) : std::nullopt, ppp);
    }
}

}  // namespace

void canvas_ui(App& app, FrameContext& ctx) {
    const FrameInput& input = ctx.input();
    app.window.drop_replace_held = input.modifiers.alt;

    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const AreaRect area{{pos.x, pos.y}, {pos.x + std::max(avail.x, 0.0f), pos.y + std::max(avail.y, 0.0f)}};
    ImGui::InvisibleButton("##canvas_area", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    // Controls drawn on the canvas (the paste card) take the pointer over it.
    ImGui::SetItemAllowOverlap();
    const bool hovered = ImGui::IsItemHovered();
    const bool dragged = ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(ImVec2(area.min.x, area.min.y), ImVec2(area.max.x, area.max.y), true);
    const Palette& palette = current_palette(app);
    const core::Document& doc = app.session.document;

    if (doc.layers.empty()) {
        ImGui::SetCursorScreenPos(pos);
        paint_empty_state(app, ctx, dl, area, palette);
        app.tools.pointer_image_pos.reset();
        set_hand_cursor(std::nullopt, input.pixels_per_point);
        dl->PopClipRect();
        return;
    }

    apply_view_requests(app.view, area, doc.width, doc.height);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool pointer_known = ImGui::IsMousePosValid(&mouse);
    if (hovered && pointer_known) apply_wheel_input(app.view, area, {mouse.x, mouse.y}, input);

    paint_document(app, ctx, dl, area, palette);

    if (hovered && pointer_known) {
        app.tools.pointer_image_pos = screen_to_image(app.view, area, {mouse.x, mouse.y});
    } else {
        app.tools.pointer_image_pos.reset();
    }
    pan_gesture(app, ctx, hovered, dragged);
    paint_selection(app, ctx, dl, area);
    dl->PopClipRect();
}

}  // namespace kestro
