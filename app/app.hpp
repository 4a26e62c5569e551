#pragma once
// The one application state, owned by the window thread, grouped by what
// reads it: the document session, the canvas view, the tools, the dialogs,
// the caches, the status line, the workers and the QA runner. Draw and
// command functions take the narrowest record they need.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/actions/action.hpp"
#include "app/canvas/adjust_preview.hpp"
#include "app/canvas/canvas.hpp"
#include "app/canvas/view_cache.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/history.hpp"
#include "app/i18n.hpp"
#include "app/panels/layers_list.hpp"
#include "app/panels/panels.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/platform/opener.hpp"
#include "app/platform/window.hpp"
#include "app/qa/qa.hpp"
#include "app/settings.hpp"
#include "app/status.hpp"
#include "app/tools/styles.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/icons.hpp"
#include "app/ui/text_editor.hpp"
#include "app/ui/widgets.hpp"
#include "app/workers.hpp"
#include "core/document.hpp"

namespace kestro {

// What the command line gave.
struct StartArgs {
    std::vector<std::string> files;
    std::optional<std::string> script;
    // The commands of a --screenshot script, built directly so that the
    // path is never re-split.
    std::optional<std::vector<std::string>> script_commands;
    Clock::time_point started;
    // Read before the window is made, so that the language's fonts are
    // built while it is (read_start_settings).
    Settings settings;
    // Where a settings file that did not parse was kept (load_settings).
    std::optional<std::filesystem::path> settings_kept_as;
    Lang lang = Lang::En;
};

// The open document, its history and where it came from.
struct DocumentSession {
    core::Document document;
    History history;
    std::string document_name = "image";
    std::optional<std::filesystem::path> project_path;
    std::optional<std::filesystem::path> document_dir;
    std::vector<TransformSource> transform_sources;
};

// A view as a fit left it, in an area of this size.
struct FittedView {
    float zoom = 0.0f;
    PointF pan;
    PointF area_size;
    float pixels_per_point = 0.0f;
};

// Pan, zoom and the requests the canvas applies on its next frame.
struct CanvasView {
    PointF pan;
    float zoom = 1.0f;  // device pixels per image pixel
    float pixels_per_point = 1.0f;  // the window's, copied in every frame
    bool fit_requested = false;
    std::optional<float> pending_zoom;
    std::int32_t zoom_steps = 0;
    PointF area_size;  // the canvas area's at the last frame; 0 before the first
    // Kept while nothing moves the fitted view, so it is fitted again when
    // the area or the interface scale changes.
    std::optional<FittedView> fitted;
};

// The edited text and its cursor range, as the editor's own undo keeps it.
struct TextEditSnapshot {
    std::string text;
    std::size_t cursor = 0;
    std::size_t anchor = 0;
};

// Text editing on the canvas.
struct TextEditState {
    std::optional<std::uint64_t> layer;
    bool focus = false;
    bool created = false;
    bool undo_pushed = false;
    // The editor over the text tool's text: its cursor is the caret (the
    // moving end) and its anchor the selection's other end. `synced` is the
    // text tool's text as last read or written, so a change made elsewhere
    // (a script, the options) is picked up without resetting the caret on
    // every frame.
    TextEditor editor{true};
    std::string synced;
    // A pointer drag selecting text holds its anchor here.
    std::optional<std::size_t> drag_anchor;
    // The last primary press landed in the edited text's box.
    bool press_in_box = false;
    Clock::time_point blink_start{};
    // The editor's undo and redo within this edit (Ctrl+Z, Ctrl+Shift+Z,
    // Ctrl+Y); typing that follows within a second joins the step.
    std::vector<TextEditSnapshot> undo_steps;
    std::vector<TextEditSnapshot> redo_steps;
    Clock::time_point step_started{};
    Clock::time_point last_change{};
};

struct ToolState {
    Tool tool = Tool::Move;
    Tool previous_tool = Tool::Move;
    CanvasDrag drag;
    std::vector<PointF> stroke_points;
    std::optional<PointF> pointer_image_pos;
    std::optional<CropState> crop;
    std::optional<Selection> selection;
    std::optional<RotatePanel> rotate_panel;
    TextEditState text_edit;
    ToolStyles styles;
    std::optional<core::Rgba8> picked_color;
    // The layers under the last secondary click, topmost first, for the
    // canvas context menu.
    std::vector<std::uint64_t> layers_here;
};

// A native file dialog being answered, and what its answer is for.
struct PendingFileDialog {
    enum class Purpose : std::uint8_t { Open, SaveProject } purpose = Purpose::Open;
    std::shared_ptr<FileDialog> dialog;
};

// An inspector size or rotation drag, applied once on release: resampling
// every frame would cost a resample and an undo step per frame.
struct PendingTransform {
    std::uint64_t layer = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float rotation = 0.0f;
    bool size = false;  // else rotation
};

// The panels' number fields dragged over frames: whether a drag that edits
// live has taken its one undo step, and what a drag applies on release. A
// document change ends them with the pointer's other gestures.
struct FieldDrags {
    std::optional<PendingTransform> transform;
    bool position_pushed = false;
    bool opacity_pushed = false;
    // A text size or outline width: the text layer re-renders once, on
    // release, rather than every frame of the drag.
    bool text_style_pending = false;
};

// Each dialog's own state, in the order the host visits and stacks them
// (several may be open at once), then the panels' popups.
struct DialogState {
    std::optional<ExportDialog> export_state;
    std::optional<ResizeDialog> resize_state;
    std::optional<CanvasSizeDialog> canvas_size_state;
    std::optional<FrameDialog> frame_state;
    std::optional<AdjustDialog> adjust_state;
    std::optional<BatchDialog> batch_state;
    std::optional<ShortcutsDialog> shortcuts_state;
    bool about_open = false;
    AboutDialog about;
    std::optional<UnsavedPrompt> unsaved_prompt;
    bool any_dialog_open() const {
        return export_state || resize_state || canvas_size_state || frame_state || adjust_state || batch_state ||
               shortcuts_state || about_open || unsaved_prompt;
    }

    std::optional<PendingFileDialog> file_dialog;
    RowsDrag rows_drag;
    std::optional<RenameState> rename;
    std::string picker_search;
    // The shortcuts dialog's search, shown again at its next opening.
    std::string shortcuts_search;
    // Where the last export was written, for this run only.
    std::optional<std::filesystem::path> last_export_dir;
    bool picker_search_focus = false;
    bool size_picker_open = false;
    bool font_picker_open = false;
    ColorPickerState color_picker;
    FieldDrags field_drags;
};

struct Caches {
    LayerTextureCache textures;
    CompositeCache composite;
    // The layers above those a Move drag moves, while some of them blend.
    CompositeCache composite_above;
    AdjustPreviewCache adjust_preview;
    ViewCache view_cache;
    IconCache icons;
    FontPreviewCache font_previews;
    ContentRectCache crop_content;
    ThumbnailCache thumbnails;
    // The preview textures the open dialogs held last frame; the dialog host
    // frees each one no dialog holds any more, whatever closed or replaced
    // the dialog.
    std::vector<std::uint64_t> dialog_previews;
    // Textures given up outside a frame; the next frame frees them.
    std::vector<std::uint64_t> released_textures;
};

// A web page or folder handed to the desktop's opener, told once it ends.
struct PendingOpening {
    std::shared_ptr<OpenerOutcome> outcome;
    std::string target;
    bool browser = false;  // a web page, else a folder
};

struct WorkerSlots {
    std::shared_ptr<ClipboardProbe> clipboard_probe;
    bool probe_started = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> clipboard_image;
    std::vector<PendingOpening> openings;
};

// Frame bookkeeping of the window.
struct WindowState {
    Clock::time_point app_started;
    bool first_frame_logged = false;
    bool os_dark = false;
    std::string title;
    bool quit_confirmed = false;
    bool drop_replace_held = false;
    SwitchTravel switch_travel;
};

struct App {
    DocumentSession session;
    CanvasView view;
    ToolState tools;
    DialogState dialogs;
    Caches caches;
    StatusMessage status;
    WorkerSlots workers;
    WindowState window;
    Settings settings;
    // Only with a script.
    std::optional<QaRunner> qa_runner;
};

// The settings and the start-up language, before the window.
void read_start_settings(StartArgs& args);
// Puts a reason the settings cannot be kept on the status line, once a
// session, beside what the line already says.
void tell_settings_problem(App& app);
// App creation: language, fonts, theme, QA script, start-up files.
std::unique_ptr<App> create_app(FrameContext& ctx, StartArgs args);
// The per-frame update.
void update(App& app, FrameContext& ctx);

// "{name}{ •} — Kestro", or "Kestro" without a name.
std::string window_title_for(const App& app);
// The file name up to its last "." ("image" when there is none or it is
// not UTF-8); a name whose only "." is its first character, and "..",
// are kept whole.
std::string file_stem_name(const std::filesystem::path& path);

// Empties the layer texture map, handing its textures to the next frame
// for release.
void release_layer_textures(Caches& caches);
// Drops the entries whose current image no longer exists.
void prune_transform_sources(std::vector<TransformSource>& sources);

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
