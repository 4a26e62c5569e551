/*
 * Changes pixels in place of a layer's old ones: blur, mosaic, clearing and colour adjustment,
 * plus picking a colour from the canvas. The pixel changes share one path: find the layer and the
 * part of it that the selection allows, copy its pixels inside edit_document, change the copy and
 * set it as the layer's image. The colour dialog differs, since its state holds the original
 * pixels and kind, which are put back before a final adjustment runs, so that undo returns to
 * them. Areas arrive in canvas pixels and are shifted by the layer's position before they index an
 * image.
 */
#include "app/commands/effects.hpp"

#include <algorithm>
#include <cmath>

#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "app/platform/desktop.hpp"
#include "app/ui/color_math.hpp"
#include "core/effects.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/parallel.hpp"

namespace kestro {
namespace {

// Whole means that there is no selection, so the full layer is affected; Missed means that there
// is one but it does not touch the layer. The two must stay apart, or a selection beside the layer
// would change all of it.
enum class Region : std::uint8_t { Whole, Part, Missed };

// The selection inside the active layer, in layer pixels.
Region selection_in_layer(const App& app, const core::Layer& layer, core::PixelRect& out) {
    // The out rectangle is written only for Part; in the other two cases the caller's value stays
    // as it was and must not be read as a result.
    if (!app.tools.selection) return Region::Whole;
    const core::Span64 s = layer.span();
    const auto area = clip_selection(*app.tools.selection, s);
    if (!area) return Region::Missed;
    out = core::PixelRect{static_cast<std::int32_t>(area->left - s.left), static_cast<std::int32_t>(area->top - s.top),
                          static_cast<std::uint32_t>(area->right - area->left),
                          static_cast<std::uint32_t>(area->bottom - area->top)};
    return Region::Part;
}

void post_outside(App& app) {
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("The selection is outside the active layer")));
}

void post_no_layer(App& app) {
    set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("Select a layer first")));
}

// The layer an area effect works on: the active raster layer, else the
// topmost drawn raster layer, else the active layer of any kind; each must
// meet the area.
std::optional<std::size_t> effect_target(const core::Document& doc, const core::Span64& area) {
    auto meets = [&](const core::Layer& l) { return !core::intersect(l.span(), area).empty(); };
    const core::Layer* active = doc.active_layer();
    if (active != nullptr && active->kind.is_raster() && meets(*active)) return doc.active;
    const core::GroupIndex groups(doc);
    // Layers are stored bottom to top, so counting down finds the topmost first. The test before
    // the decrement lets the unsigned index stop cleanly at 0 and skips the loop when there are no
    // layers.
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
        const core::Layer& l = doc.layers[i];
        if (l.visible && core::effective_opacity(groups, l) > 0.0f && l.kind.is_raster() && meets(l)) return i;
    }
    // Last resort: an active text or shape layer, for instance, is taken only when no drawn raster
    // layer lies under the area.
    if (active != nullptr && meets(*active)) return doc.active;
    return std::nullopt;
}

// Blurs `area` (inside the image) with its surroundings up to twice the
// radius taking part; only the area's pixels change.
void blur_area(core::RgbaImage& pixels, const core::Span64& area, std::uint32_t radius) {
    // Bounding the radius first also bounds the margin below, so a huge style value cannot inflate
    // the arithmetic.
    const std::uint32_t r = bounded_blur_radius(radius, pixels.width, pixels.height);
    const std::int64_t grow = 2 * std::int64_t{r};
    // The margin is cut off at the image's edges. With an area starting at x = 10 and r = 4, the
    // margin is 8 and the piece starts at 2; with r = 8 it would start at -6 and is clipped to 0.
    const core::Span64 piece_span =
        core::intersect(core::Span64{area.left - grow, area.top - grow, area.right + grow, area.bottom + grow},
                        core::Span64{0, 0, pixels.width, pixels.height});
    const auto pw = static_cast<std::uint32_t>(piece_span.right - piece_span.left);
    const auto ph = static_cast<std::uint32_t>(piece_span.bottom - piece_span.top);
    // The piece starts without defined pixels, which is fine only because the loop below fills
    // every row in full before the blur reads it.
    core::RgbaImage piece = core::RgbaImage::create_uninit(pw, ph);
    const auto px = static_cast<std::size_t>(piece_span.left);
    const auto py = static_cast<std::uint32_t>(piece_span.top);
    core::parallel_rows(0, ph, [&](std::size_t y) {
        const auto row = static_cast<std::uint32_t>(y);
        std::copy_n(pixels.row(py + row) + px * 4, piece.stride(), piece.row(row));
    });
    core::blur_image(piece, r);
    // The area's position within the piece, in the first example above 10 - 2 = 8. Only these
    // columns and rows are written back, so the blurred margin is discarded and the surroundings
    // keep their pixels.
    const auto ax = static_cast<std::size_t>(area.left - piece_span.left);
    const auto ay = static_cast<std::uint32_t>(area.top - piece_span.top);
    const auto aw = static_cast<std::size_t>(area.right - area.left);
    core::parallel_rows(0, static_cast<std::size_t>(area.bottom - area.top), [&](std::size_t y) {
        const auto row = static_cast<std::uint32_t>(y);
        std::copy_n(piece.row(ay + row) + ax * 4, aw * 4,
                    pixels.row(static_cast<std::uint32_t>(area.top) + row) + static_cast<std::size_t>(area.left) * 4);
    });
}

// Ends a text edit; the active layer and the selection inside it, or null
// after posting why there is none.
const core::Layer* layer_for_colour_change(App& app, Region& region, core::PixelRect& rect) {
    end_text_edit(app);
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr) {
        post_no_layer(app);
        return nullptr;
    }
    region = selection_in_layer(app, *layer, rect);
    if (region == Region::Missed) {
        post_outside(app);
        return nullptr;
    }
    return layer;
}

}  // namespace

// Limits the radius to twice the longer side: 500 on a 100 × 50 image becomes 200, while 30 stays
// 30. The doubling is done in 64 bits so that it cannot wrap, and the result never exceeds the
// given radius, so it fits the return type.
std::uint32_t bounded_blur_radius(std::uint32_t radius, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t bound = 2 * std::uint64_t{std::max(width, height)};
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(radius, bound));
}

void blur_or_mosaic(App& app, const core::PixelRect& rect, bool blur) {
    core::Span64 area = core::span_of(rect);
    if (const auto& sel = app.tools.selection) {
        // The right and bottom edges are summed in 64 bits, because a position plus an unsigned
        // size can exceed 32 bits.
        area = core::intersect(area, core::Span64{sel->x, sel->y, std::int64_t{sel->x} + sel->width,
                                                  std::int64_t{sel->y} + sel->height});
        if (area.empty()) {
            set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("That area is outside the selection")));
            return;
        }
    }
    const core::Document& doc = app.session.document;
    const auto index = effect_target(doc, area);
    if (!index) {
        set_status_with_kind(app.status, StatusKind::Notice, std::string(tr("No image layer under that area")));
        return;
    }
    const core::Layer& layer = doc.layers[*index];
    // From canvas to layer pixels, then clipped to the image. For a layer at x = 50 that is 100
    // wide, a canvas area from 40 to 80 becomes -10 to 30 and then 0 to 30. The target was chosen
    // for meeting the area, so something is left.
    const core::Span64 local = core::intersect(
        core::Span64{area.left - layer.x, area.top - layer.y, area.right - layer.x, area.bottom - layer.y},
        core::Span64{0, 0, layer.width(), layer.height()});
    const std::string name = layer.name;
    const EffectStyle style = app.tools.styles.effect;
    const bool done = edit_document(app, [&](core::Document& d) {
        core::Layer& target = d.layers[*index];
        // A deep copy, because the layer image is shared with the document that goes on the
        // history; writing into it directly would change the undo state too.
        core::RgbaImage pixels = *target.image;
        if (blur) {
            blur_area(pixels, local, style.radius);
        } else {
            const core::PixelRect in_layer{static_cast<std::int32_t>(local.left), static_cast<std::int32_t>(local.top),
                                           static_cast<std::uint32_t>(local.right - local.left),
                                           static_cast<std::uint32_t>(local.bottom - local.top)};
            core::apply_mosaic(pixels, in_layer, style.block);
        }
        // The target may be a text or shape layer. Once its pixels are changed by hand it has to
        // count as plain raster.
        target.kind = core::LayerKind::raster();
        core::set_layer_image(target, std::move(pixels));
    });
    if (!done) return;
    set_status(app.status, blur ? tr_fmt("Blur applied to \"{}\"", name) : tr_fmt("Mosaic applied to \"{}\"", name));
}

// The layer-relative rectangle computed here serves only to detect a miss. The erase itself is
// given the selection in canvas pixels, together with the index of the active layer.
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
    const bool cleared = edit_document(app, [&](core::Document& d) {
        core::erase_rect(d.layers, *d.active, core::PixelRect{sel.x, sel.y, sel.width, sel.height});
    });
    if (cleared) set_status(app.status, tr("Cleared the selected area"));
}

void adjust_active_layer(App& app, const core::Adjustments& values, std::string_view label) {
    core::PixelRect rect;
    Region region = Region::Whole;
    const core::Layer* layer = layer_for_colour_change(app, region, rect);
    if (layer == nullptr) return;
    const std::string name = layer->name;
    // The index is kept rather than the pointer, since the change runs on a clone whose layers are
    // other objects in the same order.
    const std::size_t index = *app.session.document.active;
    const bool done = edit_document(app, [&](core::Document& d) {
        core::Layer& target = d.layers[index];
        core::RgbaImage pixels = *target.image;
        // No rectangle means the whole image; the rectangle is passed on only when a selection
        // covers part of the layer.
        core::apply_adjustments(pixels, values, region == Region::Part ? std::optional(rect) : std::nullopt);
        target.kind = core::LayerKind::raster();
        core::set_layer_image(target, std::move(pixels));
    });
    if (done) set_status(app.status, std::string(label) + " · " + name);
}

// The dialog remembers the layer by id, not by index or pointer, so it can be found again after
// layers were moved. Nothing goes on the history here; that happens when the dialog is applied.
void open_adjust_dialog(App& app) {
    core::PixelRect rect;
    Region region = Region::Whole;
    const core::Layer* layer = layer_for_colour_change(app, region, rect);
    if (layer == nullptr) return;
    // One open before this one puts its kept pixels back first, so those
    // are the ones kept again.
    apply_adjustment(app, false);
    AdjustDialog dialog;
    dialog.layer_id = layer->id;
    dialog.kind = layer->kind;
    // This has to be read after the call above. That call restores the image in the existing layer
    // without replacing the document, so the layer pointer is still good and now shows the
    // original pixels instead of a previewed version.
    dialog.kept = layer->image;
    if (region == Region::Part) dialog.region = rect;
    app.dialogs.adjust_state = std::move(dialog);
}

// Closes the colour dialog, if one is open, and restores its layer; with apply set, the adjustment
// is then made again as a proper edit. If the layer no longer exists, the dialog just closes and
// its kept pixels are dropped.
void apply_adjustment(App& app, bool apply) {
    if (!app.dialogs.adjust_state) return;
    const AdjustDialog dialog = std::move(*app.dialogs.adjust_state);
    // Cleared before any further work, so a nested call finds no open dialog and returns at once.
    app.dialogs.adjust_state.reset();
    core::Document& doc = app.session.document;
    for (std::size_t i = 0; i < doc.layers.size(); ++i) {
        if (doc.layers[i].id != dialog.layer_id) continue;
        // Back to the kept pixels: the preview never reaches the history.
        doc.layers[i].kind = dialog.kind;
        core::set_layer_image(doc.layers[i], dialog.kept);
        const core::Adjustments& v = dialog.values;
        // Neutral values add no history step: applying a dialog with all sliders at 0 and no
        // inversion only restores the layer.
        if (apply && (v.brightness != 0.0f || v.contrast != 0.0f || v.saturation != 0.0f || v.warmth != 0.0f || v.invert)) {
            // adjust_active_layer works on whichever layer is active, and the user may have
            // activated another one while the dialog was open.
            doc.active = i;
            adjust_active_layer(app, v, tr("Colors adjusted"));
        }
        return;
    }
}

std::optional<core::Rgba8> sample_color(const App& app, float x, float y) {
    const core::Document& doc = app.session.document;
    // Floor rather than truncation, so that -0.5 becomes -1 and is rejected below instead of
    // landing on pixel 0. Inside the canvas, 10.9 gives pixel 10.
    const auto ix = core::saturate_cast<std::int32_t>(std::floor(x));
    const auto iy = core::saturate_cast<std::int32_t>(std::floor(y));
    if (ix < 0 || iy < 0 || doc.layers.empty()) return std::nullopt;
    // The casts to unsigned are valid only because negative values have already been turned away.
    if (static_cast<std::uint32_t>(ix) >= doc.width || static_cast<std::uint32_t>(iy) >= doc.height) return std::nullopt;
    // Compositing a 1 × 1 area gives the colour as the layers blend at that point, not the active
    // layer's own pixel, without rendering the rest of the canvas.
    const core::RgbaImage px = core::composite_document(doc, core::PixelRect{ix, iy, 1, 1});
    return px.get(0, 0);
}

// Stores the colour for the given tool's style and puts its hex form on the clipboard. The picked
// colour is remembered with its alpha, but most styles get it fully opaque, so a pick from a
// translucent spot does not make the tool translucent.
void apply_picked_color(App& app, core::Rgba8 color, Tool tool) {
    app.tools.picked_color = color;
    const core::Rgba8 opaque{color[0], color[1], color[2], 255};
    ToolStyles& styles = app.tools.styles;
    std::string_view label;
    switch (tool) {
        case Tool::Text:
            styles.text.color = opaque;
            apply_text_style(app);
            label = tr("text color");
            break;
        case Tool::Pen:
            if (styles.pen_mode == PenMode::Highlighter) {
                core::Rgba8& c = styles.highlighter.color;
                // The highlighter takes over red, green and blue but keeps its own alpha, as an
                // opaque stroke would hide what it marks.
                c = {color[0], color[1], color[2], c[3]};
                label = tr("highlighter color");
            } else {
                styles.pen.color = opaque;
                label = tr("pen color");
            }
            break;
        case Tool::Rect:
        case Tool::Ellipse:
        case Tool::Line:
        case Tool::Arrow:
            styles.shape.stroke_color = opaque;
            label = tr("line color");
            break;
        case Tool::StepBadge:
            styles.badge.color = opaque;
            label = tr("badge color");
            break;
        default:
            styles.text.color = opaque;
            styles.pen.color = opaque;
            styles.shape.stroke_color = opaque;
            styles.badge.color = opaque;
            label = tr("all tool colors");
            break;
    }
    const std::string hex = "#" + hex_digits(color);
    // A clipboard failure does not undo the pick; the message then just leaves out that the hex
    // was copied.
    const bool copied = clipboard_set_text(hex).ok();
    set_status_success(app.status, copied ? tr_fmt("Picked {} for {} · hex copied", hex, std::string(label))
                                          : tr_fmt("Picked {} for {}", hex, std::string(label)));
}

}  // namespace kestro
