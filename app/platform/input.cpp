#include "app/platform/input.hpp"

#include <bitset>

#include <imgui.h>

#include "core/formats/open.hpp"

namespace kestro {

core::Result<std::vector<std::uint8_t>> DroppedItem::read_bytes() const {
    // Only regular files are read, so a dropped FIFO or device cannot block
    // the window thread.
    return core::read_file_bytes(std::filesystem::path(path));
}

bool key_pressed(const FrameInput& input, Key key) {
    for (const InputEvent& e : input.events) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k != nullptr && k->pressed && k->key == key) return true;
    }
    return false;
}

bool consume_key(FrameInput& input, Modifiers mods, Key key) {
    bool found = false;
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

void install_imgui_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    auto idx = [](Key k) { return static_cast<int>(k); };
    io.KeyMap[ImGuiKey_Tab] = idx(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = idx(Key::Left);
    io.KeyMap[ImGuiKey_RightArrow] = idx(Key::Right);
    io.KeyMap[ImGuiKey_UpArrow] = idx(Key::Up);
    io.KeyMap[ImGuiKey_DownArrow] = idx(Key::Down);
    io.KeyMap[ImGuiKey_PageUp] = idx(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = idx(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = idx(Key::Home);
    io.KeyMap[ImGuiKey_End] = idx(Key::End);
    io.KeyMap[ImGuiKey_Insert] = idx(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = idx(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = idx(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = idx(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = idx(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = idx(Key::Escape);
    io.KeyMap[ImGuiKey_KeyPadEnter] = idx(Key::Enter);
    io.KeyMap[ImGuiKey_A] = idx(Key::A);
    io.KeyMap[ImGuiKey_C] = idx(Key::C);
    io.KeyMap[ImGuiKey_V] = idx(Key::V);
    io.KeyMap[ImGuiKey_X] = idx(Key::X);
    io.KeyMap[ImGuiKey_Y] = idx(Key::Y);
    io.KeyMap[ImGuiKey_Z] = idx(Key::Z);
}

void ImGuiFeeder::push(const std::vector<InputEvent>& events) {
    for (const auto& ev : events) {
        // Screenshots are for the app only.
        if (!std::holds_alternative<ScreenshotEvent>(ev)) queue_.push_back(ev);
    }
}

void ImGuiFeeder::reset_io() {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    for (bool& down : io.MouseDown) down = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    modifiers_ = {};
}

bool ImGuiFeeder::apply() {
    ImGuiIO& io = ImGui::GetIO();
    std::bitset<kKeyCount> keys_changed;
    std::bitset<5> buttons_changed;
    auto set_mods = [&](const Modifiers& m) {
        modifiers_ = m;
        io.KeyCtrl = m.ctrl || m.command;
        io.KeyShift = m.shift;
        io.KeyAlt = m.alt;
    };
    while (!queue_.empty()) {
        InputEvent& ev = queue_.front();
        if (auto* k = std::get_if<KeyEvent>(&ev)) {
            const auto i = static_cast<std::size_t>(k->key);
            if (keys_changed[i] && io.KeysDown[i] != k->pressed) break;
            keys_changed[i] = true;
            io.KeysDown[i] = k->pressed;
            set_mods(k->modifiers);
        } else if (auto* t = std::get_if<TextEvent>(&ev)) {
            io.AddInputCharactersUTF8(t->text.c_str());
        } else if (auto* m = std::get_if<PointerMovedEvent>(&ev)) {
            io.MousePos = ImVec2(m->x, m->y);
        } else if (auto* b = std::get_if<PointerButtonEvent>(&ev)) {
            const auto i = static_cast<std::size_t>(b->button);
            if (buttons_changed[i] && io.MouseDown[i] != b->pressed) break;
            buttons_changed[i] = true;
            io.MousePos = ImVec2(b->x, b->y);
            io.MouseDown[i] = b->pressed;
        } else if (std::holds_alternative<PointerGoneEvent>(ev)) {
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        } else if (auto* w = std::get_if<WheelEvent>(&ev)) {
            io.MouseWheel += w->dy;
            io.MouseWheelH += w->dx;
        } else if (auto* f = std::get_if<FocusEvent>(&ev)) {
            if (!f->gained) reset_io();
        }
        queue_.pop_front();
    }
    return !queue_.empty();
}

}  // namespace kestro
