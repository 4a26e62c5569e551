// The action table and the tables read with it: tools, menus and the
// shortcut editor's groups.

#include <algorithm>
#include <array>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keymap.hpp"
#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/clipboard.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/commands/image.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/transform.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/ui/theme.hpp"

namespace kestro {
namespace {

using P = std::uint8_t;

// One row per tool, holding both the tool's own names and what Tag::Tool needs as an action. The
// action table has a single Tool row with empty id, label and shortcut, so action_id, action_label
// and default_shortcut read these fields instead, picking the row by the action's param.
struct ToolRow {
    // Must be unique: tool_from_short_id returns the first row that matches.
    std::string_view short_id;
    // Untranslated; tool_label passes it through tr on each call, so it follows the current
    // language.
    std::string_view label;
    // Must differ from the ids in kRows too, because parse_action_id searches tools and plain
    // actions in one scan.
    std::string_view action_id;
    std::string_view action_label;
    // Default shortcut text. Mosaic takes Shift+M because plain M already belongs to Select.
    std::string_view key;
};

// A row's position is its Tool value. tool_short_id indexes with the enum, tool_from_short_id
// casts the index back, and Tag::Tool carries the same number as its param, so reordering rows
// means reordering the enum with them.
constexpr std::array<ToolRow, kToolCount> kTools = {{
    {"move", "Move", "tool_move", "Move tool", "V"},
    {"select", "Select", "tool_select", "Select tool", "M"},
    {"pan", "Pan", "tool_pan", "Pan tool", "H"},
    {"crop", "Crop", "tool_crop", "Crop tool", "C"},
    {"text", "Text", "tool_text", "Text tool", "T"},
    {"pen", "Pen", "tool_pen", "Pen / highlighter / eraser tool", "B"},
    {"rect", "Rect", "tool_rect", "Rectangle tool", "U"},
    {"ellipse", "Ellipse", "tool_ellipse", "Ellipse tool", "E"},
    {"line", "Line", "tool_line", "Line tool", "L"},
    {"arrow", "Arrow", "tool_arrow", "Arrow tool", "A"},
    {"badge", "Step badge", "tool_badge", "Step badge tool", "N"},
    {"mosaic", "Mosaic / blur", "tool_mosaic", "Mosaic / blur tool", "Shift+M"},
    {"eyedropper", "Eyedropper", "tool_eyedropper", "Eyedropper tool", "I"},
}};

// Enabled rules.
bool always(const App&, P) { return true; }
// A document with no layers counts as no document, so this is the rule for everything that needs
// an image to work on.
bool has_document(const App& app, P) { return !app.session.document.layers.empty(); }
bool has_active(const App& app, P) { return app.session.document.active.has_value(); }
// Looks at the selection alone, so Deselect and Crop to selection do not also ask for layers here.
bool has_selection(const App& app, P) { return app.tools.selection.has_value(); }
bool has_crop(const App& app, P) { return app.tools.crop.has_value(); }
bool active_and_selection(const App& app, P p) { return has_active(app, p) && has_selection(app, p); }
bool document_and_selection(const App& app, P p) { return has_document(app, p) && has_selection(app, p); }
// Layer 0 is the bottom one, so a lone active layer needs an index above 0. A selected group
// passes whatever its position, since the handlers using this rule then act on the group and not
// on the active layer.
bool active_above_bottom(const App& app, P) {
    const auto& doc = app.session.document;
    return doc.selected_group.has_value() || (doc.active && *doc.active > 0);
}
// Adding 1 to the index, rather than subtracting 1 from the size, keeps the unsigned comparison
// right for an empty layer list. With 3 layers, index 1 gives 2 < 3 and passes, while index 2
// gives 3 < 3 and fails.
bool active_below_top(const App& app, P) {
    const auto& doc = app.session.document;
    return doc.selected_group.has_value() || (doc.active && *doc.active + 1 < doc.layers.size());
}
// Keeps at least one layer in the document, whichever of the two deletions the handler will
// choose.
bool can_delete(const App& app, P) {
    const auto& doc = app.session.document;
    if (doc.selected_group) {
        std::size_t members = 0;
        // Both sides are optionals, and the right one is known to hold a value here, so layers
        // outside any group never match.
        for (const auto& layer : doc.layers) members += layer.group == doc.selected_group ? 1 : 0;
        // With 3 layers, a group of 2 may be deleted, but a group holding all 3 may not.
        return members < doc.layers.size();
    }
    // The same rule for a single layer: one other layer has to remain.
    return doc.active.has_value() && doc.layers.size() >= 2;
}
// Accepts exactly the cases in which the LayerUngroup handler finds a group: the selected one
// first, otherwise the one the active layer belongs to. Change both together, or the menu entry
// will be enabled with nothing to do.
bool can_ungroup(const App& app, P) {
    const auto& doc = app.session.document;
    if (doc.selected_group) return true;
    // The bounds test comes before the indexing, so an active index beyond the layer list yields
    // false instead of an invalid read.
    return doc.active && *doc.active < doc.layers.size() && doc.layers[*doc.active].group.has_value();
}
bool can_undo(const App& app, P) { return app.session.history.can_undo(); }
bool can_redo(const App& app, P) { return app.session.history.can_redo(); }
bool has_recent(const App& app, P) { return !app.settings.recent.empty(); }
// Here the param is used: it is the position in the recent list. make_action accepts any position,
// so this check is what ties it to the list's present length.
bool recent_in_range(const App& app, P index) { return index < app.settings.recent.size(); }

// Handler for OpenRecent, Language and Theme. Those rows do nothing when run; the choice itself
// arrives as Recent, Lang or ThemeSet with a param.
void nothing(App&, FrameContext&, P) {}

// Each row holds the tag, id, untranslated label, default shortcut, enabled rule and handler. Rows
// stand in Tag order because action_row indexes by tag. Handlers do not repeat their enabled rule,
// so check it before running one. The id and label are empty where the param decides them: Tool
// takes them from kTools, while Lang and ThemeSet get their labels in action_label. Shortcut text
// uses Cmd for the command modifier and names punctuation keys by word, such as CloseBracket.
constexpr std::array<ActionRow, kTagCount> kRows = {{
    {Tag::Open, "open", "Open…", "Cmd+O", always, [](App& a, FrameContext&, P) { open_file_dialog(a); }},
    {Tag::NewClipboard, "new_clipboard", "New from clipboard", "", always, [](App& a, FrameContext&, P) { paste_image(a); }},
    {Tag::Save, "save", "Save project", "Cmd+S", has_document, [](App& a, FrameContext&, P) { save_project_file(a, false); }},
    {Tag::SaveAs, "save_as", "Save project as…", "Cmd+Shift+S", has_document,
     [](App& a, FrameContext&, P) { save_project_file(a, true); }},
    {Tag::Export, "export", "Export…", "Cmd+Alt+Shift+W", has_document, [](App& a, FrameContext&, P) { open_export_dialog(a); }},
    {Tag::Quit, "quit", "Quit", "", always, [](App& a, FrameContext& c, P) { request_quit(a, c); }},
    {Tag::Undo, "undo", "Undo", "Cmd+Z", can_undo, [](App& a, FrameContext&, P) { apply_undo(a); }},
    {Tag::Redo, "redo", "Redo", "Cmd+Shift+Z", can_redo, [](App& a, FrameContext&, P) { apply_redo(a); }},
    {Tag::CopyMerged, "copy_merged", "Copy merged", "Cmd+C", has_document, [](App& a, FrameContext&, P) { copy_merged_image(a); }},
    {Tag::Cut, "cut", "Cut from layer", "Cmd+X", active_and_selection, [](App& a, FrameContext&, P) { cut_selection(a); }},
    {Tag::Paste, "paste", "Paste", "Cmd+V", always, [](App& a, FrameContext&, P) { paste_image(a); }},
    {Tag::SelectAll, "select_all", "Select all", "Cmd+A", has_document, [](App& a, FrameContext&, P) { select_all(a); }},
    {Tag::Deselect, "deselect", "Deselect", "Cmd+D", has_selection, [](App& a, FrameContext&, P) { a.tools.selection.reset(); }},
    {Tag::ClearSelection, "clear_selection", "Clear selected area", "", active_and_selection,
     [](App& a, FrameContext&, P) { clear_selected_area(a); }},
    {Tag::Resize, "resize", "Resize…", "Cmd+Alt+I", has_document, [](App& a, FrameContext&, P) { open_resize_dialog(a); }},
    {Tag::CanvasSize, "canvas_size", "Canvas size…", "Cmd+Alt+C", has_document,
     [](App& a, FrameContext&, P) { open_canvas_size_dialog(a); }},
    {Tag::Crop, "crop", "Crop", "", has_document, [](App& a, FrameContext&, P) { set_tool(a, Tool::Crop); }},
    {Tag::CropSelection, "crop_selection", "Crop to selection", "", has_selection,
     [](App& a, FrameContext&, P) { crop_to_selection(a); }},
    {Tag::Trim, "trim", "Trim borders", "", has_document, [](App& a, FrameContext&, P) { trim_borders(a); }},
    {Tag::RotateFree, "rotate_free", "Rotate / straighten…", "", has_document,
     [](App& a, FrameContext&, P) { open_rotate_panel(a); }},
    {Tag::Frame, "frame", "Screenshot frame…", "", has_document,
     [](App& a, FrameContext&, P) { open_frame_dialog(a, a.settings.frame); }},
    {Tag::Adjust, "adjust", "Adjust colors…", "Cmd+U", has_active, [](App& a, FrameContext&, P) { open_adjust_dialog(a); }},
    {Tag::Desaturate, "desaturate", "Black & white", "Cmd+Shift+U", has_active,
     [](App& a, FrameContext&, P) { adjust_active_layer(a, core::Adjustments{0, 0, -100, 0, false}, tr("Black & white")); }},
    {Tag::Invert, "invert", "Invert colors", "Cmd+I", has_active,
     [](App& a, FrameContext&, P) { adjust_active_layer(a, core::Adjustments{0, 0, 0, 0, true}, tr("Inverted")); }},
    {Tag::Spotlight, "spotlight", "Spotlight selection", "", document_and_selection,
     [](App& a, FrameContext&, P) { spotlight_selection(a); }},
    {Tag::Magnify, "magnify", "Magnify selection", "", document_and_selection,
     [](App& a, FrameContext&, P) { magnify_selection(a); }},
    {Tag::LayerRename, "layer_rename", "Rename layer", "F2", has_active, [](App& a, FrameContext&, P) { start_layer_rename(a); }},
    {Tag::RotateCw, "rotate_cw", "Rotate 90° clockwise", "", has_document,
     [](App& a, FrameContext&, P) { rotate_document_cw(a, tr("Rotated 90° CW")); }},
    {Tag::RotateCcw, "rotate_ccw", "Rotate 90° counter-clockwise", "", has_document,
     [](App& a, FrameContext&, P) { rotate_document_ccw(a, tr("Rotated 90° CCW")); }},
    {Tag::Rotate180, "rotate_180", "Rotate 180°", "", has_document,
     [](App& a, FrameContext&, P) { rotate_document_180(a, tr("Rotated 180°")); }},
    {Tag::FlipH, "flip_h", "Flip horizontal", "", has_document,
     [](App& a, FrameContext&, P) { flip_document_h(a, tr("Flipped horizontally")); }},
    {Tag::FlipV, "flip_v", "Flip vertical", "", has_document,
     [](App& a, FrameContext&, P) { flip_document_v(a, tr("Flipped vertically")); }},
    {Tag::Flatten, "flatten", "Flatten image", "Cmd+Shift+F", has_document,
     [](App& a, FrameContext&, P) { flatten_image(a, tr("Flattened")); }},
    {Tag::LayerNew, "layer_new", "New empty layer", "Cmd+Shift+N", has_document,
     [](App& a, FrameContext&, P) {
         // The new layer takes the full canvas size.
         new_empty_layer(a, a.session.document.width, a.session.document.height, tr("Layer added"));
     }},
    {Tag::LayerAddImage, "layer_add_image", "Add image as layer…", "", has_document,
     [](App& a, FrameContext&, P) { open_file_dialog(a); }},
    {Tag::LayerDup, "layer_dup", "Duplicate layer", "Cmd+J", has_active, [](App& a, FrameContext&, P) {
         // A selected group takes precedence over the active layer. Merge, delete and the one-step
         // moves below branch the same way, each with its own status text.
         if (const auto g = a.session.document.selected_group) {
             duplicate_group(a, *g, tr("Group duplicated"));
         } else {
             duplicate_active_layer(a, tr("Layer duplicated"));
         }
     }},
    {Tag::LayerMerge, "layer_merge", "Merge down", "Cmd+E", active_above_bottom, [](App& a, FrameContext&, P) {
         if (const auto g = a.session.document.selected_group) {
             merge_group(a, *g, tr("Group merged"));
         } else {
             merge_active_down(a, tr("Merged down"));
         }
     }},
    {Tag::LayerDelete, "layer_delete", "Delete layer", "Delete", can_delete, [](App& a, FrameContext&, P) {
         // can_delete makes the same group-first choice, so its count of remaining layers matches
         // what is removed here.
         if (const auto g = a.session.document.selected_group) {
             delete_selected_group(a, *g, tr("Group deleted"));
         } else {
             delete_active_layer(a, tr("Layer deleted"));
         }
     }},
    {Tag::LayerTrim, "layer_trim", "Trim layer to canvas", "", has_active,
     [](App& a, FrameContext&, P) { trim_layer_to_canvas(a, tr("Layer trimmed")); }},
    {Tag::LayerGroup, "layer_group", "Group layers", "Cmd+G", has_active, [](App& a, FrameContext&, P) {
         // The number comes from the current group count: with 2 groups present the new one is
         // named "Group 3". The prefix is stored as it stands, without tr.
         group_layers(a, "Group " + std::to_string(a.session.document.groups.size() + 1), tr("Layers grouped"));
     }},
    {Tag::LayerUngroup, "layer_ungroup", "Ungroup layers", "Cmd+Shift+G", can_ungroup, [](App& a, FrameContext&, P) {
         const auto& doc = a.session.document;
         // Copied out of the document rather than referenced, so the id stays valid while
         // ungroup_layers changes the groups and layers.
         std::optional<std::uint64_t> group = doc.selected_group;
         // With no group selected, the active layer's group is used. This may still be empty,
         // hence the test before the call.
         if (!group && doc.active && *doc.active < doc.layers.size()) group = doc.layers[*doc.active].group;
         if (group) ungroup_layers(a, *group, tr("Layers ungrouped"));
     }},
    {Tag::LayerUp, "layer_up", "Bring forward", "Cmd+CloseBracket", active_below_top, [](App& a, FrameContext&, P) {
         if (const auto g = a.session.document.selected_group) {
             move_group_step(a, *g, true, tr("Group moved"));
         } else {
             move_active_layer_step(a, true, tr("Layer moved up"));
         }
     }},
    {Tag::LayerDown, "layer_down", "Send backward", "Cmd+OpenBracket", active_above_bottom, [](App& a, FrameContext&, P) {
         if (const auto g = a.session.document.selected_group) {
             move_group_step(a, *g, false, tr("Group moved"));
         } else {
             move_active_layer_step(a, false, tr("Layer moved down"));
         }
     }},
    {Tag::LayerFront, "layer_front", "Bring to front", "Cmd+Shift+CloseBracket", active_below_top,
     [](App& a, FrameContext&, P) {
         const auto& doc = a.session.document;
         // Passes both the optional group and a layer index. The enabled rule guarantees one of
         // them, so the 0 stands in only when a group is selected without an active layer.
         move_to_end(a, doc.selected_group, doc.active.value_or(0), true, tr("Brought to front"));
     }},
    {Tag::LayerBack, "layer_back", "Send to back", "Cmd+Shift+OpenBracket", active_above_bottom,
     [](App& a, FrameContext&, P) {
         const auto& doc = a.session.document;
         move_to_end(a, doc.selected_group, doc.active.value_or(0), false, tr("Sent to back"));
     }},
    {Tag::FreeTransform, "free_transform", "Free transform", "Cmd+T", has_document,
     [](App& a, FrameContext&, P) { set_tool(a, Tool::Move); }},
    {Tag::ZoomIn, "zoom_in", "Zoom in", "Cmd+Equals", has_document, [](App& a, FrameContext&, P) { a.view.zoom_steps = 1; }},
    {Tag::ZoomOut, "zoom_out", "Zoom out", "Cmd+Minus", has_document, [](App& a, FrameContext&, P) { a.view.zoom_steps = -1; }},
    {Tag::ZoomFit, "zoom_fit", "Fit to window", "Cmd+0", has_document, [](App& a, FrameContext&, P) { a.view.fit_requested = true; }},
    {Tag::Zoom100, "zoom_100", "Actual size", "Cmd+1", has_document, [](App& a, FrameContext&, P) { a.view.pending_zoom = 1.0f; }},
    {Tag::About, "about", "About", "", always, [](App& a, FrameContext&, P) { open_about_dialog(a); }},
    {Tag::Feedback, "feedback", "Send feedback / Report a bug…", "", always,
     [](App& a, FrameContext&, P) { open_url(a, kFeedbackAddress); }},
    {Tag::Tool, "", "", "", always, [](App& a, FrameContext&, P p) { set_tool(a, static_cast<Tool>(p)); }},
    {Tag::CropApply, "crop_apply", "Apply crop", "Enter", has_crop, [](App& a, FrameContext&, P) { apply_crop(a); }},
    {Tag::CropApplyCopy, "crop_apply_copy", "Apply crop & copy", "Cmd+Enter", has_crop, [](App& a, FrameContext&, P) {
         // Copies only after apply_crop reports success, so a crop that was not applied leaves the
         // clipboard alone.
         if (apply_crop(a)) copy_merged_image(a);
     }},
    {Tag::CropCancel, "crop_cancel", "Cancel crop", "Escape", has_crop, [](App& a, FrameContext&, P) { cancel_crop(a); }},
    {Tag::Batch, "batch", "Batch process…", "Cmd+Shift+B", always,
     [](App& a, FrameContext&, P) { open_batch_dialog(a, a.settings.batch); }},
    {Tag::Shortcuts, "shortcuts", "Keyboard shortcuts…", "Cmd+Comma", always,
     [](App& a, FrameContext&, P) { open_shortcuts_dialog(a); }},
    {Tag::ToggleTheme, "toggle_theme", "Dark theme", "", always, [](App& a, FrameContext& c, P) { toggle_theme(a, c); }},
    {Tag::TogglePanel, "toggle_panel", "Show layer panel", "Cmd+L", always,
     [](App& a, FrameContext&, P) { toggle_setting(a, a.settings.panel_open); }},
    {Tag::ToggleThirds, "toggle_thirds", "Show thirds while cropping", "", always,
     [](App& a, FrameContext&, P) { toggle_setting(a, a.settings.show_thirds); }},
    {Tag::ToggleGrid, "toggle_grid", "Show grid", "Cmd+Quote", always,
     [](App& a, FrameContext&, P) { toggle_setting(a, a.settings.show_grid); }},
    {Tag::ToggleSnap, "toggle_snap", "Snap", "Cmd+Shift+Semicolon", always,
     [](App& a, FrameContext&, P) { toggle_setting(a, a.settings.snap); }},
    {Tag::CloseDocument, "close_document", "Close document", "Cmd+W", has_document,
     [](App& a, FrameContext&, P) { request_close_document(a); }},
    {Tag::OpenRecent, "open_recent", "Open recent", "", has_recent, nothing},
    {Tag::Recent, "recent", "Recent file", "", recent_in_range, [](App& a, FrameContext&, P p) { open_recent(a, p); }},
    {Tag::Language, "language", "Language", "", always, nothing},
    {Tag::Lang, "lang", "", "", always, [](App& a, FrameContext& c, P p) { choose_language(a, c, static_cast<Lang>(p)); }},
    {Tag::Theme, "theme", "Appearance", "", always, nothing},
    {Tag::ThemeSet, "theme_set", "", "", always,
     [](App& a, FrameContext& c, P p) { choose_theme(a, c, static_cast<ThemeMode>(p)); }},
}};

// Runs at compile time through the static_assert below. A row inserted at the wrong place, or a
// tag added in the middle of the enum without its row, stops the build instead of making
// action_row return a neighbour's handler.
constexpr bool rows_in_tag_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].tag) != i) return false;
    }
    return true;
}
static_assert(rows_in_tag_order(), "the action table is indexed by tag");

// The tags whose param carries meaning. Action equality ignores the param for all others, so a new
// tag with a param has to be added here, and make_action needs a range check for it.
constexpr bool parameterised(Tag tag) {
    return tag == Tag::Tool || tag == Tag::Recent || tag == Tag::Lang || tag == Tag::ThemeSet;
}

// 52 tags from Open to Feedback, 13 tools and 11 tags from CropApply to CloseDocument make 76.
// Adding an action to one of these ranges means raising this number. Too small a value fails to
// compile, because the constant evaluation would write past the array; too large a value leaves
// unfilled entries at the end.
constexpr std::size_t kBindableCount = 76;

// Walks the enum in two ranges around Tag::Tool, which is expanded into one action per tool. Tags
// after CloseDocument are left out, so OpenRecent, Recent, Language, Lang, Theme and ThemeSet are
// not bindable. Moving a tag across these boundaries changes whether it can have a shortcut.
constexpr std::array<Action, kBindableCount> make_bindable() {
    std::array<Action, kBindableCount> out{};
    std::size_t n = 0;
    for (std::uint8_t t = 0; t <= static_cast<std::uint8_t>(Tag::Feedback); ++t) out[n++] = Action{static_cast<Tag>(t), 0};
    for (std::uint8_t p = 0; p < kToolCount; ++p) out[n++] = Action{Tag::Tool, p};
    for (std::uint8_t t = static_cast<std::uint8_t>(Tag::CropApply); t <= static_cast<std::uint8_t>(Tag::CloseDocument); ++t) {
        out[n++] = Action{static_cast<Tag>(t), 0};
    }
    return out;
}
constexpr std::array<Action, kBindableCount> kBindable = make_bindable();

// Shorthand for the menu table. The param is 0, which suits the tags listed there because none of
// them uses it.
constexpr Action a(Tag tag) { return Action{tag, 0}; }

// Tags the shortcut groups never show.
bool hidden_from_groups(Tag tag) {
    switch (tag) {
        case Tag::NewClipboard: case Tag::Quit: case Tag::Crop: case Tag::LayerAddImage: case Tag::About:
        case Tag::Feedback: case Tag::OpenRecent: case Tag::Recent: case Tag::Language: case Tag::Lang:
        case Tag::Theme: case Tag::ThemeSet:
            return true;
        default:
            return false;
    }
}

// "+" then digits, or digits, from 0 to 255.
std::optional<std::uint8_t> parse_small_number(std::string_view s) {
    // Only one leading plus is dropped, so "+7" gives 7 while "++7" and "+" are refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // At most three characters keep the sum at 999 or less, so the arithmetic cannot overflow.
    // Leading zeros count towards the three: "007" is 7, "0007" is refused.
    if (s.empty() || s.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Without this test the cast would wrap, turning 256 into 0.
    if (v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

}  // namespace

// For tags without a param, two actions are equal even if their param bytes differ.
// contains_action relies on this when the shortcut groups drop duplicates, while two tools still
// count as different actions.
bool Action::operator==(const Action& other) const {
    return tag == other.tag && (!parameterised(tag) || param == other.param);
}

bool is_separator(Action action) { return static_cast<std::uint8_t>(action.tag) == kSeparatorTag; }

// The tool must be one of the kToolCount values; the index is not checked here.
std::string_view tool_short_id(Tool tool) { return kTools[static_cast<std::size_t>(tool)].short_id; }

// Inverse of tool_short_id. The match is exact and case-sensitive, and an unknown id gives
// nothing.
std::optional<Tool> tool_from_short_id(std::string_view id) {
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        if (kTools[i].short_id == id) return static_cast<Tool>(i);
    }
    return std::nullopt;
}

std::string_view tool_label(Tool tool) { return tr(kTools[static_cast<std::size_t>(tool)].label); }

// Expects a real tag below kTagCount. A number from outside goes through make_action first, and a
// menu entry through is_separator.
const ActionRow& action_row(Tag tag) { return kRows[static_cast<std::size_t>(tag)]; }

// Turns two raw numbers into an Action that the lookups can index with, or nothing when either is
// out of range. The tag is tested before the cast, so the switch sees known values.
std::optional<Action> make_action(std::uint8_t tag, std::uint8_t param) {
    if (tag >= kTagCount) return std::nullopt;
    const Tag t = static_cast<Tag>(tag);
    switch (t) {
        case Tag::Tool:
            if (param >= kToolCount) return std::nullopt;
            break;
        case Tag::Lang:
            if (param >= kLangCount) return std::nullopt;
            break;
        case Tag::ThemeSet:
            // System is the highest theme value accepted, which makes it the upper bound.
            if (param > static_cast<std::uint8_t>(ThemeMode::System)) return std::nullopt;
            break;
        // Any position is accepted, since the recent list changes at run time; recent_in_range
        // decides later whether an entry exists.
        case Tag::Recent:
            break;
        default:
            // A param without meaning is cleared rather than refused, so Save with param 9 becomes
            // Save with param 0.
            param = 0;
    }
    return Action{t, param};
}

std::string_view action_id(Action action) {
    // The remainder keeps an Action built without make_action inside the table: with 13 tools,
    // param 15 reads row 2. For Recent, Lang and ThemeSet the returned id leaves the param out,
    // unlike the suffixed ids parse_action_id reads.
    if (action.tag == Tag::Tool) return kTools[action.param % kToolCount].action_id;
    return action_row(action.tag).id;
}

// Returns an owned string because the text comes from different sources. Language names are given
// in their own language and bypass tr; the rest of the table text is translated at the time of the
// call.
std::string action_label(Action action) {
    switch (action.tag) {
        case Tag::Tool:
            return std::string(tr(kTools[action.param % kToolCount].action_label));
        case Tag::Lang:
            return std::string(lang_native_name(static_cast<Lang>(action.param % kLangCount)));
        case Tag::ThemeSet:
            return std::string(theme_label(static_cast<ThemeMode>(action.param % 3)));
        default:
            return std::string(tr(action_row(action.tag).label));
    }
}

std::optional<std::string_view> default_shortcut(Action action) {
    const std::string_view text =
        action.tag == Tag::Tool ? kTools[action.param % kToolCount].key : action_row(action.tag).shortcut;
    // An empty table entry means no default shortcut, which callers can then tell apart from a
    // text to parse.
    if (text.empty()) return std::nullopt;
    return text;
}

// Accepts ids with a suffix for recent files, themes and languages, and the plain ids of bindable
// actions. The prefixes are tried first, and a known prefix with a bad suffix ends the search.
// "recent_3" gives Recent with param 3 and "tool_pen" is found in the scan, but "language" gives
// nothing because it is not bindable.
std::optional<Action> parse_action_id(std::string_view text) {
    if (text.size() >= 7 && text.starts_with("recent_")) {
        // A bare "recent_" leaves an empty rest, which parse_small_number refuses.
        const auto n = parse_small_number(text.substr(7));
        if (!n) return std::nullopt;
        return Action{Tag::Recent, *n};
    }
    if (text.size() >= 6 && text.starts_with("theme_")) {
        if (text == "theme_dark") return Action{Tag::ThemeSet, static_cast<std::uint8_t>(ThemeMode::Dark)};
        if (text == "theme_light") return Action{Tag::ThemeSet, static_cast<std::uint8_t>(ThemeMode::Light)};
        if (text == "theme_system") return Action{Tag::ThemeSet, static_cast<std::uint8_t>(ThemeMode::System)};
        return std::nullopt;
    }
    if (text.size() >= 5 && text.starts_with("lang_")) {
        const std::string_view code = text.substr(5);
        for (std::uint8_t i = 0; i < kLangCount; ++i) {
            // The param is the Lang value itself, so the handler can cast it straight back.
            if (lang_code(static_cast<Lang>(i)) == code) return Action{Tag::Lang, i};
        }
        return std::nullopt;
    }
    for (const Action& action : kBindable) {
        // Going through action_id covers the tools as well, whose ids are not in kRows.
        if (action_id(action) == text) return action;
    }
    return std::nullopt;
}

// The span views a constant of static duration, so it may be kept for the life of the program.
std::span<const Action> bindable_actions() { return kBindable; }

// Compares with Action equality, so a param that has no meaning for its tag does not hide a match.
bool contains_action(std::span<const Action> list, Action action) {
    return std::find(list.begin(), list.end(), action) != list.end();
}

// Built on the first call and then shared by reference. It holds untranslated titles and tags, so
// a language change needs no rebuild. The order here also sets the order of the shortcut groups.
const std::vector<Menu>& menus() {
    static const std::vector<Menu> table = {
        {"File", {a(Tag::Open), a(Tag::OpenRecent), a(Tag::NewClipboard), kSeparator, a(Tag::Save), a(Tag::SaveAs),
                  kSeparator, a(Tag::Export), a(Tag::Batch), kSeparator, a(Tag::CloseDocument), a(Tag::Quit)}},
        {"Edit", {a(Tag::Undo), a(Tag::Redo), kSeparator, a(Tag::Cut), a(Tag::CopyMerged), a(Tag::Paste),
                  a(Tag::ClearSelection), kSeparator, a(Tag::SelectAll), a(Tag::Deselect), kSeparator,
                  a(Tag::Shortcuts)}},
        {"Image", {a(Tag::Resize), a(Tag::CanvasSize), kSeparator, a(Tag::Crop), a(Tag::CropApply),
                   a(Tag::CropApplyCopy), a(Tag::CropSelection), a(Tag::Trim), kSeparator, a(Tag::RotateCw),
                   a(Tag::RotateCcw), a(Tag::Rotate180), a(Tag::RotateFree), a(Tag::FlipH), a(Tag::FlipV), kSeparator,
                   a(Tag::Adjust), a(Tag::Desaturate), a(Tag::Invert), a(Tag::Spotlight), a(Tag::Magnify), kSeparator,
                   a(Tag::Frame), a(Tag::Flatten)}},
        {"Layer", {a(Tag::LayerNew), a(Tag::LayerAddImage), kSeparator, a(Tag::LayerDup), a(Tag::LayerRename),
                   a(Tag::LayerDelete), kSeparator, a(Tag::LayerGroup), a(Tag::LayerUngroup), kSeparator,
                   a(Tag::LayerFront), a(Tag::LayerUp), a(Tag::LayerDown), a(Tag::LayerBack), a(Tag::FreeTransform),
                   kSeparator, a(Tag::LayerMerge), a(Tag::LayerTrim)}},
        {"View", {a(Tag::ZoomIn), a(Tag::ZoomOut), a(Tag::Zoom100), a(Tag::ZoomFit), kSeparator, a(Tag::TogglePanel),
                  a(Tag::ToggleThirds), a(Tag::ToggleGrid), a(Tag::ToggleSnap), a(Tag::Theme), kSeparator,
                  a(Tag::Language)}},
        {"Help", {a(Tag::Feedback), kSeparator, a(Tag::About)}},
    };
    return table;
}

// Must list each title used in menus(); one that is missing here is shown as "?".
std::string_view menu_title(std::string_view title) {
    for (std::string_view known : {"File", "Edit", "Image", "Layer", "View", "Help"}) {
        if (title == known) return tr(known);
    }
    return "?";
}

// Returns the menu's actions in menu order and adds them to listed. The caller passes the same
// list for every menu, so an action that appears in two menus is shown under the first.
std::vector<Action> menu_group_actions(const Menu& menu, std::vector<Action>& listed) {
    std::vector<Action> out;
    for (const Action& action : menu.entries) {
        // Separators are dropped before anything treats the tag as an action; tools are left for
        // their own group.
        if (is_separator(action) || hidden_from_groups(action.tag) || action.tag == Tag::Tool) continue;
        if (contains_action(listed, action)) continue;
        listed.push_back(action);
        out.push_back(action);
    }
    return out;
}

// Collects the bindable actions that nothing has listed yet. It has to run after the menus and
// tools, or their actions would end up here. With the present menus that leaves CropCancel and
// ToggleTheme.
std::vector<Action> other_group_actions(std::vector<Action>& listed) {
    std::vector<Action> out;
    for (const Action& action : kBindable) {
        if (hidden_from_groups(action.tag) || contains_action(listed, action)) continue;
        listed.push_back(action);
        out.push_back(action);
    }
    return out;
}

// Builds the groups in three passes that share listed: menus, then tools, then the rest. Each
// visible action therefore appears once, and a new bindable action that is in no menu still shows
// up under Other.
std::vector<ActionGroup> shortcut_groups() {
    std::vector<ActionGroup> groups;
    std::vector<Action> listed;
    for (const Menu& menu : menus()) {
        auto actions = menu_group_actions(menu, listed);
        // A menu left with no visible action gets no group. Help is such a case, since Feedback
        // and About are both hidden.
        if (!actions.empty()) groups.push_back({std::string(menu_title(menu.title)), std::move(actions)});
    }
    ActionGroup tools{std::string(tr("Tools")), {}};
    for (const Action& action : kBindable) {
        if (action.tag == Tag::Tool && !contains_action(listed, action)) {
            listed.push_back(action);
            tools.actions.push_back(action);
        }
    }
    if (!tools.actions.empty()) groups.push_back(std::move(tools));
    auto other = other_group_actions(listed);
    if (!other.empty()) groups.push_back({std::string(tr("Other")), std::move(other)});
    return groups;
}

}  // namespace kestro
