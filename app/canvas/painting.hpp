#pragma once
// What the canvas paints for an open document: shadow and outline,
// checkerboard, layer content (per layer, or the cached composite when
// layers blend), pixel grid and the selection outline.

#include <imgui.h>

#include <optional>
#include <vector>

#include "app/canvas/view.hpp"
#include "core/document.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;

// The tint alpha of a painted layer: round(effective opacity × 255); none
// when the layer is not painted (hidden, hidden group, opacity 0).
std::optional<std::uint8_t> layer_paint_alpha(const core::Document& doc, const core::Layer& layer);

// The grid step in image pixels for a zoom.
float grid_step(float zoom);

// The dashes along a closed polyline, only where they meet `clip`: pairs
// of end points, dashes `dash` long every `period`, the first starting at
// `offset` along the outline.
std::vector<std::pair<PointF, PointF>> visible_dashes(const std::vector<PointF>& outline, const AreaRect& clip,
                                                      float dash, float period, float offset);

// The composite of `doc` (the document, or the layers under a Move drag),
// made when its fingerprint changed; null when it cannot be allocated,
// reported once per fingerprint: the canvas then draws layer by layer.
const core::RgbaImage* cached_composite(App& app, const core::Document& doc);
// The lowest layer a Move drag moves (the selected group's first layer or
// the active layer); none outside a Move drag.
std::optional<std::size_t> moving_layers_start(const App& app);
// The document of only the layers below `first`: what a Move drag in a
// blended document composites once, drawing the moving layers and those
// above one by one over it.
core::Document layers_below(const core::Document& doc, std::size_t first);

void paint_document(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& palette);
void paint_selection(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area);

}  // namespace kestro
