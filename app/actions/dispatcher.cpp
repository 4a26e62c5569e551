/*
 * Turns an Action into an effect and holds the state changes that handlers build on: tool
 * switching, dialog openers, quit and close requests, and settings changes. run_action is the
 * gate, passing the action through validation and its table row's enabled rule to that row's
 * handler. The openers fill a dialog's state from the document or from saved options and store it
 * in app.dialogs; some keep a dialog that is already open, others replace it. The theme and
 * language choices write app.settings, apply the change, then save.
 */
#include "app/actions/dispatcher.hpp"

#include <filesystem>
#include <variant>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/file.hpp"
#include "app/commands/image.hpp"
#include "app/commands/text.hpp"
#include "app/dialogs/presets.hpp"
#include "app/tools/tool.hpp"
#include "app/ui/theme.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"

namespace kestro {
namespace {

// Decides which choices set_tool records in last_shape_tool.
bool is_shape_tool(Tool tool) {
    return tool == Tool::Rect || tool == Tool::Ellipse || tool == Tool::Line || tool == Tool::Arrow;
}

}  // namespace

// Looks up the row by tag without checking the pair, so a pair read from outside has to pass
// make_action first, as in run_action.
bool action_enabled(const App& app, Action action) {
    const ActionRow& row = action_row(action.tag);
    return row.enabled(app, action.param);
}

// The pair is validated before its tag picks a row, and the rule is asked just before the handler.
// When keyboard_step runs several actions in one frame, each is therefore judged against the state
// the previous one left. A refused action returns without a message.
void run_action(App& app, FrameContext& ctx, Action action) {
    if (app.dialogs.adjust_state) return;
    if (!make_action(static_cast<std::uint8_t>(action.tag), action.param)) return;
    if (!action_enabled(app, action)) return;
    action_row(action.tag).run(app, ctx, action.param);
}

// Choosing the current tool again returns early and so keeps its gesture state. Otherwise
// tools.tool must name the old tool until its deactivate handler has been looked up and run.
void set_tool(App& app, Tool tool) {
    ToolState& tools = app.tools;
    if (tools.tool == tool) return;
    if (tool != Tool::Text) {
        end_text_edit(app);
        // Read after end_text_edit, so the number comes from the document as the finished edit
        // left it.
        if (tool == Tool::StepBadge) tools.styles.badge.next = badge_number_after_layers(app.session.document);
        if (tool == Tool::Eyedropper) tools.previous_tool = tools.tool;
        if (is_shape_tool(tool)) tools.styles.shape.last_shape_tool = tool;
    }
    // The tool being left drops its own gesture state: its drag, a stroke
    // in progress, the crop rectangle.
    if (const auto deactivate = tool_handlers(tools.tool).deactivate) deactivate(app);
    tools.tool = tool;
    const core::Document& doc = app.session.document;
    // A new crop reaches the document's far corner: 800×600 gives x1 = 800 and y1 = 600. An
    // existing rectangle is kept.
    if (tool == Tool::Crop && !tools.crop && !doc.layers.empty()) {
        CropState crop;
        crop.x1 = static_cast<float>(doc.width);
        crop.y1 = static_cast<float>(doc.height);
        tools.crop = crop;
    }
    // Also reached when switching to Text, where the branch above did not call end_text_edit.
    tools.text_edit.undo_pushed = false;
}

// Translates a saved job into dialog fields. An open dialog is left alone, so its edits survive a
// second request.
void open_batch_dialog(App& app, const core::BatchJob& job) {
    if (app.dialogs.batch_state) return;
    BatchDialog d;
    d.suffix = job.suffix;
    d.out_dir = job.out_dir;
    d.format = job.format;
    d.anchor = job.anchor;
    d.crop_choice = crop_preset_index(job.crop);
    if (const auto* size = std::get_if<core::BatchCrop::Size>(&job.crop.value)) {
        d.custom_width = size->width;
        d.custom_height = size->height;
        // A saved size that no preset has opens as the custom size.
        if (d.crop_choice == 0) d.crop_choice = crop_presets().size();
    }
    // Fit, Percent and Width become modes 1, 2 and 3; another kind of resize leaves the dialog's
    // default mode. Fields of the modes not chosen keep their defaults too.
    if (const auto* fit = std::get_if<core::BatchResize::Fit>(&job.resize.value)) {
        d.fit_width = fit->width;
        d.fit_height = fit->height;
        d.resize_mode = 1;
    } else if (const auto* pct = std::get_if<core::BatchResize::Percent>(&job.resize.value)) {
        d.percent = pct->percent;
        d.resize_mode = 2;
    } else if (const auto* width = std::get_if<core::BatchResize::Width>(&job.resize.value)) {
        d.resize_width = width->width;
        d.resize_mode = 3;
    }
    if (const auto* jpeg = std::get_if<core::ExportFormat::Jpeg>(&job.format.value)) d.jpeg_quality = jpeg->quality;
    if (const auto* webp = std::get_if<core::ExportFormat::Webp>(&job.format.value)) d.webp_quality = webp->quality;
    app.dialogs.batch_state = std::move(d);
}

// Builds the preview from the whole document before touching the dialog state, so running out of
// memory leaves an already open frame dialog as it was.
void open_frame_dialog(App& app, const core::FrameOpts& opts) {
    const core::Document& doc = app.session.document;
    if (doc.layers.empty()) return;
    auto composite = core::try_composite_document(doc, core::PixelRect{0, 0, doc.width, doc.height});
    if (!composite) {
        set_status_error(app.status, tr_fmt("Not enough memory for this change: {}", composite.error().display()));
        return;
    }
    core::RgbaImage thumb = core::make_thumbnail(*composite, 300);
    FrameDialog d;
    d.opts = opts;
    // Taken from the thumbnail's actual width, before the move below gives the image away: a
    // 300-pixel thumbnail of a 1200-pixel document gives 0.25.
    d.preview_scale = static_cast<float>(thumb.width) / static_cast<float>(std::max<std::uint32_t>(doc.width, 1));
    d.preview = core::share(std::move(thumb));
    // A dialog it replaces gives up its preview texture through the host.
    app.dialogs.frame_state = std::move(d);
}

void open_export_dialog(App& app) {
    if (!app.dialogs.export_state) app.dialogs.export_state = ExportDialog{};
}

// Starts afresh from the document's size each time. A 1600×900 document gives an aspect of about
// 1.78; a height of 0 is divided as 1.
void open_resize_dialog(App& app) {
    const core::Document& doc = app.session.document;
    ResizeDialog d;
    d.width = doc.width;
    d.height = doc.height;
    d.aspect = static_cast<float>(doc.width) / static_cast<float>(std::max<std::uint32_t>(doc.height, 1));
    d.keep_aspect = true;
    d.unit = ResizeDialog::Unit::Pixels;
    app.dialogs.resize_state = d;
}

void open_canvas_size_dialog(App& app) {
    const core::Document& doc = app.session.document;
    CanvasSizeDialog d;
    d.width = doc.width;
    d.height = doc.height;
    app.dialogs.canvas_size_state = d;
}

void open_rotate_panel(App& app) {
    if (!app.tools.rotate_panel) app.tools.rotate_panel = RotatePanel{};
}

void open_about_dialog(App& app) {
    if (app.dialogs.about_open) return;
    app.dialogs.about_open = true;
    app.dialogs.about = AboutDialog{};
}
void open_shortcuts_dialog(App& app) {
    // Choosing it again while it is open (the top bar stays usable) keeps a
    // recording or a pending conflict.
    if (!app.dialogs.shortcuts_state) app.dialogs.shortcuts_state = ShortcutsDialog{};
}

bool show_unsaved_prompt(App& app, bool close_after) {
    // A prompt whose Save is waiting for its save dialog keeps its answer.
    if (app.dialogs.unsaved_prompt && app.dialogs.unsaved_prompt->awaiting_save) return false;
    // Replaces a prompt that is not awaiting a save, so the latest request decides between closing
    // and quitting.
    app.dialogs.unsaved_prompt = UnsavedPrompt{close_after};
    return true;
}

void start_layer_rename(App& app) {
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr) return;
    app.dialogs.rename = RenameState{layer->name, layer->id, true};
    app.settings.panel_open = true;
}

void select_all(App& app) {
    const core::Document& doc = app.session.document;
    app.tools.selection = Selection{0, 0, doc.width, doc.height};
    set_status(app.status, tr("Selected all"));
}

void crop_to_selection(App& app) {
    if (!app.tools.selection) return;
    const core::Document& doc = app.session.document;
    // Clipping keeps the crop inside the document: in an 800-pixel-wide one, a selection from x
    // 700 to 900 becomes 700 to 800, so w is 100.
    const auto area = clip_selection(*app.tools.selection, core::Span64{0, 0, doc.width, doc.height});
    if (!area) return;
    const auto w = static_cast<std::uint32_t>(area->right - area->left);
    const auto h = static_cast<std::uint32_t>(area->bottom - area->top);
    crop_to_rect(app, static_cast<std::int32_t>(area->left), static_cast<std::int32_t>(area->top), w, h,
                 tr_fmt("Cropped to {}×{}", w, h));
}

// quit_confirmed lets a quit through while the history still counts as modified.
void request_quit(App& app, FrameContext& ctx) {
    if (app.session.history.modified() && !app.window.quit_confirmed) {
        show_unsaved_prompt(app, false);
        return;
    }
    ctx.close();
}

void request_close_document(App& app) {
    if (app.session.document.layers.empty()) return;
    if (app.session.history.modified()) {
        show_unsaved_prompt(app, true);
        return;
    }
    discard_document(app);
}

void open_recent(App& app, std::uint8_t index) {
    if (index >= app.settings.recent.size()) return;
    // Copied because forget_recent changes the list this entry lives in, and the path is still
    // needed there.
    const std::filesystem::path path = app.settings.recent[index];
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        open_paths_asking(app, {path});
        return;
    }
    set_status_error(app.status, tr_fmt("File not found: {}", path.string()));
    forget_recent(app.settings.recent, path);
    save_settings(app.settings);
}

void toggle_theme(App& app, FrameContext& ctx) {
    // Toggles from the palette in use, not the stored mode, so the result is an explicit Light or
    // Dark whatever was stored before.
    const bool dark_now = !current_palette(app).is_light;
    app.settings.theme = dark_now ? ThemeMode::Light : ThemeMode::Dark;
    apply_theme(app, ctx);
    save_settings(app.settings);
}

// The reference should point into app.settings, since that is what gets saved.
void toggle_setting(App& app, bool& setting) {
    setting = !setting;
    save_settings(app.settings);
}

void choose_language(App& app, FrameContext& ctx, Lang lang) {
    app.settings.lang = lang;
    set_language(app, ctx, lang);
    save_settings(app.settings);
}

void choose_theme(App& app, FrameContext& ctx, ThemeMode mode) {
    // Stored before apply_theme, which is not passed the mode.
    app.settings.theme = mode;
    apply_theme(app, ctx);
    save_settings(app.settings);
}

}  // namespace kestro
