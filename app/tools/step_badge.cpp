// The Step badge tool: a click places the next numbered badge; a ghost of
// it follows the pointer.

#include <string>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/tools/previews.hpp"
#include "app/tools/tool.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {
namespace {

void badge_pointer(ToolFrame& f) {
    const CanvasInput& in = f.input;
    if (in.hovered && in.pointer) f.cursor = CanvasCursor::Crosshair;
    if (!in.clicked) return;
    // The position has the straighten preview's turn undone, so the badge lands on the image point
    // seen under the pointer.
    if (const std::optional<PointF> p = f.shown_pointer_image()) place_step_badge(f.app, p->x, p->y);
}

void badge_overlay(ToolFrame& f) {
    if (!f.input.hovered || !f.input.pointer) return;
    const BadgeStyle& style = f.app.tools.styles.badge;
    const ImVec2 at = to_iv(*f.input.pointer);
    // The size is a diameter in image pixels: 36 at zoom 1.5 gives a radius of 27 on screen.
    const float r = screen_zoom(f.app.view) * style.size * 0.5f;
    f.dl->AddCircleFilled(at, r, faded_colour(style.color, 0.5f), 0);
    const KitFont font = kit_font(FontFamily::SansSemibold, std::max(r, 8.0f));
    // The disc is already drawn, so without a font the ghost just lacks its number.
    if (font.font == nullptr) return;
    const std::string label = std::to_string(style.next);
    // Measured without wrapping, so that the number can be centred on the pointer.
    const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, label.c_str());
    f.dl->AddText(font.font, font.size, ImVec2(at.x - size.x * 0.5f, at.y - size.y * 0.5f),
                  faded_colour(style.text_color, 0.8f), label.c_str());
}

}  // namespace

// No deactivate handler is needed, as a click places the badge at once and leaves no drag to
// cancel.
const ToolHandlers kStepBadgeTool{badge_pointer, badge_overlay, nullptr};

}  // namespace kestro
