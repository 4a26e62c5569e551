#include "app/tools/styles.hpp"

namespace kestro {

const StrokeStyle& current_stroke(const ToolStyles& styles) {
    return styles.strokes[static_cast<std::size_t>(styles.pen_mode)];
}

core::ShapeParams shape_params(const ShapeStyle& style) {
    return core::ShapeParams{style.stroke_width, style.stroke, style.arrowhead,
                             style.fill_on ? std::optional(style.fill) : std::nullopt};
}

}  // namespace kestro
