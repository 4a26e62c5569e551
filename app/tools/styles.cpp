/*
 * Picks the width and colour that apply in the current pen mode and packs a shape's style into the
 * parameters it is rasterised with.
 */
#include "app/tools/styles.hpp"

namespace kestro {

float& current_stroke_width(ToolStyles& styles) {
    switch (styles.pen_mode) {
        case PenMode::Highlighter: return styles.highlighter.width;
        case PenMode::Eraser: return styles.eraser_width;
        case PenMode::Pen: break;
    }
    return styles.pen.width;
}

// The cast only lets both overloads share one switch; the style is read and returned by value,
// never written.
float current_stroke_width(const ToolStyles& styles) { return current_stroke_width(const_cast<ToolStyles&>(styles)); }

std::optional<core::Rgba8> current_stroke_color(const ToolStyles& styles) {
    switch (styles.pen_mode) {
        case PenMode::Highlighter: return styles.highlighter.color;
        case PenMode::Eraser: return std::nullopt;
        case PenMode::Pen: break;
    }
    return styles.pen.color;
}

core::ShapeParams shape_params(const ShapeStyle& style) {
    // An unfilled shape passes no fill at all, while the style keeps its fill colour for later.
    return core::ShapeParams{style.stroke_width, style.stroke_color, style.arrowhead,
                             style.filled ? std::optional(style.fill_color) : std::nullopt};
}

}  // namespace kestro
