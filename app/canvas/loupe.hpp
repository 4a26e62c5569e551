#pragma once
// Small pieces drawn beside the pointer on the canvas: the eyedropper's
// loupe and the pointer label (a pill of text under a box or the pointer).

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/canvas/view.hpp"
#include "core/image.hpp"

namespace kestro {

struct Palette;

inline constexpr float kLoupeSide = 44.0f;

// The loupe square's top-left corner: 16 points right of and below the
// pointer, flipped left or up (by 92 points) near the area's far edges.
PointF loupe_origin(PointF pointer, const AreaRect& area);
void paint_loupe(ImDrawList* dl, const AreaRect& area, PointF pointer, core::Rgba8 color, const Palette& palette);

// "W × H", the size labels drawn on the canvas.
std::string size_label(std::int64_t width, std::int64_t height);

// The size of a pill of white text: the text with 6 points across and 3
// down on each side.
ImVec2 text_pill_size(std::string_view text);
// Draws that pill with its top-left corner at `at`; `fill` is
// premultiplied. Returns its size.
ImVec2 text_pill(ImDrawList* dl, ImVec2 at, std::string_view text, core::Rgba8 fill);

// A text pill centred on `centre_x` with its top at `top`, kept 4 points
// inside `clip`.
void pointer_label(ImDrawList* dl, const AreaRect& clip, float centre_x, float top, std::string_view text,
                   core::Rgba8 fill);
// The label under a (turned) box: centred on the mean x of its four screen
// corners, 6 points below the lowest.
void pointer_label_below(ImDrawList* dl, const AreaRect& clip, const std::array<ImVec2, 4>& corners, std::string_view text,
                         core::Rgba8 fill);

}  // namespace kestro
