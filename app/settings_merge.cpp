/*
 * Performs a three-way merge of preferences in memory, without touching the file. A change is
 * whatever differs between the base and this session's record, so the result is only as good as
 * the base passed in. Plain fields are compared whole, key bindings by action, and the recent
 * lists through merge_recent, which works out what the session opened and removed.
 */
#include "app/settings_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>

namespace kestro {
namespace {

// Passed in because paths compare by component and font names by plain equality.
template <class T>
using Same = std::function<bool(const T&, const T&)>;

template <class T>
bool holds(const std::vector<T>& list, const T& item, const Same<T>& same) {
    return std::any_of(list.begin(), list.end(), [&](const T& x) { return same(x, item); });
}

// How many entries at the front of `mine` this session put there: the
// shortest front after which `mine` is `base` in its own order, less the
// entries moved to the front and the ones removed.
template <class T>
std::size_t moved_to_front(const std::vector<T>& base, const std::vector<T>& mine, const Same<T>& same) {
    // With base a, b, c and mine c, a, b, k = 0 fails, while k = 1 leaves a, b on both sides, so
    // one entry was moved.
    for (std::size_t k = 0; k < mine.size(); ++k) {
        const std::vector<T> front(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(k));
        std::vector<T> rest;
        for (const T& x : base) {
            if (!holds(front, x, same) && holds(mine, x, same)) rest.push_back(x);
        }
        if (std::equal(mine.begin() + static_cast<std::ptrdiff_t>(k), mine.end(), rest.begin(), rest.end(), same)) {
            return k;
        }
    }
    // No tail matches the base, so the whole list counts as new.
    return mine.size();
}

template <class T>
std::vector<T> merge_recent(const std::vector<T>& on_disk, const std::vector<T>& base, const std::vector<T>& mine,
                            const Same<T>& same, std::size_t limit) {
    // An untouched list takes the file's version as it is, without the limit.
    if (std::equal(base.begin(), base.end(), mine.begin(), mine.end(), same)) return on_disk;
    const std::size_t opened = moved_to_front(base, mine, same);
    std::vector<T> out(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(opened));
    for (const T& x : on_disk) {
        // An entry missing from the base came from another editor and stays. File d, a, b with
        // base a, b and mine c, a gives c, d, a.
        const bool removed_here = holds(base, x, same) && !holds(mine, x, same);
        if (!removed_here && !holds(out, x, same)) out.push_back(x);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

// Uses forget_recent so that merging and removing agree on which paths are the same.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::vector<std::filesystem::path> one{a};
    forget_recent(one, b);
    return one.empty();
}

}  // namespace

Settings merge_session_changes(const Settings& on_disk, const Settings& base, const Settings& mine) {
    Settings out = on_disk;
    // Where both sides changed a field, this session wins. The batch and the frame count as one
    // field each.
    const auto take = [&](auto field) {
        if (!(mine.*field == base.*field)) out.*field = mine.*field;
    };
    // Every persisted field but the keymap and the recent lists, which
    // merge by entry below.
    take(&Settings::copy_after_crop);
    take(&Settings::batch);
    take(&Settings::theme);
    take(&Settings::panel_open);
    take(&Settings::panel_width);
    take(&Settings::show_thirds);
    take(&Settings::show_transform_box);
    take(&Settings::show_grid);
    take(&Settings::snap);
    take(&Settings::frame);
    take(&Settings::lang);

    if (mine.keymap.version != base.keymap.version) out.keymap.version = mine.keymap.version;
    // An id in both maps is listed twice; handling it again gives the same result.
    std::vector<std::string> ids;
    for (const auto& [id, combo] : base.keymap.bindings) ids.push_back(id);
    for (const auto& [id, combo] : mine.keymap.bindings) ids.push_back(id);
    for (const std::string& id : ids) {
        const auto b = base.keymap.bindings.find(id);
        const auto m = mine.keymap.bindings.find(id);
        const bool in_base = b != base.keymap.bindings.end(), in_mine = m != mine.keymap.bindings.end();
        if (in_base && in_mine && b->second == m->second) continue;
        if (in_mine) {
            out.keymap.bindings[id] = m->second;
        } else {
            out.keymap.bindings.erase(id);
        }
    }

    out.recent = merge_recent<std::filesystem::path>(on_disk.recent, base.recent, mine.recent, same_path, kMaxRecent);
    out.recent_fonts = merge_recent<std::string>(on_disk.recent_fonts, base.recent_fonts, mine.recent_fonts,
                                                 std::equal_to<std::string>(), kMaxRecentFonts);
    return out;
}

}  // namespace kestro
