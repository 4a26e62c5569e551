#pragma once
// The elevation's shadow under a surface that is opaque over the rectangle
// `covered_min`..`covered_max`: the shadow leaves out the whole pixels
// there, which the surface paints over anyway. The picture is the same;
// a software renderer blends far fewer pixels under a large surface.

#include <imgui.h>

#include <span>

#include "app/ui/palette.hpp"

namespace kestro {

// One filled, possibly rounded rectangle.
struct CoveredFill {
    ImVec2 min, max;
    ImU32 colour = 0;
    float rounding = 0.0f;
};

// `ground`, when given, is painted first: what the shadow falls on, also
// left out under the surface.
void paint_elevation_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float radius, const Elevation& elevation,
                            ImVec2 covered_min, ImVec2 covered_max, const CoveredFill* ground = nullptr);
// The fills in order, leaving out the whole pixels of the covered rectangle
// (nothing when it is empty).
void paint_covered_fills(ImDrawList* draw_list, std::span<const CoveredFill> fills, ImVec2 covered_min,
                         ImVec2 covered_max);

}  // namespace kestro
