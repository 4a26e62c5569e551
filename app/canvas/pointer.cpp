/*
 * Turns the toolkit's mouse and keyboard state over the canvas into one CanvasInput, then gives
 * the frame to panning, the colour pick or the current tool. Press and drag state lives in the
 * window's storage between frames, so clicks and drags are told apart by comparing this frame with
 * the last. The pointer phase picks the route and returns it, and the overlay phase takes a route,
 * so it has to run second. The cursor is applied separately, touching SDL only when something has
 * to change.
 */
#include "app/canvas/pointer.hpp"

#include <SDL.h>
#include <imgui.h>

#include <array>

#include "app/app.hpp"
#include "app/ui/cursors.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

namespace {

// Keys in the canvas item's memory, derived from its id.
ImGuiID memory_key(ImGuiID id, int slot) { return id + 0x9E3779B9u * static_cast<ImGuiID>(slot + 1); }
// memory_key adds one to the slot, so that even slot 0 gets a key different from the item's own
// id.
constexpr int kButtonSlot = 0;    // the button that pressed the canvas
constexpr int kDraggingSlot = 1;  // its press went past the drag threshold

// Null means that no system cursor stands for the value, which callers must allow for. Slot 0
// stays unused because the default case returns before the array is reached. A creation that fails
// leaves its slot null, so the next call tries again.
SDL_Cursor* system_cursor(CanvasCursor cursor) {
    // Made on first use and kept for the program's life, like the hands.
    static std::array<SDL_Cursor*, 8> made{};
    std::size_t slot = 0;
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (cursor) {
        case CanvasCursor::Crosshair: slot = 1, id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
        case CanvasCursor::Text: slot = 2, id = SDL_SYSTEM_CURSOR_IBEAM; break;
        case CanvasCursor::Move: slot = 3, id = SDL_SYSTEM_CURSOR_SIZEALL; break;
        case CanvasCursor::ResizeNS: slot = 4, id = SDL_SYSTEM_CURSOR_SIZENS; break;
        case CanvasCursor::ResizeEW: slot = 5, id = SDL_SYSTEM_CURSOR_SIZEWE; break;
        case CanvasCursor::ResizeNESW: slot = 6, id = SDL_SYSTEM_CURSOR_SIZENESW; break;
        case CanvasCursor::ResizeNWSE: slot = 7, id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
        default: return nullptr;  // the default pointer, the hands, or none
    }
    if (made[slot] == nullptr) made[slot] = SDL_CreateSystemCursor(id);
    return made[slot];
}

// Tells the canvas's own cursors from those set by other widgets. The comparison goes through
// system_cursor, so it may create cursors that have not been used yet.
bool is_canvas_cursor(SDL_Cursor* c, float ppp) {
    if (c == nullptr) return false;
    if (c == hand_cursor(HandCursor::Open, ppp) || c == hand_cursor(HandCursor::Grabbing, ppp)) return true;
    for (CanvasCursor k : {CanvasCursor::Crosshair, CanvasCursor::Text, CanvasCursor::Move, CanvasCursor::ResizeNS,
                           CanvasCursor::ResizeEW, CanvasCursor::ResizeNESW, CanvasCursor::ResizeNWSE}) {
        if (c == system_cursor(k)) return true;
    }
    return false;
}

// The pan gesture: the view follows the drag.
void pan_pointer(ToolFrame& frame) {
    const CanvasInput& in = frame.input;
    // A drag is tested before hovering, so the view keeps following a pointer that has left the
    // canvas.
    if (in.dragged) {
        const PointF moved = in.drag_movement();
        frame.app.view.pan.x += moved.x;
        frame.app.view.pan.y += moved.y;
        frame.cursor = CanvasCursor::Grabbing;
    } else if (in.hovered) {
        frame.cursor = CanvasCursor::OpenHand;
    }
}

}  // namespace

// Must be called straight after the canvas item is submitted, because the toolkit's IsItem queries
// refer to the last item. It should run once a frame, since it overwrites the stored drag flag
// that the next call compares against.
CanvasInput read_canvas_input(unsigned int id, const PointerTrack& pointer) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const bool active = ImGui::IsItemActive();
    if (ImGui::IsItemActivated()) {
        // Left stands in when the item became active without a mouse click; if several buttons
        // went down in the same frame, the first in this list wins.
        int button = ImGuiMouseButton_Left;
        for (int b : {ImGuiMouseButton_Left, ImGuiMouseButton_Middle, ImGuiMouseButton_Right}) {
            if (io.MouseClicked[b]) {
                button = b;
                break;
            }
        }
        memory->SetInt(memory_key(id, kButtonSlot), button);
        memory->SetBool(memory_key(id, kDraggingSlot), false);
    }
    const int button = memory->GetInt(memory_key(id, kButtonSlot), ImGuiMouseButton_Left);
    // Last frame's value, which has to be read before the flag is overwritten below: drag_started
    // and drag_stopped are the differences between the two.
    const bool was_dragging = memory->GetBool(memory_key(id, kDraggingSlot), false);
    const bool dragging = active && (was_dragging || ImGui::IsMouseDragging(button));
    memory->SetBool(memory_key(id, kDraggingSlot), dragging);
    // A release counts as a click or as the end of a drag, not both. If the last frame stored
    // dragging as true, releasing now gives drag_stopped and leaves this false; a press that
    // stayed within the threshold gives the reverse.
    const bool released = ImGui::IsItemDeactivated() && !was_dragging;

    CanvasInput in;
    in.hovered = ImGui::IsItemHovered();
    // The button's own release is required too, as an item can also be deactivated without one.
    in.clicked = released && button == ImGuiMouseButton_Left && io.MouseReleased[ImGuiMouseButton_Left];
    in.double_clicked = in.clicked && io.MouseClickedLastCount[ImGuiMouseButton_Left] == 2;
    in.secondary_clicked = released && button == ImGuiMouseButton_Right && io.MouseReleased[ImGuiMouseButton_Right];
    // Set on the frame the button goes down, whereas clicked waits for the release.
    in.pressed = in.hovered && io.MouseClicked[ImGuiMouseButton_Left];
    in.drag_started = dragging && !was_dragging;
    in.dragged = dragging;
    in.drag_stopped = was_dragging && !dragging;
    in.primary_down = io.MouseDown[ImGuiMouseButton_Left];
    in.middle_down = io.MouseDown[ImGuiMouseButton_Middle];
    in.alt = io.KeyAlt;
    in.shift = io.KeyShift;
    in.space = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space));
    in.widget_focus = io.WantTextInput || kit_text_field_focused();
    if (pointer.at) in.pointer = PointF{pointer.at->x, pointer.at->y};
    // The feeder hands our buttons to the toolkit's of the same index.
    const PointerPoint pressed = pointer.pressed_at[static_cast<std::size_t>(button)];
    in.press_origin = PointF{pressed.x, pressed.y};
    in.drag_delta = PointF{pointer.moved.x, pointer.moved.y};
    return in;
}

bool pan_mode(const App& app, const CanvasInput& input) {
    // The canvas text editor types the space instead.
    const bool typing = input.widget_focus || app.tools.text_edit.layer.has_value();
    // The middle button pans only once its press has become a drag; holding it still leaves the
    // route unchanged.
    return app.tools.tool == Tool::Pan || (input.space && !typing) ||
           ((input.dragged || input.drag_started) && input.middle_down);
}

bool picks_with_alt(Tool tool) {
    switch (tool) {
        case Tool::Text:
        case Tool::Pen:
        case Tool::Rect:
        case Tool::Ellipse:
        case Tool::Line:
        case Tool::Arrow:
        case Tool::StepBadge: return true;
        default: return false;
    }
}

PointerRoute pointer_route(const App& app, const CanvasInput& input) {
    const bool pan = pan_mode(app, input);
    // Panning wins over picking, and a drag in progress keeps its tool: pressing Alt halfway
    // through one does not switch the route to the eyedropper.
    if (picks_with_alt(app.tools.tool) && input.alt && !pan &&
        std::holds_alternative<drag::Idle>(app.tools.drag)) {
        return PointerRoute::Pick;
    }
    return pan ? PointerRoute::Pan : PointerRoute::Tool;
}

// Drops what is in progress without applying it. An open crop stays open and loses only its
// grabbed handle and guides.
void cancel_gesture(App& app) {
    app.tools.drag = CanvasDrag{};
    app.tools.stroke_points.clear();
    app.dialogs.rows_drag.cancel();
    app.dialogs.field_drags = FieldDrags{};
    end_number_field_drag();
    if (app.tools.crop) {
        app.tools.crop->handle.reset();
        app.tools.crop->lines.reset();
        app.tools.crop->guide_x.reset();
        app.tools.crop->guide_y.reset();
    }
}

// The route is chosen once, before any handler runs, and returned so that later steps of the frame
// need not derive it again from state the handlers may have changed.
PointerRoute run_pointer_phase(ToolFrame& frame) {
    const PointerRoute route = pointer_route(frame.app, frame.input);
    // A drag that ends while panning never reaches its tool.
    if (route != PointerRoute::Tool && frame.input.drag_stopped) cancel_gesture(frame.app);
    switch (route) {
        case PointerRoute::Pan: pan_pointer(frame); break;
        case PointerRoute::Pick: eyedropper(frame, frame.app.tools.tool, false); break;
        case PointerRoute::Tool:
            // A tool may have no pointer handler, in which case the input is ignored.
            if (const auto handler = tool_handlers(frame.app.tools.tool).pointer) handler(frame);
            break;
    }
    return route;
}

void run_overlay_phase(ToolFrame& frame, PointerRoute route) {
    if (frame.dl == nullptr) return;
    if (const auto overlay = tool_handlers(frame.app.tools.tool).overlay) overlay(frame);
    // Drawn after the tool's overlay, so the loupe lies on top of it.
    if (route == PointerRoute::Pick) eyedropper_loupe(frame);
}

void apply_canvas_cursor(CanvasCursor cursor, bool shown, float pixels_per_point) {
    const bool hidden = shown && cursor == CanvasCursor::Hidden;
    // SDL's visibility is queried first, so the call is made only on a change. With shown false,
    // hidden is false as well, which brings back a pointer hidden earlier.
    if (hidden != (SDL_ShowCursor(SDL_QUERY) == SDL_DISABLE)) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    // Stays null when the canvas is not shown, and for cursors without a shape of their own, such
    // as Hidden; the last branch then restores the default, but only over a cursor the canvas
    // itself uses.
    SDL_Cursor* want = nullptr;
    if (shown) {
        if (cursor == CanvasCursor::OpenHand || cursor == CanvasCursor::Grabbing) {
            want = hand_cursor(cursor == CanvasCursor::OpenHand ? HandCursor::Open : HandCursor::Grabbing,
                               pixels_per_point);
        } else {
            want = system_cursor(cursor);
        }
    }
    SDL_Cursor* now = SDL_GetCursor();
    if (want != nullptr) {
        if (now != want) SDL_SetCursor(want);
    } else if (!ImGui::IsAnyItemActive() && is_canvas_cursor(now, pixels_per_point)) {
        // Left alone while another widget's drag (the layer rows) owns it.
        SDL_SetCursor(SDL_GetDefaultCursor());
    }
}

}  // namespace kestro
