#pragma once
// The canvas view maths: fit, zoom about an anchor, the screen↔image
// mapping, the view requests and the wheel. Pure functions, no toolkit.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/canvas/canvas.hpp"

namespace kestro {

struct CanvasView;

inline constexpr float kMinZoom = 0.02f;
inline constexpr float kMaxZoom = 64.0f;
// Magnification turns to nearest neighbour from this zoom on.
inline constexpr float kNearestZoom = 3.0f;

float clamp_zoom(float zoom);

// The canvas area on screen, in points.
struct AreaRect {
    PointF min;
    PointF max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    PointF centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

// Points per image pixel: the zoom counts device pixels, so 100 % shows
// each image pixel on one pixel of the screen at any interface scale.
float screen_zoom(const CanvasView& view);
// The mapping of what is drawn: the image origin sits on the nearest device
// pixel to the exact pan.
PointF image_to_screen(const CanvasView& view, const AreaRect& area, PointF image);
PointF screen_to_image(const CanvasView& view, const AreaRect& area, PointF screen);

// Fits the canvas into the area with a 24-point margin, centred; the view
// stays fitted (see apply_view_requests) until something else moves it.
void fit_view(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width, std::uint32_t canvas_height);
// Changes the zoom (clamped) keeping the image point under `anchor` in place.
void zoom_about(CanvasView& view, const AreaRect& area, PointF anchor, float zoom);
// Fit (asked for, or a fitted view whose area or interface scale changed),
// then the pending absolute zoom, then the pending steps.
void apply_view_requests(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width,
                         std::uint32_t canvas_height);

enum class WheelUnit : std::uint8_t { Points, Lines, Pages };
struct WheelStep {
    float dx = 0.0f;
    float dy = 0.0f;
    WheelUnit unit = WheelUnit::Lines;
};
void apply_wheel(CanvasView& view, const AreaRect& area, PointF pointer, const WheelStep& step);

// A rectangle in canvas pixels, [x0, x1) × [y0, y1).
struct CanvasRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const CanvasRect&) const = default;
};

// True when `r` lies inside `outer`: for any rectangle of x0, y0, x1, y1,
// in canvas or device pixels.
template <class Rect>
bool rect_within(const Rect& r, const Rect& outer) {
    return r.x0 >= outer.x0 && r.y0 >= outer.y0 && r.x1 <= outer.x1 && r.y1 <= outer.y1;
}

// The visible image rectangle on screen: the image rectangle within the
// area; none when they do not meet.
std::optional<AreaRect> visible_image_rect(const CanvasView& view, const AreaRect& area, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height);

}  // namespace kestro
