#pragma once
// The window layer's key vocabulary: the keys the keymap stores by name,
// their names, and the translation from SDL key codes.

#include <cstdint>
#include <optional>
#include <string_view>

#include <SDL_keycode.h>

namespace kestro {

// In the toolkit's key order; the names are the enumerator names, with the
// digits written "0".."9".
enum class Key : std::uint8_t {
    Down, Left, Right, Up, Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Copy, Cut, Paste, Colon, Comma, Backslash, Slash, Pipe, Questionmark, Exclamationmark, OpenBracket,
    CloseBracket, OpenCurlyBracket, CloseCurlyBracket, Backtick, Minus, Period, Plus, Equals, Semicolon, Quote,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    F21, F22, F23, F24, F25, F26, F27, F28, F29, F30, F31, F32, F33, F34, F35,
    BrowserBack, ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight, SuperLeft, SuperRight,
    IntlBackslash,
};
inline constexpr int kKeyCount = static_cast<int>(Key::IntlBackslash) + 1;

std::string_view key_name(Key key);
// Exact (case-sensitive) name lookup; also accepts the single-character
// spellings of the punctuation keys ("[", "+", ...), as the keymap may
// store them.
std::optional<Key> key_from_name(std::string_view name);
// The key an SDL key code stands for, when it is one of ours.
std::optional<Key> key_from_sdl(SDL_Keycode code);
// The letter a US keyboard has at a scancode; none off the letter keys.
std::optional<Key> letter_at_scancode(SDL_Scancode code);
// The punctuation key named by the character it types ("[" gives
// OpenBracket); none for letters, digits and every other character.
std::optional<Key> key_from_character(char32_t c);
// That character of a punctuation key; none for every other key.
std::optional<char32_t> key_character(Key key);

}  // namespace kestro
