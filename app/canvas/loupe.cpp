/*
 * Draws the eyedropper's swatch and the text pills straight into an ImGui draw list, keeping no
 * state between calls. All pills pass through one helper, and label placement measures with the
 * same function and font that the drawing uses, so a label is clamped by the size it is then
 * painted at.
 */
#include "app/canvas/loupe.hpp"

#include <algorithm>
#include <cstdio>

#include "app/ui/color_math.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

namespace {

KitFont label_font() { return kit_font(FontFamily::SansMedium, 11.0f); }

// The text is measured with no width limit and no wrapping. Without a font or text only the
// padding remains, a 12 × 6 pill.
ImVec2 pill_size(const KitFont& font, std::string_view text) {
    const ImVec2 size = font.font != nullptr && !text.empty()
                            ? font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size())
                            : ImVec2(0.0f, 0.0f);
    return ImVec2(size.x + 12.0f, size.y + 6.0f);
}

ImVec2 pill(ImDrawList* dl, ImVec2 at, std::string_view text, core::Rgba8 fill, const KitFont& font) {
    const ImVec2 size = pill_size(font, text);
    begin_premultiplied(dl);
    dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), premultiplied_vertex_colour(fill), 5.0f);
    end_premultiplied(dl);
    if (font.font != nullptr && !text.empty()) {
        dl->AddText(font.font, font.size, ImVec2(at.x + 6.0f, at.y + 3.0f), IM_COL32_WHITE, text.data(),
                    text.data() + text.size());
    }
    return size;
}

}  // namespace

// The added 30 and 24 leave room beyond the square, below it for the hex pill that starts 4 points
// under it. With the pointer at x = 500 and the area ending at 540, 516 + 44 + 30 passes the edge,
// so x becomes 424 and the square ends at 468, left of the pointer.
PointF loupe_origin(PointF pointer, const AreaRect& area) {
    PointF o{pointer.x + 16.0f, pointer.y + 16.0f};
    if (o.x + kLoupeSide + 30.0f > area.max.x) o.x -= 92.0f;
    if (o.y + kLoupeSide + 24.0f > area.max.y) o.y -= 92.0f;
    return o;
}

void paint_loupe(ImDrawList* dl, const AreaRect& area, PointF pointer, core::Rgba8 color, const Palette& palette) {
    const PointF o = loupe_origin(pointer, area);
    const ImVec2 min(o.x, o.y), max(o.x + kLoupeSide, o.y + kLoupeSide);
    // The palettes are compared by address, so a copy of dark_palette would get the light backing.
    const bool dark = &palette == &dark_palette;
    dl->AddRectFilled(ImVec2(min.x - 2.0f, min.y - 2.0f), ImVec2(max.x + 2.0f, max.y + 2.0f), IM_COL32(0, 0, 0, 160),
                      4.0f);
    dl->AddRectFilled(min, max, dark ? IM_COL32(58, 58, 63, 255) : IM_COL32(230, 230, 234, 255), 3.0f);
    const float half = kLoupeSide * 0.5f;
    // One quadrant gets a second tone before the colour goes over the whole square, so a
    // translucent colour shows against both.
    dl->AddRectFilled(ImVec2(min.x + half, min.y + half), max, to_imgui(palette.checker_light));
    dl->AddRectFilled(min, max, IM_COL32(color[0], color[1], color[2], color[3]), 3.0f);
    // The hex on the badge fill, so it reads over light pixels too.
    const std::string hex = "#" + hex_digits(color);
    pill(dl, ImVec2(min.x - 2.0f, max.y + 4.0f), hex, palette.overlay_badge, kit_font(FontFamily::Monospace, 11.0f));
}

std::string size_label(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

ImVec2 text_pill_size(std::string_view text) { return pill_size(label_font(), text); }

ImVec2 text_pill(ImDrawList* dl, ImVec2 at, std::string_view text, core::Rgba8 fill) {
    return pill(dl, at, text, fill, label_font());
}

// The outer max is applied last, so the left and top margins win over the right and bottom ones.
// In a clip from 0 to 200, a 60-point pill centred on 190 wants x = 160 and is held at 136.
void pointer_label(ImDrawList* dl, const AreaRect& clip, float centre_x, float top, std::string_view text,
                   core::Rgba8 fill) {
    const ImVec2 size = text_pill_size(text);
    // A clip too small for the pill keeps it at the clip's top-left margin.
    const float x = std::max(std::min(centre_x - 0.5f * size.x, clip.max.x - size.x - 4.0f), clip.min.x + 4.0f);
    const float y = std::max(std::min(top, clip.max.y - size.y - 4.0f), clip.min.y + 4.0f);
    text_pill(dl, ImVec2(x, y), text, fill);
}

void pointer_label_below(ImDrawList* dl, const AreaRect& clip, const std::array<ImVec2, 4>& corners, std::string_view text,
                         core::Rgba8 fill) {
    // Screen y grows downward, so the lowest corner has the largest y.
    float mean_x = 0.0f, lowest = corners[0].y;
    for (const ImVec2& c : corners) {
        mean_x += c.x * 0.25f;
        lowest = std::max(lowest, c.y);
    }
    pointer_label(dl, clip, mean_x, lowest + 6.0f, text, fill);
}

}  // namespace kestro
