#pragma once
// Keyboard focus over the kit's widgets. The toolkit's own Tab reaches only
// its text inputs, so the order is kept here: every focusable widget notes
// itself as it is laid out, and Tab / Shift+Tab step through those of the
// top dialog, open popup or, with neither, the main window, in the order
// of the frame before (left to right within a row). The ring shows only after keyboard navigation; a
// pointer press hides it. Space and Enter click a focused button.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>

namespace kestro {

struct FrameInput;

namespace kit {

enum class Focusable : unsigned char { Button, Field };

// A focusable widget laid out in this frame. `editing`: a field that holds
// the typing focus itself (and draws its own ring).
void note_focusable(ImGuiID id, ImVec2 min, ImVec2 max, Focusable kind, bool editing);
// The pointer pressed this widget: Tab goes on from it, with no ring.
void note_pointer_focus(ImGuiID id);

// Widgets noted between these belong to the dialog `scope`, not to the
// window they are drawn in (a dialog may open windows of its own).
void begin_focus_scope(ImGuiID scope);
void end_focus_scope();

// The widget holds the focus and shows the ring.
bool focus_shown(ImGuiID id);
// Space or Enter pressed on this focused button in this frame.
bool focus_activated(ImGuiID id);
// Tab moved the focus onto this field (it takes the typing focus) or away
// from it (it lets go) in this frame.
bool focus_arrived(ImGuiID id);
bool focus_departed(ImGuiID id);

// Before anything draws: a pointer press hides the ring; with `tab_keys`,
// Tab and Shift+Tab move the focus, and Space and Enter on a focused button
// are taken for it. Escape in the main window hides the ring. True when
// the focus moved.
bool focus_keys(FrameInput& input, bool tab_keys);
// Some widget shows the ring where Tab walks: it takes Enter and Space.
bool keyboard_focus_shown();

struct FocusRing {
    ImGuiWindow* window = nullptr;  // the widget's own, to draw on
    ImVec2 min{}, max{};
};
// After everything drew: where the ring goes this frame (none while no
// widget shows it, or a field draws its own); this frame's widgets become
// the order the next Tab walks.
std::optional<FocusRing> end_focus_frame();

}  // namespace kit
}  // namespace kestro
