#pragma once
// The frame's keyboard step: the keymap's shortcuts, Escape, the redo
// fallback and arrow-key nudges, run before the panels draw.

namespace kestro {

struct App;
class FrameContext;

// Who holds the keyboard this frame, read before anything draws.
struct KeyboardOwners {
    bool text_field = false;   // a text or number field has focus
    bool modal = false;        // a dialog takes Escape and Enter
    bool popup = false;        // a popup or panel takes Escape and Enter
    bool recording = false;    // the shortcut recorder takes every key
    bool widget_focus = false; // a focused widget takes Enter and Space
};

KeyboardOwners keyboard_owners(const App& app);
void keyboard_step(App& app, FrameContext& ctx, const KeyboardOwners& owners);

}  // namespace kestro
