/*
 * Moves, resizes and turns layers, and crops or trims the canvas around them. A TransformBox gives
 * a layer's centre, its size before turning and its angle: layer_transform reads one, and
 * rotate_layer_by and set_layer_box alter it and hand it to apply_transform. The session's
 * `transform_sources` link a turned or resized image to the pixels it came from, so repeated
 * transforms do not pile up resampling loss. Cropping and trimming shift every layer by the cut
 * origin, after which sync_after_canvas_change refits the state that depends on the canvas.
 */
#include "app/commands/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/commands/clipboard.hpp"
#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "app/tools/crop_geometry.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/geometry.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/ops/resample.hpp"
#include "core/text.hpp"

namespace kestro {
namespace {

// Degrees away from an upright angle.
float off_upright(float degrees) {
    // Measured both ways round the circle, so 350 counts as 10 away and not 350.
    const float b = core::normalised_rotation(degrees);
    return std::min(b, 360.0f - b);
}

// Matches the image object itself, not its content, so a layer given new pixels no longer finds
// its old source. The returned pointer goes into a vector: do not keep it across a push or a
// prune.
TransformSource* find_source(App& app, const core::SharedImage& image) {
    for (auto& s : app.session.transform_sources) {
        // Without the expired test, a dead entry would lock to null and match a layer that has no
        // image.
        if (!s.current.expired() && s.current.lock() == image) return &s;
    }
    return nullptr;
}

// A side is at least one pixel: 0.3 rounds to 0 and becomes 1, as does a negative size.
std::uint32_t side_of(float v) { return std::max<std::uint32_t>(1, core::round_to<std::uint32_t>(std::max(v, 0.0f))); }

std::string one_decimal(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
    return buf;
}

}  // namespace

// Brings an angle into the range above -180 up to and including 180: 270 gives -90 and 540 gives
// 180.
float wrap_degrees(float degrees) {
    float v = std::fmod(degrees + 180.0f, 360.0f);
    // std::fmod keeps the sign of its first argument: -190 gives -10 here, then 350, and ends as
    // 170.
    if (v < 0.0f) v += 360.0f;
    v -= 180.0f;
    return v == -180.0f ? 180.0f : v;
}

// Returns the box a layer appears in, or nothing for an index past the end. A turned image is
// larger than the content it holds, so the size and angle come from the recorded source when there
// is one. Despite being a query, this may add an entry to `transform_sources`.
std::optional<TransformBox> layer_transform(App& app, std::size_t index) {
    core::Document& doc = app.session.document;
    if (index >= doc.layers.size()) return std::nullopt;
    const core::Layer& layer = doc.layers[index];
    TransformSource* source = find_source(app, layer.image);
    if (source == nullptr && layer.image) {
        const core::TextProps* props = layer.kind.text_props();
        // Turned text without an entry gets one with no source pixels, since text is rendered anew
        // rather than resampled. Upright text needs none: its image is its box.
        if (props != nullptr && core::normalised_rotation(props->rotation) > 0.01f) {
            // The upright text's box: its layout gives the size its render would.
            if (auto layout = core::layout_text_caret(*props)) {
                prune_transform_sources(app.session.transform_sources);
                app.session.transform_sources.push_back(TransformSource{
                    layer.image, nullptr, layout->box_width, layout->box_height, wrap_degrees(props->rotation)});
                // Taken after the push, because a growing vector may move its elements.
                source = &app.session.transform_sources.back();
            }
        }
    }
    TransformBox box;
    // The centre comes from the current image, as apply_transform places every result around the
    // box's centre.
    box.cx = static_cast<float>(layer.x) + static_cast<float>(layer.width()) * 0.5f;
    box.cy = static_cast<float>(layer.y) + static_cast<float>(layer.height()) * 0.5f;
    if (source != nullptr) {
        box.width = source->box_width;
        box.height = source->box_height;
        box.rotation = source->rotation;
    } else {
        box.width = static_cast<float>(layer.width());
        box.height = static_cast<float>(layer.height());
    }
    return box;
}

// Gives the layer the pixels and position that fit `box`, whose angle is absolute and not an
// addition to the old one. Text is rendered again at a new size, other layers are resampled from
// their source. Whatever can fail runs before the undo step is pushed, so a failed transform
// leaves the layer unchanged.
void apply_transform(App& app, std::size_t index, const TransformBox& box) {
    // A box past the range of a float (an infinite size, a NaN turn) has no
    // pixels to show: ignored, as a box that did not change.
    for (const float v : {box.cx, box.cy, box.width, box.height, box.rotation})
        if (!std::isfinite(v)) return;
    const auto old = layer_transform(app, index);
    if (!old || !app.session.document.layers[index].image) return;
    const float moved = std::hypot(box.cx - old->cx, box.cy - old->cy);
    const float sized = std::hypot(box.width - old->width, box.height - old->height);
    // A whole turn is no turn.
    const float turned = std::fabs(wrap_degrees(box.rotation - old->rotation));
    // Changes under a quarter pixel and a hundredth of a degree are dropped, so a click on a
    // handle leaves no undo step.
    if (moved < 0.25f && sized < 0.25f && turned < 0.01f) return;

    core::Layer& layer = app.session.document.layers[index];
    const float r = box.rotation;
    if (const core::TextProps* props = layer.kind.text_props()) {
        // Text scales evenly by the larger ratio: from 200×50 to 300×50 the ratios are 1.5 and 1,
        // so s is 1.5. The floor of 1 keeps a zero side from dividing.
        const float s = std::max(box.width / std::max(old->width, 1.0f), box.height / std::max(old->height, 1.0f));
        core::TextProps next = core::scaled_text_props(*props, s);
        next.rotation = core::normalised_rotation(r);
        auto image = core::render_text_layer(next);
        if (!image) {
            set_status_error(app.status, tr_fmt("Text render failed: {}", image.error().message()));
            return;
        }
        push_undo(app);
        core::Layer& target = app.session.document.layers[index];
        // A turn changes the image's size, so the corner is worked out from the centre: cx 100 and
        // width 80 give x 60. The size must be read before the image is moved away below.
        target.x = core::round_to<std::int32_t>(box.cx - static_cast<float>(image->width) * 0.5f);
        target.y = core::round_to<std::int32_t>(box.cy - static_cast<float>(image->height) * 0.5f);
        target.kind = core::LayerKind::text(next);
        core::set_layer_image(target, std::move(image.value()));
        // The options must take the new size and angle, or the next apply_text_style on this layer
        // would render the old ones back.
        sync_text_options(app);
    } else {
        TransformSource* entry = find_source(app, layer.image);
        // Starts from the recorded pixels where they exist. A turn of 30 followed by 15 more is
        // then one turn of 45 on the original, not a second turn of a turned image.
        const core::SharedImage source = entry != nullptr && entry->source ? entry->source : layer.image;
        const std::uint32_t tw = side_of(box.width);
        const std::uint32_t th = side_of(box.height);
        core::SharedImage result;
        try {
            require_pixels(tw, th);
            // Untouched pixels stay shared: no copy, and no new upload.
            const bool same_size = tw == source->width && th == source->height;
            const bool turn = off_upright(r) > 0.01f;
            if (same_size && !turn) {
                result = source;
            } else if (same_size) {
                result = core::share(core::rotate_image(*source, r));
            } else {
                // Resizing comes first because tw and th measure the upright box; a turned image
                // has other sides.
                core::RgbaImage resized = core::resize_rgba(*source, tw, th);
                if (turn) resized = core::rotate_image(resized, r);
                result = core::share(std::move(resized));
            }
        } catch (const core::ImageAllocError& e) {
            report_allocation_failure(app, e.what());
            return;
        } catch (const std::bad_alloc&) {
            report_allocation_failure(app, "out of memory");
            return;
        }
        // The result is complete here, so this step always has a change to go with it.
        push_undo(app);
        core::Layer& target = app.session.document.layers[index];
        target.x = core::round_to<std::int32_t>(box.cx - static_cast<float>(result->width) * 0.5f);
        target.y = core::round_to<std::int32_t>(box.cy - static_cast<float>(result->height) * 0.5f);
        core::set_layer_image(target, result);
        prune_transform_sources(app.session.transform_sources);
        // Records the upright size and absolute angle with the result, so the next layer_transform
        // reads back this box and the next transform starts from the same source.
        app.session.transform_sources.push_back(
            TransformSource{result, source, static_cast<float>(tw), static_cast<float>(th), r});
    }
    // A turn takes precedence over a resize in the message. It reports the short way round: from
    // 170 to -170 reads 20.0.
    if (turned >= 0.01f) {
        set_status(app.status, tr_fmt("Rotated {}°", one_decimal(wrap_degrees(r - old->rotation))));
    } else {
        set_status(app.status, tr_fmt("Resized to {}×{}", core::round_to<std::uint32_t>(box.width),
                                      core::round_to<std::uint32_t>(box.height)));
    }
}

// Adds to the present angle and wraps the sum: 170 turned by 20 becomes -170.
void rotate_layer_by(App& app, std::size_t index, float degrees) {
    if (std::fabs(degrees) < 0.05f) return;
    const auto old = layer_transform(app, index);
    if (!old) return;
    TransformBox box = *old;
    box.rotation = wrap_degrees(old->rotation + degrees);
    apply_transform(app, index, box);
}

// The corners describe the box before turning; the layer keeps its angle and turns about the new
// centre.
void set_layer_box(App& app, std::size_t index, float x0, float y0, float x1, float y1) {
    const auto old = layer_transform(app, index);
    if (!old) return;
    TransformBox box = *old;
    box.cx = (x0 + x1) / 2.0f;
    box.cy = (y0 + y1) / 2.0f;
    box.width = x1 - x0;
    box.height = y1 - y0;
    apply_transform(app, index, box);
}

// Takes no undo step of its own, so the caller has to push one first, as nudge_selected does. A
// selected group without a layer range falls through to the active layer.
void move_selected_by(App& app, std::int32_t dx, std::int32_t dy) {
    core::Document& doc = app.session.document;
    auto shift = [&](core::Layer& layer) {
        layer.x = core::clamp_to_i32(std::int64_t{layer.x} + dx);
        layer.y = core::clamp_to_i32(std::int64_t{layer.y} + dy);
    };
    if (doc.selected_group) {
        if (const auto range = core::group_layer_range(doc.layers, *doc.selected_group)) {
            for (std::size_t i = range->first; i < range->second; ++i) shift(doc.layers[i]);
            app.session.history.set_modified(true);
            return;
        }
    }
    if (core::Layer* layer = doc.active_layer()) {
        shift(*layer);
        app.session.history.set_modified(true);
    }
}

void nudge_selected(App& app, std::int32_t dx, std::int32_t dy, bool held_key) {
    const core::Document& doc = app.session.document;
    std::uint64_t key = 0;
    if (doc.selected_group) {
        // The top bit keeps a group and a layer with the same id from sharing a gesture.
        key = (std::uint64_t{1} << 63) | *doc.selected_group;
    } else if (const core::Layer* layer = doc.active_layer()) {
        key = layer->id;
    } else {
        return;
    }
    // Each fresh press is a gesture of its own; its auto-repeat continues it.
    static std::uint64_t presses = 0;
    if (!held_key) ++presses;
    // While a key is held the value stays the same and the moves merge into one undo step. The
    // multiplier spreads the ids: with a plain sum, layer 7 at press 3 would equal layer 8 at
    // press 2.
    push_undo_coalesced(app, key * 0x9E3779B97F4A7C15ull + presses);
    move_selected_by(app, dx, dy);
}

// Returns false when there is no crop or the edit fails, and the rectangle then stays open. Layers
// are shifted but not cut, so their pixels outside the new canvas remain.
bool apply_crop(App& app) {
    if (!app.tools.crop) return false;
    // A copy, because `size` points into it and is read again after the tool's own crop is reset.
    const CropState crop = *app.tools.crop;
    const CropPixels px = crop_pixels(crop.rect());
    const std::int32_t x0 = px.x, y0 = px.y;
    const auto w = static_cast<std::uint32_t>(px.w);
    const auto h = static_cast<std::uint32_t>(px.h);
    const auto* size = std::get_if<core::BatchCrop::Size>(&crop.target.value);
    const bool done = edit_document(app, [&](core::Document& d) {
        d.width = w;
        d.height = h;
        for (auto& layer : d.layers) {
            // The crop's corner becomes the origin: with x0 at 30, a layer at 50 moves to 20.
            layer.x = core::clamp_to_i32(std::int64_t{layer.x} - x0);
            layer.y = core::clamp_to_i32(std::int64_t{layer.y} - y0);
        }
        if (size != nullptr) {
            require_pixels(size->width, size->height);
            core::resize_document(d, size->width, size->height);
        }
    });
    if (!done) return false;
    app.tools.crop.reset();
    // The selection follows the layers, so a copy after the crop takes the
    // same pixels it framed before.
    if (auto& sel = app.tools.selection) {
        sel->x = core::clamp_to_i32(std::int64_t{sel->x} - x0);
        sel->y = core::clamp_to_i32(std::int64_t{sel->y} - y0);
        // The canvas was scaled as well, so the shifted selection would no longer frame the same
        // pixels.
        if (size != nullptr) {
            sel.reset();
        } else {
            sync_after_canvas_change(app);
        }
    }
    const core::Document& doc = app.session.document;
    set_status(app.status, tr_fmt("Cropped to {}×{}", doc.width, doc.height));
    app.tools.tool = Tool::Move;
    app.view.fit_requested = true;
    // Runs last, so it copies the cropped document.
    if (app.settings.copy_after_crop) copy_merged_image(app);
    return true;
}

void cancel_crop(App& app) {
    if (!app.tools.crop) return;
    app.tools.crop.reset();
    app.tools.tool = Tool::Move;
}

void set_crop_ratio(App& app, const core::BatchCrop& target) {
    if (!app.tools.crop) return;
    const core::Document& doc = app.session.document;
    // A zero side has no ratio: refused, the rectangle stays as it was.
    if (auto rect = ratio_rect(target, static_cast<float>(doc.width), static_cast<float>(doc.height))) {
        app.tools.crop->target = target;
        app.tools.crop->set_rect(*rect);
    }
}

// Call after the canvas size changes. An open crop rectangle is rebuilt from its target rather
// than adjusted, and a selection with no area left on the canvas is dropped.
void sync_after_canvas_change(App& app) {
    const core::Document& doc = app.session.document;
    if (app.tools.crop) {
        if (auto rect = ratio_rect(app.tools.crop->target, static_cast<float>(doc.width), static_cast<float>(doc.height))) {
            app.tools.crop->set_rect(*rect);
        }
    }
    if (auto& sel = app.tools.selection) {
        // Edges are turned back into position and size: left 80 and right 100 are stored as x 80,
        // width 20.
        if (const auto area = clip_selection(*sel, core::Span64{0, 0, doc.width, doc.height})) {
            *sel = Selection{static_cast<std::int32_t>(area->left), static_cast<std::int32_t>(area->top),
                             static_cast<std::uint32_t>(area->right - area->left),
                             static_cast<std::uint32_t>(area->bottom - area->top)};
        } else {
            sel.reset();
        }
    }
    sync_text_options(app);
}

// Looks for the border in the merged picture, not in single layers, and then moves the canvas
// edges without cutting any layer.
void trim_borders(App& app) {
    core::Document& doc = app.session.document;
    if (doc.layers.empty()) return;
    auto composite = core::try_composite_document(doc, core::PixelRect{0, 0, doc.width, doc.height});
    if (!composite) {
        report_allocation_failure(app, composite.error().display().c_str());
        return;
    }
    const auto content = core::trim_border(*composite, 8);
    if (!content) {
        set_status_with_kind(app.status, StatusKind::Notice,
                             std::string(tr("The image is a single color; nothing to trim")));
        return;
    }
    if (content->x == 0 && content->y == 0 && content->width == doc.width && content->height == doc.height) {
        set_status(app.status, tr("No uniform border to trim"));
        return;
    }
    // Built now, while `doc` still has its old size; the edit below changes it.
    const std::string text = tr_fmt("Trimmed {}×{} → {}×{}", doc.width, doc.height, content->width, content->height);
    // May remove a blank text layer, so it runs before the layers are shifted.
    end_text_edit(app);
    const core::PixelRect rect = *content;
    edit_document(app, [&](core::Document& d) {
        d.width = rect.width;
        d.height = rect.height;
        for (auto& layer : d.layers) {
            // Cutting 12 pixels from the left moves a layer at 0 to -12, so the picture stays in
            // place on the smaller canvas.
            layer.x = core::clamp_to_i32(std::int64_t{layer.x} - rect.x);
            layer.y = core::clamp_to_i32(std::int64_t{layer.y} - rect.y);
        }
    });
    app.tools.selection.reset();
    sync_after_canvas_change(app);
    app.view.fit_requested = true;
    // Set last, since ending the text edit may have put up a message of its own.
    set_status(app.status, text);
}

}  // namespace kestro
