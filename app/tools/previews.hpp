#pragma once
// Drawing helpers shared by the annotation tools' live previews. Style
// colours are straight alpha, as the toolkit draws them.

#include <imgui.h>

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "app/canvas/canvas.hpp"
#include "core/image.hpp"

namespace kestro {

// A draw list indexes its vertices in 16 bits: a long polyline goes in
// pieces of at most this many points.
inline constexpr std::size_t kMaxPreviewPoints = 8000;

ImU32 style_colour(core::Rgba8 straight);
// The style colour with its alpha scaled (a faded look on any background).
ImU32 faded_colour(core::Rgba8 straight, float factor);

// [first, last] point ranges covering `count` points, each at most
// kMaxPreviewPoints long; consecutive pieces share their end point so the
// line has no gaps.
std::vector<std::pair<std::size_t, std::size_t>> polyline_pieces(std::size_t count);
void draw_polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float width);

// The outline of the ellipse inscribed in [min, max] as a closed polygon.
std::vector<ImVec2> ellipse_outline(ImVec2 min, ImVec2 max);

inline ImVec2 to_iv(PointF p) { return {p.x, p.y}; }

}  // namespace kestro
