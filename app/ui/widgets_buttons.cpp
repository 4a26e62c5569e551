// The kit's buttons, chips and menu-like rows.

#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>

#include "app/platform/window.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/text_editor.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

// The dark end of the hovered and pressed accent fills. Its alpha is full, so a blend toward it
// has no transparent end to fade to.
constexpr core::Rgba8 kOpaqueBlack{0, 0, 0, 255};

}  // namespace

// The width is the label plus 12 pt on either side, and a hint adds its own width and a 7 pt gap:
// a 40 pt label with a 20 pt hint gives 40 + 24 + 27 = 91 pt. A disabled button still claims its
// rectangle, only with the hover sense, so the layout does not shift when `enabled` flips.
Response pill_button(std::string_view id, std::string_view label, std::string_view hint, bool enabled, bool primary,
                     const Palette& p) {
    const KitFont label_font = kit_font(FontFamily::SansMedium, 13.0f);
    const KitFont hint_font = kit_font(FontFamily::Proportional, 11.0f);
    const float lw = text_width(label_font, label);
    const float hw = hint.empty() ? 0.0f : text_width(hint_font, hint);
    const float width = lw + 24.0f + (hint.empty() ? 0.0f : hw + 7.0f);
    const Response r = kit::claim(id, ImVec2(width, 28.0f), enabled ? kit::Sense::Click : kit::Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    core::Rgba8 fill, label_colour;
    if (primary) {
        // Held is tested before hovered because a pressed button normally has the pointer over it
        // too; the other order would hide the pressed shade.
        fill = !enabled   ? scale_colour(p.accent, 0.4f)
               : r.held   ? lerp_colour(p.accent, kOpaqueBlack, 0.15f)
               : r.hovered ? lerp_colour(p.accent, kOpaqueBlack, 0.07f)
                           : p.accent;
        label_colour = p.on_accent;
        kit::fill(dl, r.min, r.max, 6.0f, fill);
    } else {
        // `enabled` is tested beside each state because a disabled button is claimed with the
        // hover sense and can still report a hover.
        fill = enabled && r.held      ? p.well_fill
               : enabled && r.hovered ? lerp_colour(p.button_bg, p.text, 0.05f)
                                      : p.button_bg;
        label_colour = enabled ? p.text : p.text_disabled;
        kit::fill(dl, r.min, r.max, 6.0f, fill);
        kit::stroke_inside(dl, r.min, r.max, 6.0f, p.separator, 0.5f);
    }
    const float cy = kit::centre(r).y;
    kit::text_at(dl, label_font, r.min.x + 12.0f, cy, label_colour, label);
    if (!hint.empty()) {
        // Derived from the label's colour, so the hint follows the primary and disabled looks
        // without cases of its own.
        kit::text_at(dl, hint_font, r.min.x + 12.0f + lw + 7.0f, cy, scale_colour(label_colour, 0.7f), hint);
    }
    return r;
}

// The look is picked by the first state that applies: disabled, selected, held, hovered, then
// resting. A selected button therefore looks the same under the pointer or pressed. Disabled and
// resting buttons leave `fill` empty and get no background.
Response icon_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, float width, float height,
                     float icon_size, bool enabled, bool selected, const Palette& p) {
    const Response r = kit::claim(id, ImVec2(width, height), enabled ? kit::Sense::Click : kit::Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    std::optional<core::Rgba8> fill;
    core::Rgba8 tint;
    if (!enabled) {
        tint = p.text_disabled;
    } else if (selected) {
        fill = p.accent_soft;
        tint = p.accent_text;
    } else if (r.held) {
        fill = p.well_fill;
        tint = p.text;
    } else if (r.hovered) {
        fill = p.hover_overlay;
        tint = p.text;
    } else {
        tint = p.text_secondary;
    }
    if (fill) kit::fill(dl, r.min, r.max, 6.0f, *fill);
    const ImVec2 c = kit::centre(r);
    const ImVec2 half(icon_size * 0.5f, icon_size * 0.5f);
    paint_icon(dl, icons, ctx, icon, c - half, c + half, ctx.input().pixels_per_point, tint);
    return r;
}

// Strips every ellipsis character at the end, so "Export…" becomes "Export"; three plain dots
// stay. The result is a view into the caller's text and lives only as long as that text does.
std::string_view without_trailing_ellipsis(std::string_view label) {
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    while (label.ends_with(kEllipsis)) label.remove_suffix(kEllipsis.size());
    return label;
}

// The larger of an estimate (7 pt a character) and the measured width, each with 16 pt of room.
// Six characters that measure 50 pt give max(58, 66) = 66. The font must stay the one
// `labelled_row` draws its value with, or the reserved room no longer fits the text.
float shortcut_room(std::string_view shortcut) {
    const KitFont value_font = kit_font(FontFamily::Proportional, 12.0f);
    return std::max(7.0f * static_cast<float>(utf8_length(shortcut)) + 16.0f, 16.0f + text_width(value_font, shortcut));
}

// The label is not drawn on the button: it becomes the tooltip, beside the shortcut, and loses its
// trailing ellipsis there.
Response action_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, std::string_view label,
                       std::string_view shortcut, bool enabled, const Palette& p) {
    const Response r = icon_button(id, icons, ctx, icon, 30.0f, 26.0f, 18.0f, enabled, false, p);
    return shortcut_tooltip(r, without_trailing_ellipsis(label), shortcut, p, ctx);
}

// Same size as `action_button`, but it can show as selected, and its tooltip is passed on
// unchanged with no shortcut.
Response tool_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon, bool selected,
                     bool enabled, std::string_view tooltip, const Palette& p) {
    const Response r = icon_button(id, icons, ctx, icon, 30.0f, 26.0f, 18.0f, enabled, selected, p);
    return shortcut_tooltip(r, tooltip, {}, p, ctx);
}

// The 44 pt beside the label are 10 before the icon, 16 for the icon, 6 between icon and text, and
// 12 after the text. There is no disabled state, and holding the button paints nothing different
// from hovering it.
Response icon_text_button(std::string_view id, IconCache& icons, FrameContext& ctx, IconId icon,
                          std::string_view label, bool primary, const Palette& p) {
    const KitFont font = kit_font(FontFamily::SansMedium, 13.0f);
    // Without a label (a bar short of room) the icon sits alone, centred.
    const float width = label.empty() ? 30.0f : text_width(font, label) + 44.0f;
    const Response r = kit::claim(id, ImVec2(width, 26.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    core::Rgba8 fg;
    if (primary) {
        kit::fill(dl, r.min, r.max, 6.0f, r.hovered ? lerp_colour(p.accent, kOpaqueBlack, 0.07f) : p.accent);
        fg = p.on_accent;
    } else {
        kit::fill(dl, r.min, r.max, 6.0f, r.hovered ? lerp_colour(p.button_bg, p.text, 0.05f) : p.button_bg);
        kit::stroke_inside(dl, r.min, r.max, 6.0f, p.separator, 0.5f);
        fg = p.text;
    }
    const float cy = kit::centre(r).y;
    const float icon_x = label.empty() ? kit::centre(r).x - 8.0f : r.min.x + 10.0f;
    paint_icon(dl, icons, ctx, icon, ImVec2(icon_x, cy - 8.0f), ImVec2(icon_x + 16.0f, cy + 8.0f),
               ctx.input().pixels_per_point, fg);
    if (!label.empty()) kit::text_at(dl, font, r.min.x + 32.0f, cy, fg, label);
    return r;
}

namespace {

// The weight changes with selection, so measuring and drawing must both take the font from here,
// or the text would not fit its chip.
KitFont chip_font(bool selected) {
    return kit_font(selected ? FontFamily::SansMedium : FontFamily::Proportional, 12.0f);
}

}  // namespace

// Lets a caller know a chip's width before drawing it. Pass the same `selected` as to `chip`,
// since the two weights measure differently.
float chip_width(std::string_view text, bool selected) { return text_width(chip_font(selected), text) + 18.0f; }

Response chip(std::string_view id, std::string_view text, bool selected, bool plain, const Palette& p) {
    const KitFont font = chip_font(selected);
    const Response r = kit::claim(id, ImVec2(chip_width(text, selected), 26.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    core::Rgba8 fg;
    if (selected) {
        kit::fill(dl, r.min, r.max, 6.0f, p.accent_soft);
        fg = p.accent_text;
    } else if (plain && !r.hovered) {
        // A plain chip has no background until the pointer is over it; other unselected chips rest
        // on the well fill.
        fg = p.text_secondary;
    } else {
        kit::fill(dl, r.min, r.max, 6.0f, r.hovered ? p.hover_overlay : p.well_fill);
        fg = r.hovered ? p.text : p.text_secondary;
    }
    // Centring can land between whole coordinates, so the start of the text is rounded.
    kit::text_at(dl, font, std::round((r.min.x + r.max.x - text_width(font, text)) * 0.5f), kit::centre(r).y, fg,
                 text);
    return r;
}

// The row takes all the width left in the content region. The value is set against the right edge
// first, and the label gets what remains between the check column and the value.
Response labelled_row(std::string_view id, std::string_view label, std::string_view value, bool enabled,
                      bool checked, bool check_column, const Palette& p) {
    const Response r =
        kit::claim(id, ImVec2(ImGui::GetContentRegionAvail().x, 26.0f), enabled ? kit::Sense::Click : kit::Sense::Hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // An id of 0 is ruled out first: the toolkit's `NavId` is 0 when nothing is navigated to, so a
    // row without an id would light up then.
    const bool nav_focus = r.id != 0 && ((g.NavId == r.id && !g.NavDisableHighlight) || kit::focus_shown(r.id));
    if (enabled && (r.hovered || nav_focus)) kit::fill(dl, r.min, r.max, 5.0f, p.row_hover);
    const float cy = kit::centre(r).y;
    float x = r.min.x + 8.0f;
    if (check_column) {
        if (checked) {
            const ImVec2 c(r.min.x + 14.0f, cy);
            const ImVec2 points[] = {c + ImVec2(-4.5f, 0.0f), c + ImVec2(-1.5f, 3.0f), c + ImVec2(4.5f, -3.5f)};
            dl->AddPolyline(points, 3, to_imgui(p.accent_text), ImDrawFlags_None, 1.6f);
        }
        // Added whether or not the row is checked, so the labels of checked and unchecked rows
        // line up.
        x += 18.0f;
    }
    float label_right = r.max.x - 8.0f;
    if (!value.empty()) {
        const KitFont value_font = kit_font(FontFamily::Proportional, 12.0f);
        const float vw = text_width(value_font, value);
        kit::text_at(dl, value_font, r.max.x - 8.0f - vw, cy, enabled ? p.text_muted : p.text_disabled, value);
        // The reserved room, and never over a value wider than it.
        label_right = r.max.x - shortcut_room(value);
    }
    const KitFont label_font = kit_font(FontFamily::Proportional, 13.0f);
    // In a 200 pt row with a check column and a value that reserves 66 pt, the label runs from 26
    // to 134 and is laid out in 108 pt.
    kit::text_at(dl, label_font, x, cy, enabled ? p.text : p.text_disabled,
                 layout_text(label_font, label, label_right - x));
    return r;
}

}  // namespace kestro
