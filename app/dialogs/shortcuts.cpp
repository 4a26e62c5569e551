// Keyboard shortcuts: every bindable action in groups, filtered by a
// search, each recordable with the next key pressed; a combination that
// another action holds waits for Replace or Cancel. Every change is saved
// at once.

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include <glib.h>

#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/host.hpp"
#include "app/i18n.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"

namespace kestro {

ShortcutCapture capture_of(const KeyEvent& key) {
    // Delete, Backspace and Escape steer the recorder only without modifiers. Shift+Delete is
    // recorded like any other combination, while Delete alone clears the binding.
    const Modifiers& m = key.modifiers;
    const bool plain = !m.alt && !m.ctrl && !m.shift && !m.command;
    ShortcutCapture c;
    switch (key.key) {
        case Key::ShiftLeft: case Key::ShiftRight: case Key::ControlLeft: case Key::ControlRight:
        case Key::AltLeft: case Key::AltRight: case Key::SuperLeft: case Key::SuperRight:
            // A modifier key by itself returns the capture untouched, which capture_shortcut_key
            // skips over while it waits for a real key.
            return c;
        default: break;
    }
    if (plain && (key.key == Key::Delete || key.key == Key::Backspace)) {
        c.kind = ShortcutCapture::Kind::Clear;
        return c;
    }
    if (plain && key.key == Key::Escape) {
        c.kind = ShortcutCapture::Kind::Stop;
        return c;
    }
    c.kind = ShortcutCapture::Kind::Record;
    // Ctrl is the command modifier here; the keymap stores it as such.
    c.combo.cmd = m.command || m.ctrl;
    c.combo.shift = m.shift;
    c.combo.alt = m.alt;
    // Ctrl has already gone into cmd, so Ctrl+Shift+S is stored as cmd and shift with ctrl off.
    // Setting ctrl as well would make it a different combination from the same keys in the keymap.
    c.combo.ctrl = false;
    c.combo.key = std::string(key_name(key.key));
    return c;
}

// Binds and saves at once when the combination is free. Otherwise the bindings stay as they are
// and the request is parked in pending_conflict, naming only the first holder; replace_shortcut
// later looks up all of them again.
void record_shortcut(App& app, ShortcutsDialog& d, Action action, const KeyCombo& combo) {
    Bindings& bindings = app.settings.keymap.bindings;
    const auto holders = find_shortcut_conflict(bindable_actions(), action, bindings, combo);
    if (!holders.empty()) {
        d.pending_conflict = ShortcutConflict{combo, action, holders.front()};
        return;
    }
    set_binding(bindings, action, combo);
    save_settings(app.settings);
}

std::string shortcut_conflict_text(std::string_view combo, std::string_view holder) {
    std::string text = tr_fmt("{} is used by {}.", combo, holder);
    // A label that ends its own sentence ("Open…") takes no second stop.
    if (text.ends_with("….") || text.ends_with("..")) text.pop_back();
    return text;
}

void replace_shortcut(App& app, const ShortcutConflict& conflict) {
    Bindings& bindings = app.settings.keymap.bindings;
    // A settings file may hold the combination more than once: leave no
    // other action sharing it.
    for (const Action& holder : find_shortcut_conflict(bindable_actions(), conflict.action, bindings, conflict.combo)) {
        set_binding(bindings, holder, std::nullopt);
    }
    // Bound only after the other holders were cleared, and saved once, so the settings are not
    // written with the combination half moved.
    set_binding(bindings, conflict.action, conflict.combo);
    save_settings(app.settings);
}

namespace {

// Row and strip heights are used both to claim the space and in group_height; a height written out
// by hand in one place would make the cards and their rows disagree.
constexpr float kRowHeight = 36.0f;
constexpr float kStripHeight = 40.0f;
// The most the list takes before it scrolls, however tall the window is.
constexpr float kMaxScroll = 540.0f;

std::optional<IconId> row_icon(Action a) {
    switch (a.tag) {
        case Tag::Open: case Tag::OpenRecent: return IconId::Open;
        case Tag::NewClipboard: case Tag::Paste: return IconId::Paste;
        case Tag::Save: case Tag::SaveAs: return IconId::Save;
        case Tag::Export: return IconId::Export;
        case Tag::Undo: return IconId::Undo;
        case Tag::Redo: return IconId::Redo;
        case Tag::CopyMerged: return IconId::Copy;
        case Tag::SelectAll: case Tag::Deselect: case Tag::Spotlight: return IconId::Select;
        case Tag::ClearSelection: case Tag::LayerDelete: return IconId::Trash;
        case Tag::Resize: return IconId::Resize;
        case Tag::CanvasSize: case Tag::Frame: return IconId::Frame;
        case Tag::Crop: case Tag::CropSelection: case Tag::CropApply: case Tag::CropApplyCopy: return IconId::Crop;
        case Tag::RotateFree: case Tag::RotateCw: case Tag::RotateCcw: case Tag::Rotate180: return IconId::Rotate;
        case Tag::Adjust: return IconId::Opacity;
        case Tag::Magnify: case Tag::ZoomIn: return IconId::ZoomIn;
        case Tag::ZoomOut: return IconId::ZoomOut;
        case Tag::ZoomFit: return IconId::Fit;
        case Tag::Zoom100: return IconId::Actual;
        case Tag::FlipH: case Tag::FlipV: return IconId::Flip;
        case Tag::Flatten: case Tag::LayerMerge: return IconId::Merge;
        case Tag::LayerNew: return IconId::NewLayer;
        case Tag::LayerDup: return IconId::Duplicate;
        case Tag::LayerGroup: case Tag::LayerUngroup: return IconId::Group;
        case Tag::LayerUp: return IconId::Up;
        case Tag::LayerDown: return IconId::Down;
        case Tag::Batch: return IconId::Batch;
        case Tag::Shortcuts: return IconId::Keyboard;
        case Tag::TogglePanel: return IconId::Panel;
        // The first icons are the tools', in tool order.
        case Tag::Tool: return static_cast<IconId>(a.param);
        // Actions without an icon keep an empty space: shortcut_row starts the label at the same
        // indent either way.
        default: return std::nullopt;
    }
}

// A key cap with its right edge at `right`, centred on `cy`.
ImRect key_cap(ImDrawList* dl, float right, float cy, std::string_view text, core::Rgba8 fill, core::Rgba8 colour,
               std::optional<core::Rgba8> outline) {
    const KitFont font = kit_font(FontFamily::SansMedium, 11.0f);
    // The text gets 7 of padding on each side, so the cap grows leftwards from its fixed right
    // edge. The returned rectangle tells the caller where that left edge ended up.
    const float w = text_width(font, text) + 14.0f;
    const ImVec2 min(right - w, cy - 10.0f), max(right, cy + 10.0f);
    kit::fill(dl, min, max, 5.0f, fill);
    if (outline) kit::stroke_inside(dl, min, max, 5.0f, *outline, 1.0f);
    kit::text_at(dl, font, min.x + 7.0f, cy, colour, text);
    return ImRect(min, max);
}

// Clicks are collected here while the rows are drawn and carried out after the window has ended,
// so the dialog's state does not change between one row and the next.
struct Requests {
    // Two layers with three meanings: empty outside means that no row was clicked, a set outside
    // with an empty inside means stop recording, and an action inside means start recording it.
    std::optional<std::optional<Action>> record;
    bool replace = false;
    bool cancel = false;
    bool restore = false;
    bool done = false;
};

// One heading with the actions that passed the search. The title is only a view, so the text
// behind it must live until drawing is over.
struct ShownGroup {
    std::string_view title;
    std::vector<Action> actions;
};

// Runs before the window: the first key press of the frame goes to the
// recorder, and then no key or text reaches anything else.
bool capture_shortcut_key(App& app, FrameContext& ctx, ShortcutsDialog& d) {
    if (!d.recording) return false;
    FrameInput& input = ctx.input();
    std::optional<ShortcutCapture> capture;
    for (const InputEvent& e : input.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        // Only presses count. The release of the key or click that started the recording must not
        // be taken for the new shortcut.
        if (k == nullptr || !k->pressed) continue;
        ShortcutCapture c = capture_of(*k);
        // A modifier pressed on its own keeps the recording; the key that
        // follows it in the same frame is the one recorded.
        if (c.kind == ShortcutCapture::Kind::Ignored) continue;
        capture = std::move(c);
        break;
    }
    // With nothing but modifiers or releases in this frame, the recording goes on and the events
    // are left for the rest of the program.
    if (!capture) return false;
    const Action action = *d.recording;
    switch (capture->kind) {
        case ShortcutCapture::Kind::Clear:
            // Unbinding cannot clash with another action, so this skips the conflict search.
            set_binding(app.settings.keymap.bindings, action, std::nullopt);
            save_settings(app.settings);
            break;
        case ShortcutCapture::Kind::Record: record_shortcut(app, d, action, capture->combo); break;
        // Stop ends up here: the binding stays as it was and only the recording ends.
        default: break;
    }
    // The recording ends for each kind of capture, also when record_shortcut found a conflict.
    // That question is answered with the strip's buttons, not with another key.
    d.recording.reset();
    // Releases go too, and so do later presses of the same frame. A text event left behind could
    // type the recorded letter into the search field.
    std::erase_if(input.events, [](const InputEvent& e) {
        return std::holds_alternative<KeyEvent>(e) || std::holds_alternative<TextEvent>(e);
    });
    // Tells visit_shortcuts_dialog that the frame's key was used up, so an Escape that ended the
    // recording does not close the dialog as well.
    return true;
}

// Draws one action's row and reports clicks through req without touching the dialog. The row whose
// recording met a conflict also claims a strip below itself, which group_height has to count. The
// id "row" is the same for each action, so the caller must push an id of its own around the call.
void shortcut_row(App& app, FrameContext& ctx, const ShortcutsDialog& d, Action a, bool last,
                  const Bindings& bindings, const Palette& p, Requests& req) {
    const float width = ImGui::GetContentRegionAvail().x;
    const Response r = kit::claim("row", ImVec2(width, kRowHeight), kit::Sense::Click);
    const bool recording = d.recording && *d.recording == a;
    // The source is the action that wants the combination and the target is the holder named in
    // the message. The source gets the accent outline and the strip, the target the warning
    // colours.
    const bool source = d.pending_conflict && d.pending_conflict->action == a;
    const bool target = d.pending_conflict && d.pending_conflict->taken_by == a;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Tested before hovering, so the warning stays visible with the pointer on the row.
    if (target) {
        kit::fill(dl, r.min, r.max, 0.0f, p.warning_soft);
    } else if (r.hovered && !recording) {
        kit::fill(dl, r.min, r.max, 0.0f, p.row_hover);
    }
    if (recording || source) {
        kit::stroke_inside(dl, r.min + ImVec2(1.0f, 1.0f), r.max - ImVec2(1.0f, 1.0f), 6.0f, p.accent, 2.0f);
    }
    // The last row has no divider, as the card's own edge closes it.
    if (!last) {
        kit::fill(dl, ImVec2(r.min.x + 12.0f, r.max.y - 1.0f), ImVec2(r.max.x - 12.0f, r.max.y), 0.0f, p.panel_edge);
    }
    const float cy = kit::centre(r).y;
    if (const auto icon = row_icon(a)) {
        const ImVec2 c(r.min.x + 22.0f, cy);
        paint_icon(dl, app.caches.icons, ctx, *icon, c - ImVec2(8.0f, 8.0f), c + ImVec2(8.0f, 8.0f),
                   ctx.input().pixels_per_point, p.text_muted);
    }
    const KitFont label_font = kit_font(recording ? FontFamily::SansSemibold : FontFamily::Proportional, 13.0f);
    // The label starts 40 in and leaves 200 at the right for the key cap and the recording note: a
    // row 560 wide gives it 320. The lower bound keeps the width positive in a very narrow window.
    kit::text_at(dl, label_font, r.min.x + 40.0f, cy, p.text,
                 layout_text(label_font, action_label(a), std::max(width - 240.0f, 1.0f)));

    const float right = r.max.x - 12.0f;
    const auto bound = binding_of(bindings, a);
    std::string_view hover = tr("Click to record a new shortcut");
    if (recording) {
        // The old combination stays in the cap until a new one is pressed; an unbound action shows
        // "…" instead.
        const std::string text = bound ? format_combo(*bound) : std::string("…");
        const ImRect cap = key_cap(dl, right, cy, text, p.accent, core::Rgba8{255, 255, 255, 255}, std::nullopt);
        const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
        const std::string_view note = tr("Recording…");
        kit::text_at(dl, small, cap.Min.x - 10.0f - text_width(small, note), cy, p.accent_text, note);
        hover = tr("Press the new keys · Esc stops · Delete clears");
    } else if (bound) {
        key_cap(dl, right, cy, format_combo(*bound), p.keycap_bg, p.text_secondary,
                target ? std::optional(p.warning) : std::nullopt);
    } else {
        const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
        kit::text_at(dl, small, right - text_width(small, "—"), cy, p.text_disabled, "—");
    }
    // While a conflict waits for its answer no row shows a tooltip: one
    // would cover the strip's Replace and Cancel.
    if (!d.pending_conflict) shortcut_tooltip(r, hover, {}, p, ctx);
    // A click on the row being recorded stops it. The typed empty optional matters: assigning
    // std::nullopt would empty the outer layer and the click would be lost.
    if (r.clicked) req.record = recording ? std::optional<Action>() : std::optional<Action>(a);

    // From here on pending_conflict is known to be set, because source was derived from it.
    if (!source) return;
    const ShortcutConflict& c = *d.pending_conflict;
    // Claimed with no sense, so the strip takes up space in the layout while clicks are left to
    // the two buttons placed over it.
    const Response strip = kit::claim({}, ImVec2(width, kStripHeight), kit::Sense::None);
    const float scy = kit::centre(strip).y;
    const ImVec2 ic(strip.min.x + 12.0f + 8.0f, scy);
    paint_icon(dl, app.caches.icons, ctx, IconId::Warning, ic - ImVec2(8.0f, 8.0f), ic + ImVec2(8.0f, 8.0f),
               ctx.input().pixels_per_point, p.warning);
    const KitFont pill_font = kit_font(FontFamily::SansMedium, 13.0f);
    const float replace_w = text_width(pill_font, tr("Replace")) + 24.0f;
    const float cancel_w = text_width(pill_font, tr("Cancel")) + 24.0f;
    // The buttons are measured before they are drawn because the message has to end in front of
    // them. With widths of 70 for Replace and 60 for Cancel, they begin 12 + 70 + 8 + 60 = 150
    // from the right edge.
    const float buttons_left = strip.max.x - 12.0f - replace_w - 8.0f - cancel_w;
    const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
    const std::string message = shortcut_conflict_text(format_combo(c.combo), action_label(c.taken_by));
    kit::text_at(dl, small, ic.x + 16.0f, scy, p.text,
                 layout_text(small, message, std::max(buttons_left - 8.0f - (ic.x + 16.0f), 1.0f)));
    // The buttons are placed by hand over the strip. Putting the cursor back afterwards makes the
    // next row start right below the strip, not below a button.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(strip.max.x - 12.0f - replace_w, scy - 14.0f));
    req.replace |= pill_button("conflict_replace", tr("Replace"), {}, true, true, p).clicked;
    ImGui::SetCursorScreenPos(ImVec2(buttons_left, scy - 14.0f));
    req.cancel |= pill_button("conflict_cancel", tr("Cancel"), {}, true, false, p).clicked;
    ImGui::SetCursorScreenPos(after);
}

float group_height(const ShownGroup& g, const ShortcutsDialog& d) {
    // Gap, spacing, title line, spacing, rows and closing spacing: three rows give 34 + 108 + 6 =
    // 148, or 188 with the conflict strip. The sum must follow the layout in shortcut_recorder,
    // since the scroll area is sized from it.
    float h = 4.0f + 6.0f + 18.0f + 6.0f + kRowHeight * static_cast<float>(g.actions.size()) + 6.0f;
    // Only the group showing the recorded action grows. If the search hides that action, no strip
    // is drawn and none is counted.
    if (d.pending_conflict && contains_action(g.actions, d.pending_conflict->action)) h += kStripHeight;
    return h;
}

void shortcut_recorder(App& app, FrameContext& ctx, const ShortcutsDialog& d, const std::vector<ShownGroup>& groups,
                       const Bindings& bindings, const Palette& p, Requests& req) {
    // This vertical spacing of 6 is the one group_height adds between the parts.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 6.0f));
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const ShownGroup& g = groups[gi];
        ImGui::PushID(static_cast<int>(gi));
        ImGui::Dummy(ImVec2(0.0f, 4.0f));
        text_line(RichText{g.title, FontFamily::SansSemibold, 12.0f, p.text_secondary}, 0.0f);
        // Takes off everything but the rows and the strip, so the 148 from three rows leaves a
        // card of 108. A change to the fixed parts in group_height has to be repeated here.
        const float card_h = group_height(g, d) - 4.0f - 6.0f - 18.0f - 6.0f - 6.0f;
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The card is painted before its rows because later drawing covers earlier drawing; its
        // height therefore has to be calculated, not measured.
        kit::fill(dl, top, top + ImVec2(w, card_h), 9.0f, p.popup_bg);
        kit::stroke_inside(dl, top, top + ImVec2(w, card_h), 9.0f, p.panel_edge, 1.0f);
        ImGui::BeginGroup();
        // Rows must touch, or they would run past the calculated card. The spacing is restored
        // before EndGroup, so the gap of 6 still follows the card.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        for (std::size_t i = 0; i < g.actions.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            shortcut_row(app, ctx, d, g.actions[i], i + 1 == g.actions.size(), bindings, p, req);
            ImGui::PopID();
        }
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

void title_search(FrameContext& ctx, std::string& search, float title_top, const Palette& p) {
    // The field sits beside the title, out of the normal flow, so the cursor is saved here and
    // restored for the content below.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const float right = after.x + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(right - 220.0f, title_top + 4.0f));
    search_field("shortcuts_search", search, tr("Search"), false, p.well_fill, p.text_muted, ctx, p);
    ImGui::SetCursorScreenPos(after);
}

}  // namespace

// Runs one frame: capture a key, filter the actions, draw, then carry out the clicks. Returns
// false when the dialog should close.
bool visit_shortcuts_dialog(App& app, FrameContext& ctx, ShortcutsDialog& d, const Palette& p,
                            const DialogKeys& keys) {
    // Has to come before the search field is drawn and the bindings are copied, so that a recorded
    // key is not typed and the list shows the new binding in the same frame.
    const bool captured = capture_shortcut_key(app, ctx, d);

    const std::string query = unicode_lower(app.dialogs.shortcuts_search);
    const Bindings bindings = app.settings.keymap.bindings;
    std::vector<ShownGroup> groups;
    // Kept in a named variable so that the titles the shown groups refer to last through the
    // drawing.
    const std::vector<ActionGroup> all = shortcut_groups();
    for (const ActionGroup& g : all) {
        auto passing = filter_actions(g.actions, query, bindings);
        if (!passing.empty()) groups.push_back({g.title, std::move(passing)});
    }
    float content = 0.0f;
    for (const ShownGroup& g : groups) content += group_height(g, d);

    Requests req;
    // The field edits a copy that is stored after the window ends. The list was already filtered
    // by then, so typed text takes effect in the next frame.
    std::string search = app.dialogs.shortcuts_search;
    DialogWindow window{"shortcuts", 600.0f, std::string(tr("Keyboard shortcuts")), {}, IconId::Keyboard};
    window.beside_title = [&] { title_search(ctx, search, ImGui::GetWindowPos().y + 18.0f, p); };
    begin_dialog_window(app, ctx, window, p);
    // Capped to the window, so the whole list shows in a small one without
    // the dialog's own scrolling: below the list come 10 + 4 + 10 + 28 of
    // footer, 18 of margin and 14 of gap.
    const float room =
        ctx.input().height - ImGui::GetCursorScreenPos().y - 10.0f - 4.0f - 10.0f - 28.0f - 18.0f - 14.0f;
    // The smallest of the three limits wins: content of 900 with room for 400 gives 400. The floor
    // of 36 keeps one row visible even when the room comes out negative.
    const float height = std::max(std::min({content, kMaxScroll, room}), 36.0f);
    ImGui::BeginChild("shortcuts_scroll", ImVec2(0.0f, height), false);
    shortcut_recorder(app, ctx, d, groups, bindings, p, req);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    begin_dialog_buttons();
    const ImVec2 row_start = ImGui::GetCursorScreenPos();
    RightButtons row(p);
    req.done = row.pill("shortcuts_done", tr("Done"), {}, true, true);
    const KitFont pill_font = kit_font(FontFamily::SansMedium, 13.0f);
    const float right = row_start.x + ImGui::GetContentRegionAvail().x;
    const KitFont small = kit_font(FontFamily::Proportional, 12.0f);
    const std::string_view note = tr("Esc stops recording · saves as you go");
    // The note ends 8 to the left of Done, whose width is worked out again here from its text and
    // 24 of padding.
    const float note_right = right - (text_width(pill_font, tr("Done")) + 24.0f) - 8.0f;
    kit::text_at(ImGui::GetWindowDrawList(), small, note_right - text_width(small, note), row_start.y + 14.0f,
                 p.text_muted, note);
    // Back to the start of the line, so Restore defaults shares it with the buttons aligned to the
    // right.
    ImGui::SetCursorScreenPos(row_start);
    req.restore = icon_text_button("shortcuts_restore", app.caches.icons, ctx, IconId::Reset, tr("Restore defaults"),
                                   false, p)
                      .clicked;
    end_dialog_window();

    app.dialogs.shortcuts_search = std::move(search);
    if (req.record) {
        // The inner value may be empty, which ends the recording. Starting or stopping one also
        // drops a conflict still waiting, leaving both bindings as they were.
        d.recording = *req.record;
        d.pending_conflict.reset();
    }
    if (req.replace && d.pending_conflict) {
        // Copied first, because replace_shortcut takes a reference and the reset would destroy the
        // conflict it refers to.
        const ShortcutConflict conflict = *d.pending_conflict;
        d.pending_conflict.reset();
        replace_shortcut(app, conflict);
    }
    if (req.cancel) d.pending_conflict.reset();
    if (req.restore) {
        // Replaces the whole keymap, not just the bindings shown by the current search.
        app.settings.keymap = default_keymap();
        d.pending_conflict.reset();
        save_settings(app.settings);
    }
    // An Escape that stopped a recording was taken by the capture.
    const bool escape = keys.escape && !captured && !d.recording;
    return !(req.done || escape);
}

}  // namespace kestro
