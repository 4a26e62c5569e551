#pragma once
// The tool palette's choices that do not need a window: which style colour
// the swatch edits and the shapes button's shortcut text.

#include <cstdint>
#include <string>

#include "app/actions/action.hpp"
#include "app/actions/keymap.hpp"
#include "app/tools/styles.hpp"

namespace kestro {

// The palette's column at the window's left edge, in points.
inline constexpr float kToolPaletteWidth = 52.0f;

// The drawing style whose colour the swatch at the foot of the palette shows.
enum class SwatchColor : std::uint8_t { Text, Shape, Badge, Pen, Highlighter };

// The current tool's style; for a tool without a colour the tool that was
// current before the Eyedropper, and failing that the pen's.
SwatchColor swatch_color_for(Tool tool, Tool previous_tool, PenMode pen_mode);
core::Rgba8& swatch_color(ToolStyles& styles, SwatchColor which);

// The bound shortcuts of the four shape tools, joined by one blank; empty
// when none is bound.
std::string shapes_shortcut_text(const Bindings& bindings);

// The slots' side and the gap between them in a palette `height` points
// tall: 36 and 4, packed closer when the column would reach the swatch.
struct PaletteLayout {
    float side;
    float gap;
};
PaletteLayout palette_layout(float height);

}  // namespace kestro
