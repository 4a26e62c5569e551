#include "app/commands/effects.hpp"

#include <algorithm>
#include <cmath>

#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"

namespace kestro {
namespace {

enum class Region : std::uint8_t { Whole, Part, Missed };

// The selection inside the active layer, in layer pixels.
Region selection_in_layer(const App& app, const core::Layer& layer, core::PixelRect& out) {
    if (!app.tools.selection) return Region::Whole;
    const Selection& sel = *app.tools.selection;
    const core::Span64 s = layer.span();
    const std::int64_t x0 = std::max<std::int64_t>(sel.x, s.left);
    const std::int64_t y0 = std::max<std::int64_t>(sel.y, s.top);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{sel.x} + sel.width, s.right);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{sel.y} + sel.height, s.bottom);
    if (x1 <= x0 || y1 <= y0) return Region::Missed;
    out = core::PixelRect{static_cast<std::int32_t>(x0 - s.left), static_cast<std::int32_t>(y0 - s.top),
                          static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    return Region::Part;
}

void post_outside(App& app) {
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("The selection is outside the active layer")));
}

void post_no_layer(App& app) {
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("Select a layer first")));
}

}  // namespace

void clear_selected_area(App& app) {
    core::Document& doc = app.session.document;
    const core::Layer* layer = doc.active_layer();
    if (!app.tools.selection || layer == nullptr) return;
    core::PixelRect region;
    if (selection_in_layer(app, *layer, region) == Region::Missed) {
        post_outside(app);
        return;
    }
    const Selection sel = *app.tools.selection;
    push_undo(app);
    core::erase_rect(doc.layers, *doc.active, core::PixelRect{sel.x, sel.y, sel.width, sel.height});
    set_status(app.status, tr("Cleared the selected area"));
}

void adjust_active_layer(App& app, const core::Adjustments& values, std::string_view label) {
    end_text_edit(app);
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr) {
        post_no_layer(app);
        return;
    }
    core::PixelRect rect;
    const Region region = selection_in_layer(app, *layer, rect);
    if (region == Region::Missed) {
        post_outside(app);
        return;
    }
    const std::string name = layer->name;
    const std::size_t index = *app.session.document.active;
    const bool done = edit_document(app, [&](core::Document& d) {
        core::Layer& target = d.layers[index];
        core::RgbaImage pixels = *target.image;
        core::apply_adjustments(pixels, values, region == Region::Part ? std::optional(rect) : std::nullopt);
        target.kind = core::LayerKind::raster();
        core::set_layer_image(target, std::move(pixels));
    });
    if (done) set_status(app.status, std::string(label) + " · " + name);
}

void open_adjust_dialog(App& app) {
    end_text_edit(app);
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr) {
        post_no_layer(app);
        return;
    }
    core::PixelRect rect;
    const Region region = selection_in_layer(app, *layer, rect);
    if (region == Region::Missed) {
        post_outside(app);
        return;
    }
    AdjustDialog dialog;
    dialog.layer_id = layer->id;
    dialog.kind = layer->kind;
    dialog.kept = layer->image;
    if (region == Region::Part) dialog.region = rect;
    app.dialogs.modal = std::move(dialog);
}

void apply_adjustment(App& app, bool apply) {
    AdjustDialog* open = open_modal<AdjustDialog>(app);
    if (open == nullptr) return;
    const AdjustDialog dialog = std::move(*open);
    app.dialogs.modal.reset();
    core::Document& doc = app.session.document;
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        if (doc.layers[i].id != dialog.layer_id) continue;
        // Back to the kept pixels: the preview never reaches the history.
        doc.layers[i].kind = dialog.kind;
        core::set_layer_image(doc.layers[i], dialog.kept);
        const core::Adjustments& v = dialog.values;
        if (apply && (v.brightness != 0.0f || v.contrast != 0.0f || v.saturation != 0.0f || v.warmth != 0.0f || v.invert)) {
            doc.active = i;
            adjust_active_layer(app, v, tr("Colors adjusted"));
        }
        return;
    }
}

std::optional<core::Rgba8> sample_color(const App& app, float x, float y) {
    const core::Document& doc = app.session.document;
    const auto ix = core::saturate_cast<std::int32_t>(std::floor(x));
    const auto iy = core::saturate_cast<std::int32_t>(std::floor(y));
    if (ix < 0 || iy < 0 || doc.layers.empty()) return std::nullopt;
    if (static_cast<std::uint32_t>(ix) >= doc.width || static_cast<std::uint32_t>(iy) >= doc.height) return std::nullopt;
    const core::RgbaImage px = core::composite_document(doc, core::PixelRect{ix, iy, 1, 1});
    return px.get(0, 0);
}

}  // namespace kestro
