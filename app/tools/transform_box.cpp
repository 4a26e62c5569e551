/*
 * Geometry behind the box that moves, resizes and turns a layer. A pointer position is first
 * turned back by the box's rotation about its centre, so hit testing and resizing work on an
 * upright rectangle, and the results are turned forward again. A drag is recomputed from its press
 * point through live_box, so nothing accumulates between frames. The remaining functions choose
 * the cursor, draw the rotate cursor and build the size text. None of them keeps state.
 */
#include "app/tools/transform_box.hpp"

#include <imgui.h>

#include <cmath>
#include <numbers>

#include "app/canvas/loupe.hpp"
#include "app/commands/transform.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

// The reaches are in screen points, so handles stay equally easy to hit at any zoom.
constexpr float kReach = 8.0f;        // points from a handle that still hit it
constexpr float kRotateReach = 28.0f; // rotate zones around the corners
constexpr float kSmallBox = 24.0f;    // below this a box is only moved

// Degrees in one radian: dividing by it gives radians, multiplying gives degrees.
constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;

float distance(PointF a, PointF b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Handle unit vectors in the box frame, by handle number.
constexpr PointF kUnit[8] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
// Direction from the box's centre to each handle in degrees, y down, in the order of kUnit: the
// right handle is 0, the bottom one 90.
constexpr float kCursorBase[8] = {225, 270, 315, 0, 45, 90, 135, 180};

// Resize handles must stay numbered 0 to 7 in kUnit's order, corners on the even numbers, since
// the tables here are indexed by that value.
bool is_resize_handle(TransformHandle h) { return static_cast<std::uint8_t>(h) < 8; }

}  // namespace

// The usual rotation matrix; because y points down it turns clockwise, so (1, 0) by 90 becomes (0,
// 1), which lies below. A negative angle undoes a positive one.
PointF rotated(PointF v, float degrees) {
    const float a = degrees / kDegrees;
    const float c = std::cos(a), s = std::sin(a);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

std::array<PointF, 4> box_corners(const TransformBox& box) {
    const float hw = box.width * 0.5f, hh = box.height * 0.5f;
    std::array<PointF, 4> out{PointF{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (PointF& p : out) {
        const PointF r = rotated(p, box.rotation);
        p = {box.cx + r.x, box.cy + r.y};
    }
    return out;
}

TransformHandle hit_transform_handle(PointF pointer, const TransformBox& box, PointF origin, float zoom,
                                     bool show_box) {
    const PointF c{origin.x + box.cx * zoom, origin.y + box.cy * zoom};
    const float W = box.width * zoom, H = box.height * zoom;
    // Turning the pointer back about the centre lets the tests below treat the box as upright,
    // whatever its rotation.
    const PointF local = rotated({pointer.x - c.x, pointer.y - c.y}, -box.rotation);
    const PointF p{c.x + local.x, c.y + local.y};
    const float L = c.x - W / 2.0f, R = c.x + W / 2.0f, T = c.y - H / 2.0f, B = c.y + H / 2.0f;
    const bool inside = L <= p.x && p.x <= R && T <= p.y && p.y <= B;

    // On a small box the handle zones would cover the whole inside and leave nowhere to grab it
    // for a move. So they give way to the inside, except for a one-point rim.
    if (std::min(W, H) < kSmallBox && L + 1.0f <= p.x && p.x <= R - 1.0f && T + 1.0f <= p.y && p.y <= B - 1.0f) {
        return TransformHandle::Inside;
    }
    // Handles and rotate zones only while the box shows.
    const TransformHandle handle_or_rotate = [&] {
        // The order of the tests settles overlaps: knob, corners, sides, inside, and last the
        // rotate zones. Corners must precede sides, whose zones run on past them.
        if (distance(p, {c.x, T - kKnobGap}) <= kReach) return TransformHandle::Rotate;
        const PointF corners[4] = {{L, T}, {R, T}, {R, B}, {L, B}};
        const TransformHandle corner_handles[4] = {TransformHandle::TopLeft, TransformHandle::TopRight,
                                                   TransformHandle::BottomRight, TransformHandle::BottomLeft};
        for (int i = 0; i < 4; ++i) {
            if (distance(p, corners[i]) <= kReach) return corner_handles[i];
        }
        if (T - kReach <= p.y && p.y <= B + kReach) {
            if (std::fabs(p.x - L) <= kReach) return TransformHandle::Left;
            if (std::fabs(p.x - R) <= kReach) return TransformHandle::Right;
        }
        if (L - kReach <= p.x && p.x <= R + kReach) {
            if (std::fabs(p.y - T) <= kReach) return TransformHandle::Top;
            if (std::fabs(p.y - B) <= kReach) return TransformHandle::Bottom;
        }
        if (inside) return TransformHandle::Inside;
        // The inside has already been answered, so these wider zones count only outside the box.
        for (const PointF& k : corners) {
            if (distance(p, k) <= kRotateReach) return TransformHandle::Rotate;
        }
        return TransformHandle::Outside;
    }();
    // With the box hidden, a handle or rotate hit must not surface; it falls back to whether the
    // pointer is within the plain rectangle.
    if (show_box || handle_or_rotate == TransformHandle::Inside || handle_or_rotate == TransformHandle::Outside) {
        return handle_or_rotate;
    }
    return inside ? TransformHandle::Inside : TransformHandle::Outside;
}

TransformBox drag_box_handle(const core::Document& doc, TransformHandle handle, const TransformBox& box, float dx,
                             float dy, bool shift, bool alt) {
    if (!is_resize_handle(handle)) return box;
    const auto index = static_cast<std::size_t>(handle);
    const bool corner = index % 2 == 0;
    const core::Layer* active = doc.active_layer();
    const bool text = active != nullptr && active->kind.text_props() != nullptr;
    // Text keeps its proportions from any handle, even with Shift. Other layers keep them from a
    // corner unless Shift is held, and from a side they stretch freely.
    const bool lock = text || (corner && !shift);

    const PointF ld = rotated({dx, dy}, -box.rotation);
    // At least 1 on each side, so the ratio below does not divide by zero.
    const PointF s0{std::max(box.width, 1.0f), std::max(box.height, 1.0f)};
    const PointF u = kUnit[index];
    const float k = alt ? 2.0f : 1.0f;
    // u's signs make an outward drag grow the box, and a zero component ignores movement along
    // that axis. With Alt the centre stays and both edges move, so the change counts twice.
    PointF n{s0.x + k * ld.x * u.x, s0.y + k * ld.y * u.y};
    if (lock) {
        const float A = s0.x / s0.y;
        if (handle == TransformHandle::Top || handle == TransformHandle::Bottom) {
            n.x = A * n.y;
        } else if (handle == TransformHandle::Left || handle == TransformHandle::Right) {
            // With the ratio locked, a side handle drives the other dimension. A corner follows
            // the axis that grew by the larger factor: 100 × 50 dragged to 150 × 60 compares 1.5
            // with 1.2 and becomes 150 × 75.
            n.y = n.x / A;
        } else if (n.x / s0.x > n.y / s0.y) {
            n.y = n.x / A;
        } else {
            n.x = A * n.y;
        }
    }
    const PointF size{std::max(n.x, 1.0f), std::max(n.y, 1.0f)};
    // The edge opposite the handle stays; Alt keeps the centre.
    PointF offset;
    // Half the growth goes to the centre. A right handle taking the width from 100 to 120 moves
    // the centre by 10, so the left edge stays. It uses the clamped size, so the fixed edge holds
    // at the minimum too.
    if (!alt) {
        offset.x = u.x * (size.x - s0.x) * 0.5f;
        offset.y = u.y * (size.y - s0.y) * 0.5f;
    }
    // The offset is in the box's own frame and must be turned before it is added to a centre in
    // image pixels.
    const PointF moved = rotated(offset, box.rotation);
    TransformBox out = box;
    out.cx = box.cx + moved.x;
    out.cy = box.cy + moved.y;
    out.width = size.x;
    out.height = size.y;
    return out;
}

TransformBox live_box(const core::Document& doc, const CanvasDrag& drag, const TransformBox& box, bool shift,
                      bool alt) {
    if (const auto* r = std::get_if<drag::ResizeBox>(&drag)) {
        // Resizing starts from the box stored in the drag and the whole way since the press, not
        // from the layer's current box.
        return drag_box_handle(doc, r->handle, r->box, r->current.x - r->press.x, r->current.y - r->press.y, shift,
                               alt);
    }
    if (const auto* t = std::get_if<drag::RotateBox>(&drag)) {
        TransformBox out = box;
        out.rotation = wrap_degrees(box.rotation + drag_angle(t->centre, t->press, t->current, shift));
        return out;
    }
    return box;
}

CanvasCursor handle_cursor(TransformHandle handle, float rotation) {
    if (!is_resize_handle(handle)) return CanvasCursor::Move;
    const float base = kCursorBase[static_cast<std::size_t>(handle)];
    // Cursors repeat every 180 degrees, hence four steps of 45. The top-left handle at rotation 0
    // gives 225 / 45 = 5, remainder 1, the NWSE arrow; turned by 45 it gives 6, remainder 2, the
    // NS arrow.
    const auto k = core::round_to<std::int64_t>((base + rotation) / 45.0f);
    // A turned-back box gives a negative step; the remainder stays 0-3.
    switch (((k % 4) + 4) % 4) {
        case 0: return CanvasCursor::ResizeEW;
        case 1: return CanvasCursor::ResizeNWSE;
        case 2: return CanvasCursor::ResizeNS;
        default: return CanvasCursor::ResizeNESW;
    }
}

void paint_rotate_cursor(ImDrawList* dl, PointF c, CanvasCursor& cursor) {
    // Set before the null check, so the choice of cursor can be tested without a draw list.
    cursor = CanvasCursor::Hidden;
    if (dl == nullptr) return;
    ImVec2 arc[13];
    for (int i = 0; i < 13; ++i) {
        // Thirteen points from -160 to -20 degrees, an arc over the top of the pointer since y
        // points down.
        const float a = (-160.0f + 140.0f / 12.0f * static_cast<float>(i)) / kDegrees;
        arc[i] = ImVec2(c.x + 9.0f * std::cos(a), c.y + 9.0f * std::sin(a));
    }
    const ImVec2 p0 = arc[0], p12 = arc[12];
    const ImVec2 head0[3] = {ImVec2(p0.x - 4.0f, p0.y - 3.0f), p0, ImVec2(p0.x + 3.0f, p0.y - 4.0f)};
    const ImVec2 head1[3] = {ImVec2(p12.x - 3.0f, p12.y - 4.0f), p12, ImVec2(p12.x + 4.0f, p12.y - 3.0f)};
    const auto stroke = [&](ImU32 colour, float width) {
        dl->AddPolyline(arc, 13, colour, 0, width);
        dl->AddPolyline(head0, 3, colour, 0, width);
        dl->AddPolyline(head1, 3, colour, 0, width);
    };
    // The wide dark stroke goes first and shows as an outline around the white one, so the cursor
    // reads on light and dark images.
    stroke(IM_COL32(0, 0, 0, 190), 4.0f);
    stroke(IM_COL32_WHITE, 1.6f);
    dl->AddCircleFilled(ImVec2(c.x, c.y), 1.5f, IM_COL32_WHITE);
}

std::string size_rotation_label(const TransformBox& box, bool always_angle) {
    std::string out = size_label(core::round_to<std::int64_t>(box.width), core::round_to<std::int64_t>(box.height));
    float a = std::fmod(box.rotation, 360.0f);
    if (a < 0.0f) a += 360.0f;
    // The distance to the nearest full turn decides, so 359.995 counts as unturned just as 0.005
    // does.
    if (always_angle || std::min(a, 360.0f - a) > 0.01f) {
        out += " · " + std::to_string(core::round_to<std::int64_t>(box.rotation)) + "°";
    }
    return out;
}

float drag_angle(PointF centre, PointF press, PointF current, bool shift) {
    const float a = std::atan2(current.y - centre.y, current.x - centre.x) -
                    std::atan2(press.y - centre.y, press.x - centre.x);
    // The difference of two atan2 results can pass half a turn: from 170 to -170 degrees gives
    // -340, which wraps to 20. Shift then rounds that to 15.
    float angle = wrap_degrees(a * kDegrees);
    if (shift) angle = std::round(angle / 15.0f) * 15.0f;
    return angle;
}

}  // namespace kestro
