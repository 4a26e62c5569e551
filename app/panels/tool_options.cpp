/*
 * Draws the tool options bar afresh each frame: options_panel looks at the document, the rotate
 * panel and the active tool, in that order, and hands one section an OptionsRow to fill. The row's
 * x is a running layout cursor, so each control is a place call followed at once by its widget; a
 * hint comes last because it takes whatever width is left. Most widgets edit the values in
 * app.tools directly, while action buttons go through run_action, so state can change halfway
 * through a section and later controls read it again. The popup functions form a bracket: begin,
 * body, dismissal test, end, with one style variable left pushed in between.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/tool_options.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/text.hpp"
#include "app/panels/crop_options.hpp"
#include "app/panels/rotate_panel.hpp"
#include "app/panels/text_options.hpp"
#include "app/platform/desktop.hpp"
#include "app/ui/color_math.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

constexpr float kSwatch = 24.0f;

}  // namespace

// Moves the ImGui cursor for the next widget and books its space. With x 12, gap 8 and a width of
// 30 the control starts at 12 and x becomes 50. A leftwards row with x 200 starts it at 170 and x
// becomes 162. The width must be what the widget really draws, since nothing corrects x
// afterwards.
void OptionsRow::place(float width, float height) {
    const float left = leftwards ? x - width : x;
    // Rounding keeps the control on a whole vertical position: with top at 0, a height of 17 gives
    // 11.5, which becomes 12.
    ImGui::SetCursorScreenPos(ImVec2(left, std::round(top + (kOptionsRowHeight - height) * 0.5f)));
    x = leftwards ? left - gap : left + width + gap;
}

// Leaves x alone, so `after` has to follow the widget; otherwise the next control lands on top of
// it. Unlike place, it ignores leftwards.
void OptionsRow::begin(float height) {
    ImGui::SetCursorScreenPos(ImVec2(x, std::round(top + (kOptionsRowHeight - height) * 0.5f)));
}

// CursorPosPrevLine.x is the right edge of the item ImGui laid out last, so this must run before
// another item is submitted. It adds the gap to the right, which only suits rows that run
// rightwards.
void OptionsRow::after() { x = ImGui::GetCurrentWindow()->DC.CursorPosPrevLine.x + gap; }

Palette faded(const Palette& p) { return faded_palette(p, 0.4f); }

void options_separator(OptionsRow& row, const Palette& p) {
    // Returning before place means a compact row spends neither the line's 5 points nor a gap on
    // it.
    if (row.compact) return;
    row.place(5.0f, 18.0f);
    separator_line(p.separator);
}

// Fits the hint between row.x and a margin of 12 points at the window's right edge, so it belongs
// after the section's other controls. When hint_lines finds no fit, nothing is drawn and the row
// does not move. The font must stay the same as in hint_lines, or the width measured here would
// not match the one the break was chosen for.
void options_hint(OptionsRow& row, std::string_view text, const Palette& p) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowSize().x - 12.0f;
    const std::optional<std::string> shown = hint_lines(text, right - row.x);
    if (!shown) return;
    float width = 0.0f;
    // Takes the wider of the one or two lines. A line ends at the newline, which is skipped with
    // br + 1; on the last line find gives npos, so substr takes the remainder and the prefix
    // removal empties `rest`, ending the loop.
    for (std::string_view rest = *shown; !rest.empty();) {
        const std::size_t br = rest.find('\n');
        width = std::max(width, text_width(font, rest.substr(0, br)));
        rest.remove_prefix(br == std::string_view::npos ? rest.size() : br + 1);
    }
    const bool two = shown->find('\n') != std::string::npos;
    row.place(std::ceil(width), kit::text_height(font) * (two ? 2.0f : 1.0f));
    ImGui::PushTextWrapPos(right);
    text_block(*shown, p);
    ImGui::PopTextWrapPos();
}

// Tries the whole text first, then a break into two lines, and gives nullopt when neither fits, so
// a hint is dropped rather than cut short.
std::optional<std::string> hint_lines(std::string_view text, float width) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    // Also catches a negative width, which options_hint passes when the controls already reach
    // beyond the right margin.
    if (width < 12.0f) return std::nullopt;
    if (text_width(font, text) <= width) return std::string(text);
    if (const auto lines = two_lines(font, text, width)) return lines->first + "\n" + lines->second;
    return std::nullopt;
}

std::string bound_shortcut(const App& app, Action action) {
    return shortcut_text(app.settings.keymap.bindings, action);
}

// Asks action_enabled anew each frame, so the button follows the state left by controls drawn
// before it in the same frame.
void options_action_button(OptionsRow& row, App& app, FrameContext& ctx, IconId icon, Action action,
                           const Palette& p) {
    row.place(30.0f, 26.0f);
    const bool enabled = action_enabled(app, action);
    // Every action button uses the label "##action", so the tag is what keeps their ImGui IDs
    // apart. Two buttons with the same tag in one ID scope would clash, even if the rest of their
    // Action differed.
    ImGui::PushID(static_cast<int>(action.tag));
    const Response r = action_button("##action", app.caches.icons, ctx, icon, action_label(action),
                                     bound_shortcut(app, action), enabled, p);
    ImGui::PopID();
    // The action runs at once, after PopID has restored the caller's ID scope. It may change the
    // document or the tools, so callers should not rely on state they read before this call.
    if (r.clicked && enabled) run_action(app, ctx, action);
}

// The colour is edited in place through the reference, and the swatches share the picker state in
// app.dialogs, so each needs its own id.
bool options_swatch(OptionsRow& row, App& app, FrameContext& ctx, const char* id, core::Rgba8& color, bool alpha,
                    const Palette& p) {
    row.place(kSwatch, kSwatch);
    return color_button(id, color, alpha, kSwatch, p, ctx, app.dialogs.color_picker);
}

Response options_tooltip_button(OptionsRow& row, App& app, FrameContext& ctx, std::string_view id, IconId icon,
                                bool selected, std::string_view tooltip, const Palette& p) {
    row.place(30.0f, 26.0f);
    const Response r = icon_button(id, app.caches.icons, ctx, icon, 30.0f, 26.0f, 18.0f, true, selected, p);
    return shortcut_tooltip(r, tooltip, {}, p, ctx);
}

// Expects pen_mode to be set already, since that decides the limit: 420 is stored as 300 for the
// pen or highlighter and as 420 for the eraser. The eraser's limit of 500 and the lower bound of 1
// come from the field in pen_section, not from here.
void store_pen_width(ToolStyles& styles, float width) {
    current_stroke_width(styles) = styles.pen_mode == PenMode::Eraser ? width : std::min(width, 300.0f);
}

// Position wins over size: on a canvas 100 wide, x 90 with w 50 keeps x and cuts the width to 10.
// A negative x becomes 0 and a width of 0 becomes 1. The sums are done in 64 bits because a canvas
// side may exceed what int32 holds; the results fit again, as none is larger than the int32 field
// it came from, or than 1.
Selection selection_from_fields(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                std::uint32_t canvas_w, std::uint32_t canvas_h) {
    const std::int64_t cw = canvas_w;
    const std::int64_t ch = canvas_h;
    // The inner max keeps the upper bound from falling below the lower one on a canvas of width 0,
    // which std::clamp does not allow.
    const std::int64_t sx = std::clamp<std::int64_t>(x, 0, std::max<std::int64_t>(cw - 1, 0));
    const std::int64_t sy = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(ch - 1, 0));
    // Needs sx already clamped, so that cw - sx is at least 1 on any canvas that is not empty. The
    // outer max still gives 1 when the canvas has no width.
    const std::int64_t sw = std::max<std::int64_t>(1, std::min<std::int64_t>(cw - sx, w));
    const std::int64_t sh = std::max<std::int64_t>(1, std::min<std::int64_t>(ch - sy, h));
    return Selection{static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), static_cast<std::uint32_t>(sw),
                     static_cast<std::uint32_t>(sh)};
}

// The numbers are positions in the icon and target arrays of eyedropper_section and must change
// with them. A tool without a tab of its own, such as Move, shows as 1, the pen; this is display
// only, and previous_tool keeps its value until a tab is clicked.
std::size_t use_for_tab(Tool previous) {
    switch (previous) {
        case Tool::Text: return 0;
        case Tool::Rect:
        case Tool::Ellipse:
        case Tool::Line:
        case Tool::Arrow: return 2;
        case Tool::StepBadge: return 3;
        default: return 1;
    }
}

// Any tool other than Arrow turns into Arrow, so shape_section calls this only for Line and Arrow.
// The drag and the stroke points are cleared so that a gesture begun with one tool is not finished
// by the other.
void toggle_arrowhead(App& app) {
    ToolState& tools = app.tools;
    const Tool next = tools.tool == Tool::Arrow ? Tool::Line : Tool::Arrow;
    end_text_edit(app);
    tools.drag = CanvasDrag{};
    tools.stroke_points.clear();
    tools.tool = next;
    // Keeps the "Shapes" tab of the eyedropper, which returns to last_shape_tool, in step with the
    // swap.
    tools.styles.shape.last_shape_tool = next;
    tools.crop.reset();
}

// Pushes four style variables and two colours, opens the window and leaves it current for the
// body. Only the item spacing is still pushed on return, so end_options_popup must follow on every
// path.
void begin_options_popup(const char* name, ImVec2 row_min, ImVec2 row_max, float width, const Palette& p) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float screen_left = viewport->WorkPos.x;
    const float screen_right = viewport->WorkPos.x + viewport->WorkSize.x;
    float x = row_min.x;
    // With the right edge at 1000, a 200 wide popup for a row at 900 would end at 1100, so it
    // moves to 792. If the popup is wider than the work area, the left margin wins and the
    // overflow goes to the right.
    if (x + width > screen_right - 8.0f) x = std::max(screen_right - 8.0f - width, screen_left + 8.0f);
    ImGui::SetNextWindowPos(ImVec2(x, row_max.y + 6.0f));
    // Equal minimum and maximum widths fix the width, while the height is free to follow the
    // content through AlwaysAutoResize.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    // The item spacing stays pushed for the body; end_options_popup pops it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, p.popup_elevation.stroke_width);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(p.popup_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(p.popup_elevation.stroke_color));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(name, nullptr, kFlags);
    // Begin has already used these, so they come off before the body and cannot leak into windows
    // opened from it. The count of three covers padding, rounding and border size; the item
    // spacing was pushed first and stays.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // With NoFocusOnAppearing the popup is not raised by gaining focus, so it is brought to the
    // front by hand each frame.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    mark_foreground_popup();
    paint_window_shadow(p.popup_elevation);
}

// Reads the current window's rectangle, so the popup must still be open as the current window.
// Presses of any mouse button count.
bool options_popup_dismissed(ImVec2 row_min, ImVec2 row_max) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect popup = ImGui::GetCurrentWindow()->Rect();
    const ImRect row(row_min, row_max);
    bool pressed = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) pressed |= ImGui::IsMouseClicked(b);
    // A press on the row is left to the row's own control; otherwise the same press could close
    // the popup here and act on the row as well.
    if (pressed && !popup.Contains(io.MousePos) && !row.Contains(io.MousePos)) return true;
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

// Pops the item spacing pushed by begin_options_popup, so whatever the body pushed must be popped
// before this.
void end_options_popup() {
    ImGui::PopStyleVar();
    ImGui::End();
}

// Paints only the background and the mark. The caller draws the row's text after this returns,
// which puts it above the fill in the draw list. Selection takes precedence over hover.
Response options_list_row(std::string_view id, bool selected, const Palette& p) {
    const Response r = kit::claim(id, ImVec2(ImGui::GetContentRegionAvail().x, 28.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (selected) {
        kit::fill(dl, r.min, r.max, 5.0f, p.accent);
        const ImVec2 c(r.min.x + 13.0f, kit::centre(r).y);
        // The ImVec2 additions rely on the math operators define placed ahead of the ImGui
        // headers. For a row at the origin the centre is (13, 14), and the tick runs from (8.5,
        // 14) through (11.5, 17) to (17.5, 10.5).
        const ImVec2 tick[3] = {c + ImVec2(-4.5f, 0.0f), c + ImVec2(-1.5f, 3.0f), c + ImVec2(4.5f, -3.5f)};
        dl->AddPolyline(tick, 3, to_imgui(p.on_accent), ImDrawFlags_None, 1.6f);
    } else if (r.hovered) {
        kit::fill(dl, r.min, r.max, 5.0f, p.row_hover);
    }
    return r;
}

// A selected row lies on the accent fill, so its muted shade is derived from on_accent instead of
// the ordinary muted text colour.
core::Rgba8 list_row_muted(bool selected, const Palette& p) {
    return selected ? scale_colour(p.on_accent, 0.82f) : p.text_muted;
}

namespace {

// Icon tabs with a plain tooltip on each.
Choice tabs(OptionsRow& row, App& app, FrameContext& ctx, std::string_view id, std::span<const IconId> icons,
            std::span<const std::string_view> tips, std::size_t selected, const Palette& p) {
    // Reserves 28 points for each tab and 4 more in total, so three icons take 88. In the Choice
    // that comes back, `first` tells whether a tab was picked and `second` is its index.
    row.place(static_cast<float>(icons.size()) * 28.0f + 4.0f, 26.0f);
    std::vector<Response> each;
    const Choice c = tab_row(id, app.caches.icons, ctx, icons, selected, p, &each);
    for (std::size_t i = 0; i < each.size() && i < tips.size(); ++i) shortcut_tooltip(each[i], tips[i], {}, p, ctx);
    return c;
}

// T is deduced from the value and from both limits, which must agree; that is why integer callers
// write std::uint32_t{4} rather than 4. The field edits the value in place, so callers that need
// an extra limit pass a copy, as pen_section does.
template <class T>
Response number(OptionsRow& row, App& app, FrameContext& ctx, std::string_view id, IconId icon, T& value,
                float width, T min, T max, std::string_view unit, std::string_view tooltip, const Palette& p) {
    row.place(width, 26.0f);
    const Response r = icon_number_field(id, app.caches.icons, ctx, icon, value, width, min, max, unit, p);
    return shortcut_tooltip(r, tooltip, {}, p, ctx);
}

void label(OptionsRow& row, std::string_view text, const Palette& p) {
    const KitFont font = kit_font(FontFamily::Proportional, 12.0f);
    row.place(text_width(font, text), kit::text_height(font));
    text_line(RichText{text, FontFamily::Proportional, 12.0f, p.text_muted}, 0.0f);
}

void move_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    const Response frame = [&] {
        row.place(30.0f, 26.0f);
        return tool_button("##transform_box", app.caches.icons, ctx, IconId::Frame, app.settings.show_transform_box,
                           true, tr("Show transform box"), p);
    }();
    // The setting is saved at the click itself, and the button shows its new state from the next
    // frame.
    if (frame.clicked) {
        app.settings.show_transform_box = !app.settings.show_transform_box;
        save_settings(app.settings);
    }
    options_separator(row, p);
    options_action_button(row, app, ctx, IconId::Up, Action{Tag::LayerUp, 0}, p);
    options_action_button(row, app, ctx, IconId::Down, Action{Tag::LayerDown, 0}, p);
    options_separator(row, p);
    options_action_button(row, app, ctx, IconId::Rotate, Action{Tag::RotateCw, 0}, p);
    options_action_button(row, app, ctx, IconId::Flip, Action{Tag::FlipH, 0}, p);
    options_hint(row, tr_fmt("Drag to move · arrows nudge 1 px, {} 10 px", "Shift"), p);
}

// Edits a copy of the selection in four fields and rebuilds it through selection_from_fields when
// one of them changes. The early return guarantees a selection for the dereference below.
void select_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    if (!app.tools.selection) {
        options_hint(row, tr_fmt("Drag to select · {} square", "Shift"), p);
        return;
    }
    const core::Document& doc = app.session.document;
    // The canvas and selection sizes are unsigned, so they are capped before the cast to keep a
    // huge value from turning negative in the fields.
    const auto cw = static_cast<std::int32_t>(std::min<std::uint32_t>(doc.width, INT32_MAX));
    const auto ch = static_cast<std::int32_t>(std::min<std::uint32_t>(doc.height, INT32_MAX));
    const Selection& sel = *app.tools.selection;
    std::int32_t x = sel.x, y = sel.y;
    auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(sel.width, INT32_MAX));
    auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(sel.height, INT32_MAX));
    bool changed = false;
    row.set_gap(6.0f);
    row.place(62.0f, 24.0f);
    // The compound assignment always evaluates its right side, so all four fields are drawn even
    // after one has changed; a short-circuiting || would make the later ones vanish for that
    // frame.
    changed |= letter_int_field("##sel_x", "X", x, 62.0f, 0, std::max(cw - 1, 0), p).changed;
    row.place(62.0f, 24.0f);
    changed |= letter_int_field("##sel_y", "Y", y, 62.0f, 0, std::max(ch - 1, 0), p).changed;
    row.place(66.0f, 24.0f);
    changed |= letter_int_field("##sel_w", "W", w, 66.0f, 1, std::max(cw, 1), p).changed;
    // Set before the last field is placed, because place adds the gap after the control: the
    // separator then stands 8 points from H instead of 6. In a compact row both values come out as
    // 4.
    row.set_gap(8.0f);
    row.place(66.0f, 24.0f);
    changed |= letter_int_field("##sel_h", "H", h, 66.0f, 1, std::max(ch, 1), p).changed;
    // All four values are fitted together, so moving X towards the right edge can also shrink W.
    if (changed) app.tools.selection = selection_from_fields(x, y, w, h, doc.width, doc.height);

    options_separator(row, p);
    options_action_button(row, app, ctx, IconId::Copy, Action{Tag::CopyMerged, 0}, p);
    options_action_button(row, app, ctx, IconId::Trash, Action{Tag::ClearSelection, 0}, p);
    options_action_button(row, app, ctx, IconId::Crop, Action{Tag::CropSelection, 0}, p);
    for (const bool blur : {false, true}) {
        const Response r = options_tooltip_button(row, app, ctx, blur ? "##sel_blur" : "##sel_mosaic",
                                          blur ? IconId::Blur : IconId::Mosaic, false,
                                          blur ? tr("Blur the selected area") : tr("Mosaic the selected area"), p);
        // The selection is tested again because the buttons before this one run their actions
        // immediately and may have removed it.
        if (r.clicked && app.tools.selection) {
            const Selection& s = *app.tools.selection;
            blur_or_mosaic(app, core::PixelRect{s.x, s.y, s.width, s.height}, blur);
        }
    }
    options_separator(row, p);
    options_action_button(row, app, ctx, IconId::Select, Action{Tag::Deselect, 0}, p);
}

void pan_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    options_action_button(row, app, ctx, IconId::Fit, Action{Tag::ZoomFit, 0}, p);
    options_action_button(row, app, ctx, IconId::Actual, Action{Tag::Zoom100, 0}, p);
    options_hint(row, tr("Drag to pan · Space works in every tool"), p);
}

// The mode tabs are handled first, so the width, colour and opacity drawn after them already
// belong to the newly chosen mode.
void pen_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    ToolStyles& styles = app.tools.styles;
    static constexpr std::array<IconId, 3> kIcons = {IconId::Pen, IconId::Highlighter, IconId::Eraser};
    const std::array<std::string_view, 3> tips = {tr("Pen"), tr("Highlighter"), tr("Eraser")};
    const Choice mode = tabs(row, app, ctx, "##pen_mode", kIcons, tips, static_cast<std::size_t>(styles.pen_mode), p);
    // The tab index is cast straight to PenMode, so the icons and tips must keep the order of the
    // enum's values.
    if (mode.first) styles.pen_mode = static_cast<PenMode>(mode.second);
    options_separator(row, p);
    // A copy goes to the field because it accepts up to 500 in every mode; store_pen_width then
    // applies the limit of the current one.
    float width = current_stroke_width(styles);
    if (number(row, app, ctx, "##pen_width", IconId::StrokeWidth, width, 76.0f, 1.0f, 500.0f, " px", tr("Size"), p)
            .changed) {
        store_pen_width(styles, width);
    }
    // The eraser has neither colour nor opacity, and leaving here also matters for the choice
    // below, which treats anything but the highlighter as the pen. Without an active layer the
    // hint shows an empty name.
    if (styles.pen_mode == PenMode::Eraser) {
        const core::Layer* layer = app.session.document.active_layer();
        options_hint(row, tr_fmt("Erases from \"{}\" · {} straightens", layer ? layer->name : std::string(), "Shift"),
                     p);
        return;
    }
    StrokeStyle& stroke = styles.pen_mode == PenMode::Highlighter ? styles.highlighter : styles.pen;
    options_swatch(row, app, ctx, "##pen_color", stroke.color, false, p);
    row.place(76.0f, 26.0f);
    opacity_field("##pen_opacity", app.caches.icons, ctx, stroke.color[3], p);
    options_hint(row, tr_fmt("{} straightens the stroke", "Shift"), p);
}

void shape_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    ShapeStyle& shape = app.tools.styles.shape;
    const Tool tool = app.tools.tool;
    static constexpr std::array<Tool, 4> kTools = {Tool::Rect, Tool::Ellipse, Tool::Line, Tool::Arrow};
    static constexpr std::array<IconId, 4> kIcons = {IconId::Rect, IconId::Ellipse, IconId::Line, IconId::Arrow};
    // kTools and kIcons run in parallel, and the index found here is used for both. A tool outside
    // the list would give 4, but options_panel calls this only for the four in it.
    const std::size_t current = static_cast<std::size_t>(std::find(kTools.begin(), kTools.end(), tool) - kTools.begin());
    row.place(4.0f * 28.0f + 4.0f, 26.0f);
    std::vector<Response> each;
    const Choice chosen = tab_row("##shape_tabs", app.caches.icons, ctx, kIcons, current, p, &each);
    for (std::size_t i = 0; i < each.size(); ++i) {
        shortcut_tooltip(each[i], tool_label(kTools[i]), bound_shortcut(app, tool_action(kTools[i])), p, ctx);
    }
    if (chosen.first) set_tool(app, kTools[chosen.second]);

    options_separator(row, p);
    number(row, app, ctx, "##stroke_width", IconId::StrokeWidth, shape.stroke_width, 76.0f, 0.0f, 200.0f, " px",
           tr("Stroke width"), p);
    options_swatch(row, app, ctx, "##stroke_color", shape.stroke_color, false, p);

    options_separator(row, p);
    const bool fillable = app.tools.tool == Tool::Rect || app.tools.tool == Tool::Ellipse;
    const Palette dim = faded(p);
    row.place(30.0f, 26.0f);
    const Response fill = tool_button("##fill", app.caches.icons, ctx, IconId::Fill, fillable && shape.filled,
                                      fillable, tr("Fill"), fillable ? p : dim);
    if (fill.clicked && fillable) shape.filled = !shape.filled;
    // Worked out after the toggle above, so the swatch becomes usable in the frame of the click. A
    // line or an arrow keeps its stored `filled` flag, which counts again on return to a rectangle
    // or ellipse.
    const bool fill_colour = fillable && shape.filled;
    ImGui::BeginDisabled(!fill_colour);
    options_swatch(row, app, ctx, "##fill_color", shape.fill_color, true, fill_colour ? p : dim);
    ImGui::EndDisabled();

    options_separator(row, p);
    row.place(76.0f, 26.0f);
    // Opacity is the fourth component of the stroke colour, whose swatch above is opened without
    // alpha; the fill swatch edits its own alpha in the picker.
    opacity_field("##stroke_opacity", app.caches.icons, ctx, shape.stroke_color[3], p);

    const bool lined = app.tools.tool == Tool::Line || app.tools.tool == Tool::Arrow;
    row.place(30.0f, 26.0f);
    const Response head = tool_button("##arrowhead", app.caches.icons, ctx, IconId::Arrow,
                                      app.tools.tool == Tool::Arrow, lined, tr("Arrowhead"), lined ? p : dim);
    if (head.clicked && lined) toggle_arrowhead(app);
    // Checked after the toggle, so the size field appears or disappears in the same frame as the
    // click.
    if (app.tools.tool == Tool::Arrow) {
        row.place(52.0f, 24.0f);
        const Response size = chip_number_field("##arrowhead_size", "", shape.arrowhead, 52.0f, 4.0f, 200.0f, p);
        shortcut_tooltip(size, tr("Arrowhead size in px"), {}, p, ctx);
    }
    options_hint(row, tr_fmt("{} square · {}-click picks a color", "Shift", "Alt"), p);
}

void badge_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    BadgeStyle& badge = app.tools.styles.badge;
    // The field accepts 0 as a starting number, while the reset button goes back to 1.
    number(row, app, ctx, "##badge_next", IconId::Badge, badge.next, 72.0f, std::uint32_t{0},
           std::uint32_t{9999}, "", tr("Next number"), p);
    if (options_tooltip_button(row, app, ctx, "##badge_reset", IconId::Reset, false, tr("Restart at 1"), p).clicked) {
        badge.next = 1;
    }
    options_separator(row, p);
    options_swatch(row, app, ctx, "##badge_color", badge.color, false, p);
    number(row, app, ctx, "##badge_size", IconId::TextSize, badge.size, 76.0f, 12.0f, 400.0f, " px", tr("Badge size"),
           p);
    options_separator(row, p);
    label(row, tr("Number"), p);
    options_swatch(row, app, ctx, "##badge_text_color", badge.text_color, false, p);
    options_hint(row, tr("Numbers continue from the highest Step layer"), p);
}

void effect_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    EffectStyle& effect = app.tools.styles.effect;
    static constexpr std::array<IconId, 2> kIcons = {IconId::Mosaic, IconId::Blur};
    const std::array<std::string_view, 2> tips = {tr("Mosaic"), tr("Blur")};
    const Choice mode = tabs(row, app, ctx, "##effect_mode", kIcons, tips, static_cast<std::size_t>(effect.mode), p);
    // Applied before the branch below, so a click on a tab shows the controls of the new mode at
    // once.
    if (mode.first) effect.mode = static_cast<EffectMode>(mode.second);
    options_separator(row, p);
    if (effect.mode == EffectMode::Mosaic) {
        // Pulls the stored value into the field's range even if nobody edits it: 0 becomes 4 and
        // 200 becomes 64. The blur radius is treated alike with 2 to 100.
        effect.block = std::clamp<std::uint32_t>(effect.block, 4, 64);
        number(row, app, ctx, "##mosaic_block", IconId::Mosaic, effect.block, 76.0f, std::uint32_t{4},
               std::uint32_t{64}, " px", tr("Block size"), p);
        options_hint(row, tr("Drag over the area to pixelate"), p);
    } else {
        effect.radius = std::clamp<std::uint32_t>(effect.radius, 2, 100);
        number(row, app, ctx, "##blur_radius", IconId::Blur, effect.radius, 76.0f, std::uint32_t{2},
               std::uint32_t{100}, " px", tr("Blur radius"), p);
        options_hint(row, tr("Drag over the area to blur"), p);
    }
}

void eyedropper_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p) {
    // Until a colour has been picked, the text tool's colour is shown in its place.
    const core::Rgba8 shown = app.tools.picked_color.value_or(app.tools.styles.text.color);
    row.place(kSwatch, kSwatch);
    // Claimed with no id and no sense, so this swatch only displays the colour and does not open
    // the picker.
    const Response sw = kit::claim({}, ImVec2(kSwatch, kSwatch), kit::Sense::None);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(sw.min, sw.max, IM_COL32(shown[0], shown[1], shown[2], shown[3]), 6.0f);
    kit::stroke_inside(dl, sw.min, sw.max, 6.0f, p.field_border, 1.0f);

    const std::string hex = hex_label(shown);
    const KitFont font = kit_font(FontFamily::SansMedium, 13.0f);
    row.place(text_width(font, hex), kit::text_height(font));
    text_line(RichText{hex, FontFamily::SansMedium, 13.0f, p.text}, 0.0f);
    if (options_tooltip_button(row, app, ctx, "##copy_hex", IconId::Copy, false, tr("Copy hex"), p).clicked) {
        // The status message appears only when the clipboard accepted the text.
        if (clipboard_set_text(hex).ok()) {
            set_status(app.status, tr_fmt("Copied {}", hex));
        }
    }
    options_separator(row, p);
    label(row, tr("Use for"), p);
    static constexpr std::array<IconId, 4> kIcons = {IconId::Text, IconId::Pen, IconId::Shapes, IconId::Badge};
    const std::array<std::string_view, 4> tips = {tr("Text"), tr("Pen"), tr("Shapes"), tr("Step badge")};
    const Choice c = tabs(row, app, ctx, "##use_for", kIcons, tips, use_for_tab(app.tools.previous_tool), p);
    if (c.first) {
        // Same order as the icons and as the numbers from use_for_tab. The shapes entry stands for
        // whichever shape tool was used last.
        const std::array<Tool, 4> targets = {Tool::Text, Tool::Pen, app.tools.styles.shape.last_shape_tool,
                                             Tool::StepBadge};
        // Changes only the tool recorded as previous; the eyedropper stays active, and no colour
        // is applied here.
        app.tools.previous_tool = targets[c.second];
    }
}

}  // namespace

// An empty document comes before everything else, so no section runs without layers. The rotate
// panel then replaces the section of whichever tool is active.
void options_panel(App& app, FrameContext& ctx) {
    const Palette& p = current_palette(app);
    const ImVec2 pos = ImGui::GetWindowPos();
    // Starts 12 points in from the left, the same margin options_hint keeps on the right.
    OptionsRow row{pos.x + 12.0f, pos.y};
    if (app.session.document.layers.empty()) {
        options_hint(row, tr("Open an image to start"), p);
        return;
    }
    if (app.tools.rotate_panel) {
        rotate_panel_section(row, app, ctx, p);
        return;
    }
    // There is no default case, so compilers that warn about unhandled enum values can point here
    // when a tool is added. The four shape tools share one section, and Tool::Mosaic covers blur
    // as well through the effect mode.
    switch (app.tools.tool) {
        case Tool::Move: move_section(row, app, ctx, p); break;
        case Tool::Select: select_section(row, app, ctx, p); break;
        case Tool::Pan: pan_section(row, app, ctx, p); break;
        case Tool::Crop: crop_section(row, app, ctx, p); break;
        case Tool::Text: text_section(row, app, ctx, p); break;
        case Tool::Pen: pen_section(row, app, ctx, p); break;
        case Tool::Rect:
        case Tool::Ellipse:
        case Tool::Line:
        case Tool::Arrow: shape_section(row, app, ctx, p); break;
        case Tool::StepBadge: badge_section(row, app, ctx, p); break;
        case Tool::Mosaic: effect_section(row, app, ctx, p); break;
        case Tool::Eyedropper: eyedropper_section(row, app, ctx, p); break;
    }
}

}  // namespace kestro
