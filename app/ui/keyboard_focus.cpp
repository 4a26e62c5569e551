#include "app/ui/keyboard_focus.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/platform/input.hpp"

namespace kestro::kit {
namespace {

struct Entry {
    ImGuiID id = 0;
    ImGuiID scope = 0;  // 0: the main window
    ImGuiWindow* window = nullptr;
    ImVec2 min{}, max{};
    Focusable kind = Focusable::Button;
    bool editing = false;
};

struct FocusState {
    std::vector<Entry> walked;  // the frame before, in drawing order
    std::vector<Entry> noted;   // this frame so far
    ImGuiID walked_scope = 0;   // the part of `walked` Tab steps through
    std::vector<ImGuiID> scopes;
    ImGuiID top_dialog = 0;     // the dialog begun last in this frame
    ImGuiID focus = 0;
    bool shown = false;
    ImGuiID arrived = 0, departed = 0, activated = 0;
};

FocusState& state() {
    static FocusState s;
    return s;
}

// A popup is a scope of its own; otherwise the dialog being drawn, if any.
ImGuiID scope_here() {
    const FocusState& s = state();
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiWindow* root = window != nullptr ? window->RootWindow : nullptr;
    if (root != nullptr && (root->Flags & ImGuiWindowFlags_Popup) != 0) return root->ID;
    return s.scopes.empty() ? 0 : s.scopes.back();
}

const Entry* find(const std::vector<Entry>& list, ImGuiID id, std::optional<ImGuiID> scope = std::nullopt) {
    if (id == 0) return nullptr;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
        return e.id == id && (!scope || e.scope == *scope);
    });
    return it == list.end() ? nullptr : &*it;
}

// The focused widget, where Tab walks, while it shows the ring.
const Entry* walkable_focus() {
    const FocusState& s = state();
    return s.shown ? find(s.walked, s.focus, s.walked_scope) : nullptr;
}

// Widgets side by side in one window are walked left to right, although a
// right-aligned row (a dialog's buttons) is laid out from its right end.
void in_reading_order(std::vector<Entry>& list) {
    const auto same_row = [](const Entry& a, const Entry& b) {
        const float centre_a = (a.min.y + a.max.y) * 0.5f;
        const float centre_b = (b.min.y + b.max.y) * 0.5f;
        const float half = std::min(a.max.y - a.min.y, b.max.y - b.min.y) * 0.5f;
        return a.window == b.window && a.scope == b.scope && std::abs(centre_a - centre_b) < half;
    };
    for (auto run = list.begin(); run != list.end();) {
        auto end = std::next(run);
        while (end != list.end() && same_row(*run, *end)) ++end;
        std::stable_sort(run, end, [](const Entry& a, const Entry& b) { return a.min.x < b.min.x; });
        run = end;
    }
}

}  // namespace

void note_focusable(ImGuiID id, ImVec2 min, ImVec2 max, Focusable kind, bool editing) {
    if (id == 0) return;
    FocusState& s = state();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    s.noted.push_back(Entry{id, scope_here(), window, min, max, kind, editing});
    // A field that took the typing focus another way: Tab goes on from it.
    if (editing) s.focus = id;
    if (s.arrived == id) ImGui::ScrollToBringRectIntoView(window, ImRect(min, max));
}

void note_pointer_focus(ImGuiID id) {
    FocusState& s = state();
    s.focus = id;
    s.shown = false;
}

void begin_focus_scope(ImGuiID scope) {
    FocusState& s = state();
    s.scopes.push_back(scope);
    s.top_dialog = scope;
}

void end_focus_scope() {
    FocusState& s = state();
    if (!s.scopes.empty()) s.scopes.pop_back();
}

bool focus_shown(ImGuiID id) {
    const Entry* e = walkable_focus();
    return e != nullptr && e->id == id;
}

bool focus_activated(ImGuiID id) { return id != 0 && state().activated == id; }
bool focus_arrived(ImGuiID id) { return id != 0 && state().arrived == id; }
bool focus_departed(ImGuiID id) { return id != 0 && state().departed == id; }

bool focus_keys(FrameInput& input, bool tab_keys) {
    FocusState& s = state();
    s.arrived = s.departed = s.activated = 0;
    for (const InputEvent& ev : input.events) {
        const auto* b = std::get_if<PointerButtonEvent>(&ev);
        if (b != nullptr && b->pressed) {
            s.focus = 0;
            s.shown = false;
        }
    }
    if (!tab_keys) return false;
    std::vector<ImGuiID> order;
    for (const Entry& e : s.walked) {
        if (e.scope == s.walked_scope) order.push_back(e.id);
    }
    const ImGuiID before = s.focus;
    std::erase_if(input.events, [&](const InputEvent& ev) {
        const auto* k = std::get_if<KeyEvent>(&ev);
        if (k == nullptr || !k->pressed || k->modifiers.command || k->modifiers.ctrl) return false;
        if (k->key == Key::Tab && !k->modifiers.alt) {
            if (order.empty()) return true;
            const auto n = static_cast<std::ptrdiff_t>(order.size());
            const auto it = std::find(order.begin(), order.end(), s.focus);
            std::ptrdiff_t next = k->modifiers.shift ? n - 1 : 0;
            if (it != order.end()) next = ((it - order.begin()) + (k->modifiers.shift ? n - 1 : 1)) % n;
            s.focus = order[static_cast<std::size_t>(next)];
            s.shown = true;
            return true;
        }
        if (k->key == Key::Space || k->key == Key::Enter) {
            const Entry* e = walkable_focus();
            if (e == nullptr || e->kind != Focusable::Button) return false;
            if (!k->repeat) s.activated = e->id;
            return true;
        }
        // Escape leaves keyboard navigation of the main window; a dialog or
        // popup takes it as its own.
        if (k->key == Key::Escape && s.walked_scope == 0) s.shown = false;
        return false;
    });
    if (s.focus == before) return false;
    s.arrived = s.focus;
    s.departed = before;
    return true;
}

bool keyboard_focus_shown() { return walkable_focus() != nullptr; }

std::optional<FocusRing> end_focus_frame() {
    FocusState& s = state();
    // Tab walks the top popup when it has widgets to walk, else the top
    // dialog, else the main window.
    ImGuiID scope = s.top_dialog;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!g.OpenPopupStack.empty()) {
        const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        if (popup != nullptr && std::any_of(s.noted.begin(), s.noted.end(),
                                            [&](const Entry& e) { return e.scope == popup->ID; })) {
            scope = popup->ID;
        }
    }
    in_reading_order(s.noted);
    std::optional<FocusRing> ring;
    const Entry* e = find(s.noted, s.focus);
    if (e == nullptr) {
        s.focus = 0;  // gone with its window or dialog
        s.shown = false;
    } else if (s.shown && e->scope == scope && !e->editing && e->max.x > e->min.x && e->max.y > e->min.y) {
        ring = FocusRing{e->window, e->min, e->max};
    }
    s.walked.swap(s.noted);
    s.noted.clear();
    s.walked_scope = scope;
    s.scopes.clear();
    s.top_dialog = 0;
    return ring;
}

}  // namespace kestro::kit
