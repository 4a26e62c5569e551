#include "app/actions/keyboard.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/panels/menus.hpp"

namespace kestro {
namespace {

bool any_widget_focused() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && (g->ActiveId != 0 || (g->NavId != 0 && g->NavWindow != nullptr && !g->NavDisableHighlight));
}

bool is_confirm_key(Key key) { return key == Key::Escape || key == Key::Enter; }

}  // namespace

KeyboardOwners keyboard_owners(const App& app) {
    KeyboardOwners o;
    const ImGuiContext* g = ImGui::GetCurrentContext();
    o.text_field = app.tools.text_edit.layer.has_value() || app.dialogs.rename.has_value() ||
                   (g != nullptr && ImGui::GetIO().WantTextInput);
    o.modal = app.dialogs.any_dialog_open();
    o.popup = app.tools.rotate_panel.has_value() || app.dialogs.size_picker_open || app.dialogs.font_picker_open ||
              (g != nullptr && app.dialogs.color_picker.popup_recently_open(ImGui::GetFrameCount())) ||
              main_menu_open();
    o.recording = app.dialogs.shortcuts_state && app.dialogs.shortcuts_state->recording.has_value();
    o.widget_focus = any_widget_focused();
    return o;
}

void keyboard_step(App& app, FrameContext& ctx, const KeyboardOwners& owners) {
    // An open colour adjustment preview keeps the document still.
    if (app.dialogs.adjust_state || owners.recording) return;
    FrameInput& input = ctx.input();
    const Modifiers none{};
    Modifiers cmd;
    cmd.command = true;

    if (app.tools.text_edit.layer) {
        if (consume_key(input, none, Key::Escape) || consume_key(input, cmd, Key::Enter)) {
            end_text_edit(app);
            ImGui::ClearActiveID();
            return;
        }
    }
    const bool confirm_taken = owners.modal || owners.popup || owners.text_field;
    if (!confirm_taken && !owners.widget_focus && !app.tools.crop && app.tools.selection && key_pressed(input, Key::Escape)) {
        app.tools.selection.reset();
    }

    bool redo_bound = false;
    for (const Shortcut& s : keymap_shortcuts(app.settings.keymap.bindings)) {
        if (s.text_conflict && owners.text_field) continue;
        if (is_confirm_key(s.key) && confirm_taken) continue;
        if (owners.widget_focus && (s.key == Key::Enter || s.key == Key::Space)) continue;
        bool hit = consume_key(input, s.modifiers, s.key);
        if (!hit && s.modifiers.shift && (s.key == Key::OpenBracket || s.key == Key::CloseBracket)) {
            hit = consume_key(input, s.modifiers,
                              s.key == Key::OpenBracket ? Key::OpenCurlyBracket : Key::CloseCurlyBracket);
        }
        if (hit) run_action(app, ctx, s.action);
    }
    for (const auto& [id, combo] : app.settings.keymap.bindings) {
        if (combo && same_combo(*combo, KeyCombo{true, false, false, false, "Y"})) redo_bound = true;
    }
    if (!redo_bound && !owners.text_field && consume_key(input, cmd, Key::Y)) run_action(app, ctx, Action{Tag::Redo, 0});

    if (confirm_taken || owners.widget_focus) return;
    if (consume_key(input, none, Key::Escape)) {
        app.tools.drag = CanvasDrag{};
        app.tools.stroke_points.clear();
    }
    if (app.tools.tool == Tool::Move) {
        const std::int32_t step = input.modifiers.shift ? 10 : 1;
        std::int32_t dx = 0, dy = 0;
        if (consume_key(input, none, Key::Left)) dx = -step;
        if (consume_key(input, none, Key::Right)) dx += step;
        if (consume_key(input, none, Key::Up)) dy = -step;
        if (consume_key(input, none, Key::Down)) dy += step;
        if (dx != 0 || dy != 0) nudge_selected(app, dx, dy);
    }
}

}  // namespace kestro
