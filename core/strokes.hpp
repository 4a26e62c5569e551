#pragma once
// Freehand strokes and dragged shapes rasterised into small placed images,
// each just large enough for its mark.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/document.hpp"
#include "core/image.hpp"
#include "core/vector.hpp"

namespace kestro::core {

// A mark's pixels and where its top-left pixel lies in the coordinate space
// of the points it was made from.
struct PlacedImage {
    RgbaImage image;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ShapeParams {
    float width = 0.0f;  // below 0.5 acts as 0.5
    Rgba8 color{0, 0, 0, 0};
    float head = 0.0f;          // arrow-head size
    std::optional<Rgba8> fill;  // Rect and Ellipse only
};

// A mark's 8-bit coverage, placed as PlacedImage is.
struct PlacedMask {
    Mask mask;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// None for no points or when nothing can be drawn.
std::optional<PlacedImage> rasterize_stroke(const std::vector<PathPoint>& points, float width, Rgba8 color);
// The same stroke as coverage only: the alpha rasterize_stroke gives in
// opaque colour, at a quarter of the memory (the eraser's mask).
std::optional<PlacedMask> stroke_coverage(const std::vector<PathPoint>& points, float width);
std::optional<PlacedImage> rasterize_shape(ShapeKind kind, float x0, float y0, float x1, float y1,
                                           const ShapeParams& params);

}  // namespace kestro::core
