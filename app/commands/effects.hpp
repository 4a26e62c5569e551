#pragma once
// Area effects, colour picking and colour adjustments.

#include <optional>
#include <string_view>

#include "core/adjust.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

void clear_selected_area(App& app);
void adjust_active_layer(App& app, const core::Adjustments& values, std::string_view label);
void open_adjust_dialog(App& app);
// Ends the Adjust colors dialog: the preview goes, and with `apply` the
// values become one undo step.
void apply_adjustment(App& app, bool apply);
// The RGBA of the composited canvas pixel under (x, y), or none.
std::optional<core::Rgba8> sample_color(const App& app, float x, float y);

}  // namespace kestro
