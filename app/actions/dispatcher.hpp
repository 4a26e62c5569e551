#pragma once
// The one dispatcher every command source calls, the enabled rules it
// guards with, tool switching and the openers of dialogs and panels.

#include <cstdint>

#include "app/actions/action.hpp"
#include "app/ui/palette.hpp"
#include "core/batch.hpp"
#include "core/effects.hpp"

namespace kestro {

struct App;
class FrameContext;
enum class Lang : std::uint8_t;
enum class ThemeMode : std::uint8_t;

bool action_enabled(const App& app, Action action);
// Runs the action when it is enabled and no colour adjustment preview is
// open.
void run_action(App& app, FrameContext& ctx, Action action);
void set_tool(App& app, Tool tool);

void open_batch_dialog(App& app, const core::BatchJob& job);
void open_frame_dialog(App& app, const core::FrameOpts& opts);
void open_export_dialog(App& app);
void open_resize_dialog(App& app);
void open_canvas_size_dialog(App& app);
void open_rotate_panel(App& app);
void open_about_dialog(App& app);
void open_shortcuts_dialog(App& app);
// Opens the unsaved-changes prompt for closing the document (or, without
// `close_after`, for quitting). False when a prompt waiting for its save
// dialog keeps its own answer instead.
bool show_unsaved_prompt(App& app, bool close_after);
void start_layer_rename(App& app);
void select_all(App& app);
void crop_to_selection(App& app);
void request_quit(App& app, FrameContext& ctx);
void request_close_document(App& app);
void open_recent(App& app, std::uint8_t index);
void toggle_theme(App& app, FrameContext& ctx);
void toggle_setting(App& app, bool& setting);
void choose_language(App& app, FrameContext& ctx, Lang lang);
void choose_theme(App& app, FrameContext& ctx, ThemeMode mode);

}  // namespace kestro
