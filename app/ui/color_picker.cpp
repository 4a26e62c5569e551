// The toolkit's ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "app/ui/color_picker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/i18n.hpp"
#include "app/platform/window.hpp"
#include "app/ui/color_math.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "core/numeric.hpp"
#include "core/unicode.hpp"

namespace kestro {

namespace {

constexpr float kContentWidth = 224.0f;
constexpr float kPopupMargin = 12.0f;
// 224 plus a margin of 12 on both sides gives 248 points.
constexpr float kPopupWidth = kContentWidth + 2.0f * kPopupMargin;
constexpr float kWindowInset = 8.0f;  // the popup keeps this far inside the window
constexpr float kGap = 12.0f;         // between the popup's rows
constexpr float kRowGap = 6.0f;       // between the hex row's items
constexpr float kSquareHeight = 148.0f;
constexpr float kBarHeight = 12.0f;
constexpr float kHexRowHeight = 26.0f;
constexpr float kSwatchSide = 18.0f;
constexpr std::size_t kSwatchesPerRow = 10;
constexpr float kFontSize = 12.0f;

// The toolkit blends straight alpha; the style's alpha fades a disabled button.
ImU32 straight(core::Rgba8 c) {
    const float a = static_cast<float>(c[3]) * ImGui::GetStyle().Alpha;
    return IM_COL32(c[0], c[1], c[2], core::to_u8(a));
}
// Palette colours come premultiplied and the draw list wants straight alpha, so they are converted
// here; the user's own colours are straight already and go to straight() directly.
ImU32 themed(core::Rgba8 premultiplied) { return straight(unpremultiply(premultiplied)); }
ImU32 black(std::uint8_t alpha) { return straight({0, 0, 0, alpha}); }
ImU32 white() { return straight({255, 255, 255, 255}); }
// Drops the alpha, for comparing colours without it and for the solid end of the opacity bar.
core::Rgba8 opaque(core::Rgba8 c) { return {c[0], c[1], c[2], 255}; }

// Refers to the item submitted last, so it has to be read before the next one.
ImRect item_rect() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }
ImRect inset(ImRect r, float by) { return ImRect(r.Min + ImVec2(by, by), r.Max - ImVec2(by, by)); }

// Two triangles: top-left, top-right, bottom-right and top-left,
// bottom-right, bottom-left; exact only for a gradient along one axis.
void gradient_quad(ImDrawList* dl, ImRect r, ImU32 top_left, ImU32 top_right, ImU32 bottom_right, ImU32 bottom_left) {
    dl->AddRectFilledMultiColor(r.Min, r.Max, top_left, top_right, bottom_right, bottom_left);
}

// Paints each corner outside a quarter circle in the surface colour, so
// gradients (which the toolkit cannot round) look rounded.
void round_corner_caps(ImDrawList* dl, ImRect r, ImU32 color) {
    constexpr float kRadius = 6.0f;
    constexpr int kPoints = 9;
    constexpr float kQuarter = IM_PI * 0.5f;
    struct Corner {
        ImVec2 corner;
        ImVec2 centre;
        float start;  // angle of the first arc point, y pointing down
    };
    // Each arc runs a quarter turn clockwise from its start angle. The top-left one goes from pi,
    // the leftmost point of its circle, to the topmost point.
    const Corner corners[4] = {
        {r.Min, ImVec2(r.Min.x + kRadius, r.Min.y + kRadius), IM_PI},
        {ImVec2(r.Max.x, r.Min.y), ImVec2(r.Max.x - kRadius, r.Min.y + kRadius), IM_PI + kQuarter},
        {r.Max, ImVec2(r.Max.x - kRadius, r.Max.y - kRadius), 0.0f},
        {ImVec2(r.Min.x, r.Max.y), ImVec2(r.Min.x + kRadius, r.Max.y - kRadius), kQuarter},
    };
    // The texture's white pixel makes the triangles come out in the plain vertex colour.
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    for (const Corner& c : corners) {
        // The reservation must match what is written below: per corner 10 vertices (the corner and
        // 9 arc points) and 24 indices for 8 triangles.
        dl->PrimReserve((kPoints - 1) * 3, kPoints + 1);
        // Read after reserving, which may restart the index count in a long list, and before
        // writing, which advances it.
        const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
        dl->PrimWriteVtx(c.corner, uv, color);
        for (int i = 0; i < kPoints; ++i) {
            const float a = c.start + kQuarter * static_cast<float>(i) / static_cast<float>(kPoints - 1);
            dl->PrimWriteVtx(ImVec2(c.centre.x + kRadius * std::cos(a), c.centre.y + kRadius * std::sin(a)), uv, color);
        }
        // A fan from the corner point to each pair of neighbouring arc points; it fills just the
        // part outside the curve.
        for (int i = 0; i < kPoints - 1; ++i) {
            dl->PrimWriteIdx(base);
            dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + i));
            dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 + i));
        }
    }
}

// `base` over the rectangle under the checkerboard's `second` cells.
void checkerboard(ImDrawList* dl, ImRect r, float cell, ImU32 base, ImU32 second) {
    dl->AddRectFilled(r.Min, r.Max, base);
    kit::checker_cells(dl, r.Min, r.Max, cell, second);
}

// A white ring with a thin dark one around it shows up on light and dark colours alike.
void marker_rings(ImDrawList* dl, ImVec2 centre, float radius) {
    dl->AddCircle(centre, radius, white(), 0, 2.5f);
    dl->AddCircle(centre, radius + 1.5f, black(120), 0, 0.75f);
}

void slider_marker(ImDrawList* dl, ImRect bar, float t) {
    // Keeps the ring inside the bar, so at 0 and 1 it stands 6 points in from the end. The bar
    // must be at least 12 wide for the clamp's bounds to be in order.
    const float x = std::clamp(bar.Min.x + bar.GetWidth() * t, bar.Min.x + 6.0f, bar.Max.x - 6.0f);
    marker_rings(dl, ImVec2(x, (bar.Min.y + bar.Max.y) * 0.5f), 6.0f);
}

// Position of the pointer across a rectangle, 0..1.
float fraction_x(ImRect r) { return std::clamp((ImGui::GetIO().MousePos.x - r.Min.x) / r.GetWidth(), 0.0f, 1.0f); }
float fraction_y(ImRect r) { return std::clamp((ImGui::GetIO().MousePos.y - r.Min.y) / r.GetHeight(), 0.0f, 1.0f); }

// Speaks for the item submitted last, and passes the text as an argument so that a percent sign in
// it is not read as a format.
void tooltip(const std::string& text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// Writes six lower-case digits without the alpha, cut to the buffer's size if need be.
void set_hex(ColorPickerState& state, core::Rgba8 color) {
    const std::string digits = core::ascii_lower(hex_digits(color));
    std::snprintf(state.hex.data(), state.hex.size(), "%s", digits.c_str());
}

// A grey yields hue 0 and black also saturation 0, so this forgets where the markers stood. It is
// meant for colours that come from elsewhere, not for those the square and the hue bar produce.
void set_hsv(ColorPickerState& state, core::Rgba8 color) {
    const Hsv hsv = rgb_to_hsv(color);
    state.hue = hsv.hue;
    state.saturation = hsv.saturation;
    state.value = hsv.value;
}

// Begins an editing session: the hex text, the markers and the last seen colour all start from the
// button's colour. Clearing the dirty flag means a popup closed without a change adds nothing to
// the recent colours.
void open_popup(ColorPickerState& state, std::uint32_t id, core::Rgba8 color) {
    // Only a request opens a popup while another is shown; that one closes.
    if (state.open_id != 0 && state.dirty) push_recent_color(state.recent_colors, state.last);
    state.open_id = id;
    set_hex(state, color);
    set_hsv(state, color);
    state.last = color;
    state.hex_focused = false;
    state.dirty = false;
}

// The recent list gets the final colour once per session, not one for each frame of a drag. An
// open_id of 0 means no popup is open.
void close_popup(ColorPickerState& state, core::Rgba8 color) {
    if (state.dirty) push_recent_color(state.recent_colors, color);
    state.dirty = false;
    state.open_id = 0;
}

// One swatch row; true when a swatch was clicked, its colour in `picked`.
bool swatch_row(const char* id, std::span<const core::Rgba8> colors, ImVec2 origin, core::Rgba8 current,
                bool show_alpha, const Palette& palette, core::Rgba8& picked) {
    // (224 - 18 × 10) / 9 is about 4.9 points, so ten swatches span the full content width.
    constexpr float kSpacing = (kContentWidth - kSwatchSide * kSwatchesPerRow) / (kSwatchesPerRow - 1);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    bool clicked = false;
    // The row's name keeps its swatches apart from those of the other row, which use the same
    // indices.
    ImGui::PushID(id);
    // Colours beyond one row are not shown.
    const std::size_t n = std::min(colors.size(), kSwatchesPerRow);
    for (std::size_t i = 0; i < n; ++i) {
        const core::Rgba8 swatch = colors[i];
        ImGui::SetCursorScreenPos(ImVec2(origin.x + static_cast<float>(i) * (kSwatchSide + kSpacing), origin.y));
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("##swatch", ImVec2(kSwatchSide, kSwatchSide))) {
            picked = swatch;
            clicked = true;
        }
        ImGui::PopID();
        const ImRect r = item_rect();
        const ImVec2 centre = r.GetCenter();
        if (swatch[3] < 255) {
            // The inset leaves a 12-point square whose corners lie about 8.5 from the centre, so
            // it stays hidden behind the circle of radius 9.
            checkerboard(dl, inset(r, 3.0f), 3.0f, themed(palette.checker_light), themed(palette.checker_dark));
        }
        dl->AddCircleFilled(centre, 9.0f, straight(swatch));
        dl->AddCircle(centre, 9.0f, black(40), 0, 0.75f);
        // Without an opacity bar the alpha is not the picker's to choose.
        const bool selected = show_alpha ? swatch == current : opaque(swatch) == opaque(current);
        if (selected) {
            // A ring in the popup's own colour separates the swatch from the accent ring. The
            // outermost edge is 13 from the centre, 4 past the swatch, and so fits the gap to its
            // neighbour.
            dl->AddCircle(centre, 11.0f, themed(palette.popup_bg), 0, 2.0f);
            dl->AddCircle(centre, 12.25f, themed(palette.accent), 0, 1.5f);
        } else if (ImGui::IsItemHovered()) {
            dl->AddCircle(centre, 11.0f, themed(palette.text_muted), 0, 1.0f);
        }
        tooltip(core::ascii_lower(hex_label(swatch)));
    }
    ImGui::PopID();
    return clicked;
}

// The popup of the open button: edits `color` in place and tells whether it
// is still open.
bool draw_popup(std::uint32_t id, ImRect square, core::Rgba8& color, bool show_alpha, const Palette& palette,
                ColorPickerState& state) {
    if (color != state.last) {  // changed elsewhere: undo, the eyedropper
        set_hsv(state, color);
        state.last = color;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 area_min = viewport->WorkPos;
    const ImVec2 area_max = viewport->WorkPos + viewport->WorkSize;
    // The position is needed before the window has been laid out, so a fixed height stands in for
    // the real one.
    const float estimated_height = show_alpha ? 292.0f : 280.0f;
    float x = square.Min.x;
    // Too close to the right edge, the popup slides left. With an area from 0 to 800 and a button
    // at 700, 948 passes 792, so x becomes 544. In a very narrow window the left inset wins.
    if (x + kPopupWidth > area_max.x - kWindowInset) {
        x = std::max(area_max.x - kWindowInset - kPopupWidth, area_min.x + kWindowInset);
    }
    float y = square.Max.y + 4.0f;
    // Below the button if there is room, otherwise above it, but not past the top inset. With the
    // opacity bar, a button from 472 to 500 in an area 600 high puts the popup at 472 - 4 - 292 =
    // 176.
    if (y + estimated_height > area_max.y - kWindowInset) {
        y = std::max(square.Min.y - 4.0f - estimated_height, area_min.y + kWindowInset);
    }

    char name[32];
    // The button's id in the name gives each button a window of its own.
    std::snprintf(name, sizeof name, "##color_popup_%08X", static_cast<unsigned>(id));
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupMargin, kPopupMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, palette.popup_elevation.stroke_width);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, themed(palette.popup_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, themed(palette.popup_elevation.stroke_color));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    ImGui::Begin(name, nullptr, kFlags);
    // Begin has already used these for the window itself; popping them now keeps them from the
    // contents and tooltips. The counts must match the pushes above.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // This is an ordinary window rather than a toolkit popup, and it does not take focus on
    // appearing, so it is raised in each frame it is drawn.
    ImGui::BringWindowToDisplayFront(window);
    mark_foreground_popup();
    paint_window_shadow(palette.popup_elevation);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kRowGap, kGap));
    ImGui::PushFont(family_font(FontFamily::Proportional, kFontSize));

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImU32 surface = themed(palette.popup_bg);
    // The controls edit this copy in turn, and each sees what the ones before it did in the same
    // frame. It goes back to the caller's colour once, at the end.
    core::Rgba8 c = color;
    bool picked_by_bars = false;

    // Saturation and value.
    ImGui::InvisibleButton("##sv", ImVec2(kContentWidth, kSquareHeight));
    const ImRect sv = item_rect();
    bool hsv_changed = false;
    // Stays true while the button is held, even with the pointer outside the square; the clamped
    // fractions then hold the edge.
    if (ImGui::IsItemActive()) {
        state.saturation = fraction_x(sv);
        // The top is full value: 37 points down the 148-point square gives 0.75.
        state.value = 1.0f - fraction_y(sv);
        hsv_changed = true;
    }
    // Saturation across, value down: white to the hue, under transparent to
    // black. Each layer varies along one axis only, so the toolkit's
    // two-triangle gradients are exact and every point shows what it picks.
    const ImU32 hue = straight(hsv_to_rgba(state.hue, 1.0f, 1.0f, 255));
    gradient_quad(dl, sv, white(), hue, hue, white());
    gradient_quad(dl, sv, black(0), black(0), black(255), black(255));
    round_corner_caps(dl, sv, surface);
    dl->PushClipRectFullScreen();  // the rings reach past the square's edge
    const ImVec2 sv_marker(sv.Min.x + state.saturation * sv.GetWidth(), sv.Min.y + (1.0f - state.value) * sv.GetHeight());
    marker_rings(dl, sv_marker, 7.0f);
    dl->PopClipRect();

    // Hue; the right end stays red instead of wrapping to 0.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, sv.Max.y + kGap));
    ImGui::InvisibleButton("##hue", ImVec2(kContentWidth, kBarHeight));
    const ImRect hue_bar = item_rect();
    if (ImGui::IsItemActive()) {
        state.hue = std::min(fraction_x(hue_bar), 0.9999f);
        hsv_changed = true;
    }
    // Six bands, because between neighbouring pure hues just one channel changes, and it does so
    // linearly. A two-colour gradient therefore matches the real hues.
    for (int i = 0; i < 6; ++i) {
        const float x0 = hue_bar.Min.x + hue_bar.GetWidth() * static_cast<float>(i) / 6.0f;
        const float x1 = hue_bar.Min.x + hue_bar.GetWidth() * static_cast<float>(i + 1) / 6.0f;
        const ImU32 from = straight(hsv_to_rgba(static_cast<float>(i) / 6.0f, 1.0f, 1.0f, 255));
        const ImU32 to = straight(hsv_to_rgba(static_cast<float>(i + 1) / 6.0f, 1.0f, 1.0f, 255));
        gradient_quad(dl, ImRect(x0, hue_bar.Min.y, x1, hue_bar.Max.y), from, to, to, from);
    }
    round_corner_caps(dl, hue_bar, surface);
    slider_marker(dl, hue_bar, state.hue);
    if (hsv_changed) {
        // Calculated from the stored hue, saturation and value, which are not read back from the
        // result, so dragging through grey or black does not lose the hue.
        c = hsv_to_rgba(state.hue, state.saturation, state.value, c[3]);
        picked_by_bars = true;
    }
    float next_y = hue_bar.Max.y + kGap;

    if (show_alpha) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, next_y));
        ImGui::InvisibleButton("##alpha", ImVec2(kContentWidth, kBarHeight));
        const ImRect bar = item_rect();
        if (ImGui::IsItemActive()) {
            // A fifth of the way along gives 0.2 × 255 = 51.
            c[3] = core::round_to<std::uint8_t>(fraction_x(bar) * 255.0f);
            picked_by_bars = true;
        }
        checkerboard(dl, bar, 6.0f, themed(palette.checker_light), themed(palette.checker_dark));
        // Straight alpha: the transparent end keeps the colour's channels.
        gradient_quad(dl, bar, straight({c[0], c[1], c[2], 0}), straight(opaque(c)), straight(opaque(c)),
                      straight({c[0], c[1], c[2], 0}));
        round_corner_caps(dl, bar, surface);
        slider_marker(dl, bar, static_cast<float>(c[3]) / 255.0f);
        next_y = bar.Max.y + kGap;
    }
    // Text being typed is left alone. The flag dates from the previous frame, as the field itself
    // is drawn further down.
    if (picked_by_bars && !state.hex_focused) set_hex(state, c);

    // Hex field, opacity field and eyedropper, centred on one row.
    const float row_y = next_y;
    // With the opacity field the row takes 104 + 56 + 28 and two gaps of 6, or 200 points, within
    // the 224 available.
    const float field_width = show_alpha ? 104.0f : 172.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 5.0f));
    const float field_height = ImGui::GetFrameHeight();
    // At a font size of 12 the field is 12 + 2 × 5 = 22 high, so it sits 2 points down in the
    // 26-point row.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, row_y + (kHexRowHeight - field_height) * 0.5f));
    ImGui::SetNextItemWidth(field_width);
    const bool hex_edited = ImGui::InputText("##hex", state.hex.data(), state.hex.size());
    ImGui::PopStyleVar();
    state.hex_focused = ImGui::IsItemActive();
    // Escape closes the picker; the toolkit's own Escape puts the typed text
    // back and calls that an edit, which must not undo the typed colour.
    const bool escaped = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (hex_edited && !escaped) {
        // Text that does not parse yet, such as four digits, leaves the colour as it was. Three
        // digits already count as the short form, so the colour may change on the way to six.
        if (const auto parsed = parse_hex_color(state.hex.data(), c[3])) {
            c = *parsed;
            set_hsv(state, c);
        }
    }
    // On leaving the field the text is rewritten from the colour, which replaces unfinished input
    // and brings the short form to six digits.
    if (ImGui::IsItemDeactivated()) set_hex(state, c);
    float row_x = origin.x + field_width + kRowGap;

    if (show_alpha) {
        constexpr float kPercentWidth = 56.0f;
        // Padding that makes the cell as high as the row: 12 + 2 × 7 = 26.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (kHexRowHeight - ImGui::GetFontSize()) * 0.5f));
        ImGui::SetCursorScreenPos(ImVec2(row_x, row_y));
        ImGui::SetNextItemWidth(kPercentWidth);
        int percent = core::round_to<int>(static_cast<float>(c[3]) / 255.0f * 100.0f);
        constexpr int kNone = 0, kFull = 100;
        if (kit::value_cell("##opacity", ImGuiDataType_S32, &percent, 1.0f, &kNone, &kFull, "%d%%")) {
            // Written back only on an edit, since whole percents are coarser than bytes: 129 shows
            // as 51%, which would turn into 130.
            c[3] = core::round_to<std::uint8_t>(static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f * 255.0f);
        }
        ImGui::PopStyleVar();
        row_x += kPercentWidth + kRowGap;
    }

    bool open = true;
    ImGui::SetCursorScreenPos(ImVec2(row_x, row_y));
    if (ImGui::InvisibleButton("##eyedropper", ImVec2(28.0f, kHexRowHeight))) {
        // The pick itself happens elsewhere; here the request is noted and the popup closes.
        state.eyedropper_requested = true;
        open = false;
    }
    {
        const ImRect r = item_rect();
        const bool hovered = ImGui::IsItemHovered();
        if (hovered) dl->AddRectFilled(r.Min, r.Max, themed(palette.hover_overlay), 6.0f);
        const ImU32 ink = themed(hovered ? palette.text : palette.text_secondary);
        const ImVec2 m = r.GetCenter();
        dl->AddLine(m + ImVec2(-6.0f, 6.0f), m + ImVec2(2.0f, -2.0f), ink, 1.5f);
        dl->AddLine(m + ImVec2(0.0f, -4.0f), m + ImVec2(4.0f, 0.0f), ink, 1.5f);
        dl->AddCircle(m + ImVec2(4.0f, -4.0f), 2.6f, ink, 0, 1.5f);
        tooltip(std::string(tr("Eyedropper")));
    }

    // Presets, then the recent colours.
    float swatch_y = row_y + kHexRowHeight + kGap;
    core::Rgba8 picked{};
    bool swatch_clicked =
        swatch_row("presets", kColorPresets, ImVec2(origin.x, swatch_y), c, show_alpha, palette, picked);
    // The row appears once there is a recent colour. Its result is combined with |=, which still
    // calls swatch_row after a click among the presets; a short-circuiting || would skip drawing
    // the row for that frame.
    if (!state.recent_colors.empty()) {
        swatch_y += kSwatchSide + kGap;
        swatch_clicked |=
            swatch_row("recent", state.recent_colors, ImVec2(origin.x, swatch_y), c, show_alpha, palette, picked);
    }
    // A swatch replaces the whole colour, alpha included, so both the markers and the hex text are
    // set anew.
    if (swatch_clicked) {
        c = picked;
        set_hsv(state, c);
        set_hex(state, c);
    }

    const ImRect popup_rect = window->Rect();
    const ImGuiIO& io = ImGui::GetIO();
    // The press closes the popup, while the button reports its click on release. Without leaving
    // out the button's square, pressing it would close the popup here and the release would open
    // it again.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !popup_rect.Contains(io.MousePos) &&
        !square.Contains(io.MousePos)) {
        open = false;
    }
    // Without key repeat, so a held Escape counts once.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open = false;

    ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::End();
    color = c;
    return open;
}

}  // namespace

// Newest first and without duplicates: the old entry goes before the colour is put in front, so
// choosing A again from B, A gives A, B. The oldest drop off past kRecentColorCount.
void push_recent_color(std::vector<core::Rgba8>& recent, core::Rgba8 color) {
    std::erase(recent, color);
    recent.insert(recent.begin(), color);
    if (recent.size() > kRecentColorCount) recent.resize(kRecentColorCount);
}

// Runs once a frame for each button and returns whether the colour changed in that frame, not
// whether the popup is open. Buttons sharing a state share one popup, and open_id tells whose it
// is. Clicks and requests are settled first, then the button is painted, and last the popup is
// drawn if it belongs to this button.
bool color_button(const char* id, core::Rgba8& color, bool show_alpha, float side, const Palette& palette,
                  FrameContext& ctx, ColorPickerState& state) {
    const core::Rgba8 before = color;
    // Taken with the same id stack as the button below, so it equals that button's own id.
    const ImGuiID button_id = ImGui::GetID(id);
    const bool clicked = kit::tab_stop_item(ImGui::InvisibleButton(id, ImVec2(side, side)));
    const ImRect square = item_rect();
    const bool hovered = ImGui::IsItemHovered();
    // The popup is a window of its own; the caller's "last item" stays this button.
    const ImGuiLastItemData button_item = GImGui->LastItemData;

    // The request is used up by the first button that reads it, so it opens one popup at most; if
    // that button's popup is already open, it stays open.
    const bool requested = std::exchange(state.open_requested, false);
    const bool was_open = state.open_id == button_id;
    if (clicked && was_open) {
        close_popup(state, color);
    } else if (clicked || (requested && !was_open)) {
        open_popup(state, button_id, color);
        ctx.request_repaint();  // the auto-sized popup measures itself in its first frame
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool large = side > 24.0f;
    const float radius = large ? 7.0f : 6.0f;
    // Tested after the click was handled, so the ring appears and goes in the same frame as the
    // popup's state changes.
    if (state.open_id == button_id) {
        const ImRect ring(square.Min - ImVec2(1.5f, 1.5f), square.Max + ImVec2(1.5f, 1.5f));
        dl->AddRect(ring.Min, ring.Max, themed(palette.focus_ring), large ? 9.0f : 8.0f, 0, 3.0f);
    }
    // The checkerboard has square corners; the inset draws it in a little from the button's edge.
    if (color[3] < 255) {
        checkerboard(dl, inset(square, 1.0f), 5.0f, themed(palette.checker_light), themed(palette.checker_dark));
    }
    dl->AddRectFilled(square.Min, square.Max, straight(color), radius);
    dl->AddRect(square.Min + ImVec2(0.5f, 0.5f), square.Max - ImVec2(0.5f, 0.5f), themed(palette.field_border),
                radius - 0.5f, 0, 1.0f);
    // Never over the button's own popup, also in the frame it opens.
    if (hovered && state.open_id != button_id && !covered_by_foreground_popup()) {
        ImGui::SetTooltip("%s", core::ascii_lower(hex_label(color)).c_str());
    }

    // A change is still possible only through the popup, so a button without one ends here.
    if (state.open_id != button_id) return color != before;

    const bool still_open = draw_popup(button_id, square, color, show_alpha, palette, state);
    // Records the last frame in which the popup was drawn; it stops advancing when the owning
    // button is no longer drawn.
    state.open_frame = ImGui::GetFrameCount();
    // Without an opacity bar the stored alpha is the caller's (a highlighter's
    // translucency stays).
    if (!show_alpha) color[3] = before[3];
    // Storing the result as the last seen colour keeps draw_popup from taking the picker's own
    // change for an outside one in the next frame, which would recompute the markers and reset the
    // hue on greys.
    if (color != before) {
        state.last = color;
        state.dirty = true;
    }
    // Follows the update above, so a colour changed in the closing frame also reaches the recent
    // list.
    if (!still_open) {
        close_popup(state, color);
        ctx.request_repaint();
    }
    // Drawing the popup replaced the toolkit's last item; this puts the button back for the
    // caller's own item queries.
    GImGui->LastItemData = button_item;
    return color != before;
}

}  // namespace kestro
