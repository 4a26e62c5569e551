#pragma once
// Reading back what a draw list shows: a text is drawn when the corners of
// its glyphs in the font atlas start consecutive quads, in order.

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>
#include <vector>

#include "app/ui/widgets.hpp"

namespace kestro::testing_support {

inline bool draws_text(const ImDrawList* list, const KitFont& font, std::string_view text) {
    std::vector<ImVec2> corners;
    for (const char* at = text.data(); at < text.data() + text.size();) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, text.data() + text.size());
        const ImFontGlyph* glyph = font.font->FindGlyph(static_cast<ImWchar>(c));
        if (glyph != nullptr && glyph->Visible) corners.emplace_back(glyph->U0, glyph->V0);
    }
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    const int n = static_cast<int>(corners.size());
    for (int i = 0; i + 4 * n <= v.Size; ++i) {
        bool all = true;
        for (int k = 0; k < n && all; ++k) {
            const ImVec2 uv = v[i + 4 * k].uv;
            all = uv.x == corners[static_cast<std::size_t>(k)].x && uv.y == corners[static_cast<std::size_t>(k)].y;
        }
        if (all) return true;
    }
    return false;
}

// The window's own drawing or its child windows'.
inline bool window_draws_text(const ImGuiWindow* window, const KitFont& font, std::string_view text) {
    if (draws_text(window->DrawList, font, text)) return true;
    for (const ImGuiWindow* child : window->DC.ChildWindows) {
        if (draws_text(child->DrawList, font, text)) return true;
    }
    return false;
}

}  // namespace kestro::testing_support
