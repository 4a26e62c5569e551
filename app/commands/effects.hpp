#pragma once
// Area effects, colour picking and colour adjustments.

#include <optional>
#include <string_view>

#include "app/actions/action.hpp"
#include "core/adjust.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

// Blurs or pixelates the canvas rectangle in the image layer under it.
void blur_or_mosaic(App& app, const core::PixelRect& rect, bool blur);
// The blur radius actually used on a w × h image: beyond twice its longer
// side a larger radius changes no pixel.
std::uint32_t bounded_blur_radius(std::uint32_t radius, std::uint32_t width, std::uint32_t height);
void clear_selected_area(App& app);
void adjust_active_layer(App& app, const core::Adjustments& values, std::string_view label);
void open_adjust_dialog(App& app);
// Ends the Adjust colors dialog: the preview goes, and with `apply` the
// values become one undo step.
void apply_adjustment(App& app, bool apply);
// The RGBA of the composited canvas pixel under (x, y), or none.
std::optional<core::Rgba8> sample_color(const App& app, float x, float y);
// Gives a picked colour to the tool options of `tool` and copies its hex text.
void apply_picked_color(App& app, core::Rgba8 color, Tool tool);

}  // namespace kestro
