#pragma once
// The one application state, owned by the window thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/actions.hpp"
#include "app/canvas/canvas.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/panels/panels.hpp"
#include "app/platform/window.hpp"
#include "app/qa/qa.hpp"
#include "app/settings.hpp"
#include "app/tool_styles.hpp"
#include "app/workers.hpp"
#include "core/document.hpp"

namespace kestro {

using Clock = std::chrono::steady_clock;

enum class StatusKind : std::uint8_t { Plain = 0, Error = 1, Notice = 2, Success = 3 };

struct StatusMessage {
    std::string text;
    StatusKind kind = StatusKind::Plain;
    Clock::time_point posted_at;
};

// What the command line gave.
struct StartArgs {
    std::vector<std::string> files;
    std::optional<std::string> script;
    // The commands of a --screenshot script, built directly so that the
    // path is never re-split.
    std::optional<std::vector<std::string>> script_commands;
    Clock::time_point started;
};

struct App {
    // Document, history and file identity.
    core::Document document;
    std::vector<Snapshot> undo_stack;
    std::vector<Snapshot> redo_stack;
    bool modified = false;
    std::string document_name = "image";
    std::optional<std::filesystem::path> project_path;
    std::optional<std::filesystem::path> document_dir;
    std::vector<TransformSource> transform_sources;

    // Settings and status.
    Settings settings;
    StatusMessage status;

    // Frame bookkeeping.
    Clock::time_point app_started;
    bool first_frame_logged = false;
    bool os_dark = false;
    std::string window_title;
    bool quit_confirmed = false;
    bool drop_replace_held = false;

    // Clipboard probe.
    std::shared_ptr<ClipboardProbe> clipboard_probe;
    bool probe_started = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> clipboard_image;

    // Canvas view, tools and tool styles.
    PointF pan;
    float zoom = 1.0f;
    bool fit_requested = false;
    std::optional<float> pending_zoom;
    std::int32_t zoom_steps = 0;
    Tool tool = Tool::Move;
    Tool previous_tool = Tool::Move;
    CanvasDrag canvas_drag;
    std::vector<PointF> stroke_points;
    std::optional<PointF> pointer_image_pos;
    std::optional<CropState> crop_state;
    std::optional<Selection> selection;
    RotatePanel rotate_panel;
    core::TextProps text_style = default_text_style();
    StrokeStyle stroke_styles[3] = {{4.0f, {255, 60, 60, 255}}, {22.0f, {255, 221, 0, 110}}, {24.0f, {0, 0, 0, 0}}};
    PenMode pen_mode = PenMode::Pen;
    ShapeStyle shape_style;
    BadgeStyle badge_style;
    EffectStyle effect_style;
    std::optional<core::Rgba8> picked_color;

    // Text editing on the canvas.
    std::optional<std::uint64_t> text_edit;
    std::optional<std::size_t> text_caret;
    bool text_edit_focus = false;
    bool text_edit_created = false;
    bool text_edit_undo_pushed = false;

    // Caches.
    LayerTextureCache texture_cache;
    CompositeCache composite_cache;
    IconCache icon_cache;
    FontPreviewCache font_previews;
    // Textures given up outside a frame; the next frame frees them.
    std::vector<std::uint64_t> released_textures;

    // Panels and pickers.
    RowsDrag rows_drag;
    std::optional<RenameState> rename_state;
    std::string picker_search;
    bool picker_search_focus = false;
    bool size_picker_open = false;
    bool font_picker_open = false;

    // Dialogs.
    std::optional<ExportDialog> export_state;
    ResizeDialog resize_state;
    CanvasSizeDialog canvas_size_state;
    std::optional<FrameDialog> frame_state;
    std::optional<AdjustDialog> adjust_state;
    std::optional<BatchDialog> batch_state;
    ShortcutsDialog shortcuts_state;
    std::string shortcut_search;
    bool about_open = false;
    UnsavedPrompt unsaved_prompt;

    // QA runner (only with a script).
    std::optional<QaRunner> qa_runner;

    static core::TextProps default_text_style();
};

// App creation: settings, language, fonts, theme, QA script, start-up files.
std::unique_ptr<App> create_app(FrameContext& ctx, StartArgs args);
// The per-frame update.
void update(App& app, FrameContext& ctx);

// Replaces the status line.
void post_status(App& app, std::string text, StatusKind kind);
// The status text once it has expired at `now` (8 s, 12 s for errors), or
// unchanged.
bool status_expired(const StatusMessage& status, Clock::time_point now);
// "{name}{ •} — Kestro", or "Kestro" without a name.
std::string window_title_for(const App& app);
// The file name up to its last "." ("image" when there is none or it is
// not UTF-8); a name whose only "." is its first character, and "..",
// are kept whole.
std::string file_stem_name(const std::filesystem::path& path);

// Empties the layer texture map, handing its textures to the next frame
// for release.
void release_layer_textures(App& app);

// True when the frame's events hold a press of Escape (any modifiers); the
// event stays.
bool escape_pressed(const FrameInput& input);
// True when a colour picker popup was open in this frame or the previous one.
bool color_popup_recently_open();
// Drops the entries whose current image no longer exists.
void prune_transform_sources(std::vector<TransformSource>& sources);
// Set by the colour picker's "Eyedropper" button, taken by the frame update.
extern std::atomic<bool> eyedropper_requested;
// The toolkit's frame number while a colour picker popup is open, stored by
// the colour button; -1 before any.
extern std::atomic<int> color_popup_pass;

// Makes `lang` the interface language and installs its fonts.
void set_language(App& app, FrameContext& ctx, Lang lang);

// Flushes the logs and the standard error stream and ends the process at
// once, so detached workers never run into destroyed statics.
[[noreturn]] void exit_process(int status);

// The window-framework face of the App.
class AppWindow final : public WindowApp {
public:
    explicit AppWindow(std::unique_ptr<App> app) : app_(std::move(app)) {}
    void raw_input_hook(FrameInput& input) override;
    void update(FrameContext& ctx) override;
    App& app() { return *app_; }

private:
    std::unique_ptr<App> app_;
};

}  // namespace kestro
