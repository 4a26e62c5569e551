#pragma once
// The Canvas size dialog's maths: the border chips, the change text and
// the anchor's cells and names, apart from drawing.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/dialogs/dialogs.hpp"

namespace kestro {

inline constexpr std::uint32_t kBorderChips[] = {10, 20, 50, 100};
// Adds `border` on every side, stopping at the field limit, and centres
// the anchor.
void add_canvas_border(CanvasSizeDialog& d, std::uint32_t border);
// "+20 , -10": the signed differences to the current size.
std::string canvas_change_text(const CanvasSizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height);
// The anchor's column or row 0..2.
std::int32_t anchor_cell(float fraction);
// The translated name of the nearest of the nine positions.
std::string_view anchor_label(float x, float y);

}  // namespace kestro
