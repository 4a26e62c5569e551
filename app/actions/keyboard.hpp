#pragma once
// The frame's keyboard step: the keymap's shortcuts, Escape, the redo
// fallback and arrow-key nudges, run before the panels draw.

#include <cstddef>
#include <optional>
#include <span>

#include "app/actions/keymap.hpp"

namespace kestro {

struct App;
class FrameContext;

// Who holds the keyboard this frame, read before anything draws.
struct KeyboardOwners {
    bool text_field = false;   // a text or number field has focus
    bool canvas_typing = false; // the text edit on the canvas takes the keys
    bool modal = false;        // a dialog takes Escape and Enter
    bool popup = false;        // a popup or panel takes Escape and Enter
    bool recording = false;    // the shortcut recorder takes every key
    bool widget_focus = false; // a focused widget takes Enter and Space
};

// The shortcut a key press runs, as an index into `shortcuts`: the first
// whose modifiers are exactly those held; only when none is, the most
// specific one that the press merely holds extra Shift or Alt for. The
// command modifier always matches exactly. The character the layout types
// for the press is tried before the key's own name; "{" and "}" stand for
// Shift with "[" and "]", and "+" for "=".
std::optional<std::size_t> match_shortcut(std::span<const Shortcut> shortcuts, const KeyEvent& press);

KeyboardOwners keyboard_owners(const App& app);
void keyboard_step(App& app, FrameContext& ctx, const KeyboardOwners& owners);

}  // namespace kestro
