#pragma once
// Reading back what a draw list shows: a text is drawn when the corners of
// its glyphs in the font atlas start consecutive quads, in order.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string_view>
#include <vector>

#include "app/ui/widgets.hpp"

namespace kestro::testing_support {

// The colour of the first glyph of the first place `text` is drawn at.
inline std::optional<ImU32> drawn_text_colour(const ImDrawList* list, const KitFont& font, std::string_view text) {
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
        if (all) return v[i].col;
    }
    return std::nullopt;
}

inline bool draws_text(const ImDrawList* list, const KitFont& font, std::string_view text) {
    return drawn_text_colour(list, font, text).has_value();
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
