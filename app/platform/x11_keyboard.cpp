/*
 * Turns X key presses into the punctuation keys they type and reads the characters of the active
 * layout. attach() asks for SDL's window-manager events, which key_press() needs. Both readers
 * share the group number: read_layout() stores it, and a press in another group marks the layout
 * stale until the next successful read.
 */
#include "app/platform/x11_keyboard.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "app/platform/x11_window.hpp"

namespace kestro {
namespace {

// Latin-1 and Unicode keysyms; 0 for every other keysym.
char32_t keysym_character(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return static_cast<char32_t>(sym);
    // A Unicode keysym is the code point plus 0x01000000, so 0x010020ac becomes U+20AC.
    if ((sym & 0xff000000UL) == 0x01000000UL) return static_cast<char32_t>(sym & 0x00ffffffUL);
    return 0;
}

// The keypad's own keys count as the characters they type.
char32_t typed_character(KeySym sym) {
    // Keypad keysyms lie outside both ranges above and would give 0. read_layout() skips this
    // mapping, so keypad operators do not enter the layout.
    switch (sym) {
        case XK_KP_Add: return U'+';
        case XK_KP_Subtract: return U'-';
        case XK_KP_Multiply: return U'*';
        case XK_KP_Divide: return U'/';
        case XK_KP_Equal: return U'=';
        default: return keysym_character(sym);
    }
}

}  // namespace

std::unique_ptr<X11Keyboard> X11Keyboard::attach(SDL_Window* window) {
    const auto x11 = x11_window_of(window, true);
    if (!x11) return nullptr;
    return std::make_unique<X11Keyboard>(x11->display);
}

unsigned X11Keyboard::level3_mask() const { return XkbKeysymToModifiers(dpy_, XK_ISO_Level3_Shift); }

std::optional<TypedKey> X11Keyboard::key_press(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != KeyPress) return std::nullopt;
    // Ctrl and Alt choose no level on a layout's keys; with them left out
    // the lookup gives what the key types, as Shift, AltGr and the group
    // (in the state's upper bits) choose.
    const unsigned state = x.xkey.state & ~static_cast<unsigned>(ControlMask | Mod1Mask);
    // The group sits in bits 13 and 14 of the state: 0x2000 is group 1, which differs from a
    // stored 0.
    if (XkbGroupForCoreState(state) != group_) stale_ = true;
    unsigned consumed = 0;
    KeySym sym = NoSymbol;
    TypedKey typed;
    // If the lookup fails, the result is still a TypedKey without a key, which callers can tell
    // from the nullopt of other events.
    if (XkbLookupKeySym(dpy_, static_cast<KeyCode>(x.xkey.keycode), state, &consumed, &sym)) {
        typed.key = key_from_character(typed_character(sym));
        const unsigned level3 = level3_mask();
        // The modifier must be both held and used by this key's type, so AltGr over a key without
        // such a level does not count.
        typed.altgr = level3 != 0 && (state & consumed & level3) != 0;
    }
    return typed;
}

KeyboardLayout X11Keyboard::read_layout() {
    XkbStateRec now{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &now) != Success) return {};
    group_ = now.group;
    stale_ = false;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(dpy_, &min_code, &max_code);
    const unsigned level3 = level3_mask();
    const unsigned level_mods[4] = {0, ShiftMask, level3, ShiftMask | level3};
    std::vector<LayoutKey> keys;
    for (int code = min_code; code <= max_code; ++code) {
        LayoutKey key{};
        for (std::size_t level = 0; level < 4; ++level) {
            // Without a level-3 modifier, levels 2 and 3 would repeat the plain and Shift lookups;
            // they stay 0 instead.
            if (level >= 2 && level3 == 0) break;
            unsigned consumed = 0;
            KeySym sym = NoSymbol;
            const unsigned state = XkbBuildCoreState(level_mods[level], now.group);
            if (XkbLookupKeySym(dpy_, static_cast<KeyCode>(code), state, &consumed, &sym)) {
                key[level] = keysym_character(sym);
            }
        }
        // Keys with no character on the first level, such as Return or the arrows, are left out.
        if (key[0] != 0) keys.push_back(key);
    }
    return KeyboardLayout(std::move(keys));
}

}  // namespace kestro
