#pragma once
// The elevation's shadow under a surface that is opaque over the rectangle
// `covered_min`..`covered_max`: the shadow leaves out the whole pixels
// there, which the surface paints over anyway. The picture is the same;
// a software renderer blends far fewer pixels under a large surface.

#include <imgui.h>

#include "app/ui/palette.hpp"

namespace kestro {

void paint_elevation_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float radius, const Elevation& elevation,
                            ImVec2 covered_min, ImVec2 covered_max);

}  // namespace kestro
