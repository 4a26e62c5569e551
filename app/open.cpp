/*
 * Brings images and projects into the editor and hands addresses and folders to xdg-open. Opening
 * a path branches on what was decoded: a flat image joins a document that has layers or else
 * becomes a new one, while a layered file replaces the document. Replacing swaps the document
 * first and then clears the history and the editing state tied to the old one; the caller sets the
 * project path and name afterwards. Failures end in the status line.
 */
#include "app/open.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/platform/system.hpp"
#include "core/formats/open.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

// A project path is remembered only for a name ending in exactly ".kzp".
bool is_project_name(const std::filesystem::path& path) {
    // "a.kzp" passes; "a.KZP" does not, and neither does ".kzp", whose only dot comes first.
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "kzp";
}

// Drops what refers to the old document's layers or coordinates. The project path is left alone,
// so each caller has to set or reset it.
void reset_for_new_document(App& app) {
    app.undo_stack.clear();
    app.redo_stack.clear();
    release_layer_textures(app);
    app.transform_sources.clear();
    app.modified = false;
    app.crop_state.reset();
    app.selection.reset();
    app.text_edit.reset();
    app.text_caret.reset();
    app.text_edit_undo_pushed = false;
    app.canvas_drag = CanvasDrag{};
    app.stroke_points.clear();
    app.rename_state.reset();
    // The crop state is gone by now, so the Crop tool must not stay active without it.
    if (app.tool == Tool::Crop) app.tool = Tool::Move;
}

}  // namespace

void replace_document(App& app, core::Document document) {
    app.document = std::move(document);
    reset_for_new_document(app);
    app.fit_requested = true;
}

void discard_document(App& app) {
    app.document = core::Document{};
    reset_for_new_document(app);
    app.project_path.reset();
}

void add_image_layer(App& app, core::RgbaImage image, std::string name) {
    // Taken before the layer goes in, so a single undo removes it.
    push_undo(app);
    std::int32_t x, y;
    if (app.selection) {
        x = app.selection->x;
        y = app.selection->y;
    } else {
        // Worked out in 64 bits because an image larger than the canvas gives a negative offset:
        // 300 wide on a canvas of 100 starts at -100.
        x = core::clamp_to_i32((std::int64_t{app.document.width} - image.width) / 2);
        y = core::clamp_to_i32((std::int64_t{app.document.height} - image.height) / 2);
    }
    // The image is moved away here, so its size has to be read above.
    core::insert_layer(app.document, std::move(image), name, x, y, core::LayerKind::raster());
    post_status(app, tr_fmt("Added layer \"{}\"", name), StatusKind::Plain);
}

void new_document_from_image(App& app, core::RgbaImage image) {
    core::Document doc;
    doc.width = image.width;
    doc.height = image.height;
    core::insert_layer(doc, std::move(image), "Background", 0, 0, core::LayerKind::raster());
    replace_document(app, std::move(doc));
    app.project_path.reset();
}

void remember_recent(App& app, const std::filesystem::path& path) {
    auto& recent = app.settings.recent;
    // Removing the path first makes a reopened file move to the front instead of appearing twice;
    // the resize then cuts the oldest entries.
    forget_recent(recent, path);
    recent.insert(recent.begin(), path);
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
    save_settings(app.settings);
}

void open_path(App& app, const std::filesystem::path& path) {
    auto opened = core::open_document(path);
    // A failed open returns before the document or the recent list is touched.
    if (!opened) {
        post_status(app, tr_fmt("Could not open {}: {}", path.string(), opened.error().display()), StatusKind::Error);
        return;
    }
    const std::string name = file_stem_name(path);
    if (core::RgbaImage* image = opened->flat()) {
        // The open document keeps its name and project path when an image is only added to it.
        if (!app.document.layers.empty()) {
            add_image_layer(app, std::move(*image), name);
        } else {
            // Copied before the image is moved, as the status text still needs them.
            const std::uint32_t w = image->width, h = image->height;
            core::Document doc;
            doc.width = w;
            doc.height = h;
            core::insert_layer(doc, std::move(*image), name, 0, 0, core::LayerKind::raster());
            replace_document(app, std::move(doc));
            app.project_path.reset();
            app.document_name = name;
            app.document_dir = path.parent_path();
            post_status(app, tr_fmt("Opened {} ({}×{})", path.string(), w, h), StatusKind::Success);
        }
    } else {
        replace_document(app, std::move(*opened->layered()));
        app.document_name = name;
        app.document_dir = path.parent_path();
        if (is_project_name(path)) {
            app.project_path = path;
        } else {
            // Without this the previous document's project path would stay attached to this one.
            app.project_path.reset();
        }
        post_status(app, tr_fmt("Opened {}", path.string()), StatusKind::Success);
    }
    remember_recent(app, path);
}

// Success means that xdg-open was started, not that it managed to open the target.
core::Status shell_open(std::string_view target) {
    auto arg = opener_argument(target);
    if (!arg) return arg.take_error();
    auto pid = spawn_process("xdg-open", {"xdg-open", arg.value()}, nullptr);
    if (!pid) return pid.take_error();
    const pid_t child = pid.value();
    if (!start_worker([child] { child_reaper_worker(child); })) {
        // Without a waiter the child is reaped here, so it never lingers.
        (void)wait_process(child);
    }
    return {};
}

void open_url(App& app, std::string_view address) {
    auto st = shell_open(address);
    if (!st) {
        core::logger("kestro::app")->warn("open {}: {}", address, st.error().display());
        post_status(app, tr_fmt("Couldn't open the browser. Visit {}", std::string(address)), StatusKind::Error);
        return;
    }
    post_status(app, tr_fmt("Opened {}", std::string(address)), StatusKind::Plain);
}

std::optional<core::Rgba8> sample_color(const App& app, float x, float y) {
    // Floor, not truncation: -0.5 becomes -1 and is refused, where truncation would pick column 0.
    const auto ix = core::saturate_cast<std::int32_t>(std::floor(x));
    const auto iy = core::saturate_cast<std::int32_t>(std::floor(y));
    if (ix < 0 || iy < 0 || app.document.layers.empty()) return std::nullopt;
    if (static_cast<std::uint32_t>(ix) >= app.document.width || static_cast<std::uint32_t>(iy) >= app.document.height) {
        return std::nullopt;
    }
    // Composites a single pixel, not the whole canvas.
    const core::RgbaImage px = core::composite_document(app.document, core::PixelRect{ix, iy, 1, 1});
    return px.get(0, 0);
}

}  // namespace kestro
