#pragma once
// The command vocabulary: every user command is one Action, described by
// one row of the action table (id, label, default shortcut, enabled rule,
// handler). Menus, the keyboard step, the default keymap, the id parser,
// the shortcuts dialog and the QA word "action" all read that one table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// The translated label ("Move", "Step badge", ...).
std::string_view tool_label(Tool tool);

// Tags of the action table; the parameterised ones carry a tool, a recent
// index, a language or a theme mode in `param`.
enum class Tag : std::uint8_t {
    Open, NewClipboard, Save, SaveAs, Export, Quit, Undo, Redo, CopyMerged, Cut, Paste, SelectAll, Deselect,
    ClearSelection, Resize, CanvasSize, Crop, CropSelection, Trim, RotateFree, Frame, Adjust, Desaturate, Invert,
    Spotlight, Magnify, LayerRename, RotateCw, RotateCcw, Rotate180, FlipH, FlipV, Flatten, LayerNew,
    LayerAddImage, LayerDup, LayerMerge, LayerDelete, LayerTrim, LayerGroup, LayerUngroup, LayerUp, LayerDown,
    LayerFront, LayerBack, FreeTransform, ZoomIn, ZoomOut, ZoomFit, Zoom100, About, Feedback, Tool, CropApply,
    CropApplyCopy, CropCancel, Batch, Shortcuts, ToggleTheme, TogglePanel, ToggleThirds, ToggleGrid, ToggleSnap,
    CloseDocument, OpenRecent, Recent, Language, Lang, Theme, ThemeSet,
};
inline constexpr std::uint8_t kTagCount = 70;
inline constexpr std::uint8_t kSeparatorTag = 255;

struct Action {
    Tag tag = Tag::Open;
    std::uint8_t param = 0;
    // Only the parameterised tags compare their parameter.
    bool operator==(const Action& other) const;
};

inline constexpr Action kSeparator{static_cast<Tag>(kSeparatorTag), 0};
constexpr Action tool_action(Tool tool) { return Action{Tag::Tool, static_cast<std::uint8_t>(tool)}; }
bool is_separator(Action action);

// One row of the action table.
struct ActionRow {
    Tag tag;
    std::string_view id;        // for Tool, the per-tool ids come from the tool table
    std::string_view label;     // English; translated when shown
    std::string_view shortcut;  // default, in parse_combo form; empty for none
    bool (*enabled)(const App& app, std::uint8_t param);
    void (*run)(App& app, FrameContext& ctx, std::uint8_t param);
};
const ActionRow& action_row(Tag tag);

std::string_view action_id(Action action);
// The label as shown: translated, the native name for a language, the
// translated mode name for a theme mode.
std::string action_label(Action action);
std::optional<std::string_view> default_shortcut(Action action);
// Validates a tag and parameter pair read from outside (menus built from
// numbers, a script): tools, languages and theme modes must exist.
std::optional<Action> make_action(std::uint8_t tag, std::uint8_t param);
std::optional<Action> parse_action_id(std::string_view text);

// The 76 actions that can carry a shortcut, in table order.
std::span<const Action> bindable_actions();
bool contains_action(std::span<const Action> list, Action action);

struct Menu {
    std::string_view title;
    std::vector<Action> entries;  // kSeparator between groups
};
const std::vector<Menu>& menus();
// Translated for the six menu titles; "?" for any other text.
std::string_view menu_title(std::string_view title);

// The shortcuts dialog's groups: menus in order, then "Tools", then
// "Other"; each action listed once. Each group's title is translated.
struct ActionGroup {
    std::string title;
    std::vector<Action> actions;
};
std::vector<ActionGroup> shortcut_groups();
// Appends to `listed` what it yields.
std::vector<Action> menu_group_actions(const Menu& menu, std::vector<Action>& listed);
std::vector<Action> other_group_actions(std::vector<Action>& listed);

}  // namespace kestro
