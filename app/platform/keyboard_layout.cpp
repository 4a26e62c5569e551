#include "app/platform/keyboard_layout.hpp"

#include <utility>

namespace kestro {
namespace {

KeyboardLayout& current() {
    static KeyboardLayout layout;
    return layout;
}

}  // namespace

std::optional<TypedPlace> KeyboardLayout::place_of(char32_t c) const {
    if (c == 0) return std::nullopt;
    for (std::size_t level = 0; level < 4; ++level) {
        for (const LayoutKey& key : keys_) {
            // A key without a first-level character could not be named.
            if (key[level] != c || key[0] == 0) continue;
            // The digit row is named by its digits, as SDL names it on
            // every layout (French keyboards type them with Shift).
            const bool digit_row = key[1] >= U'0' && key[1] <= U'9' && !(key[0] >= U'0' && key[0] <= U'9');
            return TypedPlace{digit_row ? key[1] : key[0], (level & 1) != 0, level >= 2};
        }
    }
    return std::nullopt;
}

const KeyboardLayout& keyboard_layout() { return current(); }

void set_keyboard_layout(KeyboardLayout layout) { current() = std::move(layout); }

}  // namespace kestro
