/*
 * Draws the layer stack as a scrolling list and turns clicks, drags and renames into edits of the
 * document. Each frame layers_list drops unused thumbnails, flattens the document into rows, draws
 * the rows in view and then handles a drag. Drawing leaves the document alone: it records at most
 * one event, which finish applies at the end, so row indices and references hold for the whole
 * pass. Layers are stored bottom first but listed top first, so slots count down the screen while
 * document indices count up it. Drag, rename and thumbnail state lives in App between frames.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/panels/layers_list.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "app/app.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/text.hpp"
#include "app/i18n.hpp"
#include "app/platform/window.hpp"
#include "app/panels/layer_properties.hpp"
#include "app/status.hpp"
#include "app/ui/cursors.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "app/ui/tooltip.hpp"
#include "app/ui/widgets.hpp"
#include "app/ui/widgets_paint.hpp"
#include "app/ui/wide_glyphs.hpp"
#include "app/workers.hpp"
#include "core/numeric.hpp"
#include "core/ops/resample.hpp"

namespace kestro {

// Lists the rows from the top layer down, with a group's header before its members. The header
// carries the index of the topmost member. Layers A, B, C, D with B and C in a group give D,
// header (index 2), C, B, A; collapsed, the group leaves D, header, A.
std::vector<LayerRow> layer_row_list(const core::Document& doc) {
    std::vector<LayerRow> rows;
    rows.reserve(doc.layers.size());
    const core::GroupIndex groups(doc);
    // Testing before the decrement lets the unsigned index reach 0 without wrapping round.
    for (std::size_t i = doc.layers.size(); i-- > 0;) {
        const auto group = doc.layers[i].group;
        if (group) {
            // A header is due where the layer above is missing or belongs elsewhere. This relies
            // on a group's members lying together, as a split group would get two headers.
            const bool first = i + 1 == doc.layers.size() || doc.layers[i + 1].group != group;
            if (first) rows.push_back(LayerRow{group, i});
            const core::Group* g = groups.find(*group);
            if (g != nullptr && g->collapsed) continue;
        }
        rows.push_back(LayerRow{std::nullopt, i});
    }
    return rows;
}

// Returns the gap between rows that the pointer is nearest: 0 above the first row, row_count below
// the last. If rows were 40 high at a pitch of 41, a pointer 70 below rows_top would give (70 -
// 20) / 41 = 1.22 and so slot 2, since the second row's midpoint at 61 lies above it.
std::size_t drop_slot(float rows_top, float pitch, std::size_t row_count, float pointer_y) {
    // Row i's midpoint lies above the pointer while i < v.
    const float v = (pointer_y - rows_top - kLayerRowHeight * 0.5f) / pitch;
    // Written as a negation so a NaN also ends here and does not reach the conversion below.
    if (!(v > 0.0f)) return 0;
    return std::min(row_count, core::round_to<std::size_t>(std::ceil(v)));
}

namespace {

// The document index just above a row, i.e. where a drop over it lands.
std::size_t index_above(const core::Document& doc, const LayerRow& row) {
    // Above a layer row is the next index up. Above a header means past the whole group: members
    // at 3 to 5 give 6, since the range's end is exclusive.
    if (!row.group) return row.index + 1;
    const auto range = core::group_layer_range(doc.layers, *row.group);
    return range ? range->second : 0;
}

std::optional<std::uint64_t> join_group(const core::Document& doc, const std::vector<LayerRow>& rows,
                                        std::size_t slot, bool past_indent) {
    // The row above the gap decides which group a drop joins, so a drop at the very top joins
    // none.
    if (slot == 0) return std::nullopt;
    const LayerRow& above = rows[slot - 1];
    if (above.group) {
        const core::Group* g = doc.find_group(*above.group);
        // Under an open group's header the drop becomes its top member; under a collapsed one it
        // stays outside.
        if (g == nullptr || g->collapsed) return std::nullopt;
        return above.group;
    }
    const auto g = doc.layers[above.index].group;
    if (!g) return std::nullopt;
    // Below the last member the gap could belong to the group or to what follows, and the
    // pointer's x settles it.
    if (past_indent) return g;
    // Between two members of the same group the drop joins, however far left the pointer is.
    if (slot < rows.size() && !rows[slot].group && doc.layers[rows[slot].index].group == g) return g;
    return std::nullopt;
}

}  // namespace

// Turns a slot into the event a release would cause, or nothing if the drop is not allowed or
// would change nothing. The caller draws its marker only when there is a result.
std::optional<Drop> drop_at(const core::Document& doc, const std::vector<LayerRow>& rows, const RowsDrag& drag,
                            std::size_t slot, bool past_indent) {
    slot = std::min(slot, rows.size());
    // Rows run downwards and indices upwards, so dropping before a row means landing just above
    // its layer. Past the last row is the bottom of the stack, index 0.
    const std::size_t target = slot < rows.size() ? index_above(doc, rows[slot]) : 0;
    const std::size_t count = doc.layers.size();
    if (drag.layer) {
        const std::size_t from = *drag.layer;
        if (from >= count) return std::nullopt;
        const auto join = join_group(doc, rows, slot, past_indent);
        // `to` counts with the dragged layer already taken out. In a stack of three, dragging
        // layer 0 to slot 1 gives target 2, and as 0 lies below that, `to` becomes 1.
        const std::size_t to = from < target ? target - 1 : target;
        // The same place with another group is still a move: that is how a layer at a group's edge
        // joins or leaves it.
        if (to == from && doc.layers[from].group == join) return std::nullopt;
        return Drop{row_event::MoveLayer{from, to, join}, join.has_value()};
    }
    if (drag.group) {
        const auto range = core::group_layer_range(doc.layers, *drag.group);
        if (!range) return std::nullopt;
        const std::size_t lo = range->first;
        const std::size_t hi = range->second - 1;
        // A group may not land inside another, which is the case when the layers on both sides of
        // the target share a group. Targets from its own bottom to just past its top would move
        // nothing.
        const bool inside_other = target > 0 && target < count && doc.layers[target - 1].group &&
                                  doc.layers[target - 1].group == doc.layers[target].group;
        if (inside_other || (lo <= target && target <= hi + 1)) return std::nullopt;
        // Unlike MoveLayer's `to`, this target counts with the group still in place.
        return Drop{row_event::MoveGroup{*drag.group, target}, false};
    }
    return std::nullopt;
}

namespace {

bool has_layers(const App& app) { return !app.session.document.layers.empty(); }

void visibility_toggled(App& app) {
    sync_text_options(app);
    set_status(app.status, tr("Visibility toggled"));
}

// Carries out row events, one overload per kind for std::visit. The overloads that push an undo
// step first check that their target still exists, so a stale index or id leaves no step behind.
struct Apply {
    App& app;
    core::Document& doc() { return app.session.document; }

    void operator()(const row_event::SelectLayer& e) {
        core::Document& d = doc();
        // Clicking the layer already selected does nothing, but if a group is selected the click
        // returns the selection to the layer.
        if (d.active == e.index && !d.selected_group) return;
        if (e.index < d.layers.size()) d.active = e.index;
        d.selected_group.reset();
        sync_text_options(app);
    }
    void operator()(const row_event::SelectGroup& e) {
        core::select_group(doc(), e.group);
    }
    void operator()(const row_event::ToggleLayerVisible& e) {
        if (!has_layers(app) || e.index >= doc().layers.size()) return;
        push_undo(app);
        doc().layers[e.index].visible = !doc().layers[e.index].visible;
        visibility_toggled(app);
    }
    void operator()(const row_event::ToggleGroupVisible& e) {
        if (!has_layers(app) || doc().find_group(e.group) == nullptr) return;
        push_undo(app);
        // Found again after push_undo, so the write does not rely on the group having stayed where
        // it was.
        core::Group* g = doc().find_group(e.group);
        g->visible = !g->visible;
        visibility_toggled(app);
    }
    // Folding a group marks the document modified but pushes no undo step.
    void operator()(const row_event::ToggleCollapsed& e) {
        core::Group* g = doc().find_group(e.group);
        if (g == nullptr) return;
        g->collapsed = !g->collapsed;
        const core::Layer* active = doc().active_layer();
        // Once the group is folded the active layer has no row of its own, so the selection passes
        // to the group. This also happens on opening.
        if (active != nullptr && active->group == e.group) core::select_group(doc(), e.group);
        app.session.history.set_modified(true);
    }
    void operator()(const row_event::MoveLayer& e) {
        if (!has_layers(app) || e.from >= doc().layers.size()) return;
        push_undo(app);
        core::move_layer_to(doc(), e.from, e.to, e.join);
        sync_text_options(app);
        set_status(app.status, tr("Layer moved"));
    }
    void operator()(const row_event::MoveGroup& e) {
        if (!has_layers(app)) return;
        const auto range = core::group_layer_range(doc().layers, e.group);
        if (!range) return;
        push_undo(app);
        auto& layers = doc().layers;
        const std::size_t lo = range->first;
        const std::size_t end = range->second;
        std::size_t top = end - 1;
        // Moving down: rotate brings the group's span in front of the layers it passes and keeps
        // the order within both. A group at 3 and 4 sent to 1 lands on 1 and 2, the layers from 1
        // and 2 go to 3 and 4, and `top` is 1 + 2 - 1 = 2.
        if (e.to <= lo) {
            std::rotate(layers.begin() + static_cast<std::ptrdiff_t>(e.to),
                        layers.begin() + static_cast<std::ptrdiff_t>(lo),
                        layers.begin() + static_cast<std::ptrdiff_t>(end));
            top = e.to + (end - lo) - 1;
        } else if (e.to > end && e.to <= layers.size()) {
            // Moving up: a group at 1 and 2 sent to 5 lands on 3 and 4, so `top` is 4. A target
            // within the group's own span reaches neither branch and leaves the order alone.
            std::rotate(layers.begin() + static_cast<std::ptrdiff_t>(lo),
                        layers.begin() + static_cast<std::ptrdiff_t>(end),
                        layers.begin() + static_cast<std::ptrdiff_t>(e.to));
            top = e.to - 1;
        }
        // `active` is an index, so it has to follow the layers that were just moved; it goes to
        // the group's top member.
        doc().active = top;
        doc().selected_group = e.group;
        sync_text_options(app);
        set_status(app.status, tr("Group moved"));
    }
    void operator()(const row_event::Rename& e) {
        const std::string name = trim(e.text);
        // A name of blanks only is ignored, and the old one stays.
        if (name.empty()) return;
        // The event carries just an id, which is looked up among the groups first and then among
        // the layers.
        if (core::Group* g = doc().find_group(e.id)) {
            if (g->name == name) return;
            push_undo(app);
            doc().find_group(e.id)->name = name;
            sync_text_options(app);
            set_status(app.status, tr("Group renamed"));
            return;
        }
        for (std::size_t i = 0; i < doc().layers.size(); ++i) {
            if (doc().layers[i].id != e.id) continue;
            if (doc().layers[i].name != name) rename_layer(app, name, i, tr("Layer renamed"));
            return;
        }
    }

    // Strips ASCII blanks from both ends; text with nothing else in it gives an empty string.
    static std::string trim(std::string_view s) {
        constexpr std::string_view blanks = " \t\r\n\f\v";
        const auto first = s.find_first_not_of(blanks);
        if (first == std::string_view::npos) return {};
        const auto last = s.find_last_not_of(blanks);
        return std::string(s.substr(first, last - first + 1));
    }
};

}  // namespace

void apply_row_event(App& app, RowEvent event) { std::visit(Apply{app}, event); }

// Scroll speed for a drag near the list's edges: negative towards the top, positive towards the
// bottom, 0 between the two zones.
float drag_scroll_speed(float view_top, float view_bottom, float pointer_y) {
    const float into_top = view_top + kDragScrollEdge - pointer_y;
    const float into_bottom = pointer_y - (view_bottom - kDragScrollEdge);
    // Grows evenly with the depth into the zone: halfway in gives half of kDragScrollSpeed, and at
    // the edge or beyond it stays at the full value.
    const auto speed = [](float depth) { return kDragScrollSpeed * std::min(depth / kDragScrollEdge, 1.0f); };
    // A view too short for two zones scrolls towards the nearer edge.
    if (into_top > 0.0f && (into_bottom <= 0.0f || into_top >= into_bottom)) return -speed(into_top);
    if (into_bottom > 0.0f) return speed(into_bottom);
    return 0.0f;
}

// Builds a row's second line. "Hidden" takes the place of other details for a dimmed row, whether
// the layer itself or its group is hidden.
std::string row_detail(const core::Document& doc, const LayerRow& row, bool dimmed) {
    if (dimmed) return std::string(tr("Hidden"));
    if (row.group) {
        // The row stands on the group's topmost member; the members lie
        // together below it.
        std::size_t n = 0;
        // Starts at the topmost member and stops at the first layer outside the group; the bounds
        // test comes before the access. A header at index 4 with members 2 to 4 counts 3.
        for (std::size_t i = row.index + 1; i-- > 0 && doc.layers[i].group == row.group;) ++n;
        return tr_plural(n, "1 layer", "{} layers", n);
    }
    const core::Layer& layer = doc.layers[row.index];
    std::string line;
    // A name that begins with "Step " makes the layer a badge here whatever its kind, so this test
    // comes before those for shapes and text.
    if (layer.name.starts_with("Step ") || layer.kind.is_raster()) {
        const std::string_view kind = layer.name.starts_with("Step ") ? tr("Badge") : tr("Image");
        line = tr_fmt("{} · {} × {}", kind, layer.width(), layer.height());
    } else if (layer.kind.is_shape()) {
        line = tr_fmt("{} · {}%", tr("Shape"), core::round_to<std::int64_t>(layer.opacity * 100.0f));
    } else {
        const core::TextProps* props = layer.kind.text_props();
        line = tr_fmt("{} · {} px", tr("Text"), core::round_to<std::int64_t>(props != nullptr ? props->size : 0.0f));
    }
    // Only a mode other than Normal is mentioned, as in "Shape · 80% · Multiply".
    if (layer.blend != core::BlendMode::Normal) line = tr_fmt("{} · {}", line, blend_label(layer.blend));
    return line;
}

// ---- thumbnails ---------------------------------------------------------------------

// Small layers are reduced on the window thread within a time budget per
// frame; large ones (an 8000 × 6000 layer takes far longer than a frame)
// on a worker, a few at a time, the row showing its checkerboard meanwhile.
struct ThumbnailJob {
    // Guards the two fields below, which the worker writes and the window thread reads.
    std::mutex mutex;
    // Still empty once `done` is set if the worker could not make the thumbnail.
    std::optional<core::RgbaImage> image;
    bool done = false;
};

namespace {

constexpr std::uint32_t kThumbnailSide = 160;
// 524288 pixels: a 1024 × 512 layer is still reduced on the window thread, a 1024 × 768 one goes
// to a worker.
constexpr std::uint64_t kInlineThumbnailPixels = std::uint64_t{1} << 19;
// Limits the jobs the cache holds. A worker whose entry was dropped is no longer counted, though
// it may still be running.
constexpr std::size_t kThumbnailWorkers = 2;
// Time this frame may spend making thumbnails; at least one is made.
constexpr std::chrono::microseconds kThumbnailBudget{4000};

// Drops the entries whose image no layer uses any more and frees their textures. Entries are keyed
// by the image's serial, so replacing an image by one with a new serial retires the old thumbnail.
void prune_thumbnails(ThumbnailCache& cache, const core::Document& doc, FrameContext& ctx) {
    // One look-up per layer in the (usually small) cache, no sorting of the
    // layers; the walk ends once every entry was found.
    for (auto& entry : cache.entries) entry.second.live = false;
    std::size_t found = 0;
    for (const core::Layer& layer : doc.layers) {
        if (found == cache.entries.size()) break;
        if (!layer.image) continue;
        const auto it = cache.entries.find(layer.image->serial());
        // Layers that share an image share an entry, which must count once. Counting it twice
        // would end the walk early and drop a thumbnail still in use.
        if (it == cache.entries.end() || it->second.live) continue;
        it->second.live = true;
        ++found;
    }
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        if (it->second.live) {
            ++it;
        } else {
            // A running worker finishes into its own job record and is forgotten.
            if (it->second.job) --cache.running;
            if (it->second.texture != 0) ctx.free_texture(it->second.texture);
            // erase returns the next entry, as the erased iterator can no longer be advanced.
            it = cache.entries.erase(it);
        }
    }
}

struct ThumbnailBudget {
    // The clock starts when the budget is built, which is once per frame together with ListDrawer.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool made_one = false;
    // Set when a thumbnail was put off, so that finish asks for another frame.
    bool deferred = false;
    bool allows() const {
        // The first thumbnail passes whatever the time, so that a slow frame still makes progress.
        return !made_one || std::chrono::steady_clock::now() - start < kThumbnailBudget;
    }
};

// Premultiplied, as the list draws it (with the canvas's blend).
core::RgbaImage premultiplied_thumbnail(const core::RgbaImage& source) {
    core::RgbaImage small = core::make_thumbnail(source, kThumbnailSide);
    premultiply(small);
    return small;
}

Thumbnail uploaded(FrameContext& ctx, const core::RgbaImage& small) {
    // The null job marks the entry as finished; the size is kept so the picture can be fitted to
    // its box.
    return Thumbnail{ctx.create_texture(small, false), small.width, small.height, nullptr};
}

// Collects a finished worker's thumbnail.
void collect(ThumbnailCache& cache, Thumbnail& t, FrameContext& ctx) {
    std::optional<core::RgbaImage> image;
    {
        // Held only to take the result, so the texture is made without blocking the worker. The
        // block must also close before the job is released below, or the mutex could be destroyed
        // while locked.
        std::lock_guard lock(t.job->mutex);
        if (!t.job->done) return;  // the worker wakes the window when it ends
        image = std::move(t.job->image);
    }
    t.job.reset();
    --cache.running;
    // After a failed job the entry stays without a texture. The row keeps its checkerboard, and
    // thumbnail_of finds the entry and does not try again.
    if (image) t = uploaded(ctx, *image);
}

// Finds or starts the thumbnail of a layer's image. A null result means there is nothing to show
// yet or no image; an entry without a texture is either still being made or has failed. The box
// draws its bare checkerboard in both cases.
const Thumbnail* thumbnail_of(ThumbnailCache& cache, const core::Layer& layer, FrameContext& ctx,
                              ThumbnailBudget& budget) {
    if (!layer.image || layer.image->width == 0 || layer.image->height == 0) return nullptr;
    const std::uint64_t serial = layer.image->serial();
    const auto found = cache.entries.find(serial);
    if (found != cache.entries.end()) {
        if (found->second.job) collect(cache, found->second, ctx);
        return &found->second;
    }
    const std::uint64_t pixels = std::uint64_t{layer.image->width} * layer.image->height;
    if (pixels > kInlineThumbnailPixels) {
        // No entry is stored, so the row tries again on a later frame.
        if (cache.running >= kThumbnailWorkers) return nullptr;  // a finishing worker wakes the window
        auto job = std::make_shared<ThumbnailJob>();
        // The worker keeps its own handles to the job and the image, so the cache entry or the
        // layer may go away while it runs.
        const bool started = start_worker([job, source = layer.image] {
            std::optional<core::RgbaImage> small;
            try {
                small = premultiplied_thumbnail(*source);
            } catch (...) {
                // No memory for it: the row keeps its checkerboard.
            }
            {
                // The image is stored before `done` is set, both under the lock, so collect sees
                // either nothing or the whole result.
                std::lock_guard lock(job->mutex);
                job->image = std::move(small);
                job->done = true;
            }
            // Called after `done` is set, so the frame it brings about can pick up the thumbnail.
            wake_window_loop();
        });
        // With no worker to be had, an empty entry is stored and the image is not tried again
        // while that entry lives.
        if (!started) return &cache.entries.emplace(serial, Thumbnail{}).first->second;
        ++cache.running;
        return &cache.entries.emplace(serial, Thumbnail{0, 0, 0, std::move(job)}).first->second;
    }
    if (!budget.allows()) {
        // Left without an entry, so a later frame with time to spare makes it.
        budget.deferred = true;
        return nullptr;
    }
    // Set before the attempt, so a failed one uses up the guaranteed first turn as well.
    budget.made_one = true;
    Thumbnail t;
    try {
        t = uploaded(ctx, premultiplied_thumbnail(*layer.image));
    } catch (const std::exception&) {
        // No memory for the thumbnail: the row shows the empty checkerboard.
    }
    // Stored even if making it failed, or each frame would repeat the failing work.
    return &cache.entries.emplace(serial, t).first->second;
}

// ---- drawing --------------------------------------------------------------------------

// Clear of the row's second line, which starts 22 below the row's top.
constexpr float kRenameEditorHeight = 20.0f;

struct RowLook {
    bool selected = false;
    // Hidden either by the row's own flag or, for a layer, by that of its group.
    bool dimmed = false;
};

void draw_text_top(ImDrawList* dl, const KitFont& font, ImVec2 pos, core::Rgba8 colour, const std::string& text) {
    if (font.font == nullptr) return;
    // Declared here so it outlives the view from atlas_text, which may point into it.
    std::string buffer;
    const std::string_view s = atlas_text(text, buffer);
    dl->AddText(font.font, font.size, pos, to_imgui(colour), s.data(), s.data() + s.size());
}

// Paints the checkerboard, the thumbnail over it if there is a texture, and the border last so it
// stays on top.
void draw_thumbnail_box(ImDrawList* dl, ImVec2 min, ImVec2 max, const Thumbnail* thumb, const RowLook& look,
                        const Palette& p) {
    kit::fill(dl, min, max, 4.0f, p.checker_light);
    // One point in from the box, which keeps the cells and the picture off the border.
    dl->PushClipRect(min + ImVec2(1.0f, 1.0f), max - ImVec2(1.0f, 1.0f), true);
    kit::checker_cells(dl, min, max, 6.0f, to_imgui(p.checker_dark));
    if (thumb != nullptr && thumb->texture != 0) {
        const float bw = max.x - min.x;
        const float bh = max.y - min.y;
        // The smaller ratio fits the whole picture without distortion. A 160 × 80 thumbnail in a
        // 36 × 26 box scales by 0.225 to 36 × 18 and is centred with 4 points above and below.
        const float s = std::min(bw / static_cast<float>(thumb->width), bh / static_cast<float>(thumb->height));
        const ImVec2 size(static_cast<float>(thumb->width) * s, static_cast<float>(thumb->height) * s);
        const ImVec2 a = min + ImVec2((bw - size.x) * 0.5f, (bh - size.y) * 0.5f);
        // The picture is premultiplied, so fading it to about 45% scales the colour channels
        // together with alpha.
        const core::Rgba8 tint = look.dimmed ? core::Rgba8{115, 115, 115, 115} : core::Rgba8{255, 255, 255, 255};
        begin_premultiplied(dl);
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(thumb->texture)), a, a + size,
                     ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), premultiplied_vertex_colour(tint));
        end_premultiplied(dl);
    }
    dl->PopClipRect();
    kit::stroke_inside(dl, min, max, 4.0f, look.selected ? core::Rgba8{128, 128, 128, 128} : p.panel_edge, 1.0f);
}

// A square click area centred on `centre`; true when clicked.
Response hit_area(const char* kind, std::uint64_t id, ImVec2 centre, float side) {
    // Moves the layout cursor, so the caller has to set it again before placing anything that
    // follows.
    ImGui::SetCursorScreenPos(centre - ImVec2(side * 0.5f, side * 0.5f));
    ImGui::PushID(kind);
    // ImGui takes an int here, so only the low 31 bits go in. `kind` keeps the eye and chevron of
    // one row apart, and the row number pushed by the caller separates the rows.
    ImGui::PushID(static_cast<int>(id & 0x7fffffff));
    Response r;
    r.clicked = kit::tab_stop_item(ImGui::InvisibleButton("##hit", ImVec2(side, side)));
    r.id = ImGui::GetItemID();
    r.hovered = ImGui::IsItemHovered();
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    ImGui::PopID();
    ImGui::PopID();
    return r;
}

// Draws the rows of one frame and collects what the user did with them. Call row for the visible
// rows, then drag, then finish. The group index is built with the object, so the document must not
// change before finish applies the event.
class ListDrawer {
public:
    ListDrawer(App& app, FrameContext& ctx, const Palette& p)
        : app_(app), ctx_(ctx), p_(p), groups_(app.session.document) {}

    void row(const std::vector<LayerRow>& rows, std::size_t n) {
        const core::Document& doc = app_.session.document;
        const LayerRow& r = rows[n];
        const core::Layer& layer = doc.layers[r.index];
        const core::Group* group = r.group ? groups_.find(*r.group) : nullptr;
        if (r.group && group == nullptr) return;
        const std::uint64_t id = group != nullptr ? group->id : layer.id;
        const core::Group* parent = !r.group ? groups_.group_of(layer) : nullptr;

        RowLook look;
        // While a group is selected its header alone is highlighted, although doc.active still
        // names a layer.
        look.selected = group != nullptr ? doc.selected_group == group->id
                                         : doc.active == r.index && !doc.selected_group;
        look.dimmed = group != nullptr ? !group->visible : !layer.visible || (parent != nullptr && !parent->visible);

        ImGui::PushID(static_cast<int>(n));
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const bool clicked = kit::tab_stop_item(ImGui::InvisibleButton("##row", ImVec2(width, kLayerRowHeight)));
        // The eye and chevron are placed over this button afterwards; without this call the row
        // would keep the hover and clicks for itself.
        ImGui::SetItemAllowOverlap();
        const bool row_hovered = ImGui::IsItemHovered();
        const bool row_active = ImGui::IsItemActive();
        const bool double_clicked = row_hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        const ImVec2 min = top_left;
        const ImVec2 max = top_left + ImVec2(width, kLayerRowHeight);
        const float cy = (min.y + max.y) * 0.5f;
        const float left = min.x + 6.0f + (parent != nullptr || (!r.group && layer.group) ? 16.0f : 0.0f);

        ImDrawList* dl = ImGui::GetWindowDrawList();
        const bool selected = look.selected;
        const core::Rgba8 white{255, 255, 255, 255};

        // Click areas first, so their hover is known when the row paints.
        std::optional<Response> chevron;
        if (group != nullptr) chevron = hit_area("chevron", group->id, ImVec2(left + 7.0f, cy), 22.0f);
        const Response eye = hit_area("eye", id, ImVec2(max.x - 18.0f, cy), 24.0f);
        // Over a control the row's own button may no longer count as hovered, so the highlight and
        // the eye's colour test both.
        const bool on_control = eye.hovered || (chevron && chevron->hovered);

        if (selected) {
            kit::fill(dl, min, max, 6.0f, p_.accent);
        } else if (row_hovered || on_control) {
            kit::fill(dl, min, max, 6.0f, p_.row_hover);
        }

        if (group != nullptr) {
            const IconId chev = group->collapsed ? IconId::ChevRight : IconId::ChevDown;
            paint(dl, chev, ImVec2(left + 7.0f, cy), 14.0f, selected ? white : p_.text_secondary);
            paint(dl, IconId::Folder, ImVec2(left + 36.0f, cy), 20.0f,
                  selected ? white : (look.dimmed ? p_.text_disabled : p_.text_secondary));
        } else {
            const ImVec2 box_min(left + 18.0f, cy - 13.0f);
            draw_thumbnail_box(dl, box_min, box_min + ImVec2(36.0f, 26.0f), thumbnail_of(app_.caches.thumbnails, layer, ctx_, budget_), look,
                               p_);
        }

        const core::Rgba8 name_colour = selected ? white : (look.dimmed ? p_.text_disabled : p_.text);
        const core::Rgba8 detail_colour =
            selected ? core::Rgba8{209, 209, 209, 209} : (look.dimmed ? p_.text_disabled : p_.text_muted);
        const float text_x = left + 64.0f;
        // Ends 4 points before the eye's click area, and stays at 10 or more in a narrow list.
        const float text_w = std::max(eye.min.x - text_x - 4.0f, 10.0f);
        const std::string& name = group != nullptr ? group->name : layer.name;
        if (app_.dialogs.rename && app_.dialogs.rename->id == id) {
            rename_editor(ImVec2(left + 60.0f, min.y + 4.0f), text_w + 4.0f);
        } else {
            const KitFont name_font =
                kit_font(group != nullptr ? FontFamily::SansSemibold : FontFamily::SansMedium, 13.0f);
            draw_text_top(dl, name_font, ImVec2(text_x, min.y + 5.0f), name_colour,
                          layout_text(name_font, name, text_w));
        }
        const KitFont detail_font = kit_font(FontFamily::Proportional, 11.0f);
        draw_text_top(dl, detail_font, ImVec2(text_x, min.y + 22.0f), detail_colour,
                      layout_text(detail_font, row_detail(doc, r, look.dimmed), text_w));

        // The eye shows the row's state, and flips the row's own flag.
        const IconId eye_icon = look.dimmed ? IconId::EyeOff : IconId::Eye;
        // The open eye stays faint until the pointer is on the row; a closed one is drawn
        // stronger, so hidden rows stand out.
        core::Rgba8 eye_tint = p_.text_secondary;
        if (selected) {
            eye_tint = white;
        } else if (!look.dimmed && !(row_hovered || on_control)) {
            eye_tint = p_.text_disabled;
        }
        paint(dl, eye_icon, kit::centre(eye), 16.0f, eye_tint);
        shortcut_tooltip(eye, look.dimmed ? tr("Show") : tr("Hide"), {}, p_, ctx_);

        // The controls lie within the row, so they are asked first: a click on the eye toggles
        // visibility and does not also select.
        if (eye.clicked) {
            if (group != nullptr) {
                event_ = row_event::ToggleGroupVisible{group->id};
            } else {
                event_ = row_event::ToggleLayerVisible{r.index};
            }
        } else if (chevron && chevron->clicked) {
            event_ = row_event::ToggleCollapsed{group->id};
        } else if (clicked) {
            select(r);
        }
        // A drag starts once the held pointer has moved past ImGui's threshold, and only if there
        // is more than one layer to reorder. `spent` blocks a new one until layers_list sees the
        // button up.
        if (row_active && !drag_active() && !app_.dialogs.rows_drag.spent && doc.layers.size() > 1 &&
            ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            select(r);
            if (group != nullptr) {
                app_.dialogs.rows_drag.group = group->id;
            } else {
                app_.dialogs.rows_drag.layer = r.index;
            }
        }
        // Starts the rename with the full name, not the shortened text on screen. A quick double
        // click on the eye or chevron does not count.
        if (double_clicked && !on_control) app_.dialogs.rename = RenameState{name, id, true};

        // The 1 point gap between rows, where the drop line is drawn.
        ImGui::SetCursorScreenPos(ImVec2(min.x, max.y + 1.0f));
        ImGui::PopID();
    }

    // Follows a drag in progress: scrolls near the edges, marks where the drop would land and
    // records the event on release. It runs after the rows so the marker is painted over them.
    void drag(const std::vector<LayerRow>& rows, float rows_top, float list_left, float list_right) {
        RowsDrag& drag = app_.dialogs.rows_drag;
        if (!drag_active()) return;
        if (SDL_Cursor* cursor = hand_cursor(HandCursor::Grabbing, ctx_.input().pixels_per_point)) {
            SDL_SetCursor(cursor);
        }
        const ImGuiIO& io = ImGui::GetIO();
        // Without a valid pointer position the drag is called off and nothing moves.
        if (!ImGui::IsMousePosValid(&io.MousePos)) {
            end_drag();
            return;
        }
        auto_scroll(io.MousePos.y, io.DeltaTime);
        const std::size_t slot = drop_slot(rows_top, kLayerRowPitch, rows.size(), io.MousePos.y);
        const auto drop =
            drop_at(app_.session.document, rows, drag, slot, io.MousePos.x > list_left + kJoinIndent);
        if (drop) {
            // The line lies in the gap above the slot's row, or at the list's top for slot 0.
            const float y = slot == 0 ? rows_top : rows_top + static_cast<float>(slot) * kLayerRowPitch - 1.0f;
            // Starts 16 points further in when the layer would join a group, matching the indent
            // of member rows.
            const float x0 = list_left + (drop->joins ? 20.0f : 4.0f);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImU32 accent = to_imgui(p_.accent);
            dl->AddLine(ImVec2(x0, y), ImVec2(list_right, y), accent, 2.0f);
            dl->AddCircle(ImVec2(x0, y), 4.0f, accent, 16, 2.0f);
        }
        // Letting go where no drop is possible ends the drag without an event.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (drop) event_ = drop->event;
            end_drag();
        }
    }

    void finish() {
        if (budget_.deferred) ctx_.request_repaint();
        // Runs once the rows are drawn, as the edit may reorder or remove what they refer to.
        if (event_) apply_row_event(app_, std::move(*event_));
    }

private:
    bool drag_active() const { return app_.dialogs.rows_drag.active(); }

    // A drag held at an edge of a list taller than its view brings the rows
    // beyond that edge in; the frames keep coming while it does, since a
    // still pointer makes no input.
    void auto_scroll(float pointer_y, float seconds) {
        const float top = ImGui::GetWindowPos().y;
        const float speed = drag_scroll_speed(top, top + ImGui::GetWindowHeight(), pointer_y);
        const float scroll = ImGui::GetScrollY();
        // The step is speed times frame time, with the time capped at 0.1 s so that a stalled
        // frame does not make the list leap. The clamp stops it at either end.
        const float target = std::clamp(scroll + speed * std::min(seconds, 0.1f), 0.0f, ImGui::GetScrollMaxY());
        // At the end of the list no repaint is asked for, so holding the drag there does not keep
        // frames running.
        if (target == scroll) return;
        ImGui::SetScrollY(target);
        ctx_.request_repaint();
    }

    void end_drag() {
        app_.dialogs.rows_drag = RowsDrag{};
        SDL_SetCursor(SDL_GetDefaultCursor());
    }

    void select(const LayerRow& r) {
        // An event already recorded for this frame, such as a finished rename, is not replaced by
        // a mere selection.
        if (event_) return;
        if (r.group) {
            event_ = row_event::SelectGroup{*r.group};
        } else {
            event_ = row_event::SelectLayer{r.index};
        }
    }

    void paint(ImDrawList* dl, IconId icon, ImVec2 centre, float side, core::Rgba8 tint) {
        const ImVec2 half(side * 0.5f, side * 0.5f);
        paint_icon(dl, app_.caches.icons, ctx_, icon, centre - half, centre + half, ctx_.input().pixels_per_point,
                   tint);
    }

    void rename_editor(ImVec2 pos, float width) {
        // The state is taken out of App and put back only if editing goes on, so the other ways
        // out end the rename simply by returning.
        RenameState state = std::move(*app_.dialogs.rename);
        app_.dialogs.rename.reset();
        ImGui::SetCursorScreenPos(pos);
        const Response r =
            text_field("rename", state.text, width, {}, state.focus_requested, ctx_, p_, kRenameEditorHeight);
        if (r.cancelled) return;
        // Losing the focus commits the text. The frame that requests the focus is left out, as the
        // field may not have it yet.
        if (!state.focus_requested && (r.lost_focus || !r.focused)) {
            event_ = row_event::Rename{state.id, std::move(state.text)};
            return;
        }
        state.focus_requested = false;
        app_.dialogs.rename = std::move(state);
    }

    App& app_;
    FrameContext& ctx_;
    const Palette& p_;
    const core::GroupIndex groups_;  // the document's, as drawn this frame
    ThumbnailBudget budget_;
    std::optional<RowEvent> event_;
};

// The row of the rename in progress; the rename ends when that row is gone.
void keep_rename_in_view(App& app, const std::vector<LayerRow>& rows) {
    auto& rename = app.dialogs.rename;
    if (!rename) return;
    const core::Document& doc = app.session.document;
    // A header is known by its group's id and a layer row by the layer's, the same ids that row
    // compares with the rename.
    const auto row_id = [&](const LayerRow& r) { return r.group ? *r.group : doc.layers[r.index].id; };
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const LayerRow& r) { return row_id(r) == rename->id; });
    // Happens for instance when the group around the layer is collapsed, which takes its row off
    // the list.
    if (it == rows.end()) {
        rename.reset();
        return;
    }
    // Scrolls only until the editor has been drawn and cleared the flag; after that the user may
    // scroll away freely.
    if (!rename->focus_requested) return;
    // Only drawn rows can edit: bring a row outside the view into it.
    const float top = static_cast<float>(it - rows.begin()) * kLayerRowPitch;
    // Leaves out the list's padding of 6 points above and below.
    const float view = ImGui::GetWindowHeight() - 12.0f;
    const float scroll = ImGui::GetScrollY();
    // Scrolls no further than needed: a row above the view goes to its top, one below to its
    // bottom.
    if (top < scroll) {
        ImGui::SetScrollY(top);
    } else if (top + kLayerRowHeight > scroll + view) {
        ImGui::SetScrollY(top + kLayerRowHeight - view);
    }
}

}  // namespace

// Empties the cache without a FrameContext at hand: the textures are not freed here but appended
// to `released` for the caller to free.
void clear_thumbnails(ThumbnailCache& cache, std::vector<std::uint64_t>& released) {
    for (const auto& [serial, thumb] : cache.entries) {
        // A running worker finishes into its own job record and is forgotten.
        if (thumb.job) --cache.running;
        if (thumb.texture != 0) released.push_back(thumb.texture);
    }
    cache.entries.clear();
}

void layers_list(App& app, FrameContext& ctx, const Palette& palette, float height) {
    const core::Document& doc = app.session.document;
    prune_thumbnails(app.caches.thumbnails, doc, ctx);
    // Lets a new drag start, once the button that carried the last one is up.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) app.dialogs.rows_drag.spent = false;
    const std::vector<LayerRow> rows = layer_row_list(doc);

    // The child stands 4 pt in from both sides, so the panel's resize edge
    // stays reachable; with its padding the rows are 6 pt in on each side.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(origin + ImVec2(4.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2.0f, 6.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("##layers_list", ImVec2(std::max(1.0f, width - 8.0f), height), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ListDrawer drawer(app, ctx, palette);
    const ImVec2 rows_origin = ImGui::GetCursorScreenPos();
    const float list_left = rows_origin.x;
    const float list_right = list_left + ImGui::GetContentRegionAvail().x;
    // Before the clipper picks the rows, since one outside the view is not drawn and its editor
    // would not run.
    keep_rename_in_view(app, rows);
    ImGuiListClipper clipper;
    // The fixed pitch lets the clipper work out which rows are in view. The others are neither
    // drawn nor given thumbnails.
    clipper.Begin(static_cast<int>(rows.size()), kLayerRowPitch);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) drawer.row(rows, static_cast<std::size_t>(i));
    }
    clipper.End();
    // Rows may end 1 pt short of the clipper's pitch; keep the content height exact.
    ImGui::SetCursorScreenPos(rows_origin + ImVec2(0.0f, static_cast<float>(rows.size()) * kLayerRowPitch));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    drawer.drag(rows, rows_origin.y, list_left, list_right);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    // Leaves the cursor exactly `height` below the start, however long the list inside the child
    // is.
    ImGui::SetCursorScreenPos(origin + ImVec2(0.0f, height));
    ImGui::Dummy(ImVec2(width, 0.0f));
    // Comes after the child and the styles are closed; `rows` and the drawer's group index may be
    // out of date once the event has been applied.
    drawer.finish();
}

}  // namespace kestro
