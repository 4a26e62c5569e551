#pragma once
// Drawing premultiplied colours and textures through the toolkit's OpenGL
// back end, which blends straight alpha: the commands between
// begin_premultiplied and end_premultiplied are blended as premultiplied
// (source × 1 + destination × (1 − source alpha)).

#include <imgui.h>

#include "core/image.hpp"

namespace kestro {

void begin_premultiplied(ImDrawList* draw_list);
// Hands the back end's own blend state back.
void end_premultiplied(ImDrawList* draw_list);

// A premultiplied colour as a vertex colour, bytes unchanged.
inline ImU32 premultiplied_vertex_colour(core::Rgba8 c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Straight alpha to premultiplied in place, before an upload drawn with
// the blend above: the texture's linear filter then mixes colour with
// transparent neighbours without darkening the edges.
void premultiply(core::RgbaImage& image);

}  // namespace kestro
