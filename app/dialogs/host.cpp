// The dialog host: visits every open dialog in a fixed order, each over its
// own backdrop that leaves the top bar usable; the last one drawn is on top
// and alone takes Escape and Enter. A dialog's state is taken out of the
// App for its visit and put back unless the dialog closed.

#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/dialogs/host.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/dialogs/adjust.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/export.hpp"
#include "app/dialogs/frame.hpp"
#include "app/panels/top_bar.hpp"
#include "app/ui/covered_shadow.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/line_breaks.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {
namespace {

constexpr float kWindowGap = 14.0f;  // below the top bar
constexpr float kCornerRadius = 12.0f;
constexpr float kLabelCell = 76.0f;
constexpr float kDialogPadding = 20.0f;
constexpr float kLabelGap = 10.0f;  // between a row's label cell and its controls

// The backdrop of the dialog being drawn, which its shadow is painted on.
struct PendingShadow {
    ImDrawList* backdrop = nullptr;
    Elevation elevation;
};
PendingShadow g_shadow;

// The label cell of the dialog being drawn.
float g_label_cell = kLabelCell;

KitFont label_font() { return kit_font(FontFamily::Proportional, 13.0f); }

// The cell holds the longest word of the labels, within 40 % of the
// content; a longer label wraps in it, so the dialog keeps its width.
float label_cell_width(const DialogWindow& window, float content_width) {
    const KitFont font = label_font();
    float widest = kLabelCell;
    for (std::string_view label : window.row_labels) {
        while (!label.empty()) {
            const std::size_t space = label.find(' ');
            widest = std::max(widest, std::ceil(text_width(font, label.substr(0, space))));
            label.remove_prefix(space == std::string_view::npos ? label.size() : space + 1);
        }
    }
    return std::min(widest, std::round(content_width * 0.4f));
}

std::vector<std::string> label_lines(const KitFont& font, std::string_view label, float width) {
    std::vector<std::string> lines;
    if (font.font == nullptr) return {std::string(label)};
    const std::string wrapped = wrapped_lines(font.font, font.size / font.font->FontSize, label, width);
    std::string_view rest = wrapped;
    while (!rest.empty()) {
        const std::size_t br = rest.find('\n');
        lines.push_back(layout_text(font, rest.substr(0, br), width));
        rest.remove_prefix(br == std::string_view::npos ? rest.size() : br + 1);
    }
    return lines;
}

float to_32nd(float v) { return std::round(v * 32.0f) / 32.0f; }

ImVec4 straight_vec(core::Rgba8 premultiplied) { return ImGui::ColorConvertU32ToFloat4(to_imgui(premultiplied)); }

// A popup of the top bar or a panel was open at the end of the last frame:
// an Escape of this frame closed it, so it is not the dialog's.
int g_popup_frame = -1;

// The toolkit's count of windows begun this frame when the host started:
// every window begun after it belongs to a dialog.
int g_dialogs_begin_order = 0;

// The current window comes to the front when it has just appeared or when
// something a dialog drew before it in this frame lies above it, so the
// stack follows the visiting order whatever order the dialogs opened in,
// and a popup of a dialog below never shows through the ones above.
void raise_over_earlier_dialogs() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    bool covered = ImGui::IsWindowAppearing();
    for (int i = g.Windows.Size - 1; i >= 0 && !covered; --i) {
        const ImGuiWindow* w = g.Windows[i];
        if (w == window) break;
        covered = w->LastFrameActive == g.FrameCount && w->BeginOrderWithinContext >= g_dialogs_begin_order &&
                  (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)) == 0;
    }
    if (covered) ImGui::BringWindowToDisplayFront(window);
}

// The dialog's body lies between its title row and its button row, and
// scrolls when the window is too short for it. It reaches a few points past
// the content on every side, so focus rings at its edges are not clipped.
constexpr float kBodyInset = 6.0f;
constexpr float kMinBody = 48.0f;
constexpr const char* kBodyName = "dialog_body";
const ImGuiID kBodyNaturalKey = ImHashStr("##dialog_body_natural");
const ImGuiID kChromeKey = ImHashStr("##dialog_chrome");
const ImGuiID kBodyShownKey = ImHashStr("##dialog_body_shown");

struct OpenBody {
    FrameContext* ctx = nullptr;
    float height = 0.0f;   // shown
    float natural = 0.0f;  // laid out, this frame
    bool scrolls = false;
    bool open = false;
};
OpenBody g_body;

void begin_body(float content_width) {
    // A scroll bar goes in the right margin, so the rows keep their width.
    const float bar = g_body.scrolls ? ImGui::GetStyle().ScrollbarSize + 2.0f : 0.0f;
    ImGui::SetCursorPos(ImGui::GetCursorPos() - ImVec2(kBodyInset, kBodyInset));
    // The body may reach into the window's margins (its bar, its insets).
    const ImGuiWindow* dialog = ImGui::GetCurrentWindow();
    ImGui::PushClipRect(dialog->Rect().Min, dialog->Rect().Max, false);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kBodyInset, kBodyInset));
    ImGui::BeginChild(kBodyName, ImVec2(content_width + 2.0f * kBodyInset + bar, g_body.height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleVar();  // windows inside the body keep their own padding
    g_body.open = true;
}

void dialog_frame(App& app, FrameContext& ctx, const DialogWindow& window, const Palette& p) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12.0f, 2.0f));
    if (window.icon) {
        const Response square = kit::claim({}, ImVec2(36.0f, 36.0f), kit::Sense::None);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        kit::fill(dl, square.min, square.max, 9.0f, p.accent_soft);
        const ImVec2 c = kit::centre(square);
        paint_icon(dl, app.caches.icons, ctx, *window.icon, c - ImVec2(10.0f, 10.0f), c + ImVec2(10.0f, 10.0f),
                   ctx.input().pixels_per_point, p.accent_text);
        ImGui::SameLine();
    }
    ImGui::BeginGroup();
    text_line(RichText{window.title, FontFamily::SansSemibold, 15.0f, p.text}, 0.0f);
    if (!window.subtitle.empty()) {
        text_line(RichText{window.subtitle, FontFamily::Proportional, 12.0f, p.text_muted}, 0.0f);
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

}  // namespace

void begin_dialog_window(App& app, FrameContext& ctx, const DialogWindow& window, const Palette& p) {
    const FrameInput& input = ctx.input();
    const ImVec2 area_min(to_32nd(0.0f), to_32nd(kTopBarHeight));
    const ImVec2 area_max(to_32nd(input.width), std::max(to_32nd(kTopBarHeight), to_32nd(input.height)));
    const std::string dialog_id = std::string("##dialog_") + window.id;

    // The backdrop: above the panels and the canvas, it takes their pointer input.
    ImGui::SetNextWindowPos(area_min);
    ImGui::SetNextWindowSize(area_max - area_min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin((std::string("##scrim_") + window.id).c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    raise_over_earlier_dialogs();
    ImGui::InvisibleButton("##backdrop", ImVec2(std::max(1.0f, area_max.x - area_min.x),
                                                std::max(1.0f, area_max.y - area_min.y)));
    ImDrawList* scrim = ImGui::GetWindowDrawList();
    kit::fill(scrim, area_min, area_max, 0.0f, p.scrim);
    ImGui::End();
    // The dialog's shadow goes on the backdrop once the dialog window has
    // its place and size of this frame (end_dialog_window).
    g_shadow = PendingShadow{scrim, p.dialog_elevation};

    // The window as tall as its content measured in the frame before, within
    // the room below the gap; what does not fit is the body's to scroll.
    const float width = window.width;
    const float room = std::max(area_max.y - area_min.y - 2.0f * kWindowGap, 1.0f);
    const ImGuiWindow* before = ImGui::FindWindowByName(dialog_id.c_str());
    const float body_natural = before != nullptr ? before->StateStorage.GetFloat(kBodyNaturalKey, -1.0f) : -1.0f;
    const float chrome = before != nullptr ? before->StateStorage.GetFloat(kChromeKey, -1.0f) : -1.0f;
    const bool measured = body_natural >= 0.0f && chrome >= 0.0f;
    const float height = measured ? std::min(chrome + body_natural, room) : room;
    g_body = OpenBody{};
    g_body.ctx = &ctx;
    g_body.height = measured ? std::max(height - chrome, std::min(kMinBody, body_natural)) : room;
    g_body.scrolls = measured && body_natural > g_body.height + 0.5f;
    ImGui::SetNextWindowPos(ImVec2((area_min.x + area_max.x) * 0.5f, area_min.y + kWindowGap), ImGuiCond_Always,
                            ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    // The shell's inner margins are the window padding.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kDialogPadding, 18.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kCornerRadius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, p.dialog_elevation.stroke_width);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, straight_vec(p.dialog_bg));
    ImGui::PushStyleColor(ImGuiCol_Border, straight_vec(p.dialog_elevation.stroke_color));
    ImGui::Begin(dialog_id.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    // Unmeasured (just opened): laid out unseen once, shown from the next frame.
    if (!measured) ImGui::GetCurrentWindow()->HiddenFramesCannotSkipItems = 1;
    raise_over_earlier_dialogs();  // its own backdrop included
    // A tooltip shown when the dialog opens does not stay over it.
    if (ImGui::IsWindowAppearing()) dismiss_tooltip();
    kit::begin_focus_scope(ImGui::GetCurrentWindow()->ID);
    g_label_cell = label_cell_width(window, width - 2.0f * kDialogPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 10.0f));
    if (!window.title.empty()) {
        dialog_frame(app, ctx, window, p);
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
    }
    if (window.beside_title) window.beside_title();
    begin_body(width - 2.0f * kDialogPadding);
}

void begin_dialog_buttons() {
    if (!g_body.open) return;
    ImGuiWindow* body = ImGui::GetCurrentWindow();
    g_body.natural = body->DC.CursorMaxPos.y - body->DC.CursorStartPos.y + 2.0f * kBodyInset;
    g_body.open = false;
    ImGui::EndChild();
    ImGui::PopClipRect();
    // The row keeps its place under the body's last item.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - kBodyInset);
}

void end_dialog_window() {
    begin_dialog_buttons();
    g_label_cell = kLabelCell;
    kit::end_focus_scope();
    ImGui::PopStyleVar();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // What this frame laid out, for the next frame's size; a change shows
    // at once rather than at the next input.
    const float total = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + 2.0f * w->WindowPadding.y;
    const float chrome = total - g_body.height;
    ImGuiStorage& st = w->StateStorage;
    // The toolkit decides the body's scroll bar from the frame before, so a
    // body that changed its height shows the right one only a frame later.
    const bool changed = std::fabs(st.GetFloat(kBodyNaturalKey, -1.0f) - g_body.natural) > 0.5f ||
                         std::fabs(st.GetFloat(kChromeKey, -1.0f) - chrome) > 0.5f ||
                         std::fabs(st.GetFloat(kBodyShownKey, -1.0f) - g_body.height) > 0.5f;
    st.SetFloat(kBodyNaturalKey, g_body.natural);
    st.SetFloat(kChromeKey, chrome);
    st.SetFloat(kBodyShownKey, g_body.height);
    if (changed && g_body.ctx != nullptr) g_body.ctx->request_repaint();
    g_body = OpenBody{};
    // Under the window as it is drawn in this frame, so a dialog that grew,
    // shrank or moved leaves no shadow of where it was; the opaque window
    // covers all of it but its rounded corners.
    if (g_shadow.backdrop != nullptr) {
        const ImVec2 inset(kCornerRadius, kCornerRadius);
        paint_elevation_shadow(g_shadow.backdrop, w->Pos, w->Pos + w->Size, kCornerRadius, g_shadow.elevation,
                               w->Pos + inset, w->Pos + w->Size - inset);
        g_shadow = {};
    }
    ImGui::End();
}

std::optional<DialogLayout> dialog_layout(std::string_view id) {
    const std::string name = "##dialog_" + std::string(id);
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    if (w == nullptr || !w->Active) return std::nullopt;
    DialogLayout layout;
    layout.window = w->Rect();
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* child : w->DC.ChildWindows) {
        if (std::string_view(child->Name).find(kBodyName) != std::string_view::npos) body = child;
    }
    if (body != nullptr) {
        layout.body = body->Rect();
        layout.body_scroll_max = body->ScrollMax.y;
    }
    // From the body's bottom to the lowest item laid out, the button row's.
    layout.buttons = ImRect(ImVec2(w->Pos.x, body != nullptr ? body->Rect().Max.y : w->Pos.y),
                            ImVec2(w->Pos.x + w->Size.x, w->DC.CursorMaxPos.y));
    return layout;
}

void begin_dialog_row(std::string_view label, const Palette& p) {
    ImGui::BeginGroup();
    const KitFont font = label_font();
    const std::vector<std::string> lines = label_lines(font, label, g_label_cell);
    const float line_h = kit::text_height(font);
    const float n = static_cast<float>(lines.size());
    const Response cell = kit::claim({}, ImVec2(g_label_cell, std::max(26.0f, n * line_h)), kit::Sense::None);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float cy = kit::centre(cell).y + (static_cast<float>(i) - (n - 1.0f) * 0.5f) * line_h;
        kit::text_at(ImGui::GetWindowDrawList(), font, cell.max.x - text_width(font, lines[i]), cy, p.text_secondary,
                     lines[i]);
    }
    ImGui::SameLine(0.0f, kLabelGap);
}

void end_dialog_row() { ImGui::EndGroup(); }

void wrapped_label(std::string_view text, const Palette& p) { text_block(text, p); }

void centred_text(const RichText& text) {
    const KitFont font = kit_font(text.family, text.size);
    if (font.font == nullptr) return;
    note_text(text.text);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    const char* s = text.text.data();
    const char* end = s + text.text.size();
    const float scale = font.size / font.font->FontSize;
    while (s < end) {
        const char* cut = wrap_position(font.font, scale, s, end, avail);
        std::string_view line(s, static_cast<std::size_t>(cut - s));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        const float w = std::min(text_width(font, line), avail);
        ImGui::SetCursorPosX(left + std::round((avail - w) * 0.5f));
        text_line(RichText{line, text.family, text.size, text.colour}, 0.0f);
        s = cut;
        while (s < end && *s == ' ') ++s;
    }
}

RightButtons::RightButtons(const Palette& palette) : palette_(palette) {
    right_ = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    top_ = ImGui::GetCursorScreenPos().y;
}

bool RightButtons::pill(std::string_view id, std::string_view label, std::string_view hint, bool enabled,
                        bool primary) {
    // The pill's width: its label, 12 pt each side, and the hint after 7 pt.
    const float lw = text_width(kit_font(FontFamily::SansMedium, 13.0f), label);
    const float hw = hint.empty() ? 0.0f : text_width(kit_font(FontFamily::Proportional, 11.0f), hint) + 7.0f;
    right_ -= lw + 24.0f + hw;
    ImGui::SetCursorScreenPos(ImVec2(right_, top_));
    const bool clicked = pill_button(id, label, hint, enabled, primary, palette_).clicked;
    right_ -= 8.0f;
    return clicked;
}

bool dialog_document_edit(App& app, const std::function<void(core::Document&)>& change) {
    if (app.session.document.layers.empty()) return false;
    end_text_edit(app);
    if (!edit_document(app, change)) return false;
    app.tools.selection.reset();
    sync_after_canvas_change(app);
    app.view.fit_requested = true;
    return true;
}

namespace {

void release_dropped_previews(App& app, FrameContext& ctx) {
    std::vector<std::uint64_t> held;
    if (app.dialogs.frame_state) held = app.dialogs.frame_state->preview_textures;
    for (std::uint64_t texture : app.caches.dialog_previews) {
        if (std::find(held.begin(), held.end(), texture) == held.end()) ctx.free_texture(texture);
    }
    app.caches.dialog_previews = std::move(held);
}

// The host's fixed order; the last open one is drawn on top.
enum class DialogSlot : std::uint8_t { Export, Resize, CanvasSize, Frame, Adjust, Batch, Shortcuts, About, Prompt };

std::optional<DialogSlot> topmost_dialog(const DialogState& d) {
    if (d.unsaved_prompt) return DialogSlot::Prompt;
    if (d.about_open) return DialogSlot::About;
    if (d.shortcuts_state) return DialogSlot::Shortcuts;
    if (d.batch_state) return DialogSlot::Batch;
    if (d.adjust_state) return DialogSlot::Adjust;
    if (d.frame_state) return DialogSlot::Frame;
    if (d.canvas_size_state) return DialogSlot::CanvasSize;
    if (d.resize_state) return DialogSlot::Resize;
    if (d.export_state) return DialogSlot::Export;
    return std::nullopt;
}

template <class T>
using DialogVisit = bool (*)(App&, FrameContext&, T&, const Palette&, const DialogKeys&);

// Takes the state out of the App for its visit and puts it back unless the
// dialog closed; one opened again during the visit replaces it.
template <class T>
void visit_state(std::optional<T>& slot, DialogVisit<T> visit, App& app, FrameContext& ctx, const Palette& p,
                 const DialogKeys& keys) {
    if (!slot) return;
    T state = std::move(*slot);
    slot.reset();
    const bool open = visit(app, ctx, state, p, keys);
    if (open && !slot) slot = std::move(state);
}

}  // namespace

void show_dialogs(App& app, FrameContext& ctx) {
    const int frame = ImGui::GetFrameCount();
    g_dialogs_begin_order = ImGui::GetCurrentContext()->WindowsActiveCount;
    if (const std::optional<DialogSlot> top = topmost_dialog(app.dialogs)) {
        const FrameInput& input = ctx.input();
        // Read before anything of the dialogs draws: a field that Escape
        // unfocuses in this frame still owns that Escape. A text edit on the
        // canvas behind the dialog keeps no key of it.
        const bool text_focused = kit_text_field_focused();
        const bool covered = app.dialogs.file_dialog.has_value() || g_popup_frame + 1 >= frame ||
                             app.dialogs.color_picker.popup_recently_open(frame);
        // Only the dialog on top takes Escape and Enter.
        DialogKeys top_keys;
        top_keys.escape = !text_focused && !covered && key_pressed(input, Key::Escape);
        top_keys.enter = !app.dialogs.file_dialog && key_pressed(input, Key::Enter);
        const DialogKeys no_keys;
        auto keys = [&](DialogSlot slot) -> const DialogKeys& { return slot == *top ? top_keys : no_keys; };

        const Palette& p = current_palette(app);
        DialogState& d = app.dialogs;
        visit_state(d.export_state, visit_export_dialog, app, ctx, p, keys(DialogSlot::Export));
        visit_state(d.resize_state, visit_resize_dialog, app, ctx, p, keys(DialogSlot::Resize));
        visit_state(d.canvas_size_state, visit_canvas_size_dialog, app, ctx, p, keys(DialogSlot::CanvasSize));
        visit_state(d.frame_state, visit_frame_dialog, app, ctx, p, keys(DialogSlot::Frame));
        visit_state(d.adjust_state, visit_adjust_dialog, app, ctx, p, keys(DialogSlot::Adjust));
        visit_state(d.batch_state, visit_batch_dialog, app, ctx, p, keys(DialogSlot::Batch));
        visit_state(d.shortcuts_state, visit_shortcuts_dialog, app, ctx, p, keys(DialogSlot::Shortcuts));
        if (d.about_open) d.about_open = visit_about_dialog(app, ctx, d.about, p, keys(DialogSlot::About));
        visit_state(d.unsaved_prompt, visit_unsaved_prompt, app, ctx, p, keys(DialogSlot::Prompt));
    }
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) g_popup_frame = frame;
    release_dropped_previews(app, ctx);
}

}  // namespace kestro
