#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdint>

#include "app/platform/pixel_snap.hpp"

namespace kestro {
namespace {

bool on_pixel(float points, float ppp) {
    const float px = points * ppp;
    return std::fabs(px - std::round(px)) < 1e-3f;
}

// One frame of text, a one-point line and a circle at 1.5 pixels per point,
// where whole points fall on half pixels.
TEST(PixelSnap, GlyphsAndRectanglesLandOnDevicePixelsAtFractionalScales) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(200.0f, 100.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    // Baked at device pixels, laid out in points, as the interface fonts are.
    io.Fonts->Fonts[0]->Scale = 1.0f / 1.5f;
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddText(ImVec2(11.0f, 11.0f), IM_COL32_WHITE, "Hg");
    dl->AddRectFilled(ImVec2(11.0f, 31.0f), ImVec2(61.0f, 32.0f), IM_COL32_WHITE);
    dl->AddRectFilled(ImVec2(11.0f, 41.0f), ImVec2(61.0f, 41.5f), IM_COL32_WHITE);  // thinner than a pixel
    const int shapes_from = dl->VtxBuffer.Size;
    dl->AddCircleFilled(ImVec2(100.5f, 50.5f), 10.0f, IM_COL32_WHITE);
    dl->PushClipRect(ImVec2(10.3f, 20.7f), ImVec2(52.9f, 60.1f));
    dl->AddCircleFilled(ImVec2(30.0f, 40.0f), 5.0f, IM_COL32_WHITE);
    dl->PopClipRect();
    ImGui::Render();
    const ImDrawVert circle_before = dl->VtxBuffer[shapes_from];
    snap_to_device_pixels(*ImGui::GetDrawData(), 1.5f);

    const ImVec2 white = io.Fonts->TexUvWhitePixel;
    int glyph_corners = 0;
    for (int i = 0; i < shapes_from; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        EXPECT_TRUE(on_pixel(v.pos.x, 1.5f) && on_pixel(v.pos.y, 1.5f)) << i << ": " << v.pos.x << ", " << v.pos.y;
        if (v.uv.x != white.x || v.uv.y != white.y) ++glyph_corners;
    }
    EXPECT_EQ(glyph_corners, 8);
    // The one-point line keeps its thickness to within a pixel; the thin
    // one keeps a pixel.
    const ImDrawVert* line = &dl->VtxBuffer[8];
    EXPECT_FLOAT_EQ(line[0].pos.y * 1.5f, 47.0f);  // 46.5 rounds away from zero
    EXPECT_FLOAT_EQ(line[2].pos.y * 1.5f, 48.0f);
    const ImDrawVert* thin = &dl->VtxBuffer[12];
    EXPECT_NEAR((thin[2].pos.y - thin[0].pos.y) * 1.5f, 1.0f, 1e-4f);
    // The renderer's scissor, truncated as it does, covers the device pixels
    // from round(10.3 × 1.5) to round(52.9 × 1.5) across and from
    // round(20.7 × 1.5) to round(60.1 × 1.5) down (its y from the bottom).
    const ImVec4 clip = dl->CmdBuffer.back().ClipRect;
    const float fb_h = 150.0f;
    EXPECT_EQ(static_cast<int>(clip.x * 1.5f), 15);
    EXPECT_EQ(static_cast<int>(clip.z * 1.5f - clip.x * 1.5f), 79 - 15);
    EXPECT_EQ(static_cast<int>(fb_h - clip.w * 1.5f), 150 - 90);
    EXPECT_EQ(static_cast<int>(clip.w * 1.5f - clip.y * 1.5f), 90 - 31);
    // Anti-aliased shapes keep their geometry.
    EXPECT_EQ(dl->VtxBuffer[shapes_from].pos.x, circle_before.pos.x);
    EXPECT_EQ(dl->VtxBuffer[shapes_from].pos.y, circle_before.pos.y);

    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
}

}  // namespace
}  // namespace kestro
