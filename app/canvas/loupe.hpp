#pragma once
// Small pieces drawn beside the pointer on the canvas: the eyedropper's
// loupe and the pointer label (a pill of text under a box or the pointer).

#include <imgui.h>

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

// A pill of white text centred on `centre_x` with its top at `top`, kept 4
// points inside `clip`; `fill` is premultiplied.
void pointer_label(ImDrawList* dl, const AreaRect& clip, float centre_x, float top, std::string_view text,
                   core::Rgba8 fill);

}  // namespace kestro
