/*
 * Translates between the app's Key values and their names, their punctuation characters and SDL's
 * key codes. Two constant tables serve the text side: one lists a name for each Key by its index,
 * the other pairs symbols with keys and is searched in both directions. The SDL side converts runs
 * of consecutive codes by offset and the remaining codes through a switch. Much of this relies on
 * the order of the Key enum, so a change there has to be carried through here. Look-ups that find
 * nothing return an empty optional.
 */
#include "app/platform/keys.hpp"

#include <array>
#include <utility>

namespace kestro {
namespace {

// Indexed by the numeric value of Key, so the order must be that of the enum. Too many entries
// fail to compile, but too few do not: the array fills its end with empty names.
constexpr std::array<std::string_view, kKeyCount> kNames = {
    "Down", "Left", "Right", "Up", "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home",
    "End", "PageUp", "PageDown", "Copy", "Cut", "Paste", "Colon", "Comma", "Backslash", "Slash", "Pipe",
    "Questionmark", "Exclamationmark", "OpenBracket", "CloseBracket", "OpenCurlyBracket", "CloseCurlyBracket",
    "Backtick", "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U",
    "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
    "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31",
    "F32", "F33", "F34", "F35",
    "BrowserBack", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "SuperLeft",
    "SuperRight", "IntlBackslash",
};

// Each text is a single ASCII character, which lets the character look-ups below compare only
// text[0]. No symbol or key occurs twice, so both directions give one answer.
constexpr std::pair<std::string_view, Key> kSymbols[] = {
    {":", Key::Colon},        {",", Key::Comma},         {"\\", Key::Backslash},        {"/", Key::Slash},
    {"|", Key::Pipe},         {"?", Key::Questionmark},  {"!", Key::Exclamationmark},   {"[", Key::OpenBracket},
    {"]", Key::CloseBracket}, {"{", Key::OpenCurlyBracket}, {"}", Key::CloseCurlyBracket}, {"`", Key::Backtick},
    {"-", Key::Minus},        {".", Key::Period},        {"+", Key::Plus},              {"=", Key::Equals},
    {";", Key::Semicolon},    {"'", Key::Quote},
};

}  // namespace

// The index is not checked, so the key must be a real one below kKeyCount. The view points at a
// string literal and stays valid.
std::string_view key_name(Key key) { return kNames[static_cast<std::size_t>(key)]; }

// Tries full names, then symbols, then lower-case letters. Names are case-sensitive: "Escape" and
// "escape" differ, and only the first is found. Digits and capital letters are already names in
// the first table.
std::optional<Key> key_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<Key>(i);
    }
    for (const auto& [text, key] : kSymbols) {
        if (text == name) return key;
    }
    // A lower-case letter names its key, as a hand-written binding may.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        // Needs the letters to be consecutive in Key: "c" is 2 past "a" and gives Key::C.
        return static_cast<Key>(static_cast<int>(Key::A) + (name[0] - 'a'));
    }
    return std::nullopt;
}

// Covers punctuation only; letters, digits and space give none.
std::optional<Key> key_from_character(char32_t c) {
    for (const auto& [text, key] : kSymbols) {
        if (static_cast<char32_t>(static_cast<unsigned char>(text[0])) == c) return key;
    }
    return std::nullopt;
}

// The reverse of key_from_character, with the same limits: a key such as Enter or A has no
// character here.
std::optional<char32_t> key_character(Key key) {
    for (const auto& [text, k] : kSymbols) {
        if (k == key) return static_cast<unsigned char>(text[0]);
    }
    return std::nullopt;
}

// Goes by the key's position, not by what the layout types. On a French keyboard the key that
// types "a" sits at SDL_SCANCODE_Q and gives Key::Q, where key_from_sdl would give Key::A for its
// key code.
std::optional<Key> letter_at_scancode(SDL_Scancode code) {
    if (code < SDL_SCANCODE_A || code > SDL_SCANCODE_Z) return std::nullopt;
    return static_cast<Key>(static_cast<int>(Key::A) + (code - SDL_SCANCODE_A));
}

std::optional<Key> key_from_sdl(SDL_Keycode code) {
    // SDL's letter key codes are the lower-case ASCII characters, so no capitals need handling.
    if (code >= SDLK_a && code <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (code - SDLK_a));
    if (code >= SDLK_0 && code <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (code - SDLK_0));
    // SDL places keypad 0 after keypad 9, so the run starts at 1 and zero has its own case below.
    // Keypad 3 is 2 past keypad 1 and gives Key::Num3.
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9) {
        return static_cast<Key>(static_cast<int>(Key::Num1) + (code - SDLK_KP_1));
    }
    if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
    // A separate range because SDL's codes for F13 onwards do not follow directly on F12. Nothing
    // here yields F25 to F35.
    if (code >= SDLK_F13 && code <= SDLK_F24) {
        return static_cast<Key>(static_cast<int>(Key::F13) + (code - SDLK_F13));
    }
    switch (code) {
        case SDLK_DOWN: return Key::Down;
        case SDLK_LEFT: return Key::Left;
        case SDLK_RIGHT: return Key::Right;
        case SDLK_UP: return Key::Up;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_TAB: return Key::Tab;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_RETURN:
        // Keypad Enter becomes the same Key as Return, as the keypad's digits, minus and plus
        // become their main-keyboard keys, so a binding cannot tell them apart.
        case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_SPACE: return Key::Space;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_COPY: return Key::Copy;
        case SDLK_CUT: return Key::Cut;
        case SDLK_PASTE: return Key::Paste;
        case SDLK_COLON: return Key::Colon;
        case SDLK_COMMA: return Key::Comma;
        case SDLK_BACKSLASH: return Key::Backslash;
        case SDLK_SLASH: return Key::Slash;
        case SDLK_QUESTION: return Key::Questionmark;
        case SDLK_EXCLAIM: return Key::Exclamationmark;
        case SDLK_LEFTBRACKET: return Key::OpenBracket;
        case SDLK_RIGHTBRACKET: return Key::CloseBracket;
        case SDLK_BACKQUOTE: return Key::Backtick;
        case SDLK_MINUS:
        case SDLK_KP_MINUS: return Key::Minus;
        case SDLK_PERIOD: return Key::Period;
        case SDLK_PLUS:
        case SDLK_KP_PLUS: return Key::Plus;
        case SDLK_EQUALS: return Key::Equals;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_QUOTE: return Key::Quote;
        case SDLK_KP_0: return Key::Num0;
        case SDLK_AC_BACK: return Key::BrowserBack;
        case SDLK_LSHIFT: return Key::ShiftLeft;
        case SDLK_RSHIFT: return Key::ShiftRight;
        case SDLK_LCTRL: return Key::ControlLeft;
        case SDLK_RCTRL: return Key::ControlRight;
        case SDLK_LALT: return Key::AltLeft;
        case SDLK_RALT: return Key::AltRight;
        case SDLK_LGUI: return Key::SuperLeft;
        case SDLK_RGUI: return Key::SuperRight;
        // Pipe, the curly brackets and IntlBackslash have no case above, so this function never
        // returns them.
        default: return std::nullopt;
    }
}

}  // namespace kestro
