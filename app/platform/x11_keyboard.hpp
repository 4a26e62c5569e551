#pragma once
// The X11 keyboard layout, for what SDL does not tell: SDL names a key by
// its first-level character, so with Ctrl held (no text comes then, or not
// always) a shortcut on "=" or "[" could not be found on layouts that type
// them with Shift or AltGr. The X key press, which SDL hands on as a
// window-manager event just before its own key event, tells the character
// at the press's level.

#include <memory>
#include <optional>

#include "app/platform/keyboard_layout.hpp"
#include "app/platform/keys.hpp"

struct SDL_Window;
union SDL_Event;
struct _XDisplay;

namespace kestro {

// What one key press types.
struct TypedKey {
    std::optional<Key> key;  // the punctuation key of its character
    bool altgr = false;      // typed on an AltGr level
};

class X11Keyboard {
public:
    // None when the window is not on X11.
    static std::unique_ptr<X11Keyboard> attach(SDL_Window* window);
    explicit X11Keyboard(_XDisplay* display) : dpy_(display) {}

    // For an X key press among SDL's window-manager events: what it types.
    std::optional<TypedKey> key_press(const SDL_Event& event);
    // The characters of every key in the current group, levels as
    // `LayoutKey` orders them.
    KeyboardLayout read_layout();
    // A key press came in another group (layout) than the one last read.
    bool layout_stale() const { return stale_; }

private:
    unsigned level3_mask() const;
    _XDisplay* dpy_;
    int group_ = 0;  // of the layout last read
    bool stale_ = false;
};

}  // namespace kestro
