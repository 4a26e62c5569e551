// The Mosaic tool: a dragged rectangle is pixelated or blurred at the
// release.

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/commands/effects.hpp"
#include "app/tools/draw_geometry.hpp"
#include "app/tools/previews.hpp"
#include "app/tools/tool.hpp"
#include "core/numeric.hpp"

namespace kestro {

// Rounds the edges rather than the size, so the area matches the pixel lines nearest to the drag:
// 2.6 to 5.4 gives 3 to 5, 2 pixels wide.
core::PixelRect effect_rect(PointF start, PointF end) {
    const std::int32_t x = core::round_to<std::int32_t>(std::min(start.x, end.x));
    const std::int32_t y = core::round_to<std::int32_t>(std::min(start.y, end.y));
    // Held in 64 bits so that the subtraction below cannot overflow for edges at opposite ends of
    // the 32-bit range.
    const std::int64_t right = core::round_to<std::int32_t>(std::max(start.x, end.x));
    const std::int64_t bottom = core::round_to<std::int32_t>(std::max(start.y, end.y));
    return core::PixelRect{x, y, static_cast<std::uint32_t>(std::max<std::int64_t>(1, right - x)),
                           static_cast<std::uint32_t>(std::max<std::int64_t>(1, bottom - y))};
}

namespace {

void mosaic_pointer(ToolFrame& f) {
    ToolState& tools = f.app.tools;
    const CanvasInput& in = f.input;
    if (in.hovered) f.cursor = CanvasCursor::Crosshair;
    const std::optional<PointF> p = f.shown_pointer_image();
    // Start and end begin at the same point, so a drag without further movement still yields an
    // area of one pixel.
    if (const auto start = f.shown_drag_start_image()) tools.drag = drag::EffectRect{*start, *start};
    // Looked up after the assignment above, so a drag that starts in this frame is updated and can
    // also end in it.
    auto* rect = std::get_if<drag::EffectRect>(&tools.drag);
    if (rect == nullptr) return;
    if (in.dragged && in.primary_down && p) rect->end = *p;
    if (!in.drag_stopped) return;
    // The area must be computed before the drag is reset: rect points into the variant, and
    // assigning Idle destroys what it points to.
    const core::PixelRect area = effect_rect(rect->start, rect->end);
    tools.drag = drag::Idle{};
    blur_or_mosaic(f.app, area, tools.styles.effect.mode == EffectMode::Blur);
}

void mosaic_overlay(ToolFrame& f) {
    const auto* rect = std::get_if<drag::EffectRect>(&f.app.tools.drag);
    if (rect == nullptr) return;
    const PointF a = f.to_screen(rect->start), b = f.to_screen(rect->end);
    const PointF lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
    // Laid out on the unturned view, shown as the straighten preview turns
    // it; the line lies half a point inside the rectangle's edge.
    const ImVec2 line[] = {to_iv(f.turned({lo.x + 0.5f, lo.y + 0.5f})), to_iv(f.turned({hi.x - 0.5f, lo.y + 0.5f})),
                           to_iv(f.turned({hi.x - 0.5f, hi.y - 0.5f})), to_iv(f.turned({lo.x + 0.5f, hi.y - 0.5f}))};
    // A solid white line with black dashes over it keeps the outline visible on both light and
    // dark pixels.
    f.dl->AddPolyline(line, 4, IM_COL32(255, 255, 255, 255), ImDrawFlags_Closed, 1.0f);
    // The first corner is repeated because the dashes follow the listed points, and the last side
    // would be missing without it.
    std::vector<PointF> outline{lo, {hi.x, lo.y}, hi, {lo.x, hi.y}, lo};
    for (PointF& v : outline) v = f.turned(v);
    for (const auto& [from, to] : visible_dashes(outline, f.area, 4.0f, 8.0f, 0.0f)) {
        f.dl->AddLine(to_iv(from), to_iv(to), IM_COL32(0, 0, 0, 255), 1.0f);
    }
}

void mosaic_deactivate(App& app) {
    // Drops only this tool's own drag, without applying the effect.
    if (std::holds_alternative<drag::EffectRect>(app.tools.drag)) app.tools.drag = drag::Idle{};
}

}  // namespace

const ToolHandlers kMosaicTool{mosaic_pointer, mosaic_overlay, mosaic_deactivate};

}  // namespace kestro
