#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/canvas/hit_test.hpp"
#include "app/tools/tool.hpp"
#include "core/numeric.hpp"

namespace kestro {

namespace {

// An image point in whole canvas pixels, clamped to the canvas.
PointF snapped(const ToolFrame& frame, PointF p) {
    const core::Document& doc = frame.app.session.document;
    return PointF{std::clamp(std::round(p.x), 0.0f, static_cast<float>(doc.width)),
                  std::clamp(std::round(p.y), 0.0f, static_cast<float>(doc.height))};
}

// Shift keeps the rectangle square on the smaller side, taken after the
// clamp so that it stays on the canvas.
PointF squared(PointF start, PointF end) {
    const float dx = end.x - start.x, dy = end.y - start.y;
    const float side = std::min(std::fabs(dx), std::fabs(dy));
    return {start.x + (dx < 0.0f ? -side : side), start.y + (dy < 0.0f ? -side : side)};
}

std::optional<Selection> selection_between(PointF a, PointF b) {
    const float lo_x = std::min(a.x, b.x), hi_x = std::max(a.x, b.x);
    const float lo_y = std::min(a.y, b.y), hi_y = std::max(a.y, b.y);
    if (!(hi_x - lo_x >= 1.0f) || !(hi_y - lo_y >= 1.0f)) return std::nullopt;
    const auto x = core::round_to<std::int64_t>(lo_x);
    const auto y = core::round_to<std::int64_t>(lo_y);
    return clamped_selection(x, y, core::round_to<std::int64_t>(hi_x) - x, core::round_to<std::int64_t>(hi_y) - y);
}

void select_pointer(ToolFrame& frame) {
    const CanvasInput& in = frame.input;
    ToolState& tools = frame.app.tools;
    if (in.hovered) frame.cursor = CanvasCursor::Crosshair;
    // From where the button went down, not where the drag threshold was passed.
    if (const auto start = frame.drag_start_image()) {
        const PointF p = snapped(frame, *start);
        tools.drag = drag::SelectRect{p, p};
    }
    auto* rect = std::get_if<drag::SelectRect>(&tools.drag);
    if (rect == nullptr) {
        if (in.clicked) tools.selection.reset();
        return;
    }
    if (in.dragged && in.primary_down) {
        if (const auto pointer = frame.pointer_image()) {
            const PointF p = snapped(frame, *pointer);
            rect->end = in.shift ? squared(rect->start, p) : p;
        }
    }
    tools.selection = selection_between(rect->start, rect->end);
    if (in.drag_stopped) tools.drag = drag::Idle{};
}

// The selection itself outlives the tool.
void select_deactivate(App& app) {
    if (std::holds_alternative<drag::SelectRect>(app.tools.drag)) app.tools.drag = drag::Idle{};
}

}  // namespace

const ToolHandlers kSelectTool{select_pointer, nullptr, select_deactivate};

}  // namespace kestro
