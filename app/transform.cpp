/*
 * Shifts layer positions by whole pixels, with a selected group taking precedence over the active
 * layer.
 */
#include "app/transform.hpp"

#include "app/app.hpp"
#include "core/numeric.hpp"

namespace kestro {

void move_selected_by(App& app, std::int32_t dx, std::int32_t dy) {
    auto shift = [&](core::Layer& layer) {
        // Added in 64 bits and clamped, so a layer near the limit stops there instead of
        // overflowing.
        layer.x = core::clamp_to_i32(std::int64_t{layer.x} + dx);
        layer.y = core::clamp_to_i32(std::int64_t{layer.y} + dy);
    };
    bool moved = false;
    if (app.document.selected_group) {
        for (auto& layer : app.document.layers) {
            if (layer.group == app.document.selected_group) {
                shift(layer);
                moved = true;
            }
        }
    } else if (core::Layer* layer = app.document.active_layer()) {
        shift(*layer);
        moved = true;
    }
    // An empty group or no active layer leaves the flag alone.
    if (moved) app.modified = true;
}

}  // namespace kestro
