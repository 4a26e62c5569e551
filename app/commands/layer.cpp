/*
 * Changes the layer stack: adding, copying, merging, moving, grouping, trimming and renaming
 * layers. The commands that alter layers pass a change to layer_command, which does nothing on an
 * empty document, runs it through edit_document and then re-reads the text options and posts the
 * status. Changes that meet a missing layer or group return early, and those that run out of image
 * memory throw. Layers are stored bottom to top and a group is a run of neighbouring layers
 * carrying its id, so code that regroups layers calls normalize_layers at the end.
 */
#include "app/commands/layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/commands/edit.hpp"
#include "app/commands/text.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {
namespace {

// A change has no return value, so a failed status is turned into an exception that leaves the
// change part way through.
void require(const core::Status& status) {
    if (!status) throw core::ImageAllocError(status.error().display());
}

// One undo step, the change, the text options re-read, the status.
template <class Change>
void layer_command(App& app, std::string_view status, Change&& change) {
    if (app.session.document.layers.empty()) return;
    if (!edit_document(app, std::forward<Change>(change))) return;
    sync_text_options(app);
    set_status(app.status, status);
}

// The stored index can be unset or past the end; both come back as none, and callers then change
// nothing.
std::optional<std::size_t> active_index(const core::Document& d) {
    if (d.active && *d.active < d.layers.size()) return d.active;
    return std::nullopt;
}

core::RgbaImage composite_or_throw(const core::Document& d, const core::PixelRect& rect) {
    auto image = core::try_composite_document(d, rect);
    if (!image) throw core::ImageAllocError(image.error().display());
    return std::move(image.value());
}

// The order of the stack: ids and groups bottom to top.
std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> stack_order(const core::Document& d) {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> out;
    out.reserve(d.layers.size());
    for (const auto& layer : d.layers) out.emplace_back(layer.id, layer.group);
    return out;
}

}  // namespace

void make_layer_active(App& app, std::size_t index) {
    core::Document& doc = app.session.document;
    if (index >= doc.layers.size()) return;
    doc.active = index;
    // A selected group takes precedence over the active layer in group_layers, so it is cleared
    // when a single layer is picked.
    doc.selected_group.reset();
    sync_text_options(app);
}

void new_empty_layer(App& app, std::uint32_t width, std::uint32_t height, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        core::insert_layer(d, core::RgbaImage::create(width, height), "Layer", 0, 0, core::LayerKind::raster());
    });
}

void duplicate_active_layer(App& app, std::string_view status) {
    layer_command(app, status, [](core::Document& d) {
        if (auto i = active_index(d)) core::duplicate_layer(d, *i);
    });
}

void merge_active_down(App& app, std::string_view status) {
    layer_command(app, status, [](core::Document& d) {
        if (auto i = active_index(d)) require(core::merge_down(d, *i));
    });
}

void delete_active_layer(App& app, std::string_view status) {
    layer_command(app, status, [](core::Document& d) {
        if (auto i = active_index(d)) core::remove_layer(d, *i);
    });
}

void delete_selected_group(App& app, std::uint64_t group, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) { core::delete_group(d, group); });
}

void move_group_step(App& app, std::uint64_t group, bool up, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) { core::move_group(d, group, up); });
}

void move_active_layer_step(App& app, bool up, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        if (auto i = active_index(d)) core::move_layer_step(d, *i, up);
    });
}

void move_to_end(App& app, std::optional<std::uint64_t> group, std::size_t index, bool to_top, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        // The index must be valid even when a group is moved, although the group branch does not
        // use the layer.
        if (index >= d.layers.size()) return;
        const std::uint64_t id = d.layers[index].id;
        // An upper bound in case the order never settles, for instance if two orders alternated: 5
        // layers allow 12 steps. Normally the comparison below ends the loop sooner.
        const std::size_t limit = 2 * d.layers.size() + 2;
        for (std::size_t step = 0; step < limit; ++step) {
            const auto before = stack_order(d);
            if (group) {
                core::move_group(d, *group, to_top);
            } else {
                // The layer's index shifts with each step, so it is looked up again by its id.
                const auto at = d.layer_index(id);
                if (!at) break;
                core::move_layer_step(d, *at, to_top);
            }
            // A step that leaves the order as it was means the end has been reached.
            if (stack_order(d) == before) break;
        }
    });
}

void duplicate_group(App& app, std::uint64_t group, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        const core::Group* source = d.find_group(group);
        const auto range = core::group_layer_range(d.layers, group);
        if (source == nullptr || !range) return;
        // Copied by value, because `source` points into d.groups and the push_back below may move
        // that storage.
        core::Group copy = *source;
        copy.id = d.take_id();
        copy.name = source->name + " copy";
        std::vector<core::Layer> copies;
        // The range is half-open. Each copy gets an id of its own, since layers are looked up by
        // id, and joins the new group.
        for (std::size_t i = range->first; i < range->second; ++i) {
            core::Layer layer = core::clone_layer(d.layers[i]);
            layer.id = d.take_id();
            layer.group = copy.id;
            copies.push_back(std::move(layer));
        }
        d.groups.push_back(std::move(copy));
        const auto at = d.layers.begin() + static_cast<std::ptrdiff_t>(range->second);
        const std::size_t count = copies.size();
        d.layers.insert(at, std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
        // The topmost copy becomes active: a group at 2 to 5 has three layers, the copies go in at
        // 5, and the active index is 5 + 3 - 1 = 7.
        d.active = range->second + count - 1;
        d.selected_group = d.groups.back().id;
    });
}

void merge_group(App& app, std::uint64_t group, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        const core::Group* source = d.find_group(group);
        const auto range = core::group_layer_range(d.layers, group);
        if (source == nullptr || !range) return;
        // The group as it would show: a hidden group still merges what it
        // holds, and the merged layer keeps the group's visibility.
        core::Document shown;
        shown.width = d.width;
        shown.height = d.height;
        core::Group shown_group = *source;
        shown_group.visible = true;
        shown.groups.push_back(shown_group);
        // Hidden layers are left out of the picture, but the erase below covers the whole range,
        // so they are gone after the merge.
        for (std::size_t i = range->first; i < range->second; ++i) {
            if (d.layers[i].visible) shown.layers.push_back(core::clone_layer(d.layers[i]));
        }
        // Without bounds there is nothing to render, so the group is deleted instead of merged.
        const auto bounds = core::group_bounds(shown.layers, group);
        if (!bounds) {
            core::delete_group(d, group);
            return;
        }
        // Starts from the group's lowest layer, visible or not, and then overwrites its picture,
        // name, place and look.
        core::Layer merged = core::clone_layer(d.layers[range->first]);
        // The composite is made before d.layers is touched, as it can throw.
        core::set_layer_image(merged, composite_or_throw(shown, *bounds));
        merged.name = source->name;
        merged.x = bounds->x;
        merged.y = bounds->y;
        // Opacity and blending are already in the composited pixels. Keeping the lowest layer's
        // 0.5 here would fade them a second time, to a quarter.
        merged.opacity = 1.0f;
        merged.visible = source->visible;
        merged.blend = core::BlendMode::Normal;
        merged.group.reset();
        merged.kind = core::LayerKind::raster();
        const auto first = d.layers.begin() + static_cast<std::ptrdiff_t>(range->first);
        d.layers.erase(first, d.layers.begin() + static_cast<std::ptrdiff_t>(range->second));
        // The position is worked out afresh, because the erase invalidated the iterators. A group
        // at 2 to 5 leaves one layer at 2, where the group's bottom was.
        d.layers.insert(d.layers.begin() + static_cast<std::ptrdiff_t>(range->first), std::move(merged));
        d.active = range->first;
        d.selected_group.reset();
        core::normalize_layers(d);
    });
}

void trim_layer_to_canvas(App& app, std::string_view status) {
    layer_command(app, status, [](core::Document& d) {
        const auto i = active_index(d);
        if (!i) return;
        core::Layer& layer = d.layers[*i];
        const core::Span64 s = layer.span();
        // The overlap of layer and canvas, in 64-bit canvas coordinates. A layer from -30 to 70 on
        // a canvas 50 wide gives x0 = 0 and x1 = 50, hence w = 50 and sx = 30 below.
        const std::int64_t x0 = std::max<std::int64_t>(s.left, 0);
        const std::int64_t y0 = std::max<std::int64_t>(s.top, 0);
        const std::int64_t x1 = std::min<std::int64_t>(s.right, d.width);
        const std::int64_t y1 = std::min<std::int64_t>(s.bottom, d.height);
        // A layer wholly outside the canvas stays in the stack with a 1×1 image at the corner, as
        // there is no overlap to copy.
        if (x1 <= x0 || y1 <= y0) {
            core::set_layer_image(layer, core::RgbaImage::create(1, 1));
            layer.x = 0;
            layer.y = 0;
            return;
        }
        // Already inside the canvas: the image is kept and no copy is made.
        if (x0 == s.left && y0 == s.top && x1 == s.right && y1 == s.bottom) return;
        const auto w = static_cast<std::uint32_t>(x1 - x0);
        const auto h = static_cast<std::uint32_t>(y1 - y0);
        // May start uninitialised, because the loop writes all w × h pixels, four bytes each.
        core::RgbaImage part = core::RgbaImage::create_uninit(w, h);
        const auto sx = static_cast<std::size_t>(x0 - s.left);
        const auto sy = static_cast<std::uint32_t>(y0 - s.top);
        for (std::uint32_t row = 0; row < h; ++row) {
            std::memcpy(part.row(row), layer.image->row(sy + row) + sx * 4, std::size_t{w} * 4);
        }
        // Replaces the image the rows were read from, so it has to follow the loop. The new place
        // then keeps the remaining pixels where they were on the canvas.
        core::set_layer_image(layer, std::move(part));
        layer.x = static_cast<std::int32_t>(x0);
        layer.y = static_cast<std::int32_t>(y0);
    });
}

void group_layers(App& app, std::string name, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        std::size_t first = 0, end = 0;
        // With a group selected, all its layers move to the new group. A layer carries a single
        // group id, so groups do not nest and the old one is left without layers.
        if (d.selected_group) {
            const auto range = core::group_layer_range(d.layers, *d.selected_group);
            if (!range) return;
            first = range->first;
            end = range->second;
        } else if (const auto i = active_index(d)) {
            // A single active layer becomes the half-open range of one, so the loop below serves
            // both cases.
            first = *i;
            end = *i + 1;
        } else {
            return;
        }
        core::Group group;
        group.id = d.take_id();
        group.name = std::move(name);
        d.groups.push_back(group);
        for (std::size_t i = first; i < end; ++i) d.layers[i].group = group.id;
        d.selected_group = group.id;
        core::normalize_layers(d);
    });
}

void ungroup_layers(App& app, std::uint64_t group, std::string_view status) {
    layer_command(app, status, [&](core::Document& d) {
        for (auto& layer : d.layers) {
            if (layer.group == group) layer.group.reset();
        }
        // No layer belongs to this group any more, so a selection of it would point at nothing.
        if (d.selected_group == group) d.selected_group.reset();
        core::normalize_layers(d);
    });
}

void flatten_image(App& app, std::string_view status) {
    layer_command(app, status, [](core::Document& d) {
        // Rendered before the layers are cleared: it reads them, and it can throw while the
        // document is still whole. Hidden layers are cleared along with the rest.
        core::RgbaImage image = composite_or_throw(d, core::PixelRect{0, 0, d.width, d.height});
        d.layers.clear();
        d.groups.clear();
        core::Layer layer;
        layer.id = d.take_id();
        layer.name = "Background";
        core::set_layer_image(layer, std::move(image));
        layer.revision = 0;
        d.layers.push_back(std::move(layer));
        d.active = 0;
        d.selected_group.reset();
    });
}

void rename_layer(App& app, std::string name, std::size_t index, std::string_view status) {
    // Checked before layer_command, so a bad index neither takes an undo step nor posts a status.
    if (index >= app.session.document.layers.size()) return;
    layer_command(app, status, [&](core::Document& d) { d.layers[index].name = std::move(name); });
}

void qa_set_blend(App& app, std::size_t index, core::BlendMode mode) {
    layer_command(app, "blend", [&](core::Document& d) {
        // The qa commands that take an index check it inside the change, so a bad one alters no
        // layer.
        if (index < d.layers.size()) d.layers[index].blend = mode;
    });
}

void qa_move_layer(App& app, std::size_t from, std::size_t to) {
    layer_command(app, "layermove", [&](core::Document& d) { core::move_layer_to(d, from, to, std::nullopt); });
}

void qa_rename_layer(App& app, std::string name, std::size_t index) {
    layer_command(app, "rename", [&](core::Document& d) {
        if (index < d.layers.size()) d.layers[index].name = std::move(name);
    });
}

void qa_set_opacity(App& app, float opacity) {
    // Also what allows the change to dereference d.active without a check of its own.
    if (active_index(app.session.document) == std::nullopt) return;
    // A stored NaN or an opacity outside 0..1 would make the saved project
    // unreadable; keep the value as a slider could set it.
    if (!std::isfinite(opacity)) return;
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    layer_command(app, "opacity", [&](core::Document& d) { d.layers[*d.active].opacity = opacity; });
}

void qa_set_visible(App& app, bool visible) {
    if (active_index(app.session.document) == std::nullopt) return;
    layer_command(app, "visible", [&](core::Document& d) { d.layers[*d.active].visible = visible; });
}

void qa_delete_layer(App& app, std::size_t index) {
    layer_command(app, "delete", [&](core::Document& d) {
        if (index < d.layers.size()) core::remove_layer(d, index);
    });
}

void qa_duplicate_layer(App& app, std::size_t index) {
    layer_command(app, "dup", [&](core::Document& d) {
        if (index < d.layers.size()) core::duplicate_layer(d, index);
    });
}

void qa_move_layer_down(App& app, std::size_t index) {
    layer_command(app, "down", [&](core::Document& d) {
        if (index < d.layers.size()) core::move_layer_step(d, index, false);
    });
}

void qa_merge_down(App& app, std::size_t index) {
    layer_command(app, "merge", [&](core::Document& d) {
        // Takes the given index instead of the active layer, but a failed merge throws just as in
        // merge_active_down.
        if (index < d.layers.size()) require(core::merge_down(d, index));
    });
}

}  // namespace kestro
