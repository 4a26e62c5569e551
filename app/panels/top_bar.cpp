/*
 * Draws the bar along the window's top in three clusters: menu and title at the left, undo, redo
 * and zoom in the middle, panel, export and copy at the right. top_bar fixes the middle cluster
 * first and gives the side clusters what is left, so a narrow window clips or drops them. Each
 * cluster moves a Row along as it places its items, which makes the order of calls the order on
 * screen. Clicks act directly on the App, either through functions such as apply_undo or as
 * requests left in app.view, such as zoom_steps.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/top_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/clipboard.hpp"
#include "app/panels/menus.hpp"
#include "app/panels/panels.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

constexpr float kBarHeight = kTopBarHeight;
// The sum of what centre_cluster places: three buttons of 34, two separators of 9, the zoom
// control of 116 and five gaps of 4, or 102 + 18 + 116 + 20. top_bar centres by this number, so it
// has to change together with those items.
constexpr float kCentreWidth = 256.0f;
constexpr float kButtonW = 34.0f;
constexpr float kButtonH = 28.0f;
constexpr float kIconSize = 20.0f;
constexpr float kSeparatorW = 9.0f;  // a 1 pt bar with 4 pt on each side
constexpr float kDimmed = 0.35f;

// A document counts as open once it has a layer. The answer dims the zoom, export and copy
// controls and selects the fallback texts.
bool document_open(const App& app) { return !app.session.document.layers.empty(); }

// Lays items out along the bar, each centred vertically; when `leftwards`,
// `x` is the right edge of the next item.
struct Row {
    float x;
    float top;
    float gap;
    bool leftwards = false;

    // Moves the layout position to the next item and returns its corner.
    ImVec2 place(float w, float h) {
        // From x = 100 with w = 34 and gap = 4, an item going rightwards starts at 100 and x
        // becomes 138; going leftwards it starts at 66 and x becomes 62.
        const float left = leftwards ? x - w : x;
        // An item 28 high sits (52 - 28) / 2 = 12 points below the bar's top. Rounding avoids half
        // points when the difference is odd.
        const ImVec2 at(left, std::round(top + (kBarHeight - h) * 0.5f));
        ImGui::SetCursorScreenPos(at);
        x = leftwards ? left - gap : left + w + gap;
        return at;
    }
};

void separator(Row& row, const Palette& p) {
    // separator_line gets no position, so it depends on the cursor that place has just set.
    row.place(kSeparatorW, 18.0f);
    separator_line(p.separator, kSeparatorW);
}

Response bar_button(Row& row, std::string_view id, App& app, FrameContext& ctx, IconId icon, bool enabled,
                    bool selected, const Palette& p) {
    row.place(kButtonW, kButtonH);
    return icon_button(id, app.caches.icons, ctx, icon, kButtonW, kButtonH, kIconSize, enabled, selected, p);
}

// One of the zoom control's two ends.
Response zoom_segment(std::string_view id, App& app, FrameContext& ctx, ImVec2 at, IconId icon, const Palette& p) {
    ImGui::SetCursorScreenPos(at);
    const Response r = kit::claim(id, ImVec2(28.0f, 24.0f), kit::Sense::Click);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered) kit::fill(dl, r.min, r.max, 5.0f, p.hover_overlay);
    const ImVec2 c = kit::centre(r);
    paint_icon(dl, app.caches.icons, ctx, icon, c - ImVec2(8.0f, 8.0f), c + ImVec2(8.0f, 8.0f),
               ctx.input().pixels_per_point, r.hovered ? p.text : p.text_secondary);
    return r;
}

void zoom_control(Row& row, App& app, FrameContext& ctx, const Palette& p) {
    // One place call covers the whole control, and its parts are set by hand inside it: minus from
    // 2 to 30, the readout from 30 to 86, plus from 86 to 114, which leaves 2 points at each end.
    const ImVec2 at = row.place(116.0f, kButtonH);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::fill(dl, at, at + ImVec2(116.0f, kButtonH), 7.0f, p.well_fill);
    const Bindings& bindings = app.settings.keymap.bindings;

    const Response minus = zoom_segment("##zoom_out", app, ctx, at + ImVec2(2.0f, 2.0f), IconId::Minus, p);
    menu_entry(minus, bindings, Action{Tag::ZoomOut, 0}, p, ctx);
    // Only a request left in the view. It is assigned and not added up, so it asks for a single
    // step.
    if (minus.clicked) app.view.zoom_steps = -1;

    const Response plus = zoom_segment("##zoom_in", app, ctx, at + ImVec2(86.0f, 2.0f), IconId::Plus, p);
    menu_entry(plus, bindings, Action{Tag::ZoomIn, 0}, p, ctx);
    if (plus.clicked) app.view.zoom_steps = 1;

    ImGui::SetCursorScreenPos(at + ImVec2(30.0f, 0.0f));
    const Response readout = kit::claim("##zoom_100", ImVec2(56.0f, kButtonH), kit::Sense::Click);
    const KitFont font = kit_font(FontFamily::SansMedium, 12.0f);
    const std::string text = layout_text(font, zoom_readout_text(app.view.zoom), 56.0f);
    // The width is measured on the text that layout_text returned and in the same font; measuring
    // the raw text could put a shortened readout off centre.
    kit::text_at(dl, font, std::round(kit::centre(readout).x - text_width(font, text) * 0.5f), kit::centre(readout).y,
                 p.text, text);
    menu_entry(readout, bindings, Action{Tag::Zoom100, 0}, p, ctx);
    if (readout.clicked) app.view.pending_zoom = 1.0f;
}

void centre_cluster(App& app, FrameContext& ctx, const Palette& p, float left, float top) {
    Row row{left, top, 4.0f};
    const Bindings& bindings = app.settings.keymap.bindings;
    History& history = app.session.history;

    // Undo and redo go by the history alone, so they stay outside the disabled block that depends
    // on an open document.
    const Response undo = bar_button(row, "##undo", app, ctx, IconId::Undo, history.can_undo(), false, p);
    menu_entry(undo, bindings, Action{Tag::Undo, 0}, p, ctx);
    if (undo.clicked) apply_undo(app);
    // can_redo is asked after a clicked undo has been applied, so the button already reflects it
    // in the same frame.
    const Response redo = bar_button(row, "##redo", app, ctx, IconId::Redo, history.can_redo(), false, p);
    menu_entry(redo, bindings, Action{Tag::Redo, 0}, p, ctx);
    if (redo.clicked) apply_redo(app);
    separator(row, p);

    const bool open = document_open(app);
    // Has to be a named local, because q may refer to it until the end of the function.
    const Palette dim = faded_palette(p, kDimmed);
    const Palette& q = open ? p : dim;
    // The faded palette changes colours only; the disabled state is a separate switch and needs
    // the EndDisabled below.
    ImGui::BeginDisabled(!open);
    zoom_control(row, app, ctx, q);
    separator(row, q);
    const Response fit = bar_button(row, "##fit", app, ctx, IconId::Fit, open, false, q);
    menu_entry(fit, bindings, Action{Tag::ZoomFit, 0}, q, ctx);
    if (fit.clicked) app.view.fit_requested = true;
    ImGui::EndDisabled();
}

// The three-line glyph button; a click toggles the main menu.
void menu_button(Row& row, App& app, FrameContext& ctx, const Palette& p) {
    const ImVec2 at = row.place(kButtonW, kButtonH);
    // Hashed from the name alone, without the window's ID stack, so the same name gives the same
    // popup from any window.
    const ImGuiID popup_id = ImHashStr(kMainMenuPopup);
    const bool popup_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
    const Response r = kit::claim("##menu_button", ImVec2(kButtonW, kButtonH), kit::Sense::Click);
    // A press outside the open menu closes it before the release is seen, so
    // remember at the press whether this click should close or open.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // IsMouseClicked is true only in the frame of the press, so later frames of the same hold
    // cannot overwrite the note once the menu has closed. A press on a closed menu stores false
    // and the release opens it; a press on an open menu stores true and the release does nothing.
    if (r.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) storage->SetBool(r.id, popup_open);
    if (r.clicked && !storage->GetBool(r.id, false)) ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool lit = r.hovered || popup_open;
    if (lit) kit::fill(dl, r.min, r.max, 6.0f, p.hover_overlay);
    const ImVec2 c = kit::centre(r);
    const ImU32 glyph = to_imgui(lit ? p.text : p.text_secondary);
    for (float dy : {-5.0f, 0.0f, 5.0f}) {
        dl->AddLine(ImVec2(c.x - 7.0f, c.y + dy), ImVec2(c.x + 7.0f, c.y + dy), glyph, 1.5f);
    }
    shortcut_tooltip(r, tr("Menu"), {}, p, ctx);

    ImGui::SetNextWindowPos(ImVec2(at.x, at.y + kButtonH + 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    const bool shown = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    // Popped before the early return, since the push took place whether or not the popup is shown.
    ImGui::PopStyleVar();
    if (!shown) return;
    const std::optional<Action> chosen = main_menu_contents(app, ctx, p);
    ImGui::EndPopup();
    // Waits until after EndPopup, so the action runs with the bar's window current again and not
    // inside the menu's.
    if (chosen) run_action(app, ctx, *chosen);
}

void title_block(Row& row, const App& app, float right) {
    // The lower bound keeps the width positive when the menu button has used up the room; the clip
    // rectangle set by left_cluster hides what sticks out.
    const float width = std::max(right - row.x, 20.0f);
    const ImVec2 at = row.place(width, 34.0f);
    // Text painted through the draw list takes up no room in ImGui's layout, so this item claims
    // it.
    ImGui::Dummy(ImVec2(width, 34.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Palette& p = current_palette(app);
    const KitFont title_font = kit_font(FontFamily::SansSemibold, 13.0f);
    const KitFont sub_font = kit_font(FontFamily::Proportional, 11.0f);
    const std::string title = layout_text(title_font, document_title(app), width);
    const std::string subtitle = layout_text(sub_font, document_subtitle(app), width);
    // The y value is the middle of the line: 13 / 2 = 6.5 for the title and 18 + 5.5 = 23.5 for
    // the subtitle, within the 34 points placed above.
    if (!title.empty()) kit::text_at(dl, title_font, at.x, at.y + title_font.size * 0.5f, p.text, title);
    if (!subtitle.empty()) {
        kit::text_at(dl, sub_font, at.x, at.y + 18.0f + sub_font.size * 0.5f, p.text_muted, subtitle);
    }
}

void left_cluster(App& app, FrameContext& ctx, const Palette& p, float left, float top, float right) {
    if (right <= left) return;
    // The last argument intersects this rectangle with the clip already in force, so the cluster
    // cannot paint outside the window either.
    ImGui::PushClipRect(ImVec2(left, top), ImVec2(right, top + kBarHeight), true);
    Row row{left, top, 10.0f};
    menu_button(row, app, ctx, p);
    title_block(row, app, right);
    ImGui::PopClipRect();
}

void right_cluster(App& app, FrameContext& ctx, const Palette& p, float left, float top, float right) {
    if (right <= left) return;
    ImGui::PushClipRect(ImVec2(left, top), ImVec2(right, top + kBarHeight), true);
    // Starts at the right edge, so the first item placed is the outermost: panel toggle,
    // separator, export, then copy.
    Row row{right, top, 4.0f, true};
    const Bindings& bindings = app.settings.keymap.bindings;
    const bool adjusting = app.dialogs.adjust_state.has_value();

    const Response panel = bar_button(row, "##panel_toggle", app, ctx, IconId::Panel, true, false, p);
    if (app.settings.panel_open && !panel.hovered) {
        kit::fill(ImGui::GetWindowDrawList(), panel.min, panel.max, 6.0f, p.hover_overlay);
    }
    menu_entry(panel, bindings, Action{Tag::TogglePanel, 0}, p, ctx);
    // While adjust_state is set the button still responds to the pointer but leaves the setting
    // alone; export and copy keep the same rule below.
    if (panel.clicked && !adjusting) toggle_setting(app, app.settings.panel_open);
    separator(row, p);

    const bool open = document_open(app);
    const Palette dim = faded_palette(p, kDimmed);
    const Palette& q = open ? p : dim;
    ImGui::BeginDisabled(!open);
    const bool exporting = app.dialogs.export_state.has_value();
    Response export_button;
    // While export_state exists the button is painted here in the accent colours. It keeps its
    // place, size and ID text, so the copy button beside it does not move.
    if (exporting) {
        row.place(kButtonW, kButtonH);
        export_button = kit::claim("##export", ImVec2(kButtonW, kButtonH), kit::Sense::Click);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        kit::fill(dl, export_button.min, export_button.max, 6.0f, q.accent_soft);
        const ImVec2 c = kit::centre(export_button);
        const ImVec2 half(kIconSize * 0.5f, kIconSize * 0.5f);
        paint_icon(dl, app.caches.icons, ctx, IconId::Export, c - half, c + half, ctx.input().pixels_per_point,
                   q.accent_text);
    } else {
        export_button = bar_button(row, "##export", app, ctx, IconId::Export, open, false, q);
    }
    menu_entry(export_button, bindings, Action{Tag::Export, 0}, q, ctx);
    // Refusing the click while exporting keeps an export that already has its state from being
    // opened a second time.
    if (export_button.clicked && open && !adjusting && !exporting) open_export_dialog(app);

    const Response copy = bar_button(row, "##copy", app, ctx, IconId::Copy, open, false, q);
    menu_entry(copy, bindings, Action{Tag::CopyMerged, 0}, q, ctx);
    if (copy.clicked && open && !adjusting) copy_merged_image(app);
    ImGui::EndDisabled();
    ImGui::PopClipRect();
}

}  // namespace

std::string zoom_readout_text(float zoom) {
    char buf[32];
    // Rounds to whole per cent, so 1.256 gives "126%". snprintf stops at the buffer's end and
    // still terminates the string, even for a huge zoom.
    std::snprintf(buf, sizeof buf, "%.0f%%", static_cast<double>(zoom * 100.0f));
    return buf;
}

std::string document_title(const App& app) {
    // Asked first, so the project file's name wins over the document's own, even when there are no
    // layers.
    if (app.session.project_path) return file_stem_name(*app.session.project_path);
    if (document_open(app)) return app.session.document_name;
    return "Kestro";
}

std::string document_subtitle(const App& app) {
    if (!document_open(app)) return std::string(tr("No image open"));
    const core::Document& doc = app.session.document;
    // Reached only with an open document, so unsaved history alone never puts "Edited" beside an
    // empty canvas.
    if (app.session.history.modified()) return tr_fmt("{} × {} px · Edited", doc.width, doc.height);
    return std::to_string(doc.width) + " × " + std::to_string(doc.height) + " px";
}

void top_bar(App& app, FrameContext& ctx) {
    const Palette& p = current_palette(app);
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float left = window->Pos.x;
    const float top = window->Pos.y;
    const float right = left + window->Size.x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    kit::pixel_row(dl, left, right, top + kBarHeight - 1.0f, p.panel_edge);

    const float centre_left = std::round(left + (window->Size.x - kCentreWidth) * 0.5f);
    const float centre_right = centre_left + kCentreWidth;
    centre_cluster(app, ctx, p, centre_left, top);
    // Ends 16 points before the middle cluster and is at most 290 wide. In a window 800 wide
    // centre_left is 272, so this cluster runs from 10 to 256. At 300 wide its end would be 6,
    // before its start, and left_cluster draws nothing.
    left_cluster(app, ctx, p, left + 10.0f, top, std::min(centre_left - 16.0f, left + 300.0f));
    // In a window 800 wide this runs from 528 + 16 = 544 to 788. At 300 wide it would start at 294
    // and end at 288, so it is left out.
    right_cluster(app, ctx, p, centre_right + 16.0f, top, right - 12.0f);
}

}  // namespace kestro
