/*
 * Turns style colours and point lists into the forms the draw list takes. Long lines are cut into
 * index ranges and drawn range by range, while the ellipse helper only computes points and leaves
 * filling or stroking to its caller.
 */
#include "app/tools/previews.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/numeric.hpp"

namespace kestro {

ImU32 style_colour(core::Rgba8 c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

ImU32 faded_colour(core::Rgba8 c, float factor) {
    return IM_COL32(c[0], c[1], c[2], core::to_u8(static_cast<float>(c[3]) * factor));
}

std::vector<std::pair<std::size_t, std::size_t>> polyline_pieces(std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    if (count < 2) return pieces;
    // Stepping by one less than the piece size makes neighbours share a point: 10000 points give
    // {0, 7999} and {7999, 9999}. The loop condition stops before a piece of one point, so exactly
    // 8000 points give one piece.
    for (std::size_t first = 0; first + 1 < count; first += kMaxPreviewPoints - 1) {
        pieces.emplace_back(first, std::min(first + kMaxPreviewPoints - 1, count - 1));
    }
    return pieces;
}

void draw_polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float width) {
    for (const auto& [first, last] : polyline_pieces(points.size())) {
        dl->AddPolyline(points.data() + first, static_cast<int>(last - first + 1), colour, ImDrawFlags_None, width);
    }
}

std::vector<ImVec2> ellipse_outline(ImVec2 min, ImVec2 max) {
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    const float rx = std::fabs(max.x - min.x) * 0.5f, ry = std::fabs(max.y - min.y) * 0.5f;
    // About one segment per 4 points of circumference, bounded for huge zooms.
    const float around = 2.0f * std::numbers::pi_v<float> * std::max(rx, ry);
    // A radius of 100 gives a circumference of about 628 and so 157 segments; tiny ellipses still
    // get 24.
    const int segments = std::clamp(core::saturate_cast<int>(around / 4.0f), 24, 512);
    std::vector<ImVec2> out(static_cast<std::size_t>(segments));
    // The first point is not repeated at the end, so the caller has to close the outline.
    for (int i = 0; i < segments; ++i) {
        const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(segments);
        out[static_cast<std::size_t>(i)] = ImVec2(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    return out;
}

}  // namespace kestro
