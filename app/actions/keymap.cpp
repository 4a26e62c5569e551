/*
 * Converts key combinations between text, stored bindings and the Shortcut list that key presses
 * are matched against. Bindings are keyed by action id, and an entry holding no combination is
 * kept as explicitly unbound. parse_combo reads the text form and default_keymap uses it to build
 * the defaults; keymap_shortcuts then resolves ids and key names into matchable records.
 * format_combo goes the other way for display, naming the keys as the keyboard layout has them.
 * Throughout, the cmd and ctrl flags count as the same modifier.
 */
#include "app/actions/keymap.hpp"

#include <glib.h>

#include "app/platform/keyboard_layout.hpp"

#include "core/unicode.hpp"

namespace kestro {
namespace {

// Names without an entry are shown as they are. Plus becomes "+", so a combination can read
// "Ctrl++", a form parse_combo accepts.
std::string_view key_display(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kShown[] = {
        {"Up", "↑"},      {"Down", "↓"},      {"Left", "←"},       {"Right", "→"},      {"Plus", "+"},
        {"Minus", "-"},   {"Comma", ","},     {"Period", "."},     {"Slash", "/"},      {"Semicolon", ";"},
        {"Quote", "'"},   {"Equals", "="},    {"OpenBracket", "["}, {"CloseBracket", "]"}, {"Escape", "Esc"},
        {"Delete", "Del"}, {"Backslash", "\\"}, {"Backtick", "`"},
    };
    for (const auto& [name, shown] : kShown) {
        if (name == key) return shown;
    }
    return key;
}

// Keys that keep a meaning in text fields even with Ctrl held; keymap_shortcuts marks their
// bindings as conflicting.
bool is_text_editing_key(std::string_view key) {
    for (std::string_view k : {"A", "C", "V", "X", "Y", "Z", "Up", "Down", "Left", "Right", "Delete", "Backspace"}) {
        if (k == key) return true;
    }
    return false;
}

}  // namespace

namespace {

// The key and levels that type a combination's key on a layout, when that
// differs from the key named by the character itself.
struct ShownKey {
    std::string key;
    bool shift = false;
    bool altgr = false;
};

// Uppercases ASCII letters alone, so "q" becomes "Q" while "ö" stays as typed.
std::string key_cap(char32_t c) {
    if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
    return core::encode_utf8(std::u32string_view(&c, 1));
}

// None means the combination's own key name is right: the key has no character, the layout is
// unknown, it lacks the character, or it types it without Shift or AltGr. Otherwise the result
// names the physical key, so "/" on a German keyboard, typed with Shift+7, shows Ctrl+/ as
// Ctrl+Shift+7.
std::optional<ShownKey> shown_on_layout(const KeyCombo& combo, const KeyboardLayout& layout) {
    const auto key = key_from_name(combo.key);
    const auto c = key ? key_character(*key) : std::nullopt;
    if (!c || !layout.known()) return std::nullopt;
    const auto on_own_key = [](const std::optional<TypedPlace>& p) { return p && !p->shift && !p->altgr; };
    const std::optional<TypedPlace> place = layout.place_of(*c);
    if (!place || on_own_key(place)) return std::nullopt;
    // The matching runs "=" bindings from "+" as well, and "[" and "]"
    // with Shift from "{" and "}" (Shift with an AltGr bracket types
    // something else).
    if (*key == Key::Equals) {
        // On a German keyboard "=" is Shift+0 but "+" has its own key, so Ctrl+= is shown as
        // "Ctrl++".
        if (const auto plus = layout.place_of(U'+'); on_own_key(plus)) return ShownKey{key_cap(plus->key)};
    }
    if (combo.shift && place->altgr && (*key == Key::OpenBracket || *key == Key::CloseBracket)) {
        // With "{" on AltGr+7, a Ctrl+Shift+[ binding is shown as Ctrl+AltGr+7; the binding's
        // Shift is absorbed by the curly bracket.
        if (const auto curly = layout.place_of(*key == Key::OpenBracket ? U'{' : U'}')) {
            return ShownKey{key_cap(curly->key), curly->shift, curly->altgr};
        }
    }
    return ShownKey{key_cap(place->key), combo.shift || place->shift, place->altgr};
}

}  // namespace

std::string format_combo(const KeyCombo& combo) { return format_combo(combo, keyboard_layout()); }

std::string format_combo(const KeyCombo& combo, const KeyboardLayout& layout) {
    std::string out;
    auto part = [&](std::string_view p) {
        if (!out.empty()) out += '+';
        out += p;
    };
    const std::optional<ShownKey> shown = shown_on_layout(combo, layout);
    // Ctrl is the command modifier here: a binding holding both flags names it once.
    if (combo.cmd || combo.ctrl) part("Ctrl");
    if (combo.alt) part("Alt");
    if (shown ? shown->altgr : false) part("AltGr");
    // The layout's answer replaces the binding's Shift, because shown_on_layout has already taken
    // it into account.
    if (shown ? shown->shift : combo.shift) part("Shift");
    part(shown ? std::string_view(shown->key) : key_display(combo.key));
    return out;
}

std::optional<KeyCombo> parse_combo(std::string_view input) {
    std::string text(input);
    // Rewrites a final plus key so that splitting at "+" cannot lose it: "Ctrl++" becomes
    // "Ctrl+Plus".
    if (text.size() >= 2 && text.ends_with("++")) text = text.substr(0, text.size() - 2) + "+Plus";
    std::vector<std::string_view> parts;
    // The parts are views into text, which must therefore stay unchanged until the key has been
    // read.
    std::string_view rest = text;
    while (true) {
        const std::size_t plus = rest.find('+');
        parts.push_back(rest.substr(0, plus));
        if (plus == std::string_view::npos) break;
        rest = rest.substr(plus + 1);
    }
    KeyCombo combo;
    // Every part but the last must be a known modifier, in any letter case; one unknown word
    // rejects the whole text.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = core::ascii_lower(parts[i]);
        if (m == "cmd" || m == "meta" || m == "command") {
            combo.cmd = true;
        } else if (m == "ctrl" || m == "control") {
            combo.ctrl = true;
        } else if (m == "shift") {
            combo.shift = true;
        } else if (m == "alt" || m == "option") {
            combo.alt = true;
        } else {
            return std::nullopt;
        }
    }
    const std::string_view key_text = parts.back().empty() ? std::string_view("Plus") : parts.back();
    const auto key = key_from_name(key_text);
    if (!key) return std::nullopt;
    // Stores key_name's spelling instead of the input's, because same_combo compares keys as plain
    // text.
    combo.key = std::string(key_name(*key));
    return combo;
}

// An action without a default, or with one that does not parse, gets no entry at all, which
// differs from an entry explicitly unbound.
Keymap default_keymap() {
    Keymap keymap;
    for (const Action& action : bindable_actions()) {
        if (const auto text = default_shortcut(action)) {
            if (auto combo = parse_combo(*text)) keymap.bindings[std::string(action_id(action))] = std::move(*combo);
        }
    }
    return keymap;
}

// Passing no combination keeps the entry and marks it unbound; it does not erase it.
void set_binding(Bindings& bindings, Action action, std::optional<KeyCombo> combo) {
    bindings[std::string(action_id(action))] = std::move(combo);
}

// An absent entry and an unbound one look the same to the caller.
std::optional<KeyCombo> binding_of(const Bindings& bindings, Action action) {
    const auto it = bindings.find(std::string(action_id(action)));
    if (it == bindings.end()) return std::nullopt;
    return it->second;
}

std::string shortcut_text(const Bindings& bindings, Action action) {
    const auto combo = binding_of(bindings, action);
    return combo ? format_combo(*combo) : std::string();
}

// Keeps the order of the bindings, which matters because match_shortcut takes the first exact hit
// when two share a combination. Unbound entries and those with an unrecognised id or key are
// skipped but stay in the bindings.
std::vector<Shortcut> keymap_shortcuts(const Bindings& bindings) {
    std::vector<Shortcut> out;
    for (const auto& [id, combo] : bindings) {
        if (!combo) continue;
        const auto action = parse_action_id(id);
        const auto key = key_from_name(combo->key);
        if (!action || !key) continue;
        Shortcut s;
        s.action = *action;
        s.key = *key;
        // Ctrl is the command modifier here: either flag means Ctrl held.
        s.modifiers.command = combo->cmd || combo->ctrl;
        s.modifiers.ctrl = false;
        s.modifiers.alt = combo->alt;
        s.modifiers.shift = combo->shift;
        const bool command = combo->cmd || combo->ctrl;
        // keyboard_step drops these while a text field has focus: Ctrl+C and a plain letter
        // conflict, Ctrl+S does not.
        s.text_conflict = !command || is_text_editing_key(combo->key);
        out.push_back(s);
    }
    return out;
}

// Looser than KeyCombo's own equality, which tells cmd from ctrl.
bool same_combo(const KeyCombo& a, const KeyCombo& b) {
    return (a.cmd || a.ctrl) == (b.cmd || b.ctrl) && a.shift == b.shift && a.alt == b.alt && a.key == b.key;
}

std::vector<Action> find_shortcut_conflict(std::span<const Action> actions, Action target, const Bindings& bindings,
                                           const KeyCombo& combo) {
    std::vector<Action> out;
    for (const Action& action : actions) {
        // Skipping the target lets an action be given its present combination again without
        // conflicting with itself.
        if (action == target) continue;
        const auto bound = binding_of(bindings, action);
        if (bound && same_combo(*bound, combo)) out.push_back(action);
    }
    return out;
}

// The search text must already be lowercase, since only the labels and combinations are lowered
// here. Matching is by substring, so "ctrl+s" finds Ctrl+S and Ctrl+Shift+S alike.
std::vector<Action> filter_actions(std::span<const Action> actions, std::string_view search, const Bindings& bindings) {
    if (search.empty()) return {actions.begin(), actions.end()};
    std::vector<Action> out;
    for (const Action& action : actions) {
        if (unicode_lower(action_label(action)).find(search) != std::string::npos) {
            out.push_back(action);
            continue;
        }
        const auto bound = binding_of(bindings, action);
        if (bound && unicode_lower(format_combo(*bound)).find(search) != std::string::npos) out.push_back(action);
    }
    return out;
}

std::string unicode_lower(std::string_view text) {
    // The length is passed because a string_view need not end in a null byte. GLib allocates the
    // result, so it is copied and then released with g_free.
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lower != nullptr ? lower : "");
    g_free(lower);
    return out;
}

}  // namespace kestro
