/*
 * Declares the operations on the layer stack as free functions that take the App they change.
 * Groups are addressed by a 64-bit id and layers by their position, so an index held by a caller
 * goes stale once layers below it are added, removed or reordered. Where a call takes no index, it
 * works on the active layer, the named group or the whole image.
 */
#pragma once
// Layer commands: one undo step, the change, the text options re-read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document.hpp"

namespace kestro {

struct App;

// Makes the layer at `index` the active one, with no group selected.
void make_layer_active(App& app, std::size_t index);
// `status` is a view: the text behind it must outlive the call.
void new_empty_layer(App& app, std::uint32_t width, std::uint32_t height, std::string_view status);
void duplicate_group(App& app, std::uint64_t group, std::string_view status);
void duplicate_active_layer(App& app, std::string_view status);
void merge_group(App& app, std::uint64_t group, std::string_view status);
void merge_active_down(App& app, std::string_view status);
void delete_selected_group(App& app, std::uint64_t group, std::string_view status);
void delete_active_layer(App& app, std::string_view status);
void trim_layer_to_canvas(App& app, std::string_view status);
void group_layers(App& app, std::string name, std::string_view status);
void ungroup_layers(App& app, std::uint64_t group, std::string_view status);
void move_group_step(App& app, std::uint64_t group, bool up, std::string_view status);
void move_active_layer_step(App& app, bool up, std::string_view status);
void move_to_end(App& app, std::optional<std::uint64_t> group, std::size_t index, bool to_top, std::string_view status);
void flatten_image(App& app, std::string_view status);
void rename_layer(App& app, std::string name, std::size_t index, std::string_view status);

// The functions from here on take no status text, and the opacity and visibility ones take no
// index either.
void qa_set_blend(App& app, std::size_t index, core::BlendMode mode);
void qa_move_layer(App& app, std::size_t from, std::size_t to);
void qa_rename_layer(App& app, std::string name, std::size_t index);
void qa_set_opacity(App& app, float opacity);
void qa_set_visible(App& app, bool visible);
void qa_delete_layer(App& app, std::size_t index);
void qa_duplicate_layer(App& app, std::size_t index);
void qa_move_layer_down(App& app, std::size_t index);
void qa_merge_down(App& app, std::size_t index);

}  // namespace kestro
