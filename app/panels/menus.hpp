#pragma once
// The main menu opened from the top bar's Menu button: one menu per entry
// of the menus table, the recent-files, appearance and language sub-menus,
// and the action tooltip the top bar's buttons share.

#include <filesystem>
#include <string>
#include <vector>

#include "app/actions/action.hpp"
#include "app/actions/keymap.hpp"
#include "app/ui/widgets.hpp"

namespace kestro {

struct App;
struct Palette;
class FrameContext;

// The toolkit's popup id of the main menu, the same in every frame.
inline constexpr const char* kMainMenuPopup = "##main_menu";

// Whether the main menu (or one of its sub-menus) is open: the keyboard
// step leaves Escape, Enter and the arrow keys to it then.
bool main_menu_open();

// Whether every row of the menu reserves a check-mark column.
bool has_check_column(const Menu& menu);

// The hover tooltip of a button that runs `action`: its label without a
// trailing "…" and its bound shortcut.
const Response& menu_entry(const Response& response, const Bindings& bindings, Action action, const Palette& palette,
                           FrameContext& ctx);

// The Menu popup's content (called between its begin and end): one
// sub-menu per menus entry. A chosen row closes the whole menu chain; its
// action is returned for the caller to run after the popup is drawn.
std::optional<Action> main_menu_contents(App& app, FrameContext& ctx, const Palette& palette);

}  // namespace kestro
