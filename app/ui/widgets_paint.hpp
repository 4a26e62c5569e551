#pragma once
// Shared by the widget kit's sources: claiming a rectangle in the layout
// and the painting steps the widgets have in common.

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "app/ui/widgets.hpp"

namespace kestro::kit {

// Click: a button, and a stop of the keyboard's Tab order (Space and
// Enter click it while it has the focus). Pointer: clicks and drags whose
// meaning is where the pointer is, so no Tab stop.
enum class Sense { None, Hover, Click, Pointer };

// Takes a size × size rectangle at the layout position and senses it.
Response claim(std::string_view id, ImVec2 size, Sense sense);
// The toolkit's button behaviour for a Tab stop: a press focuses it (with no
// ring), and Space or Enter on it while it shows the ring click it.
bool button_behaviour(const ImRect& bb, ImGuiID id, bool* hovered, bool* held);
// The same for the toolkit's own button just submitted; `clicked` is what
// it answered.
bool tab_stop_item(bool clicked);

inline ImVec2 centre(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

void fill(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour);
// A line of `width` lying just inside the rectangle's edge.
void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour, float width);
// The dark cells of a transparency checkerboard over the rectangle (the
// caller fills its base): `colour` in every `cell`-point square whose column
// plus row is odd, counted from the top-left corner.
void checker_cells(ImDrawList* dl, ImVec2 min, ImVec2 max, float cell, ImU32 colour);
// A one-pixel row from `left` to `right` with its top at `y`: the toolkit's
// lines would add a half point and blur it.
void pixel_row(ImDrawList* dl, float left, float right, float y, core::Rgba8 colour);
// The 3 pt focus ring just outside the edge, radius 8.
void focus_ring(ImDrawList* dl, ImVec2 min, ImVec2 max, core::Rgba8 colour);

// Text drawn with its left edge at x, vertically centred on cy.
void text_at(ImDrawList* dl, const KitFont& font, float x, float cy, core::Rgba8 colour, std::string_view text);
float text_height(const KitFont& font);

// The toolkit's drag-value widget with our rules: a press and drag changes
// the value at once; a click types one, which takes effect only when the
// field is left (Enter, Tab, a click elsewhere) and not at all on Escape.
// True when `value` changed.
bool value_cell(const char* label, ImGuiDataType type, void* value, float speed, const void* min, const void* max,
                const char* format);

}  // namespace kestro::kit
