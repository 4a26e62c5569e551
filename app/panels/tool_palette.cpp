/*
 * Draws the column of tool buttons at the window's left and the colour swatch below it, and runs
 * the action of a click. tool_palette takes a slot size from palette_layout, then walks kGroups
 * and hands each slot number to palette_slot. That gets its look from slot_view and, for a family
 * slot, also runs family_popup, whose rows come from family_rows and whose clicks end in
 * choose_family_row. The state is read from app.tools and the settings in each frame; a choice
 * changes it through run_action, preceded by a direct write when a row stands for a mode.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/tool_palette.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/panels/panels.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/text_editor.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {

namespace {

// Sizes are in points. palette_layout picks a slot side between kMinButtonSide and kButtonSide,
// while the icon keeps its 20 points, so the smallest slot leaves 3 points around it.
constexpr float kButtonSide = 36.0f;
constexpr float kMinButtonSide = 26.0f;
constexpr float kIconSide = 20.0f;
constexpr float kItemGap = 4.0f;
constexpr float kGroupSpace = 2.0f;
constexpr float kSwatchSide = 26.0f;
constexpr float kBottomMargin = 12.0f;
constexpr float kLongPressSeconds = 0.45f;

// family_rows lists the shapes in this order and choose_family_row indexes the array with the row
// number, so both have to go on using this one array.
constexpr std::array<Tool, 4> kShapeTools = {Tool::Rect, Tool::Ellipse, Tool::Line, Tool::Arrow};

// Slots 0..12 are the tools of that number; the rest are family buttons.
enum Slot : std::uint8_t { kPenFamily = 13, kShapesFamily = 14, kEffectFamily = 15 };

// The bytes are slot numbers. palette_layout counts them, so a slot added here lengthens the
// column and makes packing begin at a taller window.
constexpr std::uint8_t kGroup1[] = {0, 1, 2, 3};
constexpr std::uint8_t kGroup2[] = {4, kPenFamily, kShapesFamily, 10};
constexpr std::uint8_t kGroup3[] = {kEffectFamily, 12};
constexpr std::array<std::span<const std::uint8_t>, 3> kGroups = {kGroup1, kGroup2, kGroup3};

// Works because the family numbers come last; a further plain tool slot has to stay below
// kPenFamily.
bool is_family(std::uint8_t slot) { return slot >= kPenFamily; }

std::string shortcut_of(const Bindings& bindings, Tool tool) {
    // A tool without a binding gives an empty string, which shapes_shortcut_text skips and
    // family_popup_width treats as a row without a shortcut.
    const std::optional<KeyCombo> combo = binding_of(bindings, tool_action(tool));
    return combo ? shortcut_chip_text(format_combo(*combo)) : std::string();
}

// What a slot shows and does in the current state.
struct SlotView {
    Tool tool = Tool::Move;  // what a primary click chooses
    IconId icon = IconId::Move;
    bool selected = false;
    std::string label;
    std::string shortcut;
};

// A family slot folds several tools or modes into one button: its icon follows the chosen mode or
// shape, and its selection test covers the whole family. In the default case one number serves as
// slot, tool and icon, so reordering one of these enums breaks the match.
SlotView slot_view(const App& app, std::uint8_t slot) {
    const ToolStyles& styles = app.tools.styles;
    const Tool current = app.tools.tool;
    const Bindings& bindings = app.settings.keymap.bindings;
    SlotView v;
    switch (slot) {
        case kPenFamily: {
            constexpr IconId icons[] = {IconId::Pen, IconId::Highlighter, IconId::Eraser};
            v.tool = Tool::Pen;
            // Indexed by the mode's numeric value, so the array has to follow the enum's order,
            // and a mode added there needs an icon here or the read runs past the end.
            v.icon = icons[static_cast<std::size_t>(styles.pen_mode)];
            v.selected = current == Tool::Pen;
            v.label = tr_fmt("{} · {} · {}", tr("Pen"), tr("Highlighter"), tr("Eraser"));
            v.shortcut = shortcut_of(bindings, Tool::Pen);
            break;
        }
        case kShapesFamily: {
            // A primary click returns to the shape stored here: with Ellipse stored, the button
            // chooses Ellipse even while a tool outside the family is current.
            v.tool = styles.shape.last_shape_tool;
            v.icon = static_cast<IconId>(v.tool);
            v.selected = std::find(kShapeTools.begin(), kShapeTools.end(), current) != kShapeTools.end();
            v.label = std::string(tr("Shapes"));
            v.shortcut = shapes_shortcut_text(bindings);
            break;
        }
        case kEffectFamily:
            v.tool = Tool::Mosaic;
            v.icon = styles.effect.mode == EffectMode::Blur ? IconId::Blur : IconId::Mosaic;
            v.selected = current == Tool::Mosaic;
            v.label = tr_fmt("{} · {}", tr("Mosaic"), tr("Blur"));
            v.shortcut = shortcut_of(bindings, Tool::Mosaic);
            break;
        default:
            v.tool = static_cast<Tool>(slot);
            // The first thirteen icons are the tools, in tool order.
            v.icon = static_cast<IconId>(slot);
            v.selected = current == v.tool;
            v.label = std::string(tool_label(v.tool));
            v.shortcut = shortcut_of(bindings, v.tool);
            break;
    }
    return v;
}

// The label is only a view, so the text behind it has to outlive the rows, which family_popup
// builds anew in each frame the popup is open.
struct FamilyRow {
    std::string_view label;
    std::string shortcut;
    bool checked = false;
};

// choose_family_row indexes these arrays by row, and family_rows pairs the same index with its
// labels. Reordering only one side would make a row set another mode than it names.
constexpr PenMode kPenModes[] = {PenMode::Pen, PenMode::Highlighter, PenMode::Eraser};
constexpr EffectMode kEffectModes[] = {EffectMode::Mosaic, EffectMode::Blur};

std::vector<FamilyRow> family_rows(const App& app, std::uint8_t slot) {
    const ToolStyles& styles = app.tools.styles;
    const Tool current = app.tools.tool;
    const Bindings& bindings = app.settings.keymap.bindings;
    std::vector<FamilyRow> rows;
    if (slot == kPenFamily) {
        constexpr std::string_view labels[] = {"Pen", "Highlighter", "Eraser"};
        for (std::size_t i = 0; i < 3; ++i) {
            // The modes share one tool and so one shortcut. A row is checked only while Pen is the
            // current tool; with another tool no row is, though pen_mode keeps its value.
            rows.push_back({tr(labels[i]), shortcut_of(bindings, Tool::Pen),
                            current == Tool::Pen && styles.pen_mode == kPenModes[i]});
        }
    } else if (slot == kShapesFamily) {
        for (const Tool tool : kShapeTools) rows.push_back({tool_label(tool), shortcut_of(bindings, tool), current == tool});
    } else {
        constexpr std::string_view labels[] = {"Mosaic", "Blur"};
        for (std::size_t i = 0; i < 2; ++i) {
            rows.push_back({tr(labels[i]), shortcut_of(bindings, Tool::Mosaic),
                            current == Tool::Mosaic && styles.effect.mode == kEffectModes[i]});
        }
    }
    return rows;
}

// A row click: a pen or effect row sets its mode, then its family's tool
// becomes current as a palette click would make it.
void choose_family_row(App& app, FrameContext& ctx, std::uint8_t slot, std::size_t row) {
    ToolStyles& styles = app.tools.styles;
    if (slot == kPenFamily) {
        // The mode is written first, so the action already finds it in place. The row number has
        // to come from family_rows for the same slot, which keeps it inside the array.
        styles.pen_mode = kPenModes[row];
        run_action(app, ctx, tool_action(Tool::Pen));
    } else if (slot == kShapesFamily) {
        run_action(app, ctx, tool_action(kShapeTools[row]));
    } else {
        styles.effect.mode = kEffectModes[row];
        run_action(app, ctx, tool_action(Tool::Mosaic));
    }
}

// The popup's outer width: wide enough for its longest row's check column,
// label and the room the row keeps for the shortcut.
float family_popup_width(std::span<const FamilyRow> rows) {
    const KitFont label_font = kit_font(FontFamily::Proportional, 13.0f);
    const float padding = 2.0f * ImGui::GetStyle().WindowPadding.x;
    float widest = 180.0f;
    for (const FamilyRow& row : rows) {
        // With a window padding of 8, a label 200 wide and no shortcut gives 16 + 26 + 200 + 8 + 1
        // = 251. A label 100 wide gives 151, and the minimum of 180 stands.
        const float value_room = row.shortcut.empty() ? 8.0f : shortcut_room(row.shortcut);
        widest = std::max(widest, std::ceil(padding + 26.0f + text_width(label_font, row.label) + value_room + 1.0f));
    }
    return widest;
}

// The popup of a family button: a right click, or the primary button held
// on it past the long-press time, opens it at the pointer.
void family_popup(App& app, FrameContext& ctx, std::uint8_t slot, const Response& button, const Palette& p) {
    // The shapes popup is a new one whenever the button stands for another shape.
    const int variant = slot == kShapesFamily ? static_cast<int>(app.tools.styles.shape.last_shape_tool) : 0;
    // The pushed number goes into the hash of the popup's ID, on top of the slot number pushed by
    // palette_slot. Another last shape therefore means another ID, and a popup opened for the
    // former shape is no longer submitted.
    ImGui::PushID(variant);
    const ImGuiID popup = ImGui::GetID("##family");
    ImGui::PopID();
    const bool open = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None);
    // The auto-sized popup measures itself in its first frame and shows in the next.
    const auto open_popup = [&] {
        ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        ctx.request_repaint();
    };
    // Both ways in ask for a closed popup; without that, a button still held past the limit would
    // open it again in every frame.
    if (!open && button.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        open_popup();
    } else if (!open && button.held) {
        const float held = ImGui::GetIO().MouseDownDuration[ImGuiMouseButton_Left];
        if (held > kLongPressSeconds) {
            open_popup();
        } else {
            // An idle window sleeps: wake when the hold becomes a long press.
            const auto left = std::chrono::duration<float>(kLongPressSeconds - std::max(0.0f, held));
            // Rounding up and adding a millisecond puts the wake-up past the limit, as the strict
            // comparison above needs: after 0.2 s of holding, 0.25 s are left and the timer is set
            // to about 251 ms.
            ctx.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(left) +
                                      std::chrono::milliseconds(1));
        }
    }
    // Asked again instead of reusing open, since open_popup may just have changed the answer.
    // Leaving here also means that the size constraint below is set only when a popup is there to
    // take it.
    if (!ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) return;
    const std::vector<FamilyRow> rows = family_rows(app, slot);
    ImGui::SetNextWindowSizeConstraints(ImVec2(family_popup_width(rows), 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
        // EndPopup belongs only to a BeginPopupEx that returned true, so this path must leave
        // without it.
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const bool clicked = labelled_row("##row", rows[i].label, rows[i].shortcut, true, rows[i].checked, true, p).clicked;
        ImGui::PopID();
        if (clicked) {
            choose_family_row(app, ctx, slot, i);
            ImGui::CloseCurrentPopup();
            // The checks in rows were worked out before the choice and may now be out of date, so
            // the remaining rows are skipped; the style variable is still popped below.
            break;
        }
    }
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

void palette_slot(App& app, FrameContext& ctx, std::uint8_t slot, float x, float y, float side, const Palette& p) {
    const SlotView v = slot_view(app, slot);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // Keeps the fixed names "##slot" and "##family" apart between slots, which would otherwise
    // share one ID. family_popup therefore has to run before the matching PopID.
    ImGui::PushID(slot);
    const Response r = kit::claim("##slot", ImVec2(side, side), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    core::Rgba8 tint = p.text_secondary;
    if (v.selected) {
        kit::fill(dl, r.min, r.max, 8.0f, p.accent);
        tint = p.on_accent;
    } else if (r.hovered) {
        kit::fill(dl, r.min, r.max, 8.0f, p.hover_overlay);
        tint = p.text;
    }
    const ImVec2 c = kit::centre(r);
    const ImVec2 half(kIconSide * 0.5f, kIconSide * 0.5f);
    paint_icon(dl, app.caches.icons, ctx, v.icon, c - half, c + half, ctx.input().pixels_per_point, tint);
    if (is_family(slot)) {
        // The triangle's right angle lies 4 points in from the slot's lower right corner, with
        // legs of 5 points to the left and upwards.
        const ImVec2 corner(r.max.x - 4.0f, r.max.y - 4.0f);
        dl->AddTriangleFilled(corner, corner - ImVec2(5.0f, 0.0f), corner - ImVec2(0.0f, 5.0f),
                              to_imgui(scale_colour(tint, 0.7f)));
    }
    shortcut_tooltip(r, v.label, v.shortcut, p, ctx);
    // This slot has already been painted from v, so a click can change its look in the next frame
    // at the earliest.
    if (r.clicked) run_action(app, ctx, tool_action(v.tool));
    if (is_family(slot)) family_popup(app, ctx, slot, r, p);
    ImGui::PopID();
}

void colour_swatch(App& app, FrameContext& ctx, const Palette& p) {
    ToolStyles& styles = app.tools.styles;
    const SwatchColor which = swatch_color_for(app.tools.tool, app.tools.previous_tool, styles.pen_mode);
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Placed from the window's lower edge and not from the end of the column: (52 - 26) / 2 = 13
    // points from the left and 12 above the bottom. palette_layout sets this room aside.
    ImGui::SetCursorScreenPos(ImVec2(pos.x + std::round((kToolPaletteWidth - kSwatchSide) * 0.5f),
                                     pos.y + size.y - kBottomMargin - kSwatchSide));
    // As the left operand the button runs in each frame, whichever colour it shows; its result
    // only matters for the text colour.
    if (color_button("##palette_swatch", swatch_color(styles, which), false, kSwatchSide, p, ctx,
                     app.dialogs.color_picker) &&
        which == SwatchColor::Text) {
        apply_text_style(app);
    }
}

}  // namespace

SwatchColor swatch_color_for(Tool tool, Tool previous_tool, PenMode pen_mode) {
    // The first of the two tools that has a colour wins. A tool missing from the cases, with Rect
    // before it, gives Shape; if neither tool is listed, the pen mode decides. The eraser mode
    // counts as Pen.
    for (const Tool t : {tool, previous_tool}) {
        switch (t) {
            case Tool::Text: return SwatchColor::Text;
            case Tool::Rect:
            case Tool::Ellipse:
            case Tool::Line:
            case Tool::Arrow: return SwatchColor::Shape;
            case Tool::StepBadge: return SwatchColor::Badge;
            case Tool::Pen: return pen_mode == PenMode::Highlighter ? SwatchColor::Highlighter : SwatchColor::Pen;
            default: break;
        }
    }
    return pen_mode == PenMode::Highlighter ? SwatchColor::Highlighter : SwatchColor::Pen;
}

// The reference points into styles, so a write through it changes the stored style, and it must
// not outlive that object. Pen leaves the switch for the last return, which gives every path a
// result.
core::Rgba8& swatch_color(ToolStyles& styles, SwatchColor which) {
    switch (which) {
        case SwatchColor::Text: return styles.text.color;
        case SwatchColor::Shape: return styles.shape.stroke_color;
        case SwatchColor::Badge: return styles.badge.color;
        case SwatchColor::Highlighter: return styles.highlighter.color;
        case SwatchColor::Pen: break;
    }
    return styles.pen.color;
}

std::string shapes_shortcut_text(const Bindings& bindings) {
    std::string out;
    for (const Tool tool : kShapeTools) {
        const std::string one = shortcut_of(bindings, tool);
        if (one.empty()) continue;
        // The blank is added only after some text, so an unbound first shape leaves none in front:
        // unbound, O, L gives "O L".
        if (!out.empty()) out += ' ';
        out += one;
    }
    return out;
}

PaletteLayout palette_layout(float height) {
    constexpr float kTopMargin = 10.0f;
    constexpr float kSwatchRoom = kSwatchSide + 8.0f;
    float slots = 0.0f;
    for (const auto& g : kGroups) slots += static_cast<float>(g.size());
    const float separators = static_cast<float>(kGroups.size() - 1);
    const auto column = [&](const PaletteLayout& l) {
        // Has to match the steps tool_palette takes down the column. At 36 and 4 the ten slots
        // need 360 + 36 + 2 * 9 = 414 points.
        return slots * l.side + (slots - 1.0f) * l.gap + separators * (2.0f * kGroupSpace + 1.0f + l.gap);
    };
    // The margins and the swatch take 10 + 12 + 34 = 56 points, so the full size is kept from a
    // height of 470 upwards.
    const float room = height - kTopMargin - kBottomMargin - kSwatchRoom;
    const PaletteLayout full{kButtonSide, kItemGap};
    if (column(full) <= room) return full;
    // A short window packs the slots so the swatch never covers one.
    PaletteLayout packed{0.0f, 2.0f};
    // With the side still 0, column gives only the gaps and separators: 18 + 14 = 32. At height
    // 400 the room is 344, and (344 - 32) / 10 is rounded down to 31. The lower bound of 26 is
    // reached at height 348 and also holds for shorter windows.
    packed.side = std::clamp(std::floor((room - column(packed)) / slots), kMinButtonSide, kButtonSide);
    return packed;
}

void tool_palette(App& app, FrameContext& ctx) {
    const Palette& p = current_palette(app);
    const PaletteLayout layout = palette_layout(ImGui::GetWindowHeight());
    const float x = ImGui::GetWindowPos().x + std::round((kToolPaletteWidth - layout.side) * 0.5f);
    // The column starts at the cursor, while palette_layout reckons with kTopMargin, so the
    // window's padding has to agree with that constant.
    float y = ImGui::GetCursorScreenPos().y;
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        if (g > 0) {
            // The separator is an item of its own, with the item gap on both sides.
            y += kGroupSpace;
            const float bar_x = ImGui::GetWindowPos().x + (kToolPaletteWidth - 24.0f) * 0.5f;
            kit::fill(ImGui::GetWindowDrawList(), ImVec2(bar_x, y), ImVec2(bar_x + 24.0f, y + 1.0f), 0.0f,
                      p.panel_edge);
            // With the space added above, a separator takes 2 + 1 + gap + 2 points, the same term
            // that palette_layout counts per separator.
            y += 1.0f + layout.gap + kGroupSpace;
        }
        for (const std::uint8_t slot : kGroups[g]) {
            palette_slot(app, ctx, slot, x, y, layout.side, p);
            y += layout.side + layout.gap;
        }
    }
    colour_swatch(app, ctx, p);
}

}  // namespace kestro
