#pragma once
// What the canvas paints for an open document: shadow and outline,
// checkerboard, layer content (per layer, the cached composite when layers
// blend or are too costly to draw one by one, or the live previews of the
// straighten panel and of a transform drag), pixel grid and the selection
// outline.

#include <imgui.h>

#include <optional>
#include <vector>

#include "app/canvas/composite_cache.hpp"
#include "app/canvas/preview_quads.hpp"
#include "app/canvas/view.hpp"
#include "core/document.hpp"

namespace kestro {

struct App;
class FrameContext;
struct Palette;

// The tint alpha of a painted layer: round(effective opacity × 255); none
// when the layer is not painted (hidden, hidden group, opacity 0).
std::optional<std::uint8_t> layer_paint_alpha(const core::GroupIndex& groups, const core::Layer& layer);

// The grid step in image pixels for a zoom.
float grid_step(float zoom);

// The dashes along a closed polyline, only where they meet `clip`: pairs
// of end points, dashes `dash` long every `period`, the first starting at
// `offset` along the outline.
std::vector<std::pair<PointF, PointF>> visible_dashes(const std::vector<PointF>& outline, const AreaRect& clip,
                                                      float dash, float period, float offset);

// Whether the canvas paints the composite of layers [first, last) in place
// of drawing them one by one: when their shares of the canvas pixels
// `shown`, at `zoom` device pixels per image pixel and with a draw command
// each, cost more than a few passes over the view (half as many while it
// already does, so a view on the edge does not flip between the two).
// KESTRO_CANVAS_COMPOSITE set to 1 makes it always, to 0 never.
bool composite_replaces_layers(const core::Document& doc, const core::GroupIndex& groups, std::size_t first,
                               std::size_t last, const CanvasRect& shown, float zoom, bool already);
// The layers [first, last) a Move drag moves (the selected group's, or the
// active layer); none outside a Move drag.
std::optional<std::pair<std::size_t, std::size_t>> moving_layer_range(const App& app);
// The active layer's quad in image pixels while a resize or rotate drag of
// its box is in progress; none otherwise.
std::optional<LayerQuad> transform_preview_quad(const App& app, bool shift, bool alt);

// The rotate panel's preview owns the canvas while it shows an angle.
bool straighten_preview_shown(const App& app);
// A screen point turned as the straighten preview turns the layers (by the
// panel's angle about the canvas centre), so that what belongs to a layer
// turns with it; unchanged while no preview is shown.
PointF straighten_preview_turn(const App& app, const AreaRect& area, PointF screen);
// The screen point that straighten_preview_turn takes to `shown`.
PointF straighten_preview_unturn(const App& app, const AreaRect& area, PointF shown);

void paint_document(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area, const Palette& palette);
void paint_selection(App& app, FrameContext& ctx, ImDrawList* dl, const AreaRect& area);

}  // namespace kestro
