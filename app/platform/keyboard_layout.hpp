#pragma once
// What the user's keyboard layout types on each key, so that shortcuts can
// be shown as the keys that type their characters there.

#include <array>
#include <optional>
#include <vector>

namespace kestro {

// The characters of one key at its four levels: none, Shift, AltGr,
// Shift+AltGr; 0 where the level types no character.
using LayoutKey = std::array<char32_t, 4>;

// Where a character is typed: the key, named by its character at the first
// level (a digit-row key by its digit), and the modifiers the level needs.
struct TypedPlace {
    char32_t key = 0;
    bool shift = false;
    bool altgr = false;
    bool operator==(const TypedPlace&) const = default;
};

class KeyboardLayout {
public:
    KeyboardLayout() = default;
    explicit KeyboardLayout(std::vector<LayoutKey> keys) : keys_(std::move(keys)) {}
    // None when no key types the character (or the layout is not known);
    // the fewest modifiers win.
    std::optional<TypedPlace> place_of(char32_t c) const;
    bool known() const { return !keys_.empty(); }

private:
    std::vector<LayoutKey> keys_;
};

// The layout the window layer read last; unknown until it reads one.
const KeyboardLayout& keyboard_layout();
void set_keyboard_layout(KeyboardLayout layout);

}  // namespace kestro
