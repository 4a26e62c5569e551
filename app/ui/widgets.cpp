// The kit's shared pieces (colours, shadows, fonts, elision, claiming),
// the segmented controls, value rows and the text and frame widgets.

#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>
#include <unordered_map>

#include "app/platform/window.hpp"
#include "app/ui/covered_shadow.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/line_breaks.hpp"
#include "app/ui/widgets_paint.hpp"
#include "app/ui/wide_glyphs.hpp"

namespace kestro {
namespace {

// Rounds to the nearest byte, halves upwards, and clamps first what would not fit: 127.5 becomes
// 128, -3 becomes 0 and 300 becomes 255.
std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

// The palette holds premultiplied colours, while ImGui blends with straight alpha. Passing them
// unconverted would apply the alpha twice and darken translucent colours: premultiplied (128, 0,
// 0, 128) has to go in as (255, 0, 0, 128).
ImU32 to_imgui(core::Rgba8 premultiplied) {
    const core::Rgba8 c = unpremultiply(premultiplied);
    return IM_COL32(c[0], c[1], c[2], c[3]);
}

core::Rgba8 lerp_colour(core::Rgba8 c, core::Rgba8 other, float t) {
    core::Rgba8 out;
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = channel(static_cast<float>(c[i]) + (static_cast<float>(other[i]) - static_cast<float>(c[i])) * t);
    }
    return out;
}

// Scaling the four channels together fades a premultiplied colour without shifting its hue: (200,
// 100, 0, 200) at 0.5 is (100, 50, 0, 100), the same orange at half the opacity.
core::Rgba8 scale_colour(core::Rgba8 c, float factor) {
    core::Rgba8 out;
    for (std::size_t i = 0; i < 4; ++i) out[i] = channel(static_cast<float>(c[i]) * factor);
    return out;
}

Palette faded_palette(const Palette& p, float factor) {
    Palette d = p;
    // Colours missing from this list, such as danger, card_bg, slider_track and switch_off, keep
    // their full strength. A colour added to Palette fades only once it is listed here too.
    for (core::Rgba8* c : {&d.text, &d.text_secondary, &d.text_muted, &d.text_disabled, &d.field_bg, &d.field_border,
                           &d.well_fill, &d.hover_overlay, &d.accent, &d.accent_soft, &d.accent_text, &d.separator,
                           &d.on_accent, &d.segment_selected_bg, &d.focus_ring, &d.row_hover}) {
        *c = scale_colour(*c, factor);
    }
    return d;
}

namespace {

// The soft shadow's nested layers, outermost first, after `fills[0..n)`;
// returns the new count. Nothing is added for a clear shadow.
std::size_t add_shadow_fills(std::array<CoveredFill, kMaxShadowSteps + 1>& fills, std::size_t n, ImVec2 min,
                             ImVec2 max, float radius, core::Rgba8 colour, float blur, ImVec2 offset, float spread) {
    // The array holds the largest number of layers plus one, so n may be at most 1 on entry: room
    // for one ground fill ahead of the shadow.
    if (colour[3] == 0) return n;
    min = min + offset - ImVec2(spread, spread);
    max = max + offset + ImVec2(spread, spread);
    radius = std::min(radius + spread, 255.0f);
    // With next to no blur the shadow is a single sharp rectangle in its own colour, and the layer
    // arithmetic is skipped.
    if (blur < 0.5f) {
        fills[n++] = {min, max, to_imgui(colour), radius};
        return n;
    }
    // Nested layers from blur/2 outside the edge to blur/2 inside it; their
    // opacities compound to the shadow's own in the middle.
    const int steps = shadow_steps(blur);
    // The layers share one straight colour and differ in alpha, so the premultiplied form, whose
    // channels depend on alpha, cannot be used for them.
    const core::Rgba8 straight = unpremultiply(colour);
    const auto alphas = shadow_layer_alphas(static_cast<float>(straight[3]) / 255.0f, steps);
    for (int i = 0; i < steps; ++i) {
        if (alphas[static_cast<std::size_t>(i)] == 0) continue;
        // Takes the middle of each step, going inwards. A blur of 4 in 4 steps grows the box by
        // 1.5, 0.5, -0.5 and -1.5 pixels.
        const float grow = blur * 0.5f - (static_cast<float>(i) + 0.5f) * blur / static_cast<float>(steps);
        const ImVec2 a = min - ImVec2(grow, grow), b = max + ImVec2(grow, grow);
        // Inner layers shrink and can turn inside out on a small box: one 2 pixels wide with a
        // grow of -1.5 would be -1 wide.
        if (b.x <= a.x || b.y <= a.y) continue;
        fills[n++] = {a, b, IM_COL32(straight[0], straight[1], straight[2], alphas[static_cast<std::size_t>(i)]),
                      std::max(0.0f, radius + grow)};
    }
    return n;
}

}  // namespace

// Passes an empty covered area, which makes paint_covered_fills draw the layers whole, the part
// under the box included. A translucent box painted on top will therefore show the shadow through
// it.
void paint_soft_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour, float blur,
                       ImVec2 offset, float spread) {
    std::array<CoveredFill, kMaxShadowSteps + 1> fills;
    const std::size_t n = add_shadow_fills(fills, 0, min, max, radius, colour, blur, offset, spread);
    paint_covered_fills(dl, std::span(fills.data(), n), {}, {});
}

// About one layer per pixel of blur, so 3.2 gives 4. The upper bound keeps the layer arrays within
// their size.
int shadow_steps(float blur) { return std::clamp(static_cast<int>(std::ceil(blur)), 2, kMaxShadowSteps); }

// Finds the alpha for each layer so that, after k of them are painted over one another, the
// opacity is alpha * k / steps. For alpha 0.5 in 2 steps the first byte is 64 and the second 85,
// not 64 again, because the second covers only what still shows through the first. Entries past
// steps stay 0.
std::array<std::uint8_t, kMaxShadowSteps> shadow_layer_alphas(float alpha, int steps) {
    std::array<std::uint8_t, kMaxShadowSteps> out{};
    steps = std::clamp(steps, 0, kMaxShadowSteps);
    float reached = 0.0f;
    for (int k = 1; k <= steps; ++k) {
        const float target = alpha * static_cast<float>(k) / static_cast<float>(steps);
        // Solves reached + (1 - reached) * needed = target for needed. Once reached is 1 nothing
        // shows through, and the division would be by zero.
        const float needed = reached < 1.0f ? (target - reached) / (1.0f - reached) : 0.0f;
        const std::uint8_t byte = channel(std::max(needed, 0.0f) * 255.0f);
        // Continues from the rounded byte instead of the exact target, so each layer makes up for
        // the rounding of those before it. Rounding up can overshoot the next target, hence the
        // floor at 0 above.
        reached = 1.0f - (1.0f - reached) * (1.0f - static_cast<float>(byte) / 255.0f);
        out[static_cast<std::size_t>(k - 1)] = byte;
    }
    return out;
}

void paint_elevation_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Elevation& e) {
    paint_soft_shadow(dl, min, max, radius, e.shadow_color, e.shadow_blur,
                      ImVec2(e.shadow_offset_x, e.shadow_offset_y), e.shadow_spread);
}

void paint_elevation_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, const Elevation& e,
                            ImVec2 covered_min, ImVec2 covered_max, const CoveredFill* ground) {
    std::array<CoveredFill, kMaxShadowSteps + 1> fills;
    std::size_t n = 0;
    // The ground goes in first and so lies under the shadow. Putting both in one list lets them
    // share the clip bands and the draw commands.
    if (ground != nullptr) fills[n++] = *ground;
    n = add_shadow_fills(fills, n, min, max, radius, e.shadow_color, e.shadow_blur,
                         ImVec2(e.shadow_offset_x, e.shadow_offset_y), e.shadow_spread);
    paint_covered_fills(dl, std::span(fills.data(), n), covered_min, covered_max);
}

// Paints the fills in order but leaves out the covered area, which suits a caller that paints
// something opaque there afterwards. An empty or inverted covered area means that nothing is left
// out.
void paint_covered_fills(ImDrawList* dl, std::span<const CoveredFill> fills, ImVec2 covered_min, ImVec2 covered_max) {
    // Rounds the covered area inwards to whole pixels, 10.4 to 50.6 becoming 11 to 50, so pixels
    // it covers partly still get the fills beneath their soft edge.
    const ImVec2 in_min(std::ceil(covered_min.x), std::ceil(covered_min.y));
    const ImVec2 in_max(std::floor(covered_max.x), std::floor(covered_max.y));
    if (!(in_min.x < in_max.x && in_min.y < in_max.y)) {
        for (const CoveredFill& f : fills) dl->AddRectFilled(f.min, f.max, f.colour, f.rounding);
        return;
    }
    // Band by band, each fill in order within it: a pixel lies in one band,
    // so it meets the fills in the same order as without bands, and the
    // fills of a band share one clip rectangle, so one draw command.
    const ImVec2 clip_min = dl->GetClipRectMin(), clip_max = dl->GetClipRectMax();
    // Above and below over the full clip width, then left and right between those two. The bands
    // must not overlap, or translucent fills would be laid down twice and show as darker strips.
    const ImVec4 bands[] = {{clip_min.x, clip_min.y, clip_max.x, in_min.y},
                            {clip_min.x, in_max.y, clip_max.x, clip_max.y},
                            {clip_min.x, in_min.y, in_min.x, in_max.y},
                            {in_max.x, in_min.y, clip_max.x, in_max.y}};
    for (const ImVec4& band : bands) {
        // A band is empty where the covered area reaches the clip edge or goes beyond it.
        if (band.x >= band.z || band.y >= band.w) continue;
        bool pushed = false;
        for (const CoveredFill& f : fills) {
            if (f.max.x <= band.x || f.min.x >= band.z || f.max.y <= band.y || f.min.y >= band.w) continue;
            // Pushed at the first fill that touches the band, so a band without fills costs no
            // clip change. The rectangle is also cut to the clip already in force.
            if (!pushed) dl->PushClipRect(ImVec2(band.x, band.y), ImVec2(band.z, band.w), true);
            pushed = true;
            dl->AddRectFilled(f.min, f.max, f.colour, f.rounding);
        }
        if (pushed) dl->PopClipRect();
    }
}

// Must run while the window that casts the shadow is current. Drawn in that window the shadow
// would be clipped at its edges, so it gets a window of its own, named after the first and large
// enough to hold it.
void paint_window_shadow(const Elevation& e) {
    ImGuiWindow* above = ImGui::GetCurrentWindow();
    const ImVec2 min = above->Pos;
    const ImVec2 max = above->Pos + above->Size;
    const ImVec2 offset(e.shadow_offset_x, e.shadow_offset_y);
    // How far the shadow goes beyond its box: the spread, half the blur, and 1 pixel to spare for
    // soft edges. A spread of 2 and a blur of 16 reach 11 pixels.
    const float reach = static_cast<float>(e.shadow_spread) + static_cast<float>(e.shadow_blur) * 0.5f + 1.0f;
    // Takes in both the box and its shifted copy, so the area is large enough whichever way the
    // offset points.
    const ImVec2 area_min = ImMin(min, min + offset) - ImVec2(reach, reach);
    const ImVec2 area_max = ImMax(max, max + offset) + ImVec2(reach, reach);
    ImGui::SetNextWindowPos(area_min);
    ImGui::SetNextWindowSize(area_max - area_min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // NoInputs lets clicks reach what lies beneath the shadow, and the focus and navigation flags
    // keep this window from drawing the keyboard away from the real one. The style values pushed
    // above are read here, so they can be popped straight after.
    ImGui::Begin((std::string(above->Name) + "_shadow").c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(2);
    ImGuiWindow* shadow = ImGui::GetCurrentWindow();
    paint_elevation_shadow(ImGui::GetWindowDrawList(), min, max, above->WindowRounding, e);
    ImGui::End();
    // A new window would otherwise lie in front of the one it belongs to and paint the shadow
    // across it.
    ImGui::BringWindowToDisplayBehind(shadow, above);
}

KitFont kit_font(FontFamily family, float points) {
    // Only the text styles' (family, size) pairs are baked; other sizes
    // scale the nearest baked size of the family.
    float best = 0.0f;
    // On a tie the earlier style wins. With 12 and 17 baked, a request for 14 takes 12.
    for (std::size_t i = 0; i < kTextStyleCount; ++i) {
        const TextStyleFont& t = text_style_font(static_cast<TextStyle>(i));
        if (t.family != family) continue;
        if (best == 0.0f || std::fabs(t.size - points) < std::fabs(best - points)) best = t.size;
    }
    // A family without a text style is looked up at the requested size itself.
    if (best == 0.0f) best = points;
    ImFont* font = family_font(family, best);
    // Without a font the size is still filled in, so layout goes on working. Code that draws or
    // measures has to test the pointer first.
    if (font == nullptr) return {nullptr, points};
    // Scales the baked font to the request: baked for 12 points at a FontSize of 24 with a Scale
    // of 0.5, a request for 14 gives 24 * 0.5 * 14 / 12 = 14.
    return {font, font->FontSize * font->Scale * points / best};
}

float text_width(const KitFont& font, std::string_view text) {
    if (font.font == nullptr || text.empty()) return 0.0f;
    std::string buffer;
    // Measures the spelt text, because wide characters have their glyphs, and so their widths,
    // under the assigned codes.
    const std::string_view s = atlas_text(text, buffer);
    return font.font->CalcTextSizeA(font.size, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
}

// Returns the text itself if it fits, otherwise the longest start that fits with an ellipsis, or
// an empty string if even the ellipsis is too wide. With every character 1 wide and a limit of 4,
// "abcdef" becomes "abc…": the search tries 3 letters, which fit, then 4, which do not.
std::string elide_to_width(std::string_view text, float max_width,
                           const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= max_width) return std::string(text);
    if (measure(kEllipsis) > max_width) return {};
    // Code-point boundaries; the widths of start + "…" grow with the start.
    std::vector<std::size_t> cuts;
    for (std::size_t b = 0; b < text.size(); ++b) {
        // Bytes of the form 10xxxxxx continue a character. Leaving them out means that a cut
        // cannot split one.
        if ((static_cast<unsigned char>(text[b]) & 0xC0) != 0x80) cuts.push_back(b);
    }
    std::size_t lo = 0, hi = cuts.size();  // cuts[lo] fits; the answer is below hi
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        std::string candidate(text.substr(0, cuts[mid]));
        candidate += kEllipsis;
        if (measure(candidate) <= max_width) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // lo starts at 0, the bare ellipsis, which the check at the top has shown to fit, so the
    // result is valid even if no candidate passed.
    std::string out(text.substr(0, cuts.empty() ? 0 : cuts[lo]));
    out += kEllipsis;
    return out;
}

// A zero or negative width counts as 1. With no font text_width answers 0, so the text comes back
// uncut.
std::string layout_text(const KitFont& font, std::string_view text, float max_width) {
    return elide_to_width(text, std::max(max_width, 1.0f), [&](std::string_view s) { return text_width(font, s); });
}

namespace kit {

// Joins the mouse and keyboard paths into one click. It has to follow ItemAdd for the same widget
// directly, since IsItemActivated speaks of the last item added.
bool button_behaviour(const ImRect& bb, ImGuiID id, bool* hovered, bool* held) {
    bool clicked = ImGui::ButtonBehavior(bb, id, hovered, held);
    if (ImGui::IsItemActivated()) note_pointer_focus(id);
    return clicked || focus_activated(id);
}

// Makes an item the toolkit has already drawn reachable by keyboard. Call it right after that item
// and pass the item's own click result: the id and rectangle are read from the last item, so
// another widget in between would be registered instead.
bool tab_stop_item(bool clicked) {
    const ImGuiID id = ImGui::GetItemID();
    note_focusable(id, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), Focusable::Button, false);
    if (ImGui::IsItemActivated()) note_pointer_focus(id);
    return clicked || focus_activated(id);
}

// The base of the kit's widgets: takes a rectangle at the cursor, moves the layout on, and senses
// as much as asked. Click also joins the keyboard focus list, Pointer takes mouse presses without
// joining it, Hover ignores presses, and None gives the rectangle alone. An empty id becomes 0.
Response claim(std::string_view id, ImVec2 size, Sense sense) {
    Response r;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    r.id = id.empty() ? 0 : window->GetID(id.data(), id.data() + id.size());
    r.min = window->DC.CursorPos;
    r.max = r.min + size;
    // The window is collapsed or hidden: the caller still gets a usable rectangle, but the layout
    // does not move and nothing is sensed.
    if (window->SkipItems) return r;
    const ImRect bb(r.min, r.max);
    ImGui::ItemSize(size);
    // Comes before ItemAdd, which fails for clipped widgets, so that a button scrolled out of view
    // still takes its place in the keyboard order.
    if (sense == Sense::Click) note_focusable(r.id, r.min, r.max, Focusable::Button, false);
    if (!ImGui::ItemAdd(bb, r.id)) return r;
    if (sense == Sense::Click) {
        r.clicked = button_behaviour(bb, r.id, &r.hovered, &r.held);
    } else if (sense == Sense::Pointer) {
        r.clicked = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &r.held);
    } else if (sense == Sense::Hover) {
        r.hovered = ImGui::ItemHoverable(bb, r.id);
    }
    return r;
}

void fill(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour) {
    if (colour[3] != 0) dl->AddRectFilled(min, max, to_imgui(colour), radius);
}

void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, core::Rgba8 colour, float width) {
    if (colour[3] == 0 || width <= 0.0f) return;
    // A stroke is centred on its path, so the path moves in by half the width to keep the outer
    // edge on the rectangle. A 1 pixel line on a radius of 6 runs at an inset of 0.5 with a radius
    // of 5.5.
    const float h = width * 0.5f;
    dl->PathRect(min + ImVec2(h, h), max - ImVec2(h, h), std::max(0.0f, radius - h));
    dl->PathStroke(to_imgui(colour), ImDrawFlags_Closed, width);
}

void pixel_row(ImDrawList* dl, float left, float right, float y, core::Rgba8 colour) {
    fill(dl, ImVec2(left, y), ImVec2(right, y + 1.0f), 0.0f, colour);
}

// Paints every second cell and leaves the others as they are, so the other colour must be down
// already. Cells at the right and bottom are cut at max. The cell size must be above zero, or the
// loops would not advance.
void checker_cells(ImDrawList* dl, ImVec2 min, ImVec2 max, float cell, ImU32 colour) {
    int row = 0;
    for (float y = min.y; y < max.y; y += cell, ++row) {
        int col = 0;
        for (float x = min.x; x < max.x; x += cell, ++col) {
            if (((row + col) & 1) == 0) continue;
            dl->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + cell, max.x), std::min(y + cell, max.y)), colour);
        }
    }
}

void focus_ring(ImDrawList* dl, ImVec2 min, ImVec2 max, core::Rgba8 colour) {
    // The path lies 1.5 pixels outside and the line is 3 wide, so the ring fills the 3 pixels
    // around the widget without covering it.
    dl->PathRect(min - ImVec2(1.5f, 1.5f), max + ImVec2(1.5f, 1.5f), 8.0f);
    dl->PathStroke(to_imgui(colour), ImDrawFlags_Closed, 3.0f);
}

float text_height(const KitFont& font) { return font.size; }

// cy is the middle of the line, not its top. The top is rounded to a whole pixel to keep the
// glyphs sharp: a cy of 20 with size 11 starts at 15. x is used as given, so callers that centre
// text round it themselves.
void text_at(ImDrawList* dl, const KitFont& font, float x, float cy, core::Rgba8 colour, std::string_view text) {
    if (font.font == nullptr || text.empty()) return;
    note_text(text);
    std::string buffer;
    const std::string_view s = atlas_text(text, buffer);
    dl->AddText(font.font, font.size, ImVec2(x, std::round(cy - font.size * 0.5f)), to_imgui(colour), s.data(),
                s.data() + s.size());
}

}  // namespace kit

// ---- segmented controls -----------------------------------------------------------

SegmentBox segment_box(std::size_t count, float w, core::Rgba8 fill) {
    const std::vector<float> widths(count, w);
    return segment_box(widths, fill);
}

SegmentBox segment_box(std::span<const float> widths, core::Rgba8 fill) {
    float total = 0.0f;
    for (const float w : widths) total += w;
    // 2 pixels of margin all round: three segments of 28 need 88, and segments 22 high need 26.
    // The box senses nothing, because each segment senses itself later.
    const Response r = kit::claim({}, ImVec2(total + 4.0f, 26.0f), kit::Sense::None);
    kit::fill(ImGui::GetWindowDrawList(), r.min, r.max, 7.0f, fill);
    SegmentBox box{r.min, r.max, {}};
    float x = r.min.x + 2.0f;
    for (const float w : widths) {
        const ImVec2 a(x, r.min.y + 2.0f);
        box.segments.emplace_back(a, a + ImVec2(w, 22.0f));
        x += w;
    }
    return box;
}

// Keeps the segments equal unless that would cut a label. If one would be cut and the labels fit
// together, each gets its own width plus 8 and an equal share of what is left. Labels of 62, 20
// and 26 with an equal width of 60 in 184 pixels need 132 of 180, so the shares are 16 and the
// widths 86, 44 and 50.
std::vector<float> fill_segment_widths(float equal, std::span<const float> label_widths, float available) {
    std::vector<float> widths(label_widths.size(), equal);
    float needed = 0.0f;
    bool cut = false;
    for (const float l : label_widths) {
        needed += l + 8.0f;
        cut = cut || l + 8.0f > equal;
    }
    // If even the uneven widths are too much, the equal ones stay and the labels are elided. An
    // empty list also leaves here, before the division by its size.
    if (!cut || needed > available - 4.0f) return widths;
    const float share = (available - 4.0f - needed) / static_cast<float>(label_widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = label_widths[i] + 8.0f + share;
    return widths;
}

float segment_width(float widest, std::size_t count, float available, bool fill_width) {
    if (fill_width && count > 0) {
        // In a narrow panel a segment does not go below its label's width plus 20, or 60 if that
        // is less. Without fill_width the same padding applies, with a least width of 44.
        return std::max((available - 4.0f) / static_cast<float>(count), std::min(widest + 20.0f, 60.0f));
    }
    return std::max(widest + 20.0f, 44.0f);
}

namespace {

// Senses one segment of a box; `base` names the control.
Response segment_response(std::string_view base, std::size_t index, std::pair<ImVec2, ImVec2> rect) {
    Response r;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The index goes on the id stack before GetID hashes the name, which gives segments of one
    // control different ids. No ItemSize is needed, as segment_box has already taken the space.
    ImGui::PushID(static_cast<int>(index));
    r.id = window->GetID(base.data(), base.data() + base.size());
    ImGui::PopID();
    r.min = rect.first;
    r.max = rect.second;
    const ImRect bb(r.min, r.max);
    kit::note_focusable(r.id, r.min, r.max, kit::Focusable::Button, false);
    if (ImGui::ItemAdd(bb, r.id)) r.clicked = kit::button_behaviour(bb, r.id, &r.hovered, &r.held);
    return r;
}

void paint_selected_segment(ImDrawList* dl, const Response& seg, const Palette& p) {
    paint_elevation_shadow(dl, seg.min, seg.max, 5.0f, p.segment_elevation);
    kit::fill(dl, seg.min, seg.max, 5.0f, p.segment_selected_bg);
    kit::stroke_inside(dl, seg.min, seg.max, 5.0f, p.segment_elevation.stroke_color, p.segment_elevation.stroke_width);
}

// Senses and paints each segment of a box, the selected one raised and a
// hovered one tinted; `content` draws what the segment shows. The segment
// clicked this frame, if any.
template <class Content>
std::optional<std::size_t> paint_segments(std::string_view id, const SegmentBox& box, std::size_t selected,
                                          const Palette& p, Content&& content) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < box.segments.size(); ++i) {
        const Response seg = segment_response(id, i, box.segments[i]);
        const bool on = i == selected;
        if (on) {
            paint_selected_segment(dl, seg, p);
        } else if (seg.hovered) {
            kit::fill(dl, seg.min, seg.max, 5.0f, p.hover_overlay);
        }
        // Runs after the background, so the content lies on top, and in index order, which tab_row
        // relies on to collect its tabs.
        content(dl, seg, i, on);
        if (seg.clicked) clicked = i;
    }
    return clicked;
}

}  // namespace

Choice segmented_control(std::string_view id, std::span<const std::string_view> labels, std::size_t selected,
                         bool fill_width, const Palette& p) {
    const KitFont regular = kit_font(FontFamily::Proportional, 12.0f);
    const KitFont medium = kit_font(FontFamily::SansMedium, 12.0f);
    float widest = 0.0f;
    // A label is drawn in the medium face while selected.
    std::vector<float> label_widths;
    for (std::string_view l : labels) {
        widest = std::max(widest, text_width(regular, l));
        // Uses the wider of the two faces, so the widths stay put when the selection moves and the
        // label changes weight.
        label_widths.push_back(std::max(text_width(regular, l), text_width(medium, l)));
    }
    const float available = ImGui::GetContentRegionAvail().x;
    const float equal = segment_width(widest, labels.size(), available, fill_width);
    const std::vector<float> widths =
        fill_width ? fill_segment_widths(equal, label_widths, available) : std::vector<float>(labels.size(), equal);
    const SegmentBox box = segment_box(widths, p.well_fill);
    const auto label = [&](ImDrawList* dl, const Response& seg, std::size_t i, bool on) {
        const KitFont& font = on ? medium : regular;
        // The 8 pixels match those added per label in fill_segment_widths, so a label that was
        // given its full width there is not elided here.
        const std::string shown = layout_text(font, labels[i], widths[i] - 8.0f);
        const float tw = text_width(font, shown);
        kit::text_at(dl, font, std::round((seg.min.x + seg.max.x - tw) * 0.5f), kit::centre(seg).y,
                     on ? p.text : p.text_secondary, shown);
    };
    const auto clicked = paint_segments(id, box, selected, p, label);
    // Choosing the selected segment again changes nothing.
    if (clicked && *clicked != selected) return {true, *clicked};
    return {false, selected};
}

// Unlike segmented_control it also reports a click on the tab already selected, so the caller can
// respond to it. tabs, when given, is emptied and refilled with one response per tab in order.
Choice tab_row(std::string_view id, IconCache& icons, FrameContext& ctx, std::span<const IconId> tab_icons,
               std::size_t selected, const Palette& p, std::vector<Response>* tabs) {
    const SegmentBox box = segment_box(tab_icons.size(), 28.0f, p.well_fill);
    const float ppp = ctx.input().pixels_per_point;
    if (tabs != nullptr) tabs->clear();
    const auto icon = [&](ImDrawList* dl, const Response& seg, std::size_t i, bool on) {
        const ImVec2 c = kit::centre(seg);
        paint_icon(dl, icons, ctx, tab_icons[i], c - ImVec2(8.0f, 8.0f), c + ImVec2(8.0f, 8.0f), ppp,
                   on ? p.text : p.text_secondary);
        if (tabs != nullptr) tabs->push_back(seg);
    };
    const auto clicked = paint_segments(id, box, selected, p, icon);
    if (clicked) return {true, *clicked};
    return {false, selected};
}

// ---- value rows ---------------------------------------------------------------------

Response value_row(std::string_view id, IconCache& icons, FrameContext& ctx, std::optional<IconId> icon,
                   std::string_view sample, std::string_view text, std::string_view unit, float width, bool open,
                   const Palette& p, bool wrap) {
    const Response r = kit::claim(id, ImVec2(width, 26.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float ppp = ctx.input().pixels_per_point;
    const float cy = kit::centre(r).y;
    if (open) kit::focus_ring(dl, r.min, r.max, p.focus_ring);
    // The hover tint moves the field 3 percent towards the text colour, which darkens a light
    // theme and lightens a dark one. An open row shows its ring instead of the tint.
    kit::fill(dl, r.min, r.max, 6.0f, r.hovered && !open ? lerp_colour(p.field_bg, p.text, 0.03f) : p.field_bg);
    kit::stroke_inside(dl, r.min, r.max, 6.0f, p.field_border, 1.0f);
    float x = r.min.x + 8.0f;
    if (icon) {
        paint_icon(dl, icons, ctx, *icon, ImVec2(r.min.x + 8.0f, cy - 8.0f), ImVec2(r.min.x + 24.0f, cy + 8.0f), ppp,
                   p.text_secondary);
        // 8 pixels of margin, the 16 pixel icon and a gap of 6. From here x marks where the next
        // piece starts.
        x = r.min.x + 30.0f;
    }
    const float chevron_left = r.max.x - 22.0f;
    if (!sample.empty()) {
        const KitFont semibold = kit_font(FontFamily::SansSemibold, 12.0f);
        const std::string s = layout_text(semibold, sample, chevron_left - x);
        kit::text_at(dl, semibold, x, cy, p.text_secondary, s);
        x += text_width(semibold, s) + 8.0f;
    }
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    // The unit gives way first: a name cut to make room for it reads worse
    // than the name alone.
    const float room = chevron_left - 4.0f - x;
    // A row 200 wide with an icon and no sample has 178 - 4 - 30 = 144 pixels. A name of 120 and a
    // unit of 20 would need 148, so the unit is dropped and the name stays whole.
    if (!unit.empty() && text_width(font, text) + text_width(font, unit) + 8.0f > room) unit = {};
    const float unit_w = unit.empty() ? 0.0f : text_width(font, unit) + 8.0f;
    const std::string shown = layout_text(font, text, std::max(room - unit_w, 10.0f));
    // Text that is still too wide, for instance because of the 10 pixel minimum, stops short of
    // the chevron.
    ImGui::PushClipRect(r.min, ImVec2(chevron_left, r.max.y), true);
    // The two-line form gets the whole room and draws no unit. If no good break exists the elided
    // single line is used.
    if (const auto lines = wrap ? value_row_lines(text, room) : std::nullopt) {
        const KitFont small = kit_font(FontFamily::Proportional, 11.0f);
        kit::text_at(dl, small, x, cy - 6.0f, p.text, lines->first);
        kit::text_at(dl, small, x, cy + 6.0f, p.text, lines->second);
    } else {
        kit::text_at(dl, font, x, cy, p.text, shown);
        if (!unit.empty()) kit::text_at(dl, font, x + text_width(font, shown) + 8.0f, cy, p.text_muted, unit);
    }
    ImGui::PopClipRect();
    paint_icon(dl, icons, ctx, IconId::ChevDown, ImVec2(r.max.x - 22.0f, cy - 7.0f), ImVec2(r.max.x - 8.0f, cy + 7.0f),
               ppp, p.text_secondary);
    return r;
}

std::optional<std::pair<std::string, std::string>> two_lines(const KitFont& font, std::string_view text, float width) {
    if (font.font == nullptr) return std::nullopt;
    const auto fit = [&](std::string_view a, std::string_view b) {
        return text_width(font, a) <= width && text_width(font, b) <= width;
    };
    // The last blank or hyphen that leaves both lines inside; the blank
    // goes, the hyphen stays at the end of the first line.
    for (std::size_t at = text.size(); at-- > 1;) {
        if (text[at] != ' ' && text[at] != '-') continue;
        const std::string_view first = text.substr(0, text[at] == '-' ? at + 1 : at);
        const std::string_view second = text.substr(at + 1);
        if (fit(first, second)) return std::pair{std::string(first), std::string(second)};
    }
    // Scripts written without blanks break between their characters, never
    // inside a Latin word.
    const std::string wrapped = wrapped_lines(font.font, font.size / font.font->FontSize, text, width);
    const std::size_t br = wrapped.find('\n');
    // Accepts exactly one break with text on both sides. More breaks mean that the text needs more
    // than two lines.
    if (br == std::string::npos || br == 0 || br + 1 >= wrapped.size() ||
        wrapped.find('\n', br + 1) != std::string::npos) {
        return std::nullopt;
    }
    const auto latin = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    if (latin(wrapped[br - 1]) && latin(wrapped[br + 1])) return std::nullopt;
    std::string first = wrapped.substr(0, br), second = wrapped.substr(br + 1);
    // The wrapper may leave a piece wider than the limit when it cannot break it further, so the
    // widths are measured again.
    if (!fit(first, second)) return std::nullopt;
    return std::pair{std::move(first), std::move(second)};
}

// Nothing is returned both when the text fits on one line at 12 points and when two lines at 11
// points will not do; either way value_row draws its single line.
std::optional<std::pair<std::string, std::string>> value_row_lines(std::string_view text, float width) {
    if (text_width(kit_font(FontFamily::Proportional, 12.0f), text) <= width) return std::nullopt;
    return two_lines(kit_font(FontFamily::Proportional, 11.0f), text, width);
}

float slider_value_at(float pointer_x, float left, float right, float min, float max) {
    // The pointer may be beyond the track while dragging, so t is clamped, and a track without
    // width gives min. From 100 to 300 with values 0 to 50, a pointer at 150 gives 12.5.
    const float t = right > left ? std::clamp((pointer_x - left) / (right - left), 0.0f, 1.0f) : 0.0f;
    return min + t * (max - min);
}

Response slider_row(std::string_view id, float& value, float min, float max, float width, const Palette& p) {
    Response r = kit::claim(id, ImVec2(width, 20.0f), kit::Sense::Pointer);
    // The track is inset by the knob's radius of 9, so the knob stays inside the row at both ends.
    const float left = r.min.x + 9.0f, right = r.max.x - 9.0f, cy = kit::centre(r).y;
    // A press anywhere on the row moves the value there at once. The knob is painted after this,
    // so it follows the pointer in the same frame, and holding still does not set changed.
    if (r.held) {
        const float v = slider_value_at(ImGui::GetIO().MousePos.x, left, right, min, max);
        if (std::fabs(v - value) > 1.1920929e-7f) {
            value = v;
            r.changed = true;
        }
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A value outside the range puts the knob at an end, but the value is not corrected. An empty
    // range puts it at the left.
    const float t = max > min ? std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    const float knob_x = left + t * (right - left);
    kit::fill(dl, ImVec2(left, cy - 2.0f), ImVec2(right, cy + 2.0f), 2.0f, p.slider_track);
    kit::fill(dl, ImVec2(left, cy - 2.0f), ImVec2(knob_x, cy + 2.0f), 2.0f, p.accent);
    paint_soft_shadow(dl, ImVec2(knob_x - 9.0f, cy - 9.0f), ImVec2(knob_x + 9.0f, cy + 9.0f), 9.0f, {0, 0, 0, 60}, 3.0f,
                      ImVec2(0.0f, 1.0f));
    dl->AddCircleFilled(ImVec2(knob_x, cy), 9.0f, IM_COL32_WHITE, 32);
    dl->AddCircle(ImVec2(knob_x, cy), 9.0f - 0.25f, IM_COL32(0, 0, 0, 40), 32, 0.5f);
    return r;
}

Response toggle_switch(std::string_view id, bool& value, SwitchTravel& travel, FrameContext& ctx,
                       const Palette& p) {
    Response r = kit::claim(id, ImVec2(34.0f, 20.0f), kit::Sense::Click);
    // The value flips before the target is read, so the knob starts moving in the frame of the
    // click.
    if (r.clicked) {
        value = !value;
        r.changed = true;
    }
    const float target = value ? 1.0f : 0.0f;
    // A switch seen for the first time starts at its resting place. Without this, switches that
    // are on would slide over when a panel opens.
    auto [it, fresh] = travel.try_emplace(r.id, target);
    float& t = it->second;
    if (!fresh && t != target) {
        // The full way takes 0.12 seconds at whatever frame rate: a frame of 0.03 seconds moves
        // the knob by a quarter. The min and max below land exactly on the target, so the
        // comparison ends and the repaints stop.
        const float step = ImGui::GetIO().DeltaTime / 0.12f;
        t = t < target ? std::min(target, t + step) : std::max(target, t - step);
        if (t != target) ctx.request_repaint();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 10.0f, lerp_colour(p.switch_off, p.accent, t));
    // The knob's centre goes from 10 to 24 pixels, 10 from either end of the 34 pixel switch.
    const ImVec2 c(r.min.x + 10.0f + t * (34.0f - 20.0f), kit::centre(r).y);
    paint_soft_shadow(dl, c - ImVec2(8.0f, 8.0f), c + ImVec2(8.0f, 8.0f), 8.0f, {0, 0, 0, 50}, 2.0f, ImVec2(0.0f, 1.0f));
    dl->AddCircleFilled(c, 8.0f, IM_COL32_WHITE, 32);
    return r;
}

// ---- text and frames ---------------------------------------------------------------

void text_block(std::string_view text, const Palette& p) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    if (font.font == nullptr) return;
    note_text(text);
    ImGui::PushFont(font.font);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(p.text_muted));
    std::string buffer;
    // Spelt before wrapping, so that lines are measured with the glyphs that will be drawn. s may
    // view buffer, which therefore has to outlive the wrapping.
    const std::string_view s = atlas_text(text, buffer);
    const float width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), 0.0f);
    // The font has to be pushed by now, as GetFontSize answers for the current one. The line
    // breaks are put into the text here, and TextUnformatted just follows them.
    const std::string lines = wrapped_lines(font.font, ImGui::GetFontSize() / font.font->FontSize, s, width);
    ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void caption_text(std::string_view text, const Palette& p) {
    const Response r = kit::claim({}, ImVec2(ImGui::GetContentRegionAvail().x, 24.0f), kit::Sense::None);
    const KitFont font = kit_font(FontFamily::SansSemibold, 11.0f);
    const std::string shown = layout_text(font, text, r.max.x - r.min.x - 6.0f);
    // Sets the text's lower edge 5 pixels above the bottom of the row instead of centring it,
    // which leaves the larger gap above the caption.
    kit::text_at(ImGui::GetWindowDrawList(), font, r.min.x + 6.0f, r.max.y - 5.0f - font.size * 0.5f, p.text_muted,
                 shown);
}

Response text_line(const RichText& text, float min_width) {
    const KitFont font = kit_font(text.family, text.size);
    const float available = ImGui::GetContentRegionAvail().x;
    float width = std::max(text_width(font, text.text), min_width);
    // Never wider than the room left: a longer text is elided instead.
    if (available > 0.0f) width = std::max(min_width, std::min(width, available));
    const Response r = kit::claim({}, ImVec2(width, std::max(font.size, 18.0f)), kit::Sense::None);
    const std::string shown = layout_text(font, text.text, width);
    const ImU32 col = text.colour ? to_imgui(*text.colour) : ImGui::GetColorU32(ImGuiCol_Text);
    if (font.font != nullptr && !shown.empty()) {
        // Notes the elided text, so characters that were cut away do not take up places among the
        // noted ones.
        note_text(shown);
        std::string buffer;
        const std::string_view s = atlas_text(shown, buffer);
        ImGui::GetWindowDrawList()->AddText(font.font, font.size,
                                            ImVec2(r.min.x, std::round(kit::centre(r).y - font.size * 0.5f)), col,
                                            s.data(), s.data() + s.size());
    }
    return r;
}

void readout_card(std::span<const ReadoutCell> cells, const Palette& p) {
    const KitFont caption = kit_font(FontFamily::Proportional, 11.0f);
    const KitFont value = kit_font(FontFamily::SansSemibold, 17.0f);
    const float width = ImGui::GetContentRegionAvail().x;
    // Padding of 10 above and below with a gap of 2 between the lines: captions of 11 and values
    // of 17 make 50.
    const float height = 10.0f + caption.size + 2.0f + value.size + 10.0f;
    const Response r = kit::claim({}, ImVec2(width, height), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, r.min, r.max, 8.0f, p.card_bg);
    // Two columns share what 14 pixels of padding at each side leave, so a width of 228 gives 100
    // each. A single cell keeps to the left half, and cells after the second are not shown.
    const float column = std::max(0.0f, (width - 28.0f) / 2.0f);
    for (std::size_t i = 0; i < cells.size() && i < 2; ++i) {
        const float x = r.min.x + 14.0f + static_cast<float>(i) * column;
        const float top = r.min.y + 10.0f;
        kit::text_at(dl, caption, x, top + caption.size * 0.5f, p.text_muted,
                     layout_text(caption, cells[i].caption, column - 4.0f));
        kit::text_at(dl, value, x, top + caption.size + 2.0f + value.size * 0.5f,
                     cells[i].emphasis ? p.accent_text : p.text, layout_text(value, cells[i].value, column - 4.0f));
    }
}

void separator_line(core::Rgba8 colour, float width) {
    const Response r = kit::claim({}, ImVec2(width, 18.0f), kit::Sense::None);
    const float x = r.min.x + std::floor(width * 0.5f);
    kit::fill(ImGui::GetWindowDrawList(), ImVec2(x, r.min.y), ImVec2(x + 1.0f, r.max.y), 0.0f, colour);
}

}  // namespace kestro
