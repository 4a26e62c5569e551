#include "app/actions/keyboard.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/widgets.hpp"
#include "core/log.hpp"

namespace kestro {
namespace {

bool any_widget_focused() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && (g->ActiveId != 0 || kit::keyboard_focus_shown());
}

// A toolkit popup (a menu, a list to choose from) drawn in the last frame;
// one left open but no longer drawn takes no keys.
bool toolkit_popup_shown() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) return false;
    return std::any_of(g->OpenPopupStack.begin(), g->OpenPopupStack.end(), [](const ImGuiPopupData& p) {
        return p.Window != nullptr && (p.Window->Active || p.Window->WasActive);
    });
}

bool is_confirm_key(Key key) { return key == Key::Escape || key == Key::Enter; }

void log_shortcut(const KeyEvent& press, Action action) {
    static const auto log = core::logger("kestro::app");
    if (!log->should_log(spdlog::level::debug)) return;
    const Modifiers& m = press.modifiers;
    const KeyCombo pressed{m.command, m.shift, m.alt, false, std::string(key_name(press.key))};
    log->debug("shortcut {} runs {}", format_combo(pressed), action_id(action));
}

// A press of `key` with `mods`, as the shortcuts see it: some characters
// stand for another key's binding as well. "{" and "}" are Shift with "["
// and "]" on many keyboards; "+" shares its key with "=" on some, and is
// the zoom key users reach for (the keypad's too) on the others.
struct PressedAs {
    Key key;
    Modifiers mods;
};

std::optional<PressedAs> alias_of(PressedAs p) {
    switch (p.key) {
        case Key::OpenCurlyBracket: p.mods.shift = true; p.key = Key::OpenBracket; return p;
        case Key::CloseCurlyBracket: p.mods.shift = true; p.key = Key::CloseBracket; return p;
        case Key::Plus: p.key = Key::Equals; return p;
        default: return std::nullopt;
    }
}

std::optional<std::size_t> exact_match(std::span<const Shortcut> shortcuts, const PressedAs& p) {
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const Shortcut& s = shortcuts[i];
        if (s.key == p.key && s.modifiers.command == p.mods.command && s.modifiers.shift == p.mods.shift &&
            s.modifiers.alt == p.mods.alt) {
            return i;
        }
    }
    return std::nullopt;
}

// The most specific shortcut that the press holds extra Shift or Alt for.
std::optional<std::size_t> loose_match(std::span<const Shortcut> shortcuts, const PressedAs& p) {
    std::optional<std::size_t> loose;
    int loose_specificity = -1;
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const Shortcut& s = shortcuts[i];
        if (s.key != p.key || s.modifiers.command != p.mods.command) continue;
        if ((s.modifiers.shift && !p.mods.shift) || (s.modifiers.alt && !p.mods.alt)) continue;
        const int specificity = int{s.modifiers.shift} + int{s.modifiers.alt};
        if (specificity > loose_specificity) {
            loose = i;
            loose_specificity = specificity;
        }
    }
    return loose;
}

}  // namespace

std::optional<std::size_t> match_shortcut(std::span<const Shortcut> shortcuts, const KeyEvent& press) {
    // What the layout types names the key first: Ctrl+Shift+0 is Ctrl+= on
    // a German keyboard. The key's own name comes after it, so letters and
    // digits work as printed, and punctuation as on the key's first level.
    std::vector<PressedAs> ways;
    auto add = [&](PressedAs p) {
        ways.push_back(p);
        if (auto alias = alias_of(p)) ways.push_back(*alias);
    };
    if (press.typed) {
        Modifiers mods = press.modifiers;
        if (press.typed_with_altgr) mods.alt = false;
        add(PressedAs{*press.typed, mods});
    }
    add(PressedAs{press.key, press.modifiers});
    for (const PressedAs& p : ways) {
        if (auto hit = exact_match(shortcuts, p)) return hit;
    }
    for (const PressedAs& p : ways) {
        if (auto hit = loose_match(shortcuts, p)) return hit;
    }
    return std::nullopt;
}

KeyboardOwners keyboard_owners(const App& app) {
    KeyboardOwners o;
    const ImGuiContext* g = ImGui::GetCurrentContext();
    o.modal = app.dialogs.any_dialog_open();
    // Our own fields (searches, names) hold the focus without the toolkit
    // knowing; a picker's search takes it in the frame it opens. The text
    // edit on the canvas takes no keys while a dialog is over it.
    o.canvas_typing = app.tools.text_edit.layer.has_value() && !o.modal;
    o.text_field = o.canvas_typing || app.dialogs.rename.has_value() || app.dialogs.picker_search_focus ||
                   (g != nullptr && kit_text_field_focused());
    o.popup = app.tools.rotate_panel.has_value() || app.dialogs.size_picker_open || app.dialogs.font_picker_open ||
              (g != nullptr && app.dialogs.color_picker.popup_recently_open(ImGui::GetFrameCount())) ||
              toolkit_popup_shown();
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

    if (owners.canvas_typing) {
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

    std::vector<Shortcut> usable;
    for (const Shortcut& s : keymap_shortcuts(app.settings.keymap.bindings)) {
        if (s.text_conflict && owners.text_field) continue;
        if (is_confirm_key(s.key) && confirm_taken) continue;
        if (owners.widget_focus && (s.key == Key::Enter || s.key == Key::Space)) continue;
        usable.push_back(s);
    }
    // Each press runs at most one binding, whether or not it is enabled.
    std::vector<Action> pressed;
    std::erase_if(input.events, [&](const InputEvent& ev) {
        const auto* k = std::get_if<KeyEvent>(&ev);
        if (k == nullptr || !k->pressed) return false;
        const auto hit = match_shortcut(usable, *k);
        if (!hit) return false;
        Action action = usable[*hit].action;
        // With a selection, Delete clears the selected pixels, not the layer.
        if (action.tag == Tag::LayerDelete && app.tools.selection) action = Action{Tag::ClearSelection, 0};
        log_shortcut(*k, action);
        pressed.push_back(action);
        return true;
    });
    for (const Action& action : pressed) run_action(app, ctx, action);

    bool redo_bound = false;
    for (const auto& [id, combo] : app.settings.keymap.bindings) {
        if (combo && same_combo(*combo, KeyCombo{true, false, false, false, "Y"})) redo_bound = true;
    }
    // Whatever has the focus (a name being typed does not keep it); only the
    // text edit on the canvas keeps Ctrl+Y for its own redo.
    if (!redo_bound && !owners.canvas_typing && consume_key(input, cmd, Key::Y)) {
        run_action(app, ctx, Action{Tag::Redo, 0});
    }

    if (confirm_taken || owners.widget_focus) return;
    if (consume_key(input, none, Key::Escape)) {
        app.tools.drag = CanvasDrag{};
        app.tools.stroke_points.clear();
    }
    if (app.tools.tool == Tool::Move) {
        // A held key's auto-repeat continues its press's undo step; a new
        // press starts its own. Shift counts when the presses carry it.
        bool held_key = true;
        bool shift = input.modifiers.shift;
        for (const InputEvent& ev : input.events) {
            const auto* k = std::get_if<KeyEvent>(&ev);
            if (k == nullptr || !k->pressed || k->modifiers.command) continue;
            if (k->key != Key::Left && k->key != Key::Right && k->key != Key::Up && k->key != Key::Down) continue;
            held_key = held_key && k->repeat;
            shift = shift || k->modifiers.shift;
        }
        const std::int32_t step = shift ? 10 : 1;
        std::int32_t dx = 0, dy = 0;
        if (consume_key(input, none, Key::Left)) dx = -step;
        if (consume_key(input, none, Key::Right)) dx += step;
        if (consume_key(input, none, Key::Up)) dy = -step;
        if (consume_key(input, none, Key::Down)) dy += step;
        if (dx != 0 || dy != 0) nudge_selected(app, dx, dy, held_key);
    }
}

}  // namespace kestro
