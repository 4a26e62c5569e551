/*
 * Holds the two constant colour tables and turns one of them into the toolkit's style. palette_for
 * picks a table, and apply_palette writes it into an ImGuiStyle: it resets the style, converts
 * every colour it takes from premultiplied to straight alpha through vec and unpremultiply, and
 * finishes with the sizes of apply_text_styles. The tables stay premultiplied, so code that reads
 * a colour directly has to blend it that way or convert it first. In both tables no colour channel
 * exceeds its alpha, which keeps the division in unpremultiply within 255.
 */
#include "app/ui/palette.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/settings.hpp"
#include "core/numeric.hpp"

namespace kestro {

// Translucent entries are stored already multiplied, so they do not follow when their base colour
// is edited. accent_soft is accent at alpha 64: 26, 115, 232 times 64 / 255 gives 7, 29, 58.
// focus_ring and accent_wash are the same accent at alpha 115 and 20, and have to be recomputed
// with it. The white overlays repeat their alpha in each channel, as in 20, 20, 20, 20.
const Palette dark_palette = {
    .top_bar_bg = {50, 50, 54, 255},
    .status_bar_bg = {50, 50, 54, 255},
    .side_panel_bg = {42, 42, 46, 255},
    .options_bar_bg = {46, 46, 50, 255},
    .canvas_bg = {30, 30, 33, 255},
    .canvas_empty_bg = {34, 34, 37, 255},
    .popup_bg = {58, 58, 63, 255},
    .dialog_bg = {51, 51, 56, 255},
    .surface_alt = {46, 46, 51, 255},
    .card_bg = {43, 43, 48, 255},
    .panel_edge = {65, 65, 71, 255},
    .separator = {78, 78, 85, 255},
    .field_bg = {58, 58, 64, 255},
    .field_border = {76, 76, 83, 255},
    .well_fill = {46, 46, 51, 255},
    .segment_selected_bg = {99, 99, 105, 255},
    .slider_track = {74, 74, 81, 255},
    .switch_off = {74, 74, 81, 255},
    .button_bg = {74, 74, 80, 255},
    .keycap_bg = {72, 72, 78, 255},
    .hover_overlay = {20, 20, 20, 20},
    .row_hover = {15, 15, 15, 15},
    .scrim = {0, 0, 0, 77},
    .text = {242, 242, 245, 255},
    .text_secondary = {196, 196, 204, 255},
    .text_muted = {165, 165, 174, 255},
    .text_disabled = {106, 106, 114, 255},
    .accent = {26, 115, 232, 255},
    .accent_text = {98, 168, 255, 255},
    .accent_soft = {7, 29, 58, 64},
    .focus_ring = {12, 52, 105, 115},
    .on_accent = {255, 255, 255, 255},
    .danger = {255, 122, 110, 255},
    .danger_soft = {31, 13, 11, 31},
    .warning = {255, 181, 71, 255},
    .warning_soft = {31, 22, 9, 31},
    .grey_mid = {126, 126, 134, 255},
    .checker_dark = {58, 58, 63, 255},
    .checker_light = {70, 70, 76, 255},
    .overlay_badge = {16, 16, 17, 199},
    .overlay_shade = {6, 6, 7, 153},
    .overlay_handle = {255, 255, 255, 255},
    .overlay_guide = {89, 89, 89, 89},
    .accent_wash = {2, 9, 18, 20},
    .red = {242, 69, 61, 255},
    .raised_elevation = {0.5f, {0, 0, 0, 153}, {0, 0, 0, 128}, 0, 10, 30, 0},
    .popup_elevation = {0.5f, {0, 0, 0, 153}, {0, 0, 0, 128}, 0, 12, 34, 0},
    .dialog_elevation = {0.5f, {0, 0, 0, 153}, {0, 0, 0, 140}, 0, 20, 50, 0},
    .segment_elevation = {0.0f, {0, 0, 0, 0}, {0, 0, 0, 77}, 0, 1, 2, 0},
    .canvas_elevation = {1.0f, {15, 15, 15, 15}, {0, 0, 0, 128}, 0, 8, 30, 0},
    .is_light = false,
};

// Designated initialisers must keep the order of the struct's members, and an omitted colour still
// compiles as a value-initialised one, so a new member needs an entry in both tables. Overlays
// here are black, whose channels stay 0 at any alpha. An elevation reads as outline width, outline
// colour, shadow colour, x and y offset, blur, spread: the raised one has a 0.5 outline and a
// shadow 8 down with blur 24.
const Palette light_palette = {
    .top_bar_bg = {239, 239, 242, 255},
    .status_bar_bg = {239, 239, 242, 255},
    .side_panel_bg = {247, 247, 249, 255},
    .options_bar_bg = {250, 250, 251, 255},
    .canvas_bg = {222, 222, 227, 255},
    .canvas_empty_bg = {233, 233, 237, 255},
    .popup_bg = {255, 255, 255, 255},
    .dialog_bg = {255, 255, 255, 255},
    .surface_alt = {245, 245, 247, 255},
    .card_bg = {245, 245, 247, 255},
    .panel_edge = {218, 218, 223, 255},
    .separator = {200, 200, 206, 255},
    .field_bg = {255, 255, 255, 255},
    .field_border = {210, 210, 216, 255},
    .well_fill = {228, 228, 233, 255},
    .segment_selected_bg = {255, 255, 255, 255},
    .slider_track = {225, 225, 230, 255},
    .switch_off = {225, 225, 230, 255},
    .button_bg = {255, 255, 255, 255},
    .keycap_bg = {233, 233, 237, 255},
    .hover_overlay = {0, 0, 0, 15},
    .row_hover = {0, 0, 0, 13},
    .scrim = {0, 0, 0, 31},
    .text = {29, 29, 31, 255},
    .text_secondary = {85, 85, 93, 255},
    .text_muted = {107, 107, 115, 255},
    .text_disabled = {176, 176, 182, 255},
    .accent = {10, 108, 219, 255},
    .accent_text = {10, 108, 219, 255},
    .accent_soft = {1, 13, 27, 31},
    .focus_ring = {3, 33, 66, 77},
    .on_accent = {255, 255, 255, 255},
    .danger = {198, 40, 40, 255},
    .danger_soft = {17, 4, 3, 20},
    .warning = {166, 90, 0, 255},
    .warning_soft = {26, 17, 0, 26},
    .grey_mid = {154, 154, 162, 255},
    .checker_dark = {230, 230, 234, 255},
    .checker_light = {255, 255, 255, 255},
    .overlay_badge = {16, 16, 17, 199},
    .overlay_shade = {6, 6, 7, 153},
    .overlay_handle = {255, 255, 255, 255},
    .overlay_guide = {89, 89, 89, 89},
    .accent_wash = {1, 6, 13, 15},
    .red = {242, 69, 61, 255},
    .raised_elevation = {0.5f, {0, 0, 0, 41}, {0, 0, 0, 36}, 0, 8, 24, 0},
    .popup_elevation = {0.5f, {0, 0, 0, 41}, {0, 0, 0, 41}, 0, 10, 30, 0},
    .dialog_elevation = {0.5f, {0, 0, 0, 46}, {0, 0, 0, 56}, 0, 20, 50, 0},
    .segment_elevation = {0.5f, {0, 0, 0, 15}, {0, 0, 0, 31}, 0, 1, 2, 0},
    .canvas_elevation = {1.0f, {0, 0, 0, 15}, {0, 0, 0, 36}, 0, 6, 24, 0},
    .is_light = true,
};

// Returns a reference to one of the two constant tables, so the result outlives any caller and two
// results can be compared by address.
const Palette& palette_for(ThemeMode mode, bool system_dark) {
    switch (mode) {
        case ThemeMode::Dark: return dark_palette;
        case ThemeMode::Light: return light_palette;
        // System leaves the switch to be decided by system_dark below. Without a default case, a
        // compiler can warn when a mode is added and not handled here.
        case ThemeMode::System: break;
    }
    return system_dark ? dark_palette : light_palette;
}

// The round trip loses a little at low alpha, because the stored channels are already rounded: 7,
// 29, 58 at alpha 64 comes back as 28, 116, 231, not the accent's 26, 115, 232.
core::Rgba8 unpremultiply(core::Rgba8 c) {
    const std::uint8_t a = c[3];
    // Must come before the division below, which would otherwise divide by zero.
    if (a == 0) return {0, 0, 0, 0};
    if (a == 255) return c;
    core::Rgba8 out{0, 0, 0, a};
    for (int i = 0; i < 3; ++i) {
        out[i] = core::round_to<std::uint8_t>(static_cast<float>(c[i]) * 255.0f / static_cast<float>(a));
    }
    return out;
}

namespace {

// Opacity scales alpha alone: in straight alpha the colour channels do not depend on it. An opaque
// colour at opacity 0.6 keeps its channels and gets alpha 0.6.
ImVec4 vec(core::Rgba8 premultiplied, float opacity = 1.0f) {
    const core::Rgba8 c = unpremultiply(premultiplied);
    return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f * opacity);
}

const ImVec4 kClear(0.0f, 0.0f, 0.0f, 0.0f);

}  // namespace

// Safe to call again on a theme change, since nothing of the earlier style survives the reset; for
// the same reason, adjustments a caller wants to keep, such as a size scale, have to be made after
// this call.
void apply_palette(const Palette& p, ImGuiStyle& style) {
    style = ImGuiStyle();
    if (p.is_light) {
        // The base colours remain for the entries not assigned below, such as plots and table
        // headers, so the base has to match the palette's lightness.
        ImGui::StyleColorsLight(&style);
    } else {
        ImGui::StyleColorsDark(&style);
    }
    ImVec4* col = style.Colors;
    col[ImGuiCol_Text] = vec(p.text);
    col[ImGuiCol_TextDisabled] = vec(p.text_disabled);
    col[ImGuiCol_TextSelectedBg] = vec(p.accent_soft);

    // Windows are the toolkit's floating surfaces (dialogs, popups, menus);
    // the topmost one is not highlighted.
    col[ImGuiCol_WindowBg] = vec(p.popup_bg);
    col[ImGuiCol_PopupBg] = vec(p.popup_bg);
    col[ImGuiCol_ChildBg] = kClear;
    col[ImGuiCol_MenuBarBg] = vec(p.side_panel_bg);
    col[ImGuiCol_TitleBg] = vec(p.popup_bg);
    col[ImGuiCol_TitleBgActive] = vec(p.popup_bg);
    col[ImGuiCol_TitleBgCollapsed] = vec(p.popup_bg);
    col[ImGuiCol_ModalWindowDimBg] = vec(p.scrim);

    // One outline colour serves windows and controls: the one of a control
    // at rest.
    col[ImGuiCol_Border] = vec(p.field_border);
    col[ImGuiCol_BorderShadow] = kClear;

    // Fields keep their fill in every state; buttons show the hover overlay
    // and the pressed fill.
    col[ImGuiCol_FrameBg] = vec(p.field_bg);
    col[ImGuiCol_FrameBgHovered] = vec(p.field_bg);
    col[ImGuiCol_FrameBgActive] = vec(p.field_bg);
    col[ImGuiCol_Button] = vec(p.field_bg);
    // The toolkit draws this instead of the resting fill, not over it, so a hovered button shows
    // the overlay on whatever lies behind the button. In the dark palette that is white at alpha
    // 20 / 255, about 0.08.
    col[ImGuiCol_ButtonHovered] = vec(p.hover_overlay);
    col[ImGuiCol_ButtonActive] = vec(p.well_fill);
    // Selectables, menu rows and combo items: an open row has the pressed fill.
    col[ImGuiCol_Header] = vec(p.well_fill);
    col[ImGuiCol_HeaderHovered] = vec(p.hover_overlay);
    col[ImGuiCol_HeaderActive] = vec(p.well_fill);
    col[ImGuiCol_Tab] = vec(p.side_panel_bg);
    col[ImGuiCol_TabHovered] = vec(p.hover_overlay);
    col[ImGuiCol_TabActive] = vec(p.well_fill);
    col[ImGuiCol_TabUnfocused] = vec(p.side_panel_bg);
    col[ImGuiCol_TabUnfocusedActive] = vec(p.well_fill);

    col[ImGuiCol_CheckMark] = vec(p.text);
    col[ImGuiCol_SliderGrab] = vec(p.accent);
    col[ImGuiCol_SliderGrabActive] = vec(p.accent);
    col[ImGuiCol_Separator] = vec(p.panel_edge);
    col[ImGuiCol_SeparatorHovered] = vec(p.separator);
    col[ImGuiCol_SeparatorActive] = vec(p.accent);
    col[ImGuiCol_ResizeGrip] = kClear;
    col[ImGuiCol_ResizeGripHovered] = vec(p.accent_soft);
    col[ImGuiCol_ResizeGripActive] = vec(p.accent);
    col[ImGuiCol_NavHighlight] = vec(p.accent);
    col[ImGuiCol_DragDropTarget] = vec(p.accent);
    col[ImGuiCol_TableRowBgAlt] = vec(p.row_hover);

    // Floating scroll bars: no track, the handle in the control outline
    // tones at 0.6 and, while it is hovered or dragged, 0.9.
    col[ImGuiCol_ScrollbarBg] = kClear;
    col[ImGuiCol_ScrollbarGrab] = vec(p.field_border, 0.6f);
    col[ImGuiCol_ScrollbarGrabHovered] = vec(p.separator, 0.9f);
    col[ImGuiCol_ScrollbarGrabActive] = vec(p.separator, 0.9f);

    style.WindowRounding = 10.0f;
    style.PopupRounding = 10.0f;
    style.ChildRounding = 6.0f;
    style.FrameRounding = 6.0f;
    style.TabRounding = 6.0f;
    // Only the width comes from the elevation; the outline's colour is ImGuiCol_Border, set above
    // from field_border.
    style.WindowBorderSize = p.popup_elevation.stroke_width;
    style.PopupBorderSize = p.popup_elevation.stroke_width;
    style.FrameBorderSize = 1.0f;
    // Has to follow the reset at the top, which would wipe these sizes.
    apply_text_styles(style);
}

// Sets sizes only, no colours. The vertical frame padding works out as max(4, (26 - 13) / 2) =
// 6.5, so text 13 high plus 6.5 above and below makes 26.
void apply_text_styles(ImGuiStyle& style) {
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    // Button padding 10 × 4, raised so a control at body size is 26 high.
    style.FramePadding = ImVec2(10.0f, std::max(4.0f, (26.0f - 13.0f) / 2.0f));
    style.WindowPadding = ImVec2(16.0f, 16.0f);
    style.IndentSpacing = 12.0f;
    style.ScrollbarSize = 6.0f;
    // Half of ScrollbarSize, which gives the handle fully round ends; change the two together.
    style.ScrollbarRounding = 3.0f;
    // The scroll handle's shortest length; slider handles are round.
    style.GrabMinSize = 24.0f;
    // Half of GrabMinSize, so a grab of the shortest length is still fully rounded.
    style.GrabRounding = 12.0f;
}

}  // namespace kestro
