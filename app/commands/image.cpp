/*
 * Rotates, flips, crops, resizes and frames the whole document. The commands differ only in the
 * change they pass to image_command, which runs it through edit_document and then refreshes the
 * state that depends on the canvas. The selection is dropped and a fit requested only after the
 * change went through, so a failed one leaves both alone.
 */
#include "app/commands/image.hpp"

#include <cmath>
#include <cstdio>

#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "app/i18n.hpp"
#include "core/numeric.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {
namespace {

// End the text edit, change on a copy, drop the selection, re-sync, fit.
template <class Change>
bool image_command(App& app, std::string_view status, Change&& change) {
    // An empty document returns before the text edit is ended. The result tells whether the change
    // was made; the commands that return nothing ignore it.
    if (app.session.document.layers.empty()) return false;
    end_text_edit(app);
    if (!edit_document(app, std::forward<Change>(change))) return false;
    app.tools.selection.reset();
    sync_after_canvas_change(app);
    app.view.fit_requested = true;
    set_status(app.status, status);
    return true;
}

}  // namespace

void rotate_document_cw(App& app, std::string_view status) {
    image_command(app, status, [](core::Document& d) { core::rotate_document_90(d, true); });
}

void rotate_document_ccw(App& app, std::string_view status) {
    image_command(app, status, [](core::Document& d) { core::rotate_document_90(d, false); });
}

void rotate_document_180(App& app, std::string_view status) {
    image_command(app, status, [](core::Document& d) { core::rotate_document_180(d); });
}

void flip_document_h(App& app, std::string_view status) {
    image_command(app, status, [](core::Document& d) { core::flip_document(d, true); });
}

void flip_document_v(App& app, std::string_view status) {
    image_command(app, status, [](core::Document& d) { core::flip_document(d, false); });
}

void crop_to_rect(App& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                  std::string_view status) {
    image_command(app, status, [&](core::Document& d) {
        if (width == 0 || height == 0) return;
        d.width = width;
        d.height = height;
        for (auto& layer : d.layers) {
            // The crop moves layers and cuts no pixels: cropping at x = 100 puts a layer from 30
            // at -70, and what hangs over the edge stays in the layer. The 64-bit difference
            // cannot overflow before it is clamped.
            layer.x = core::clamp_to_i32(std::int64_t{layer.x} - x);
            layer.y = core::clamp_to_i32(std::int64_t{layer.y} - y);
        }
    });
}

void resize_canvas_centred(App& app, std::uint32_t width, std::uint32_t height, std::optional<core::Rgba8> fill,
                           std::string_view status) {
    image_command(app, status, [&](core::Document& d) {
        require_pixels(width, height);
        core::resize_canvas(d, width, height, 0.5f, 0.5f, fill);
    });
}

void rotate_document_free(App& app, float degrees, bool straighten) {
    // Even the largest float has 39 digits before the point, so sign, point and one decimal fit in
    // the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(degrees));
    image_command(app, tr_fmt("Rotated {}°", std::string(text)),
                  [&](core::Document& d) { core::rotate_document(d, degrees, straighten); });
}

void qa_apply_frame(App& app, const core::FrameOpts& opts) {
    image_command(app, "frame", [&](core::Document& d) { core::frame_as_layers(d, opts); });
}

void qa_rotate_cw(App& app) { rotate_document_cw(app, "rotate"); }
void qa_rotate_ccw(App& app) { rotate_document_ccw(app, "rotate"); }
void qa_flip(App& app, bool horizontal) {
    if (horizontal) {
        flip_document_h(app, "flip");
    } else {
        flip_document_v(app, "flip");
    }
}

bool qa_resize(App& app, std::span<const float> numbers) {
    if (numbers.size() < 2) return false;
    // A plain cast of a negative or too large float to an unsigned integer is undefined, so the
    // numbers are saturated first.
    const auto w = core::saturate_cast<std::uint32_t>(numbers[0]);
    const auto h = core::saturate_cast<std::uint32_t>(numbers[1]);
    return image_command(app, "resize", [&](core::Document& d) {
        require_pixels(w, h);
        core::resize_document(d, w, h);
    });
}

}  // namespace kestro
