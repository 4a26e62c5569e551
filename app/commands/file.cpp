/*
 * Moves documents between disk, dropped bytes and the running app, and hands pages and folders to
 * the desktop's opener. Opening by path goes through open_unless_unsaved, which decodes a file and
 * installs it, adds it as a layer, or hands a layered document back when unsaved work is in the
 * way. open_path then refuses it, open_paths_asking parks its path behind the prompt, and
 * open_waiting installs it. replace_document swaps the document and resets state tied to the old
 * one, but leaves the project path to its caller. Dialogs and openers are started here and
 * finished later by the poll functions.
 */
#include "app/commands/file.hpp"

#include <algorithm>
#include <tuple>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/tile_painter.hpp"
#include "app/canvas/view.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/text.hpp"
#include "app/platform/opener.hpp"
#include "core/formats/open.hpp"
#include "core/formats/project.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

// A project path is remembered only for a name ending in exactly ".kzp".
bool is_project_name(const std::filesystem::path& path) {
    // The last dot decides and case counts: "a.b.kzp" passes, "a.KZP" does not, and ".kzp" fails
    // because its dot at position 0 starts a bare name rather than an extension.
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return false;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "kzp";
}

// Drops what refers to the old document: undo steps, textures, selection, drags and half-finished
// edits. It runs after the new document is in place, since the badge number is read from that
// document's layers. It does not touch project_path, so a caller must set or clear it, or a later
// save would write over the previous project.
void reset_for_new_document(App& app) {
    app.session.history.clear();
    release_layer_textures(app.caches);
    app.caches.composite = CompositeCache{};
    app.caches.composite_above = CompositeCache{};
    app.session.transform_sources.clear();
    app.tools.crop.reset();
    app.tools.selection.reset();
    app.tools.text_edit = TextEditState{};
    app.tools.drag = CanvasDrag{};
    app.tools.stroke_points.clear();
    app.dialogs.rename.reset();
    app.dialogs.field_drags = FieldDrags{};
    clear_thumbnails(app.caches.thumbnails, app.caches.released_textures);
    // These dialogs hold values read from the old document.
    app.dialogs.resize_state.reset();
    app.dialogs.canvas_size_state.reset();
    app.dialogs.frame_state.reset();
    app.tools.layers_here.clear();
    if (app.tools.tool == Tool::StepBadge) {
        app.tools.styles.badge.next = badge_number_after_layers(app.session.document);
    }
    // The crop rectangle was cleared above, so the crop tool does not stay chosen over the new
    // document.
    if (app.tools.tool == Tool::Crop) app.tools.tool = Tool::Move;
}

// An empty document never counts as unsaved work, even when its history says modified.
bool has_unsaved_work(const App& app) {
    return !app.session.document.layers.empty() && app.session.history.modified();
}

// Where an image added to the open document goes: at the selection, else
// centred (an image larger than the canvas gets a negative offset).
std::pair<std::int32_t, std::int32_t> new_layer_place(const App& app, std::uint32_t width, std::uint32_t height) {
    if (app.tools.selection) return {app.tools.selection->x, app.tools.selection->y};
    const core::Document& doc = app.session.document;
    // Widened before subtracting, because the unsigned difference would wrap: a 1000 pixel image
    // on an 800 pixel canvas gives -200 / 2 = -100.
    return {core::clamp_to_i32((std::int64_t{doc.width} - width) / 2),
            core::clamp_to_i32((std::int64_t{doc.height} - height) / 2)};
}

// Storage for the tiles of an image being opened that the next frame
// shows: fitted as a new document, or placed in the open one. Before the
// first frame the view is not known, and the first frame makes them.
void prepare_coming_tiles(App& app, core::ImageSize size) {
    // Written as a negated comparison so that a NaN size returns here too.
    if (!(app.view.area_size.x > 0.0f) || !(app.view.area_size.y > 0.0f)) return;
    const AreaRect area{{0.0f, 0.0f}, app.view.area_size};
    const bool fresh = app.session.document.layers.empty();
    // A copy: fitting it for the coming image must not move the view on screen while the file may
    // still fail to decode.
    CanvasView view = app.view;
    std::uint32_t canvas_width = size.width, canvas_height = size.height;
    std::int64_t x = 0, y = 0;
    if (fresh) {
        fit_view(view, area, size.width, size.height);
    } else {
        canvas_width = app.session.document.width;
        canvas_height = app.session.document.height;
        // The same function add_image_layer uses, so the tiles are prepared for the place the
        // layer will really take.
        std::tie(x, y) = new_layer_place(app, size.width, size.height);
    }
    const CanvasRect shown = visible_canvas_pixels(view, area, area, canvas_width, canvas_height);
    // The visible rectangle is in canvas pixels and the tiles are in the image's own, so its place
    // is subtracted: canvas columns 0 to 800 with the image at x = 100 become -100 to 700.
    prepare_tile_storage(app.caches, size.width, size.height, view.zoom,
                         CanvasRect{shown.x0 - x, shown.y0 - y, shown.x1 - x, shown.y1 - y});
}

// Unsaved work is never dropped for a file nobody was asked about.
void refuse_over_unsaved(App& app) {
    set_status_with_kind(app.status, StatusKind::Notice,
                         std::string(tr("Save or close the current document first to open a new one")));
}

void install_layered(App& app, const std::filesystem::path& path, core::Document document) {
    replace_document(app, std::move(document));
    app.session.document_name = file_stem_name(path);
    app.session.document_dir = path.parent_path();
    if (is_project_name(path)) {
        app.session.project_path = path;
    } else {
        app.session.project_path.reset();
    }
    set_status_success(app.status, tr_fmt("Opened {}", path.string()));
    remember_recent(app, path);
}

// Opens one file, except a layered file over unsaved work: its document
// is handed back for the caller to refuse, to ask about or to install.
std::optional<core::Document> open_unless_unsaved(App& app, const std::filesystem::path& path,
                                                  std::optional<std::string>* failure = nullptr) {
    // A live colour preview must not reach the history or another document.
    apply_adjustment(app, false);
    // The tiles' texture storage is made while the pixels are decoded, for
    // the view that will show them.
    auto opened = core::open_document(path, [&](core::ImageSize size) { prepare_coming_tiles(app, size); });
    // The size callback may already have prepared storage before decoding failed, so it is
    // released here.
    if (!opened) {
        release_tile_storage(app.caches);
        set_status_error(app.status, tr_fmt("Could not open {}: {}", path.string(), opened.error().display()));
        if (failure != nullptr) *failure = opened.error().display();
        return std::nullopt;
    }
    // A null flat image means the file held a layered document.
    core::RgbaImage* image = opened->flat();
    if (image == nullptr) {
        // A returned document means "not installed, you decide". An empty result covers both
        // success and failure, and `failure` tells those two apart.
        if (has_unsaved_work(app)) return std::move(*opened->layered());
        install_layered(app, path, std::move(*opened->layered()));
        return std::nullopt;
    }
    const std::string name = file_stem_name(path);
    // A flat image never replaces open work, so unsaved changes need no check here. The project
    // path stays as well, as the layer joins that project.
    if (!app.session.document.layers.empty()) {
        add_image_layer(app, std::move(*image), name);
    } else {
        // Read before the image is moved into the layer, because the status line needs the size
        // afterwards.
        const std::uint32_t w = image->width, h = image->height;
        core::Document doc;
        doc.width = w;
        doc.height = h;
        core::insert_layer(doc, std::move(*image), name, 0, 0, core::LayerKind::raster());
        replace_document(app, std::move(doc));
        // The new document came from an image, so a save must ask for a path instead of
        // overwriting the project that was open before.
        app.session.project_path.reset();
        app.session.document_name = name;
        app.session.document_dir = path.parent_path();
        set_status_success(app.status, tr_fmt("Opened {} ({}×{})", path.string(), w, h));
    }
    remember_recent(app, path);
    return std::nullopt;
}

// The files of one request that could not be opened, as one status line:
// "2 of 5 files could not be opened: a.png: …; b.png: …".
class FailedFiles {
public:
    // Takes the answer of open_path or open_dropped_item as it is: an empty `why` means the file
    // opened and is not counted.
    void note(const std::filesystem::path& path, std::optional<std::string> why) {
        if (!why) return;
        // A path that ends in a separator has no filename, so the whole path is listed instead.
        const std::string name = path.has_filename() ? path.filename().string() : path.string();
        list_ += (list_.empty() ? "" : "; ") + name + ": " + *why;
        ++count_;
    }
    // Each file's report replaced the one before: the line keeps every
    // failure. A single file's own report stands.
    void report(App& app, std::size_t files) const {
        if (count_ == 0 || files < 2) return;
        set_status_error(app.status, tr_fmt("{} of {} files could not be opened: {}", count_, files, list_));
    }

private:
    std::string list_;
    std::size_t count_ = 0;
};

}  // namespace

// Ends the preview, swaps the document, then resets, in that order: the preview belongs to the old
// layers and the reset reads the new ones. The history is cleared, so this cannot be undone and
// callers check for unsaved work first where it matters.
void replace_document(App& app, core::Document document) {
    // Layer ids restart in a new document: a live colour preview is put back
    // into the document it belongs to first.
    apply_adjustment(app, false);
    app.session.document = std::move(document);
    reset_for_new_document(app);
    app.view.fit_requested = true;
}

// Leaves an empty document with no save target. It does not ask about unsaved work; open_dropped
// calls it only when the history is unmodified.
void discard_document(App& app) {
    apply_adjustment(app, false);
    app.session.document = core::Document{};
    reset_for_new_document(app);
    app.session.project_path.reset();
}

// Adds the image on top of the open document as one undo step. It does not end a colour preview
// itself; open_unless_unsaved and open_dropped do that before they get here, so that the preview
// is not recorded by push_undo.
void add_image_layer(App& app, core::RgbaImage image, std::string name) {
    push_undo(app);
    // Taken while `image` still holds its size, as the next line moves it away.
    const auto [x, y] = new_layer_place(app, image.width, image.height);
    core::insert_layer(app.session.document, std::move(image), name, x, y, core::LayerKind::raster());
    set_status(app.status, tr_fmt("Added layer \"{}\"", name));
}

void new_document_from_image(App& app, core::RgbaImage image) {
    core::Document doc;
    doc.width = image.width;
    doc.height = image.height;
    core::insert_layer(doc, std::move(image), "Background", 0, 0, core::LayerKind::raster());
    replace_document(app, std::move(doc));
    app.session.project_path.reset();
}

void remember_recent(App& app, const std::filesystem::path& path) {
    auto& recent = app.settings.recent;
    // Must come before the insert, or it would remove the new front entry too.
    forget_recent(recent, path);
    recent.insert(recent.begin(), path);
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
    save_settings(app.settings);
}

std::optional<std::string> open_path(App& app, const std::filesystem::path& path) {
    std::optional<std::string> failure;
    // A returned document is a layered file over unsaved work. It is dropped here and the open
    // document stays untouched.
    if (open_unless_unsaved(app, path, &failure)) {
        refuse_over_unsaved(app);
        // The refusal has just been posted, so the status text is the reason to answer with.
        return app.status.text;
    }
    return failure;
}

void open_paths(App& app, std::span<const std::filesystem::path> paths) {
    FailedFiles failed;
    // Files are opened strictly in order and each meets the state the one before left: with
    // nothing open, the first of two images becomes the document and the second a layer in it.
    for (const auto& path : paths) failed.note(path, open_path(app, path));
    failed.report(app, paths.size());
}

std::optional<std::string> open_dropped_item(App& app, const DroppedItem& item) {
    const std::filesystem::path path(item.path);
    std::error_code ec;
    // The error_code form does not throw: a path that is missing or cannot be examined counts as
    // no regular file, and the item's bytes are tried instead.
    if (std::filesystem::is_regular_file(path, ec)) return open_path(app, path);
    auto bytes = item.read_bytes();
    // A failed read and a failed decode end up in one result, so a single check below reports
    // both.
    core::Result<core::RgbaImage> image =
        bytes ? core::decode_image_bytes(bytes.value()) : core::Result<core::RgbaImage>(bytes.take_error());
    if (!image) {
        set_status(app.status, tr_fmt("Could not read dropped file: {}", image.error().display()));
        return image.error().display();
    }
    // From here on the image follows the same rule as a flat file, layer or new document, but it
    // is not put on the recent list.
    const std::string name = file_stem_name(path);
    if (!app.session.document.layers.empty()) {
        add_image_layer(app, std::move(image.value()), name);
        return std::nullopt;
    }
    core::Document doc;
    doc.width = image->width;
    doc.height = image->height;
    core::insert_layer(doc, std::move(image.value()), name, 0, 0, core::LayerKind::raster());
    replace_document(app, std::move(doc));
    app.session.project_path.reset();
    return std::nullopt;
}

void open_dropped(App& app, const std::vector<DroppedItem>& items) {
    // A live colour preview must not reach the history or another document.
    apply_adjustment(app, false);
    std::optional<StatusMessage> notice;
    if (app.window.drop_replace_held && !app.session.document.layers.empty()) {
        if (app.session.history.modified()) {
            refuse_over_unsaved(app);
            // Kept as a copy, because the files opened below post their own statuses over it.
            notice = app.status;
        } else {
            discard_document(app);
        }
    }
    // Taken after the notice was posted, so a status older than the loop can be told from an
    // outcome of it.
    const Clock::time_point started = Clock::now();
    FailedFiles failed;
    for (const DroppedItem& item : items) failed.note(item.path, open_dropped_item(app, item));
    failed.report(app, items.size());
    if (notice) {
        // The notice goes first and the outcome of the drop is appended to it, so neither hides
        // the other. An outcome from before the loop, or one without text, is left out.
        const StatusMessage outcome = app.status;
        app.status = *notice;
        if (outcome.posted_at >= started && !outcome.text.empty()) append_status(app.status, outcome.kind, outcome.text);
    }
}

void open_paths_asking(App& app, std::vector<std::filesystem::path> paths) {
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        // An empty result means the file opened or its failure was posted; either way the next one
        // follows.
        if (!open_unless_unsaved(app, *it)) continue;
        // Without a prompt nobody can answer, so this file is refused and the rest are still
        // tried.
        if (!show_unsaved_prompt(app, true)) {
            refuse_over_unsaved(app);
            continue;
        }
        // With files a, b, c and b needing the answer, a is already open, `path` is b and `rest`
        // is {c}. The paths are moved out, so the loop must end here. The document just read is
        // not kept, as open_waiting reads the file again.
        WaitingOpen waiting{std::move(*it), {}};
        waiting.rest.assign(std::make_move_iterator(it + 1), std::make_move_iterator(paths.end()));
        app.dialogs.unsaved_prompt->open_after = std::move(waiting);
        return;
    }
}

void open_waiting(App& app, WaitingOpen waiting) {
    // Read again: the prompt's Save may just have written this very file.
    // Should it fail now, the work stays.
    if (auto document = open_unless_unsaved(app, waiting.path)) {
        // A document handed back means there is still unsaved work, which the prompt's answer has
        // let go, so it is installed over it.
        install_layered(app, waiting.path, std::move(*document));
    }
    // The rest go through the asking route again, so a later layered file can raise a prompt of
    // its own.
    open_paths_asking(app, std::move(waiting.rest));
}

void open_file_dialog(App& app) {
    // There is one slot for a pending dialog, shared by opening and saving; a second request is
    // ignored until the first is answered.
    if (app.dialogs.file_dialog) return;
    FileDialogRequest request;
    request.kind = FileDialogKind::open_files;
    request.multiple = true;
    request.filters = {
        {std::string(tr("Images & projects")),
         {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "ico", "psd", "psb", "kzp"}},
        {std::string(tr("All files")), {"*"}},
    };
    app.dialogs.file_dialog = PendingFileDialog{PendingFileDialog::Purpose::Open, start_file_dialog(std::move(request))};
}

void save_project_file(App& app, bool save_as) {
    if (app.session.document.layers.empty()) return;
    if (app.session.project_path && !save_as) {
        save_project_to(app, *app.session.project_path);
        return;
    }
    // Checked only when a path has to be asked for, so saving to a known path still works while a
    // dialog is open.
    if (app.dialogs.file_dialog) return;
    FileDialogRequest request;
    request.kind = FileDialogKind::save_file;
    request.filters = {{std::string(tr("Kestro project")), {"kzp"}}};
    request.file_stem = app.session.document_name;
    request.save_extension = "kzp";
    if (app.session.document_dir && !app.session.document_dir->empty()) request.start_folder = *app.session.document_dir;
    app.dialogs.file_dialog =
        PendingFileDialog{PendingFileDialog::Purpose::SaveProject, start_file_dialog(std::move(request))};
}

// On failure the project path and the modified flag keep their values, so the work still counts as
// unsaved and later opens go on protecting it.
void save_project_to(App& app, const std::filesystem::path& path) {
    auto st = core::save_project(app.session.document, path);
    if (!st) {
        set_status_error(app.status, tr_fmt("Save failed: {}", st.error().display()));
        return;
    }
    app.session.project_path = path;
    app.session.history.set_modified(false);
    set_status_success(app.status, tr_fmt("Saved {}", path.string()));
}

void poll_file_dialog(App& app, FrameContext& ctx) {
    if (!app.dialogs.file_dialog) return;
    auto answer = app.dialogs.file_dialog->dialog->poll();
    // No answer yet: another frame is requested in 100 ms, or an idle window might not look again.
    if (!answer) {
        ctx.request_repaint_after(std::chrono::milliseconds(100));
        return;
    }
    // The purpose is copied and the slot emptied before acting, so the code run for the answer
    // finds no dialog pending.
    const auto purpose = app.dialogs.file_dialog->purpose;
    app.dialogs.file_dialog.reset();
    if (purpose == PendingFileDialog::Purpose::Open) {
        open_paths_asking(app, std::move(*answer));
    } else if (!answer->empty()) {
        // An empty answer has no front element and saves nothing; for opening, an empty list
        // simply runs no loop.
        save_project_to(app, answer->front());
    }
}

namespace {

// For a page the reason goes to the log and the user gets the address to visit by hand; for a
// folder the reason itself is shown.
void report_open_failure(App& app, const PendingOpening& opening, const std::string& reason) {
    if (!opening.browser) {
        set_status_error(app.status, reason);
        return;
    }
    core::logger("kestro::app")->warn("open {}: {}", opening.target, reason);
    set_status_error(app.status, tr_fmt("Couldn't open the browser. Visit {}", opening.target));
}

void start_opening(App& app, PendingOpening opening) {
    auto outcome = shell_open(opening.target);
    if (!outcome) {
        report_open_failure(app, opening, outcome.error().display());
        return;
    }
    // Only openings with an outcome enter the list, which is why poll_openings can lock the mutex
    // without a null check.
    opening.outcome = std::move(outcome.value());
    app.workers.openings.push_back(std::move(opening));
}

}  // namespace

void open_url(App& app, std::string_view address) {
    start_opening(app, PendingOpening{nullptr, std::string(address), true});
}

void open_folder(App& app, const std::filesystem::path& folder) {
    start_opening(app, PendingOpening{nullptr, folder.string(), false});
}

void poll_openings(App& app, FrameContext& ctx) {
    std::vector<PendingOpening>& openings = app.workers.openings;
    for (auto it = openings.begin(); it != openings.end();) {
        std::string failure;
        {
            // The outcome is shared with whatever waits for the opener, so both fields are read
            // under its mutex. The failure text is copied out and the block ends the lock before
            // the entry is erased, since erasing may destroy the mutex.
            std::lock_guard lock(it->outcome->mutex);
            if (!it->outcome->ended) {
                ++it;
                continue;
            }
            failure = it->outcome->failure;
        }
        if (!failure.empty()) {
            report_open_failure(app, *it, failure);
        } else if (it->browser) {
            set_status(app.status, tr_fmt("Opened {}", it->target));
        }
        // erase answers the next entry, so the iterator is advanced by hand only for openings
        // still running.
        it = openings.erase(it);
    }
    // The waiter does not wake the window; it is looked at again shortly.
    if (!openings.empty()) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace kestro
