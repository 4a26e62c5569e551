/*
 * Moves, resizes and rotates the active layer, moves a selected group as a whole, and draws the
 * box with its handles. A press picks one of three drags, stored in app.tools.drag, and
 * move_pointer updates it each frame until the release. Moving changes the document during the
 * drag, whereas resizing and rotating only preview through the stored drag and are applied once by
 * finish_drag. Hovering uses the same hit test as pressing, so the cursor matches what a press
 * would do. While the straighten preview is shown, pointer and overlay both do nothing.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "app/app.hpp"
#include "app/canvas/hit_test.hpp"
#include "app/canvas/loupe.hpp"
#include "app/canvas/painting.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/tools/tool.hpp"
#include "app/tools/transform_box.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/widgets.hpp"
#include "core/numeric.hpp"

namespace kestro {

namespace {

// The box of the active layer; a selected group is moved as a whole and
// has none.
std::optional<TransformBox> active_box(App& app) {
    const core::Document& doc = app.session.document;
    if (doc.selected_group || doc.active_layer() == nullptr) return std::nullopt;
    return layer_transform(app, *doc.active);
}

bool has_move_target(const core::Document& doc) {
    // A selected group without a layer range does not count by itself; the active layer then
    // decides.
    if (doc.selected_group && core::group_layer_range(doc.layers, *doc.selected_group)) return true;
    return doc.active_layer() != nullptr;
}


// A press outside any box part: the group under the pointer stays the
// target, else the layer under it becomes the active one.
void pick_target(App& app, PointF p) {
    core::Document& doc = app.session.document;
    if (doc.selected_group) {
        if (const auto b = core::group_bounds(doc.layers, *doc.selected_group)) {
            // Left and top are inside, right and bottom outside, so bounds of 0 to 100 do not hold
            // a press at 100.
            if (p.x >= static_cast<float>(b->left()) && p.x < static_cast<float>(b->right()) &&
                p.y >= static_cast<float>(b->top()) && p.y < static_cast<float>(b->bottom())) {
                return;
            }
        }
    }
    if (const auto hit = layer_at(doc, p.x, p.y)) {
        // With a group selected even the layer already active is chosen again, because the pick
        // has to replace the group as the target.
        if (doc.active != *hit || doc.selected_group) make_layer_active(app, *hit);
    }
}

void press(ToolFrame& f) {
    App& app = f.app;
    // Where the button went down, not where the pointer is now: a drag is recognised after some
    // movement, which could already have left a small handle.
    const PointF screen = f.input.press_origin;
    const PointF p = f.to_image(screen);
    TransformHandle h = TransformHandle::Outside;
    if (const auto box = active_box(app)) {
        h = hit_transform_handle(screen, *box, f.to_screen({0.0f, 0.0f}), screen_zoom(app.view),
                                 app.settings.show_transform_box);
        // The eight resize handles must keep the values 0 to 7 in the enum for this test.
        if (static_cast<std::uint8_t>(h) < 8) {
            // Stores the box as it was at the press, so each preview is worked out from that box
            // and the total movement instead of from the last frame.
            app.tools.drag = drag::ResizeBox{h, *box, p, p};
            return;
        }
        if (h == TransformHandle::Rotate) {
            app.tools.drag = drag::RotateBox{{box->cx, box->cy}, p, p};
            return;
        }
    }
    // A press inside the box keeps the active layer, even where another layer lies above it.
    if (h != TransformHandle::Inside) pick_target(app, p);
    // Nothing to move: no empty undo step.
    if (!has_move_target(app.session.document)) return;
    // Taken once before the first move_by, which already changes the document, so the whole drag
    // is one undo step.
    push_undo(app);
    app.tools.drag = drag::MoveLayer{};
}

// Layers move by whole pixels, so the rest is carried to the next frame; otherwise slow drags
// would lag or drift. At zoom 4, a movement of 3 is 0.75 pixels: the layer moves 1 and -0.25 is
// kept. Four such frames move it 1, 1, 0 and 1, together the exact 3 pixels.
void move_by(ToolFrame& f, drag::MoveLayer& m, PointF delta) {
    const float zoom = screen_zoom(f.app.view);
    const float ax = m.remainder_x + delta.x / zoom;
    const float ay = m.remainder_y + delta.y / zoom;
    const auto dx = core::round_to<std::int32_t>(ax);
    const auto dy = core::round_to<std::int32_t>(ay);
    if (dx != 0 || dy != 0) move_selected_by(f.app, dx, dy);
    m.remainder_x = ax - static_cast<float>(dx);
    m.remainder_y = ay - static_cast<float>(dy);
}

void finish_drag(ToolFrame& f) {
    App& app = f.app;
    // Clears the stored drag first, so each early return below leaves no drag behind. A MoveLayer
    // drag needs nothing more, as move_by has already moved the layers.
    const CanvasDrag drag = std::exchange(app.tools.drag, CanvasDrag{});
    const core::Document& doc = app.session.document;
    if (!doc.active || doc.selected_group) return;
    const std::size_t index = *doc.active;
    if (const auto* r = std::get_if<drag::ResizeBox>(&drag)) {
        const TransformBox box = drag_box_handle(doc, r->handle, r->box, r->current.x - r->press.x,
                                                 r->current.y - r->press.y, f.input.shift, f.input.alt);
        apply_transform(app, index, box);
    } else if (const auto* t = std::get_if<drag::RotateBox>(&drag)) {
        const float angle = drag_angle(t->centre, t->press, t->current, f.input.shift);
        // A turn under 0.05 degrees is dropped, so a press on the knob that hardly moves leaves
        // the layer unchanged.
        if (std::fabs(angle) < 0.05f) return;
        // The drag kept only the centre and two points, so the rotation to add to is read from the
        // layer again.
        if (auto box = layer_transform(app, index)) {
            box->rotation = wrap_degrees(box->rotation + angle);
            apply_transform(app, index, *box);
        }
    }
}

bool is_move_drag(const CanvasDrag& d) {
    return std::holds_alternative<drag::MoveLayer>(d) || std::holds_alternative<drag::ResizeBox>(d) ||
           std::holds_alternative<drag::RotateBox>(d);
}

void hover_cursor(ToolFrame& f, PointF pointer) {
    App& app = f.app;
    if (const auto box = active_box(app)) {
        const TransformHandle h = hit_transform_handle(pointer, *box, f.to_screen({0.0f, 0.0f}), screen_zoom(app.view),
                                                       app.settings.show_transform_box);
        if (static_cast<std::uint8_t>(h) < 8) {
            f.cursor = handle_cursor(h, box->rotation);
            return;
        }
        if (h == TransformHandle::Rotate) {
            // The system cursor is hidden because move_overlay paints a rotate cursor in its
            // place.
            f.cursor = CanvasCursor::Hidden;
            return;
        }
        if (h == TransformHandle::Inside) {
            f.cursor = CanvasCursor::Move;
            return;
        }
    }
    const PointF p = f.to_image(pointer);
    f.cursor = layer_at(app.session.document, p.x, p.y) ? CanvasCursor::Move : CanvasCursor::Default;
}

void move_pointer(ToolFrame& f) {
    App& app = f.app;
    const CanvasInput& in = f.input;
    if (straighten_preview_shown(app)) return;

    // Runs before the drag is looked up below, so a new drag already uses this frame's movement.
    if (in.drag_started && in.primary_down) press(f);
    const auto pointer = f.pointer_image();
    if (auto* m = std::get_if<drag::MoveLayer>(&app.tools.drag)) {
        if (in.dragged && in.primary_down) move_by(f, *m, in.drag_movement());
        f.cursor = CanvasCursor::Move;
    } else if (auto* r = std::get_if<drag::ResizeBox>(&app.tools.drag)) {
        // Without a pointer position the last known point stays in force.
        if (pointer) r->current = *pointer;
        f.cursor = handle_cursor(r->handle, r->box.rotation);
    } else if (auto* t = std::get_if<drag::RotateBox>(&app.tools.drag)) {
        if (pointer) t->current = *pointer;
        f.cursor = CanvasCursor::Hidden;
    }
    // Comes after the update above, so the release position still counts.
    if (in.drag_stopped && is_move_drag(app.tools.drag)) {
        finish_drag(f);
        return;
    }
    // Clicks and hovering are handled only with no drag under way, including one another tool may
    // have left.
    if (!std::holds_alternative<drag::Idle>(app.tools.drag)) return;

    if (in.clicked && in.pointer) {
        const PointF p = f.to_image(*in.pointer);
        if (const auto hit = layer_at(app.session.document, p.x, p.y)) {
            make_layer_active(app, *hit);
            const core::Layer& layer = app.session.document.layers[*hit];
            if (in.double_clicked && layer.kind.text_props() != nullptr) edit_text_layer(app, layer.id, false);
        }
    }
    if (in.hovered && in.pointer) hover_cursor(f, *in.pointer);
}

ImVec2 iv(PointF p) { return ImVec2(p.x, p.y); }

// Halves first, so two points far out on one side cannot sum past a float.
ImVec2 midpoint(ImVec2 a, ImVec2 b) { return ImVec2(a.x * 0.5f + b.x * 0.5f, a.y * 0.5f + b.y * 0.5f); }

// The box as drawn this frame: the preview of a handle or rotate drag.
TransformBox shown_box(const App& app, const TransformBox& box, const CanvasInput& in, std::string& label) {
    const TransformBox shown = live_box(app.session.document, app.tools.drag, box, in.shift, in.alt);
    if (std::holds_alternative<drag::ResizeBox>(app.tools.drag)) {
        label = size_label(core::round_to<std::int64_t>(shown.width), core::round_to<std::int64_t>(shown.height));
    } else {
        label = size_rotation_label(shown, std::holds_alternative<drag::RotateBox>(app.tools.drag));
    }
    return shown;
}

void paint_box(ToolFrame& f, const TransformBox& layer_box) {
    App& app = f.app;
    const Palette& pal = *f.palette;
    const ImU32 accent = to_imgui(pal.accent);
    std::string label;
    const TransformBox box = shown_box(app, layer_box, f.input, label);
    const auto corners = box_corners(box);
    std::array<ImVec2, 4> s;
    for (std::size_t i = 0; i < 4; ++i) s[i] = iv(f.to_screen(corners[i]));
    // A box past the range of a float has no place on screen, and the
    // toolkit's drawing is undefined for such points.
    auto on_screen = [](ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); };
    // The rotation is tested as well as the corners, since the knob's position depends on its sine
    // and cosine.
    const bool finite = std::isfinite(box.rotation) && std::all_of(s.begin(), s.end(), on_screen);
    if (!finite) return;
    f.dl->AddPolyline(s.data(), 4, accent, ImDrawFlags_Closed, 1.0f);
    if (!app.settings.show_transform_box) return;

    const ImVec2 top = midpoint(s[0], s[1]);
    const float a = box.rotation * std::numbers::pi_v<float> / 180.0f;
    // Screen y grows downwards, so at rotation 0 the knob sits straight above the top edge's
    // middle, and at 90 degrees to the right of it.
    const ImVec2 knob(top.x + kKnobGap * std::sin(a), top.y - kKnobGap * std::cos(a));
    f.dl->AddLine(top, knob, accent, 1.0f);
    f.dl->AddCircleFilled(knob, 5.5f, IM_COL32_WHITE, 24);
    f.dl->AddCircle(knob, 5.5f, accent, 24, 1.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        const ImVec2 c = s[i];
        const ImVec2 n = s[(i + 1) % 4];
        // Each pass draws one corner and the middle of the edge that follows it, which makes eight
        // squares over four passes.
        for (const ImVec2 h : {c, midpoint(c, n)}) {
            f.dl->AddRectFilled(ImVec2(h.x - 4.5f, h.y - 4.5f), ImVec2(h.x + 4.5f, h.y + 4.5f), IM_COL32_WHITE, 2.0f);
            f.dl->AddRect(ImVec2(h.x - 4.0f, h.y - 4.0f), ImVec2(h.x + 4.0f, h.y + 4.0f), accent, 2.0f, 0, 1.0f);
        }
    }
    pointer_label_below(f.dl, f.area, s, label, pal.accent);
}

void move_overlay(ToolFrame& f) {
    if (f.dl == nullptr || f.palette == nullptr) return;
    App& app = f.app;
    // A box around the unturned layer would contradict the turned preview.
    if (straighten_preview_shown(app)) return;
    const core::Document& doc = app.session.document;
    if (doc.selected_group) {
        const auto bounds = core::group_bounds(doc.layers, *doc.selected_group);
        const auto range = core::group_layer_range(doc.layers, *doc.selected_group);
        const core::Group* group = doc.find_group(*doc.selected_group);
        // Bounds, layer range and group record are all needed for the frame and its label; if one
        // is missing nothing is drawn for the group.
        if (bounds && range && group != nullptr) {
            const PointF a = f.to_screen({static_cast<float>(bounds->left()), static_cast<float>(bounds->top())});
            const PointF b = f.to_screen({static_cast<float>(bounds->right()), static_cast<float>(bounds->bottom())});
            f.dl->AddRect(iv(a), iv(b), to_imgui(f.palette->accent), 0.0f, 0, 1.0f);
            const std::size_t count = range->second - range->first;
            pointer_label(f.dl, f.area, (a.x + b.x) * 0.5f, b.y + 6.0f,
                          tr_plural(count, "{} · 1 layer", "{} · {} layers", group->name, count), f.palette->accent);
        }
    } else if (const auto box = active_box(app)) {
        paint_box(f, *box);
    }
    // Drawn last so that the cursor lies above the box and its label.
    if (f.cursor == CanvasCursor::Hidden && f.input.pointer) paint_rotate_cursor(f.dl, *f.input.pointer, f.cursor);
}

void move_deactivate(App& app) {
    // Layers already moved stay where they are, while an unfinished resize or rotation is lost,
    // since only finish_drag applies it.
    if (is_move_drag(app.tools.drag)) app.tools.drag = CanvasDrag{};
}

}  // namespace

const ToolHandlers kMoveTool{move_pointer, move_overlay, move_deactivate};

}  // namespace kestro
