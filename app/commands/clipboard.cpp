/*
 * Moves pixels between the open document and the system clipboard, with copied files as a fallback
 * when the clipboard offers no usable image. Copy renders the composite of all layers to PNG,
 * while cut takes pixels from the active layer alone and then erases them through edit_document,
 * so that it becomes a single history step. Paste decodes the image first and then either adds a
 * layer or, in a document without layers, starts a new document of the image's size. Failures end
 * as a status message, and a failed copy or cut leaves the document as it was.
 */
#include "app/commands/clipboard.hpp"

#include <algorithm>
#include <cstring>

#include "app/app.hpp"
#include "app/commands/edit.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/platform/desktop.hpp"
#include "app/platform/uri_list.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"
#include "core/formats/png_write.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/numeric.hpp"

namespace kestro {
namespace {

// The error_code overload keeps is_regular_file from throwing on a path it cannot query; such a
// path just counts as not openable.
bool is_openable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && core::is_supported_input(path);
}

// The rectangle Copy takes: the crop rectangle, else the selection, else
// the canvas.
core::PixelRect copy_rect(const App& app) {
    const core::Document& doc = app.session.document;
    if (const auto& crop = app.tools.crop) {
        const auto x0 = core::round_to<std::int32_t>(crop->x0);
        const auto y0 = core::round_to<std::int32_t>(crop->y0);
        // Each edge is rounded before the subtraction, which runs in 64 bits so that far-apart
        // edges cannot overflow. With x0 = 10.4 and x1 = 20.6 the copy starts at 10 and is 21 - 10
        // = 11 wide.
        const std::int64_t w = std::int64_t{core::round_to<std::int32_t>(crop->x1)} - x0;
        const std::int64_t h = std::int64_t{core::round_to<std::int32_t>(crop->y1)} - y0;
        // A crop that rounds to zero width or height, or whose end lies before its start, still
        // gives a side of 1.
        return core::PixelRect{x0, y0, static_cast<std::uint32_t>(std::clamp<std::int64_t>(w, 1, UINT32_MAX)),
                               static_cast<std::uint32_t>(std::clamp<std::int64_t>(h, 1, UINT32_MAX))};
    }
    if (const auto& sel = app.tools.selection) return core::PixelRect{sel->x, sel->y, sel->width, sel->height};
    return core::PixelRect{0, 0, doc.width, doc.height};
}

// The clipboard's image, decoded with our own decoders (their limits). An
// image that is there but cannot be opened (too large, damaged) says so:
// it is not "no image".
core::Result<core::RgbaImage> pasted_image() {
    auto bytes = clipboard_read_image_bytes();
    if (!bytes) return paste_error(bytes.error());
    auto image = core::decode_image_bytes(*bytes);
    if (!image) return core::ChainedError(tr_fmt("the clipboard image cannot be opened ({})", image.error().display()));
    return image;
}

// No image to paste: the files the clipboard names, if any, else why not.
// File managers offer copied files as text/uri-list, some only so.
void paste_files_instead(App& app, const core::ChainedError& error) {
    std::vector<std::filesystem::path> paths;
    // The URI list goes first; plain text is read only when the list is absent or names no
    // openable file.
    if (auto list = clipboard_read_uri_list()) paths = pasted_file_paths(*list);
    if (paths.empty()) {
        if (auto text = clipboard_read_text()) paths = pasted_file_paths(*text);
    }
    if (paths.empty()) {
        set_status_error(app.status, tr_fmt("Nothing to paste: {}", error.message()));
        return;
    }
    open_paths(app, paths);
}

}  // namespace

// A document without layers leaves the clipboard alone and posts nothing. The area's own size is
// passed as the output size, so nothing is scaled.
void copy_merged_image(App& app) {
    if (app.session.document.layers.empty()) return;
    const core::PixelRect area = copy_rect(app);
    copy_composite(app, area, area.width, area.height);
}

core::Status clipboard_set_composite(const core::Document& doc, core::PixelRect area, std::uint32_t width,
                                     std::uint32_t height) {
    auto file = core::encode_document(doc, area, core::ExportFormat::png(), width, height);
    if (!file) return file.take_error();
    auto png = core::join_pieces(std::move(file->pieces), file->size);
    if (!png) return png.take_error();
    return clipboard_set_png(std::move(png).value());
}

void copy_composite(App& app, core::PixelRect area, std::uint32_t width, std::uint32_t height) {
    if (auto st = clipboard_set_composite(app.session.document, area, width, height); !st) {
        set_status_error(app.status, tr_fmt("Copy failed: {}", st.error().display()));
        return;
    }
    set_status_success(app.status, tr_fmt("Copied {}×{} to clipboard", width, height));
}

// Without a selection or an active layer this does nothing. Otherwise the overlap is copied into a
// separate image, that image goes to the clipboard, and only then are the pixels erased.
void cut_selection(App& app) {
    core::Document& doc = app.session.document;
    core::Layer* layer = doc.active_layer();
    if (!app.tools.selection || layer == nullptr) return;
    const Selection sel = *app.tools.selection;
    const core::Span64 ls = layer->span();
    const auto area = clip_selection(sel, ls);
    if (!area) {
        set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("The selection is outside the active layer")));
        return;
    }
    // The piece has the size of the whole selection, not of its overlap with the layer, so the
    // copied pixels keep their offset within the selection.
    auto piece = core::RgbaImage::try_create(sel.width, sel.height);
    if (!piece) {
        set_status_error(app.status, tr_fmt("Cut failed: {}", piece.error().display()));
        return;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(area->right - area->left) * 4;
    for (std::int64_t y = area->top; y < area->bottom; ++y) {
        // The overlap is in canvas pixels, so each side subtracts its own origin. With the layer
        // at x = 100 and the selection at x = 90, the overlap starts at 100: column 0 of the layer
        // goes to column 10 of the piece.
        const std::uint8_t* src = layer->image->pixel(static_cast<std::uint32_t>(area->left - ls.left),
                                                       static_cast<std::uint32_t>(y - ls.top));
        std::uint8_t* dst =
            piece->pixel(static_cast<std::uint32_t>(area->left - sel.x), static_cast<std::uint32_t>(y - sel.y));
        std::memcpy(dst, src, row_bytes);
    }
    // This must come before the erase: if the clipboard refuses the image, returning here leaves
    // the pixels in the layer instead of losing them.
    if (auto st = clipboard_set_image(*piece); !st) {
        set_status_error(app.status, tr_fmt("Cut failed: {}", st.error().display()));
        return;
    }
    // Copied now because edit_document moves the current document away, after which the layer
    // pointer must not be used.
    const std::string name = layer->name;
    const bool cut = edit_document(app, [&](core::Document& d) {
        core::erase_rect(d.layers, *d.active, core::PixelRect{sel.x, sel.y, sel.width, sel.height});
    });
    if (cut) set_status_success(app.status, tr_fmt("Cut {}×{} from \"{}\"", sel.width, sel.height, name));
}

void paste_image(App& app) {
    // A live colour preview must not reach the history or another document.
    apply_adjustment(app, false);
    auto image = pasted_image();
    if (!image) {
        paste_files_instead(app, image.error());
        return;
    }
    if (!app.session.document.layers.empty()) {
        add_image_layer(app, std::move(image.value()), "Pasted");
        return;
    }
    // The size is read before the image is moved into the new layer, since it is needed again for
    // the document and the message.
    const std::uint32_t w = image->width, h = image->height;
    core::Document doc;
    doc.width = w;
    doc.height = h;
    core::insert_layer(doc, std::move(image.value()), "Pasted", 0, 0, core::LayerKind::raster());
    replace_document(app, std::move(doc));
    // The pasted document has no project file behind it, so the session must not keep pointing at
    // the former document's file.
    app.session.project_path.reset();
    app.session.document_name = "pasted";
    set_status(app.status, tr_fmt("Pasted {}×{}", w, h));
}

std::vector<std::filesystem::path> pasted_file_paths(std::string_view text) {
    std::vector<std::filesystem::path> out;
    for (std::string_view line : uri_list_entries(text)) {
        if (auto decoded = file_uri_path(line); decoded && is_openable_file(*decoded)) {
            out.push_back(std::move(*decoded));
            continue;
        }
        while (line.starts_with("file://")) line.remove_prefix(7);
        if (line.empty()) continue;
        std::filesystem::path path{std::string(line)};
        if (is_openable_file(path)) out.push_back(std::move(path));
    }
    return out;
}

core::ChainedError paste_error(const core::ChainedError& clipboard_error) {
    return core::ChainedError(tr_fmt("no image in clipboard ({})", clipboard_error.display()));
}

}  // namespace kestro
