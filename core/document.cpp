/*
 * Implements the edits on a layer stack kept in one vector, where layers name their group by id
 * instead of being nested in it. Group operations treat a group as a contiguous run of layers, so
 * edits that could scatter or empty a group end in normalize_layers, which gathers members and
 * drops empty groups. The active layer is stored as an index, so whatever reorders the stack must
 * set it again, either directly or by noting the layer's id first and looking it up afterwards.
 * The name tables and GroupIndex are lookups that change nothing in the document.
 */
#include "core/document.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/numeric.hpp"

namespace kestro::core {

namespace {

// Position is the enumerator's value, so the order must match BlendMode. A mode added with a
// larger kBlendModeCount but no entry here would get an empty name.
constexpr std::array<std::string_view, kBlendModeCount> kBlendNames = {
    "Normal",     "Multiply",  "Screen",   "Overlay",   "Darken",     "Lighten", "ColorDodge",
    "ColorBurn",  "HardLight", "SoftLight", "Difference", "Exclusion", "Add",
};
constexpr std::array<std::string_view, 3> kAlignNames = {"Left", "Center", "Right"};
constexpr std::array<std::string_view, 4> kShapeNames = {"Rect", "Ellipse", "Line", "Arrow"};

// The cast turns the table position straight into the enumerator. Matching is exact, including
// case, and an unknown name gives none.
template <class Enum, std::size_t N>
std::optional<Enum> enum_from_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// A value beyond the table, as a bad cast could produce, gives an empty view instead of reading
// past the end.
template <std::size_t N>
std::string_view enum_name(const std::array<std::string_view, N>& names, std::size_t value) {
    return value < N ? names[value] : std::string_view{};
}

bool in_group(const Layer& layer, std::uint64_t group_id) { return layer.group && *layer.group == group_id; }

std::optional<std::size_t> index_of_id(const std::vector<Layer>& layers, std::uint64_t id) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].id == id) return i;
    }
    return std::nullopt;
}

// An id outlives reordering where an index does not. An index past the end counts as no active
// layer.
std::optional<std::uint64_t> active_id(const Document& doc) {
    if (doc.active && *doc.active < doc.layers.size()) return doc.layers[*doc.active].id;
    return std::nullopt;
}

}  // namespace

std::string_view blend_mode_name(BlendMode mode) { return enum_name(kBlendNames, static_cast<std::size_t>(mode)); }
std::optional<BlendMode> blend_mode_from_name(std::string_view name) {
    return enum_from_name<BlendMode>(kBlendNames, name);
}
std::string_view text_align_name(TextAlign align) { return enum_name(kAlignNames, static_cast<std::size_t>(align)); }
std::optional<TextAlign> text_align_from_name(std::string_view name) {
    return enum_from_name<TextAlign>(kAlignNames, name);
}
std::string_view shape_kind_name(ShapeKind kind) { return enum_name(kShapeNames, static_cast<std::size_t>(kind)); }
std::optional<ShapeKind> shape_kind_from_name(std::string_view name) {
    return enum_from_name<ShapeKind>(kShapeNames, name);
}

const Group* Document::find_group(std::uint64_t id) const {
    for (const Group& g : groups) {
        if (g.id == id) return &g;
    }
    return nullptr;
}

std::optional<std::size_t> Document::layer_index(std::uint64_t id) const {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].id == id) return i;
    }
    return std::nullopt;
}

Group* Document::find_group(std::uint64_t id) {
    // The const_cast is valid because this overload is called on a non-const document.
    return const_cast<Group*>(static_cast<const Document&>(*this).find_group(id));
}

// Keeps a reference to the document's groups, so the document must outlive the index. The search
// looks for a neighbouring pair that is not strictly ascending: ids 3, 5, 9 have none and need no
// table, while 3, 5, 5 or 5, 3 build one.
GroupIndex::GroupIndex(const Document& doc) : groups_(doc.groups) {
    const auto ascending = [](const Group& a, const Group& b) { return a.id >= b.id; };
    if (std::adjacent_find(groups_.begin(), groups_.end(), ascending) == groups_.end()) return;
    by_id_.reserve(groups_.size());
    for (std::size_t i = 0; i < groups_.size(); ++i) by_id_.emplace_back(groups_[i].id, i);
    // Index order breaks ties, so a repeated id finds its first group.
    std::sort(by_id_.begin(), by_id_.end());
}

const Group* GroupIndex::find(std::uint64_t id) const {
    // An empty table means the groups are themselves in id order, since unsorted groups number at
    // least two and would have filled it.
    if (by_id_.empty()) {
        const auto it = std::lower_bound(groups_.begin(), groups_.end(), id,
                                         [](const Group& g, std::uint64_t v) { return g.id < v; });
        return it != groups_.end() && it->id == id ? &*it : nullptr;
    }
    // Index 0 makes this the smallest possible pair for the id, so the search lands on its lowest
    // group index.
    const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::pair{id, std::size_t{0}});
    return it != by_id_.end() && it->first == id ? &groups_[it->second] : nullptr;
}

const Layer* Document::active_layer() const {
    if (active && *active < layers.size()) return &layers[*active];
    return nullptr;
}

Layer* Document::active_layer() { return const_cast<Layer*>(static_cast<const Document&>(*this).active_layer()); }

std::uint64_t insert_layer(Document& doc, RgbaImage image, std::string name, std::int32_t x, std::int32_t y,
                           LayerKind kind) {
    Layer layer;
    layer.id = doc.take_id();
    layer.name = std::move(name);
    // The new layer joins the active layer's group. As it is placed directly above that layer, the
    // group's run stays unbroken and no normalizing is needed.
    if (const Layer* active = doc.active_layer()) layer.group = active->group;
    layer.image = share(std::move(image));
    layer.kind = std::move(kind);
    layer.x = x;
    layer.y = y;

    // With layer 2 of 5 active, the new one lands at 3. With none active it goes on top, and a
    // stale index is capped to the same place.
    const std::size_t at = doc.active ? std::min(*doc.active + 1, doc.layers.size()) : doc.layers.size();
    doc.layers.insert(doc.layers.begin() + static_cast<std::ptrdiff_t>(at), std::move(layer));
    doc.active = at;
    doc.selected_group.reset();
    return doc.layers[at].id;
}

// Layer records share their image handle when copied, so a plain copy is the
// cheap clone.
Layer clone_layer(const Layer& layer) { return layer; }

Document clone_document(const Document& doc) { return doc; }

void set_layer_image(Layer& layer, RgbaImage image) { set_layer_image(layer, share(std::move(image))); }

void set_layer_image(Layer& layer, SharedImage image) {
    layer.image = std::move(image);
    // Counts up on each install, even of the same handle, so a remembered revision tells whether
    // an image has been installed since.
    ++layer.revision;
}

void remove_layer(Document& doc, std::size_t index) {
    if (index >= doc.layers.size()) return;
    doc.layers.erase(doc.layers.begin() + static_cast<std::ptrdiff_t>(index));
    if (doc.layers.empty()) {
        doc.active.reset();
    } else {
        // The layer that was above the removed one now has its index and becomes active; removing
        // the top layer activates the new top.
        doc.active = std::min(index, doc.layers.size() - 1);
    }
    doc.selected_group.reset();
    normalize_layers(doc);
}

// The copy shares the image handle and keeps the group. Sitting directly above its source, it
// cannot split the group's run.
void duplicate_layer(Document& doc, std::size_t index) {
    if (index >= doc.layers.size()) return;
    Layer copy = clone_layer(doc.layers[index]);
    copy.id = doc.take_id();
    copy.name += " copy";
    doc.layers.insert(doc.layers.begin() + static_cast<std::ptrdiff_t>(index + 1), std::move(copy));
    doc.active = index + 1;
}

void move_layer_step(Document& doc, std::size_t index, bool up) {
    const std::size_t count = doc.layers.size();
    if (index >= count) return;
    // Index 0 must be stopped here, because index - 1 would wrap around.
    if (!up && index == 0) return;
    const std::size_t target = up ? index + 1 : index - 1;
    if (target >= count) return;

    Layer& moving = doc.layers[index];
    Layer& other = doc.layers[target];
    if (moving.group == other.group) {
        std::swap(moving, other);
        // The active index follows its own layer, whichever of the two it was.
        if (doc.active == index) {
            doc.active = target;
        } else if (doc.active == target) {
            doc.active = index;
        }
        return;
    }
    // Crossing a group edge changes membership, not position. A grouped layer first leaves its
    // group, and an ungrouped one enters its neighbour's. Passing from one group into the next
    // therefore takes two steps: out of the first, then into the second.
    if (moving.group) {
        moving.group.reset();
    } else {
        moving.group = other.group;
    }
    normalize_layers(doc);
}

// The target is the index after removal: moving 1 to 3 in A, B, C, D gives A, C, D, B. Normalizing
// may then shift the layer to join its group's run, or clear a group id that names no group.
void move_layer_to(Document& doc, std::size_t from, std::size_t to, std::optional<std::uint64_t> group) {
    const std::size_t count = doc.layers.size();
    if (from >= count || to >= count) return;
    if (from == to && doc.layers[from].group == group) return;

    const auto noted = active_id(doc);
    Layer layer = std::move(doc.layers[from]);
    doc.layers.erase(doc.layers.begin() + static_cast<std::ptrdiff_t>(from));
    layer.group = group;
    doc.layers.insert(doc.layers.begin() + static_cast<std::ptrdiff_t>(to), std::move(layer));
    doc.active = noted ? index_of_id(doc.layers, *noted) : std::nullopt;
    normalize_layers(doc);
}

// Swaps the group's run with the whole neighbouring block, which is either a single layer or
// another group's full run, so neither group is split. The group's topmost layer becomes active.
void move_group(Document& doc, std::uint64_t group_id, bool up) {
    const auto run = group_layer_range(doc.layers, group_id);
    if (!run) return;
    const auto [first, end] = *run;
    auto& layers = doc.layers;
    const auto at = [&](std::size_t i) { return layers.begin() + static_cast<std::ptrdiff_t>(i); };

    std::size_t new_top;
    if (up) {
        if (end >= layers.size()) return;
        std::size_t block_end = end + 1;
        if (const auto& g = layers[end].group) {
            const auto block = group_layer_range(layers, *g);
            // The neighbour's group counts as one block only if its run starts right where this
            // one ends; otherwise just the one layer is passed.
            if (block && block->first == end) block_end = block->second;
        }
        // With the run at [1, 3) and a group at [3, 6), the neighbour moves to [1, 4) and the run
        // to [4, 6), so its top is 5.
        std::rotate(at(first), at(end), at(block_end));
        new_top = block_end - 1;
    } else {
        if (first == 0) return;
        std::size_t block_first = first - 1;
        if (const auto& g = layers[first - 1].group) {
            const auto block = group_layer_range(layers, *g);
            if (block && block->second == first) block_first = block->first;
        }
        std::rotate(at(block_first), at(first), at(end));
        // With the run at [3, 5) and a group at [1, 3) below, the run moves to [1, 3) and its top
        // is 2.
        new_top = block_first + (end - first) - 1;
    }
    doc.active = new_top;
    doc.selected_group = group_id;
}

void delete_group(Document& doc, std::uint64_t group_id) {
    const auto run = group_layer_range(doc.layers, group_id);
    if (!run) return;
    const auto [first, end] = *run;
    // Erases everything from the first to the last member, so it relies on the run being
    // contiguous. The group's own record goes later, in normalize_layers, once it has no members.
    doc.layers.erase(doc.layers.begin() + static_cast<std::ptrdiff_t>(first),
                     doc.layers.begin() + static_cast<std::ptrdiff_t>(end));
    if (doc.layers.empty()) {
        doc.active.reset();
    } else {
        // The layer just below the erased run becomes active, or the new bottom layer when the run
        // started at 0.
        doc.active = std::min(first == 0 ? std::size_t{0} : first - 1, doc.layers.size() - 1);
    }
    doc.selected_group.reset();
    normalize_layers(doc);
}

void select_group(Document& doc, std::uint64_t group_id) {
    const auto run = group_layer_range(doc.layers, group_id);
    if (!run) return;
    doc.active = run->second - 1;
    doc.selected_group = group_id;
}

// Spans the lowest to the highest member without checking what lies between: members at 2 and 4
// give (2, 5).
std::optional<std::pair<std::size_t, std::size_t>> group_layer_range(const std::vector<Layer>& layers,
                                                                     std::uint64_t group_id) {
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (!in_group(layers[i], group_id)) continue;
        if (!first) first = i;
        last = i;
    }
    if (!first) return std::nullopt;
    return std::pair{*first, last + 1};
}

std::optional<PixelRect> group_bounds(const std::vector<Layer>& layers, std::uint64_t group_id) {
    const auto run = group_layer_range(layers, group_id);
    if (!run) return std::nullopt;
    // Edges in 64 bits: x + width of a far-off layer passes the 32-bit range.
    Span64 u = layers[run->first].span();
    for (std::size_t i = run->first + 1; i < run->second; ++i) {
        const Span64 s = layers[i].span();
        u = {std::min(u.left, s.left), std::min(u.top, s.top), std::max(u.right, s.right),
             std::max(u.bottom, s.bottom)};
    }
    // The distance between two far-off layers can exceed 32 bits: edges at -2147483648 and
    // 6442450942 are 8589934590 apart, which is cut to 4294967295.
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
    return PixelRect{clamp_to_i32(u.left), clamp_to_i32(u.top),
                     static_cast<std::uint32_t>(std::min(u.right - u.left, kMaxSide)),
                     static_cast<std::uint32_t>(std::min(u.bottom - u.top, kMaxSide))};
}

void normalize_layers(Document& doc) {
    auto& layers = doc.layers;
    // Groups by id, each with its members' indexes in stack order. A later
    // group repeating an id adds nothing: the first one holds the members.
    std::unordered_map<std::uint64_t, std::size_t> slot_of;
    slot_of.reserve(doc.groups.size());
    // The slot is the number of distinct ids so far, so ids 7, 9, 7 give slots 0 and 1 with no
    // gap.
    for (const Group& g : doc.groups) slot_of.try_emplace(g.id, slot_of.size());
    std::vector<std::vector<std::size_t>> members(slot_of.size());
    std::vector<std::size_t> slot_at(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        if (!layer.group) continue;
        const auto it = slot_of.find(*layer.group);
        if (it == slot_of.end()) {
            // An id that names no group makes the layer ungrouped.
            layer.group.reset();
            continue;
        }
        slot_at[i] = it->second;
        members[it->second].push_back(i);
    }
    // Must be read before the layers are rearranged, while the active index still points at its
    // layer.
    const auto noted = active_id(doc);

    // Fixing the groups one at a time (moving the layers that lie between a
    // group's members below its run) keeps every ungrouped layer and every
    // group's topmost member in their order, and gathers each group's
    // members just below its topmost one. So one pass builds the result:
    // each group's run goes where its topmost member stood.
    std::vector<Layer> ordered;
    ordered.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i].group) {
            ordered.push_back(std::move(layers[i]));
            continue;
        }
        const std::vector<std::size_t>& run = members[slot_at[i]];
        // Lower members are skipped here and moved together when the topmost is reached. With A
        // and C in one group, the stack A, B, C, D becomes B, A, C, D.
        if (run.back() != i) continue;
        for (const std::size_t m : run) ordered.push_back(std::move(layers[m]));
    }
    layers = std::move(ordered);

    std::erase_if(doc.groups, [&](const Group& g) { return members[slot_of.at(g.id)].empty(); });
    if (doc.selected_group) {
        const auto it = slot_of.find(*doc.selected_group);
        if (it == slot_of.end() || members[it->second].empty()) doc.selected_group.reset();
    }
    // When no valid layer was active, the index is left as it was.
    if (noted && !layers.empty()) doc.active = index_of_id(layers, *noted);
}

}  // namespace kestro::core
