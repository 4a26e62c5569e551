// The shape tools (Rect, Ellipse, Line, Arrow): a drag previews the shape
// and its release adds it as a shape layer.

#include <cmath>
#include <numbers>
#include <string>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/status.hpp"
#include "app/tools/draw_geometry.hpp"
#include "app/tools/previews.hpp"
#include "app/tools/tool.hpp"

namespace kestro {

// Tools without a case of their own, Tool::Rect among them, give a rectangle.
core::ShapeKind shape_kind_of(Tool tool) {
    switch (tool) {
        case Tool::Ellipse: return core::ShapeKind::Ellipse;
        case Tool::Line: return core::ShapeKind::Line;
        case Tool::Arrow: return core::ShapeKind::Arrow;
        default: return core::ShapeKind::Rect;
    }
}

// With Shift, lines and arrows turn to the nearest multiple of 45° and keep their length, while
// boxes become square. From (0, 0) to (10, 4) the angle is about 22°, so a line ends near (10.8,
// 0) and a rectangle at (10, 10).
PointF constrain_shape_end(core::ShapeKind kind, PointF start, PointF end, bool shift) {
    if (!shift) return end;
    const float dx = end.x - start.x, dy = end.y - start.y;
    if (kind == core::ShapeKind::Line || kind == core::ShapeKind::Arrow) {
        const float length = std::hypot(dx, dy);
        const float step = std::numbers::pi_v<float> / 4.0f;
        const float angle = std::round(std::atan2(dy, dx) / step) * step;
        return {start.x + length * std::cos(angle), start.y + length * std::sin(angle)};
    }
    // The longer side wins, so the square can reach past the pointer. The signs of dx and dy keep
    // it in the quadrant being dragged into.
    const float side = std::max(std::fabs(dx), std::fabs(dy));
    return {start.x + (dx < 0.0f ? -side : side), start.y + (dy < 0.0f ? -side : side)};
}

namespace {

void shape_pointer(ToolFrame& f) {
    ToolState& tools = f.app.tools;
    const CanvasInput& in = f.input;
    if (in.hovered) f.cursor = CanvasCursor::Crosshair;
    const std::optional<PointF> p = f.shown_pointer_image();
    // The start position exists only in the frame the drag begins, so this sets the anchor once
    // and later frames move just the end.
    if (const auto start = f.shown_drag_start_image()) tools.drag = drag::ShapeDrag{*start, *start};
    auto* shape = std::get_if<drag::ShapeDrag>(&tools.drag);
    if (shape == nullptr) return;
    const core::ShapeKind kind = shape_kind_of(tools.tool);
    // The end is worked out afresh from the pointer each time, not from the previous constrained
    // end, so letting go of Shift in mid-drag frees the shape again.
    if (in.dragged && in.primary_down && p) shape->end = constrain_shape_end(kind, shape->start, *p, in.shift);
    if (!in.drag_stopped) return;
    // Copied first, because assigning Idle destroys the ShapeDrag that `shape` points to.
    const drag::ShapeDrag done = *shape;
    tools.drag = drag::Idle{};
    // A drag that ends less than one image pixel from its start adds no layer. The length is in
    // image pixels, so the zoom does not affect it.
    if (std::hypot(done.end.x - done.start.x, done.end.y - done.start.y) < 1.0f) return;
    const std::string label(tool_label(tools.tool));
    if (add_shape_layer(f.app, kind, done.start, done.end, label)) {
        set_status(f.app.status, tr_fmt("{} layer added", label));
    }
}

// Closed outline centred on the shape's edge.
void stroke_closed(ImDrawList* dl, const std::vector<ImVec2>& outline, ImU32 colour, float width) {
    for (const ImVec2& v : outline) dl->PathLineTo(v);
    // PathStroke also clears the path, so the next outline starts empty.
    dl->PathStroke(colour, ImDrawFlags_Closed, width);
}

// Laid out on the unturned view, shown as the preview turns it.
std::vector<ImVec2> turned_outline(const ToolFrame& f, std::vector<ImVec2> outline) {
    for (ImVec2& v : outline) v = to_iv(f.turned({v.x, v.y}));
    return outline;
}

void shape_overlay(ToolFrame& f) {
    const auto* shape = std::get_if<drag::ShapeDrag>(&f.app.tools.drag);
    if (shape == nullptr) return;
    const ShapeStyle& style = f.app.tools.styles.shape;
    const float width = std::max(screen_zoom(f.app.view) * style.stroke_width, 1.0f);
    const ImU32 stroke = style_colour(style.stroke_color);
    const PointF sa = f.to_screen(shape->start), sb = f.to_screen(shape->end);
    // The corners are sorted before any turning, since the smallest and largest coordinates of
    // turned points would describe a different, upright box.
    const ImVec2 lo(std::min(sa.x, sb.x), std::min(sa.y, sb.y)), hi(std::max(sa.x, sb.x), std::max(sa.y, sb.y));
    const ImVec2 a = to_iv(f.turned(sa)), b = to_iv(f.turned(sb));
    switch (shape_kind_of(f.app.tools.tool)) {
        case core::ShapeKind::Rect: {
            // The corners go round the box in order, so the edges do not cross. Once turned they
            // may no longer be axis-aligned, hence a quad and not a plain rectangle. The fill goes
            // down first so that it does not cover the inner half of the outline.
            const std::vector<ImVec2> outline = turned_outline(f, {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}});
            if (style.filled) {
                f.dl->AddQuadFilled(outline[0], outline[1], outline[2], outline[3], style_colour(style.fill_color));
            }
            stroke_closed(f.dl, outline, stroke, width);
            break;
        }
        case core::ShapeKind::Ellipse: {
            const std::vector<ImVec2> outline = turned_outline(f, ellipse_outline(lo, hi));
            if (style.filled) {
                // Turning an ellipse keeps it convex, as this fill requires.
                f.dl->AddConvexPolyFilled(outline.data(), static_cast<int>(outline.size()), style_colour(style.fill_color));
            }
            stroke_closed(f.dl, outline, stroke, width);
            break;
        }
        case core::ShapeKind::Line: f.dl->AddLine(a, b, stroke, width); break;
        case core::ShapeKind::Arrow: {
            f.dl->AddLine(a, b, stroke, width);
            // Barbs a quarter of the on-screen length, 36° off the way back.
            const float back = std::atan2(a.y - b.y, a.x - b.x);
            // For a line from (0, 0) to (100, 0) the way back points at 180° and the barbs are 25
            // long, ending near (79.8, -14.7) and (79.8, 14.7).
            const float barb = 0.25f * std::hypot(b.x - a.x, b.y - a.y);
            const float spread = 36.0f * std::numbers::pi_v<float> / 180.0f;
            for (const float turn : {spread, -spread}) {
                const ImVec2 tip(b.x + barb * std::cos(back + turn), b.y + barb * std::sin(back + turn));
                f.dl->AddLine(b, tip, stroke, width);
            }
            break;
        }
    }
}

// An unfinished shape is dropped and no layer is added.
void shape_deactivate(App& app) {
    if (std::holds_alternative<drag::ShapeDrag>(app.tools.drag)) app.tools.drag = drag::Idle{};
}

}  // namespace

const ToolHandlers kShapeTool{shape_pointer, shape_overlay, shape_deactivate};

}  // namespace kestro
