#include "app/actions.hpp"

#include <array>

namespace kestro {
namespace {
constexpr std::array<std::string_view, kToolCount> kToolIds = {
    "move", "select", "pan", "crop", "text", "pen", "rect", "ellipse", "line", "arrow", "badge", "mosaic", "eyedropper",
};
}  // namespace

std::string_view tool_short_id(Tool tool) { return kToolIds[static_cast<std::size_t>(tool)]; }

std::optional<Tool> tool_from_short_id(std::string_view id) {
    for (std::size_t i = 0; i < kToolIds.size(); ++i) {
        if (kToolIds[i] == id) return static_cast<Tool>(i);
    }
    return std::nullopt;
}

// The action table fills these in; until then nothing is bound and no
// action runs.
Keymap default_keymap() { return Keymap{}; }
std::vector<Shortcut> keymap_shortcuts(const Keymap&) { return {}; }
void run_action(App&, FrameContext&, Action) {}

}  // namespace kestro
