// The Pen tool: pen, highlighter and eraser strokes collected while
// dragging and committed at the release; a click makes a dot.

#include <cmath>
#include <vector>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/tools/draw_geometry.hpp"
#include "app/tools/previews.hpp"
#include "app/tools/tool.hpp"

namespace kestro {

// With Shift the path shrinks to its first and last points, which makes a straight line; a single
// point comes back twice and an empty path stays empty. Both the preview and the commit go through
// here, so what is shown while dragging is what gets drawn.
std::vector<PointF> stroke_to_commit(const std::vector<PointF>& points, bool shift) {
    if (shift && !points.empty()) return {points.front(), points.back()};
    return points;
}

namespace {

void pen_pointer(ToolFrame& f) {
    ToolState& tools = f.app.tools;
    const CanvasInput& in = f.input;
    if (in.hovered) f.cursor = CanvasCursor::Crosshair;
    const std::optional<PointF> p = f.shown_pointer_image();
    if (in.drag_started && in.primary_down) {
        tools.stroke_points.clear();
        // From where the button went down: the drag threshold would cut
        // off the stroke's first stretch.
        if (const auto start = f.shown_drag_start_image()) {
            tools.stroke_points.push_back(*start);
            tools.drag = drag::Stroke{};
        }
    }
    // No stroke is running here, so the only thing left to handle is a click, committed as a
    // one-point stroke.
    if (!std::holds_alternative<drag::Stroke>(tools.drag)) {
        if (in.clicked && p) {
            const PointF dot[] = {*p};
            commit_stroke(f.app, dot);
        }
        return;
    }
    if (in.dragged && in.primary_down && p) {
        // Points closer than 1.5 screen points add nothing but weight.
        std::vector<PointF>& points = tools.stroke_points;
        // The distance is measured in image pixels and scaled by the zoom, so zooming in records
        // finer detail: points 0.5 pixels apart are dropped at zoom 1 but kept at zoom 4, where
        // they lie 2 screen points apart. The empty test must come first because back() needs a
        // point.
        if (points.empty() ||
            screen_zoom(f.app.view) * std::hypot(p->x - points.back().x, p->y - points.back().y) >= 1.5f) {
            points.push_back(*p);
        }
    }
    // This does not ask for a pointer position, so a release without one still ends the stroke.
    if (in.drag_stopped) {
        tools.drag = drag::Idle{};
        const std::vector<PointF> points = stroke_to_commit(tools.stroke_points, in.shift);
        commit_stroke(f.app, points);
        tools.stroke_points.clear();
    }
}

void pen_overlay(ToolFrame& f) {
    const App& app = f.app;
    const ToolStyles& styles = app.tools.styles;
    const float width = current_stroke_width(styles);
    const float zoom = screen_zoom(app.view);
    if (std::holds_alternative<drag::Stroke>(app.tools.drag)) {
        const std::vector<PointF> shown = stroke_to_commit(app.tools.stroke_points, f.input.shift);
        if (shown.size() >= 2) {
            std::vector<ImVec2> screen(shown.size());
            for (std::size_t i = 0; i < shown.size(); ++i) screen[i] = to_iv(f.turned(f.to_screen(shown[i])));
            // The eraser has no colour of its own; translucent white shows its path instead.
            const core::Rgba8 colour = current_stroke_color(styles).value_or(core::Rgba8{255, 255, 255, 110});
            draw_polyline(f.dl, screen, style_colour(colour), std::max(zoom * width, 1.0f));
        }
    }
    if (f.input.hovered && f.input.pointer) {
        const ImVec2 at = to_iv(*f.input.pointer);
        // The ring shows the real stroke size: width 24 at zoom 0.5 gives radius 6. A light ring
        // inside a dark one stays visible on any background.
        const float r = std::max(zoom * width * 0.5f, 2.0f);
        f.dl->AddCircle(at, r, IM_COL32(255, 255, 255, 180), 0, 1.0f);
        f.dl->AddCircle(at, r + 1.0f, IM_COL32(0, 0, 0, 120), 0, 1.0f);
    }
}

// Leaving the tool in mid-drag discards the stroke without committing it.
void pen_deactivate(App& app) {
    if (std::holds_alternative<drag::Stroke>(app.tools.drag)) app.tools.drag = drag::Idle{};
    app.tools.stroke_points.clear();
}

}  // namespace

const ToolHandlers kPenTool{pen_pointer, pen_overlay, pen_deactivate};

}  // namespace kestro
