/*
 * Carries one frame's input events from the window's list into ImGui's input state. InputOrder
 * cuts the list where a frame has to end and hands back the rest, the key helpers search the list
 * or take shortcuts out of it, and ImGuiFeeder writes what it is given to ImGuiIO while its
 * PointerTrack keeps the unrounded pointer. InputOrder and the feeder both hold state from one
 * frame to the next, and both drop held keys and buttons when the focus is lost. ImGui finds a key
 * by the app's own Key index, so the key map must be installed before keys are fed.
 */
#include "app/platform/input.hpp"

#include <imgui.h>

#include "core/formats/open.hpp"

namespace kestro {

core::Result<std::vector<std::uint8_t>> DroppedItem::read_bytes() const {
    // Only regular files are read, so a dropped FIFO or device cannot block
    // the window thread.
    return core::read_file_bytes(std::filesystem::path(path));
}

// Automatic repeats count too, since only the pressed flag and the key are compared.
bool key_pressed(const FrameInput& input, Key key) {
    for (const InputEvent& e : input.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k != nullptr && k->pressed && k->key == key) return true;
    }
    return false;
}

bool consume_key(FrameInput& input, Modifiers mods, Key key) {
    bool found = false;
    // Every match goes, repeats included, while releases stay in the list so that the toolkit
    // still sees the key come up. Extra Shift or Alt does not prevent a match: asking for
    // command+Z also takes command+Shift+Z, so a caller with both bindings must ask for the one
    // with Shift first.
    std::erase_if(input.events, [&](const InputEvent& ev) {
        const auto* k = std::get_if<KeyEvent>(&ev);
        if (k == nullptr || !k->pressed || k->key != key) return false;
        if (mods.shift && !k->modifiers.shift) return false;
        if (mods.alt && !k->modifiers.alt) return false;
        if (mods.command != k->modifiers.command) return false;
        found = true;
        return true;
    });
    return found;
}

namespace {

// Both Enter keys of the toolkit point at Key::Enter, so they read the same slot of KeysDown.
constexpr std::pair<ImGuiKey_, Key> kToolkitKeys[] = {
    {ImGuiKey_Tab, Key::Tab},       {ImGuiKey_LeftArrow, Key::Left},   {ImGuiKey_RightArrow, Key::Right},
    {ImGuiKey_UpArrow, Key::Up},    {ImGuiKey_DownArrow, Key::Down},   {ImGuiKey_PageUp, Key::PageUp},
    {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},    {ImGuiKey_End, Key::End},
    {ImGuiKey_Insert, Key::Insert}, {ImGuiKey_Delete, Key::Delete},    {ImGuiKey_Backspace, Key::Backspace},
    {ImGuiKey_Space, Key::Space},   {ImGuiKey_Enter, Key::Enter},      {ImGuiKey_Escape, Key::Escape},
    {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A},          {ImGuiKey_C, Key::C},
    {ImGuiKey_V, Key::V},           {ImGuiKey_X, Key::X},              {ImGuiKey_Y, Key::Y},
    {ImGuiKey_Z, Key::Z},
};

// The modifiers as the toolkit holds them.
bool same_toolkit_modifiers(const Modifiers& a, const Modifiers& b) {
    // The feeder folds ctrl and command into the one KeyCtrl flag, so a swap between them is no
    // change to the toolkit.
    return (a.ctrl || a.command) == (b.ctrl || b.command) && a.shift == b.shift && a.alt == b.alt;
}

}  // namespace

bool toolkit_key(Key key) {
    for (const auto& [imgui, ours] : kToolkitKeys) {
        if (ours == key) return true;
    }
    return false;
}

void install_imgui_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    for (const auto& [imgui, ours] : kToolkitKeys) io.KeyMap[imgui] = static_cast<int>(ours);
}

// The first event can never end the loop, because the flags for this frame all start clear. A
// non-empty list therefore keeps at least one event, and calling again with the rest makes
// progress until nothing is left.
std::vector<InputEvent> InputOrder::take_frame(std::vector<InputEvent>& events) {
    std::bitset<kKeyCount> keys_changed;
    std::bitset<3> buttons_changed;
    bool typed = false;    // text in this frame
    bool changed = false;  // a toolkit key, modifier or button changed in this frame
    bool pressed = false;  // a toolkit key or button changed: read with the modifiers of then
    std::size_t i = 0;
    for (; i < events.size(); ++i) {
        const InputEvent& ev = events[i];
        if (const auto* k = std::get_if<KeyEvent>(&ev)) {
            const auto key = static_cast<std::size_t>(k->key);
            // Compared with the state left by earlier frames, so an automatic repeat of a held key
            // is no change and does not end the frame.
            const bool key_change = keys_down_[key] != k->pressed;
            const bool toolkit_change = key_change && toolkit_key(k->key);
            const bool modifier_change = !same_toolkit_modifiers(k->modifiers, modifiers_);
            // The checks come before any state is updated, so an event that has to wait leaves no
            // trace and is judged afresh next time. For C down, C up, the press sets the bit, the
            // release stops here with i at 1, and only the press stays in this frame.
            if (toolkit_change && keys_changed[key]) break;
            if (modifier_change && pressed) break;
            if ((toolkit_change || modifier_change) && typed) break;
            if (key_change) keys_changed[key] = true;
            keys_down_[key] = k->pressed;
            modifiers_ = k->modifiers;
            changed = changed || toolkit_change || modifier_change;
            pressed = pressed || toolkit_change;
        } else if (std::holds_alternative<TextEvent>(ev)) {
            // Tab down followed by the text "x" stops here, leaving "x" for the next frame.
            // Several texts in a row stay together, as text alone does not set `changed`.
            if (changed) break;
            typed = true;
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&ev)) {
            const auto button = static_cast<std::size_t>(b->button);
            if (buttons_down_[button] != b->pressed) {
                if (buttons_changed[button] || typed) break;
                buttons_changed[button] = true;
                buttons_down_[button] = b->pressed;
                changed = pressed = true;
            }
        } else if (const auto* f = std::get_if<FocusEvent>(&ev)) {
            if (!f->gained) {
                // Matches what the feeder does on the same event. Without it, a key pressed again
                // after the focus returns would look like a repeat and not like a change.
                keys_down_.reset();
                buttons_down_.reset();
                modifiers_ = {};
            }
        }
    }
    // Moved out before the erase below destroys the tail; empty when the loop reached the end.
    std::vector<InputEvent> later(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i)),
                                  std::make_move_iterator(events.end()));
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
    return later;
}

void PointerTrack::apply(const std::vector<InputEvent>& events) {
    // Where the last frame left the pointer. From (10, 10), events ending at (14, 9) give a
    // movement of (4, -1), whatever path lay between.
    const std::optional<PointerPoint> from = at;
    for (const InputEvent& ev : events) {
        if (const auto* m = std::get_if<PointerMovedEvent>(&ev)) {
            at = PointerPoint{m->x, m->y};
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&ev)) {
            // Button events carry their own position, so a press is placed correctly even without
            // a move before it.
            at = PointerPoint{b->x, b->y};
            if (b->pressed) pressed_at[static_cast<std::size_t>(b->button)] = *at;
        } else if (std::holds_alternative<PointerGoneEvent>(ev)) {
            at.reset();
        }
    }
    moved = from && at ? PointerPoint{at->x - from->x, at->y - from->y} : PointerPoint{};
}

// Releases everything held but leaves the pointer position alone.
void ImGuiFeeder::reset_io() {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    for (bool& down : io.MouseDown) down = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void ImGuiFeeder::apply(const std::vector<InputEvent>& events) {
    pointer_.apply(events);
    ImGuiIO& io = ImGui::GetIO();
    for (const InputEvent& ev : events) {
        if (const auto* k = std::get_if<KeyEvent>(&ev)) {
            io.KeysDown[static_cast<std::size_t>(k->key)] = k->pressed;
            io.KeyCtrl = k->modifiers.ctrl || k->modifiers.command;
            io.KeyShift = k->modifiers.shift;
            io.KeyAlt = k->modifiers.alt;
        } else if (const auto* t = std::get_if<TextEvent>(&ev)) {
            io.AddInputCharactersUTF8(t->text.c_str());
        } else if (const auto* m = std::get_if<PointerMovedEvent>(&ev)) {
            io.MousePos = ImVec2(m->x, m->y);
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&ev)) {
            io.MousePos = ImVec2(b->x, b->y);
            io.MouseDown[static_cast<std::size_t>(b->button)] = b->pressed;
        } else if (std::holds_alternative<PointerGoneEvent>(ev)) {
            // ImGui's own convention for a mouse that is not available.
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (const auto* w = std::get_if<WheelEvent>(&ev)) {
            // Added up, since one frame may hold several wheel events; ImGui clears the sums when
            // its frame ends.
            io.MouseWheel += w->dy;
            io.MouseWheelH += w->dx;
        } else if (const auto* f = std::get_if<FocusEvent>(&ev)) {
            // Keys released while another window has the focus may never be reported here and
            // would otherwise stay down.
            if (!f->gained) reset_io();
        }
    }
}

}  // namespace kestro
