#pragma once
// Key combinations, the keymap record and the operations on it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/actions/action.hpp"
#include "app/platform/input.hpp"

namespace kestro {

struct KeyCombo {
    bool cmd = false;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    std::string key;
    bool operator==(const KeyCombo&) const = default;
};

struct Keymap {
    // Ordered by byte-wise id; none means explicitly unbound.
    std::map<std::string, std::optional<KeyCombo>> bindings;
    std::uint32_t version = 2;
    bool operator==(const Keymap&) const = default;
};
using Bindings = std::map<std::string, std::optional<KeyCombo>>;

class KeyboardLayout;

// "Ctrl+Shift+S", "Alt+Shift+Esc", "Ctrl+[" ... A punctuation key that the
// layout types on another key or level is named as that key with the
// modifiers it needs ("Ctrl+Shift+," for Ctrl+Shift+; on a German layout).
std::string format_combo(const KeyCombo& combo, const KeyboardLayout& layout);
// On the layout the window layer read.
std::string format_combo(const KeyCombo& combo);
std::optional<KeyCombo> parse_combo(std::string_view text);

Keymap default_keymap();
void set_binding(Bindings& bindings, Action action, std::optional<KeyCombo> combo);
// The combination bound to the action, when there is one.
std::optional<KeyCombo> binding_of(const Bindings& bindings, Action action);
// That combination formatted; empty when the action is unbound.
std::string shortcut_text(const Bindings& bindings, Action action);

// One usable binding, ready to match against key presses.
struct Shortcut {
    Action action;
    Modifiers modifiers;
    Key key;
    bool text_conflict = false;
};
std::vector<Shortcut> keymap_shortcuts(const Bindings& bindings);
// Ctrl is the command modifier here, so a combination with either flag
// matches one with the other.
bool same_combo(const KeyCombo& a, const KeyCombo& b);
std::vector<Action> find_shortcut_conflict(std::span<const Action> actions, Action target, const Bindings& bindings,
                                           const KeyCombo& combo);
std::vector<Action> filter_actions(std::span<const Action> actions, std::string_view search, const Bindings& bindings);

// Lower case over all of Unicode, as the searches need.
std::string unicode_lower(std::string_view text);

}  // namespace kestro
