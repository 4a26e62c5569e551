/*
 * Moves the vertices and clip rectangles of a finished ImGui frame onto the device pixel grid, in
 * place. Each command's clip rectangle is snapped first; commands drawn from the font atlas are
 * then searched for upright quads, which are stretched to the grid when solid and shifted whole
 * when they are glyphs. It has to run between ImGui::Render and the drawing of the data, with the
 * ImGui context current, since the atlas is read from it.
 */
#include "app/platform/pixel_snap.hpp"

#include <imgui.h>

#include <cmath>

namespace kestro {

void snap_to_device_pixels(const ImDrawData& data, float pixels_per_point) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const ImVec2 white = atlas.TexUvWhitePixel;
    const float ppp = pixels_per_point;
    // At 1.25 pixels per point, 3 points are 3.75 pixels, which round to 4 and come back as 3.2
    // points.
    const auto to_pixel = [&](float v) { return std::round(v * ppp) / ppp; };
    const auto snap_span = [&](float& lo, float& hi) {
        const bool had_extent = hi > lo;
        lo = to_pixel(lo);
        hi = to_pixel(hi);
        // At 1.25, a line from 0.5 to 1 point rounds to pixel 1 at both ends and would vanish; its
        // end moves to pixel 2.
        if (had_extent && hi <= lo) hi = lo + 1.0f / ppp;
    };
    // The renderer truncates the scissor's corner and size to whole pixels
    // (its y counted from the bottom); these offsets within a pixel make
    // each truncation land on the snapped edge.
    const auto snap_clip = [&](ImVec4& r) {
        // Edges on pixels 4 and 10 become 4.25 and 10.5, so the corner truncates to 4 and the
        // width 6.25 to 6.
        r.x = (std::round(r.x * ppp) + 0.25f) / ppp;
        r.z = (std::round(r.z * ppp) + 0.5f) / ppp;
        r.y = (std::round(r.y * ppp) - 0.5f) / ppp;
        r.w = (std::round(r.w * ppp) - 0.25f) / ppp;
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (ImDrawCmd& cmd : list.CmdBuffer) {
            snap_clip(cmd.ClipRect);
            if (cmd.UserCallback != nullptr || cmd.TextureId != atlas.TexID) continue;
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
            // Rectangles are four vertices, corner by corner from the top
            // left, in two triangles (0 1 2, 0 2 3); every other shape is
            // triangles of its own.
            for (unsigned i = 0; i + 3 <= cmd.ElemCount;) {
                const ImDrawIdx a = idx[i];
                const bool quad = i + 6 <= cmd.ElemCount && idx[i + 1] == a + 1 && idx[i + 2] == a + 2 &&
                                  idx[i + 3] == a && idx[i + 4] == a + 2 && idx[i + 5] == a + 3;
                if (!quad) {
                    i += 3;
                    continue;
                }
                i += 6;
                ImDrawVert* v = vtx + a;
                const bool upright = v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x &&
                                     v[2].pos.y == v[3].pos.y && v[3].pos.x == v[0].pos.x;
                if (!upright) continue;
                const bool solid = v[0].uv.x == white.x && v[0].uv.y == white.y && v[2].uv.x == white.x &&
                                   v[2].uv.y == white.y;
                if (solid) {
                    float x0 = v[0].pos.x, x1 = v[2].pos.x, y0 = v[0].pos.y, y1 = v[2].pos.y;
                    snap_span(x0, x1);
                    snap_span(y0, y1);
                    v[0].pos = ImVec2(x0, y0);
                    v[1].pos = ImVec2(x1, y0);
                    v[2].pos = ImVec2(x1, y1);
                    v[3].pos = ImVec2(x0, y1);
                } else {
                    // All four corners take the top left corner's shift, which keeps the glyph's
                    // size and so its texels unscaled.
                    const ImVec2 d(to_pixel(v[0].pos.x) - v[0].pos.x, to_pixel(v[0].pos.y) - v[0].pos.y);
                    for (int k = 0; k < 4; ++k) {
                        v[k].pos.x += d.x;
                        v[k].pos.y += d.y;
                    }
                }
            }
        }
    }
}

}  // namespace kestro
