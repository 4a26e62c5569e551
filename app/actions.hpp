#pragma once
// Tools, key combinations and the keymap record. The action table, the
// default bindings and the dispatcher come with the actions module.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/input.hpp"

namespace kestro {

struct App;
class FrameContext;

enum class Tool : std::uint8_t {
    Move, Select, Pan, Crop, Text, Pen, Rect, Ellipse, Line, Arrow, StepBadge, Mosaic, Eyedropper,
};
inline constexpr int kToolCount = 13;

// The tool's action id without its "tool_" prefix ("move", "badge", ...).
std::string_view tool_short_id(Tool tool);
std::optional<Tool> tool_from_short_id(std::string_view id);

struct KeyCombo {
    bool cmd = false;
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    std::string key;
    bool operator==(const KeyCombo&) const = default;
};

struct Keymap {
    // Ordered by byte-wise id; none means explicitly unbound.
    std::map<std::string, std::optional<KeyCombo>> bindings;
    std::uint32_t version = 2;
    bool operator==(const Keymap&) const = default;
};

// A command: tag and parameter byte.
struct Action {
    std::uint8_t tag = 0;
    std::uint8_t param = 0;
    bool operator==(const Action&) const = default;
};

// One usable binding of the keymap, ready to match against key presses.
struct Shortcut {
    Action action;
    Modifiers modifiers;
    Key key;
    bool text_conflict = false;
};

Keymap default_keymap();
std::vector<Shortcut> keymap_shortcuts(const Keymap& keymap);
void run_action(App& app, FrameContext& ctx, Action action);

}  // namespace kestro
