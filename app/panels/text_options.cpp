#include "app/panels/text_options.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/panels/font_picker.hpp"
#include "app/panels/tool_options.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

constexpr float kFontPickerWidth = 300.0f;
constexpr core::Rgba8 kNewBox{0, 0, 0, 170};
constexpr float kFontRowWidth = 190.0f;
constexpr float kFontRowMinWidth = 100.0f;
// The controls after the font row: size, colour, bold, alignment, outline
// with its width and colour, and the box button; the box colour comes on
// top while a box is on.
constexpr float kAfterFontRow = 72.0f + 24.0f + 30.0f + (3.0f * 28.0f + 4.0f) + 30.0f + 48.0f + 24.0f + 30.0f;
// The gaps from the font row's to the one before the box button.
constexpr int kGapsAfterFontRow = 8;
constexpr float kSeparators = 2.0f * 5.0f;
constexpr float kBoxColourWidth = 24.0f;

// The width of everything after the font row, the gap after the row
// included: in the compact arrangement without the separators and 4
// points apart.
float after_font_row(bool compact, bool box) {
    const float gap = compact ? OptionsRow::kCompactGap : 8.0f;
    const int gaps = kGapsAfterFontRow + (box ? 1 : 0) + (compact ? 0 : 2);
    return kAfterFontRow + (compact ? 0.0f : kSeparators) + (box ? kBoxColourWidth : 0.0f) + gap * static_cast<float>(gaps);
}

// The font row is wider than its usual width when its name needs it, as far
// as the popup below it is wide.
constexpr float kFontRowMaxWidth = kFontPickerWidth;

// The font row's width for its name whole.
float font_row_need(std::string_view family) {
    const float sample = text_width(kit_font(FontFamily::SansSemibold, 12.0f), "Aa") + 8.0f;
    const float name = text_width(kit_font(FontFamily::Proportional, 12.0f), family);
    return std::min(std::ceil(8.0f + sample + name + 4.0f + 22.0f), kFontRowMaxWidth);
}

bool bold_toggle(OptionsRow& row, FrameContext& ctx, bool bold, const Palette& p) {
    row.place(30.0f, 26.0f);
    const Response r = kit::claim("##bold", ImVec2(30.0f, 26.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (bold) {
        kit::fill(dl, r.min, r.max, 6.0f, p.accent_soft);
    } else if (r.hovered) {
        kit::fill(dl, r.min, r.max, 6.0f, p.hover_overlay);
    }
    const KitFont font = kit_font(FontFamily::SansSemibold, 14.0f);
    const ImVec2 c = kit::centre(r);
    kit::text_at(dl, font, std::round(c.x - text_width(font, "B") * 0.5f), c.y, bold ? p.accent_text : p.text_secondary,
                 "B");
    shortcut_tooltip(r, tr("Bold"), {}, p, ctx);
    return r.clicked;
}

bool active_is_text(const App& app) {
    const core::Layer* layer = app.session.document.active_layer();
    return layer != nullptr && layer->kind.is_text();
}

}  // namespace

void toggle_outline(core::TextProps& style) { style.outline = style.outline > 0.0f ? 0.0f : 2.0f; }

void toggle_box(core::TextProps& style) {
    style.background = style.background ? std::nullopt : std::optional<core::Rgba8>(kNewBox);
}

void text_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    core::TextProps& style = app.tools.styles.text;
    DialogState& dialogs = app.dialogs;
    bool changed = false;

    // A narrow bar turns compact before it shortens the font's name, and
    // shortens the name rather than push the last swatch past its end.
    const std::string_view family = style.font_family ? std::string_view(*style.font_family) : tr("Default font");
    const float room = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 12.0f - row.x;
    const bool box = style.background.has_value();
    const float need = font_row_need(family);
    if (room - after_font_row(false, box) < std::max(need, kFontRowMinWidth)) row.make_compact();
    const float font_w =
        std::clamp(room - after_font_row(row.compact, box), kFontRowMinWidth, std::max(need, kFontRowWidth));
    row.place(font_w, 26.0f);
    // Still short in the compact bar: the name goes on two lines.
    const Response font_row = value_row("##font", app.caches.icons, ctx, std::nullopt, "Aa", family, "", font_w,
                                        dialogs.font_picker_open, p, font_w < need);
    shortcut_tooltip(font_row, tr("Font"), {}, p, ctx);
    if (font_row.clicked) {
        dialogs.font_picker_open = !dialogs.font_picker_open;
        dialogs.picker_search.clear();
        dialogs.picker_search_focus = dialogs.font_picker_open;
    }
    if (dialogs.font_picker_open) {
        begin_options_popup("##font_popup", font_row.min, font_row.max, kFontPickerWidth, p);
        const auto chosen = font_picker(kFontPickerWidth, app, dialogs.picker_search, dialogs.picker_search_focus, ctx, p);
        const bool dismissed = options_popup_dismissed(font_row.min, font_row.max);
        end_options_popup();
        if (chosen) {
            choose_font(app, *chosen);
            dialogs.font_picker_open = false;
            changed = true;
        } else if (dismissed) {
            dialogs.font_picker_open = false;
        }
    }

    row.place(72.0f, 26.0f);
    const Response size =
        icon_number_field("##text_size", app.caches.icons, ctx, IconId::TextSize, style.size, 72.0f, 4.0f, 1000.0f, "", p);
    shortcut_tooltip(size, tr("Size"), {}, p, ctx);
    changed |= size.changed && !size.held;
    changed |= options_swatch(row, app, ctx, "##text_color", style.color, true, p);
    options_separator(row, p);

    if (bold_toggle(row, ctx, style.bold, p)) {
        style.bold = !style.bold;
        changed = true;
    }
    static constexpr std::array<IconId, 3> kAlign = {IconId::AlignLeft, IconId::AlignCenter, IconId::AlignRight};
    row.place(3.0f * 28.0f + 4.0f, 26.0f);
    std::vector<Response> tabs;
    const Choice align = tab_row("##align", app.caches.icons, ctx, kAlign, static_cast<std::size_t>(style.align), p, &tabs);
    const std::array<std::string_view, 3> tips = {tr("Align left"), tr("Align center"), tr("Align right")};
    for (std::size_t i = 0; i < tabs.size(); ++i) shortcut_tooltip(tabs[i], tips[i], {}, p, ctx);
    if (align.first && static_cast<core::TextAlign>(align.second) != style.align) {
        style.align = static_cast<core::TextAlign>(align.second);
        changed = true;
    }
    options_separator(row, p);

    if (options_tooltip_button(row, app, ctx, "##outline", IconId::OutlineText, style.outline > 0.0f, tr("Outline"), p)
            .clicked) {
        toggle_outline(style);
        changed = true;
    }
    const bool outlined = style.outline > 0.0f;
    const Palette dim = faded(p);
    const Palette& op = outlined ? p : dim;
    ImGui::BeginDisabled(!outlined);
    row.place(48.0f, 24.0f);
    const Response width = chip_number_field("##outline_width", "", style.outline, 48.0f, 0.0f, 50.0f, op);
    shortcut_tooltip(width, tr("Outline width in px"), {}, op, ctx);
    changed |= width.changed && !width.held;
    changed |= options_swatch(row, app, ctx, "##outline_color", style.outline_color, true, op);
    ImGui::EndDisabled();

    if (options_tooltip_button(row, app, ctx, "##box", IconId::TextBox, style.background.has_value(),
                               tr("Box behind the text"), p)
            .clicked) {
        toggle_box(style);
        changed = true;
    }
    if (style.background) changed |= options_swatch(row, app, ctx, "##box_color", *style.background, true, p);

    // A dragged number re-renders the layer once, on release.
    if (size.held || width.held) {
        dialogs.field_drags.text_style_pending |= size.changed || width.changed;
    } else {
        changed |= std::exchange(dialogs.field_drags.text_style_pending, false);
    }
    const bool text_layer = active_is_text(app);
    if (changed && text_layer) apply_text_style(app);
    options_hint(row, text_layer ? tr("Changes apply to the selected text") : tr("Click to type · click text to edit"), p);
}

}  // namespace kestro
