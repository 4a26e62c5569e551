#pragma once
// The layers list of the inspector: one row per group and per layer shown,
// topmost first, with selection, visibility, folding, inline rename and
// drag reordering. Drawing yields at most one row event per frame, which
// is applied to the document after the list is drawn.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/panels/panels.hpp"
#include "core/document.hpp"

namespace kestro {

struct App;
struct Palette;
class FrameContext;

// A layer's thumbnail texture, keyed on the image serial so an edit, an
// undo or a new document can never show a stale picture. Entries whose
// image has left the document are freed at the start of every list frame.
struct ThumbnailJob;
struct Thumbnail {
    std::uint64_t texture = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::shared_ptr<ThumbnailJob> job;  // set while a worker makes it
    bool live = false;                  // scratch of the pruning walk
};
struct ThumbnailCache {
    std::map<std::uint64_t, Thumbnail> entries;
    std::size_t running = 0;  // workers making one
};
// Forgets every thumbnail, handing its texture to `released`.
void clear_thumbnails(ThumbnailCache& cache, std::vector<std::uint64_t>& released);

inline constexpr float kLayerRowHeight = 40.0f;
inline constexpr float kLayerRowPitch = 41.0f;  // the row and its 1 pt gap
inline constexpr float kJoinIndent = 40.0f;     // a drop right of this joins the group above
inline constexpr float kDragScrollEdge = 24.0f;   // a row drag this near an edge scrolls the list
inline constexpr float kDragScrollSpeed = 800.0f;  // points a second, at the edge and beyond

struct LayerRow {
    std::optional<std::uint64_t> group;  // set on a group row
    std::size_t index = 0;               // a layer row's layer index
};

// Top to bottom; a group's row sits directly above its members, which are
// left out while the group is collapsed.
std::vector<LayerRow> layer_row_list(const core::Document& doc);

namespace row_event {
struct SelectLayer {
    std::size_t index;
};
struct SelectGroup {
    std::uint64_t group;
};
struct ToggleLayerVisible {
    std::size_t index;
};
struct ToggleGroupVisible {
    std::uint64_t group;
};
struct ToggleCollapsed {
    std::uint64_t group;
};
struct MoveLayer {
    std::size_t from;
    std::size_t to;
    std::optional<std::uint64_t> join;  // the group the layer goes into, if any
};
struct MoveGroup {
    std::uint64_t group;
    std::size_t to;
};
struct Rename {
    std::uint64_t id;
    std::string text;
};
}  // namespace row_event

using RowEvent = std::variant<row_event::SelectLayer, row_event::SelectGroup, row_event::ToggleLayerVisible,
                              row_event::ToggleGroupVisible, row_event::ToggleCollapsed, row_event::MoveLayer,
                              row_event::MoveGroup, row_event::Rename>;

// The number of rows whose vertical midpoint lies above `pointer_y`, for
// rows of `pitch` starting at `rows_top`.
std::size_t drop_slot(float rows_top, float pitch, std::size_t row_count, float pointer_y);

struct Drop {
    RowEvent event;
    bool joins = false;  // a dragged layer goes into a group (indented indicator)
};
// What releasing the drag at `slot` would do; none when nothing would
// change. `past_indent`: the pointer is more than kJoinIndent right of the
// list's left edge.
std::optional<Drop> drop_at(const core::Document& doc, const std::vector<LayerRow>& rows, const RowsDrag& drag,
                            std::size_t slot, bool past_indent);

void apply_row_event(App& app, RowEvent event);

// How far a row drag held at `pointer_y` scrolls a list whose view spans
// `view_top`..`view_bottom`, in points a second: up (negative) within
// kDragScrollEdge of the top, down near the bottom, faster the nearer
// the edge, at full speed on and beyond it; 0 elsewhere.
float drag_scroll_speed(float view_top, float view_bottom, float pointer_y);

// The second line of a row: "Hidden", the group's layer count, or the
// layer's kind and size (and blend mode when not Normal).
std::string row_detail(const core::Document& doc, const LayerRow& row, bool dimmed);

// The list in a scroll area `height` tall at the layout position; applies
// its row event.
void layers_list(App& app, FrameContext& ctx, const Palette& palette, float height);

}  // namespace kestro
