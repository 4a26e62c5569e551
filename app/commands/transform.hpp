#pragma once
// Layer transform, nudging, crop and trim, and the re-sync after the
// canvas changed size.

#include <cstdint>
#include <optional>

#include "app/canvas/canvas.hpp"
#include "core/batch.hpp"

namespace kestro {

struct App;

std::optional<TransformBox> layer_transform(App& app, std::size_t index);
void apply_transform(App& app, std::size_t index, const TransformBox& box);
void rotate_layer_by(App& app, std::size_t index, float degrees);
void set_layer_box(App& app, std::size_t index, float x0, float y0, float x1, float y1);
// Moves the selected group, or else the active layer; pushes no undo step.
void move_selected_by(App& app, std::int32_t dx, std::int32_t dy);
// An arrow-key nudge: its own undo step, except that the auto-repeat of a
// held key (`held_key`) continues the step of the press that began it.
void nudge_selected(App& app, std::int32_t dx, std::int32_t dy, bool held_key);
// True when a crop was applied.
bool apply_crop(App& app);
void cancel_crop(App& app);
void set_crop_ratio(App& app, const core::BatchCrop& target);
void sync_after_canvas_change(App& app);
void trim_borders(App& app);
// The wrap of an angle into (−180, 180].
float wrap_degrees(float degrees);

}  // namespace kestro
