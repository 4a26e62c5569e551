#pragma once
// Annotation layers: freehand strokes and the eraser, numbered step badges,
// the magnifier call-out and the spotlight.

#include <cstdint>
#include <span>
#include <string>

#include "app/canvas/canvas.hpp"
#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;

// Pen and highlighter add a shape layer; the eraser lowers the active
// layer's alpha under the stroke. Points are canvas pixels.
void commit_stroke(App& app, std::span<const PointF> points);
// A dragged shape in the shape style as a new shape layer; false (nothing
// changed) when it cannot be drawn.
bool add_shape_layer(App& app, core::ShapeKind kind, PointF start, PointF end, std::string name);
// A badge with the next number, centred on (x, y) in canvas pixels.
void place_step_badge(App& app, float x, float y);
// 1 + the largest N over layers named "Step N"; stops at the largest value.
std::uint32_t badge_number_after_layers(const core::Document& doc);
void magnify_selection(App& app);
void spotlight_selection(App& app);

// The eraser's rule for one pixel under mask coverage m.
inline std::uint8_t erased_alpha(std::uint8_t alpha, std::uint8_t m) {
    return static_cast<std::uint8_t>(((255u - m) * alpha + 127u) / 255u);
}

// Side of a badge image for the style's size; 0 when it cannot be made.
std::uint32_t badge_side(float size);
// The label's font size for a badge of diameter d.
float badge_font_size(float d, std::uint32_t number);
// The number after `number`, staying at the largest value.
std::uint32_t next_badge_number(std::uint32_t number);

// Where a g × g call-out of the canvas area [x0, x1) × [y0, y1) goes on a
// W × H canvas.
struct CalloutPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const CalloutPosition&) const = default;
};
CalloutPosition magnifier_position(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                   std::uint64_t g, std::uint64_t canvas_w, std::uint64_t canvas_h);

float spotlight_corner_radius(std::uint32_t w, std::uint32_t h);

}  // namespace kestro
