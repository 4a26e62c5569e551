/*
 * Maps between image pixels and screen points and changes the zoom and pan that the mapping reads.
 * The zoom counts device pixels while the pan counts points, so the code goes through screen_zoom
 * wherever it mixes the two. Drawing and pointer mapping share an origin snapped to device pixels;
 * zooming works from the exact pan instead. fit_view records the view it produced, and
 * apply_view_requests compares against that record to tell a view that is still fitted from one
 * that was moved.
 */
#include "app/canvas/view.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"

namespace kestro {

namespace {
constexpr float kFitMargin = 48.0f;
constexpr float kZoomStep = 1.25f;
constexpr float kWheelLineFactor = 1.15f;
}  // namespace

float clamp_zoom(float zoom) {
    if (!(zoom == zoom)) return kMinZoom;  // NaN
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

float screen_zoom(const CanvasView& view) {
    return view.pixels_per_point > 0.0f ? view.zoom / view.pixels_per_point : view.zoom;
}

namespace {
// The image origin in screen points as drawn: on the nearest device pixel,
// so that whole zooms show the image pixels unresampled. The pan itself
// stays exact, or zooming out and back in would gather the rounding.
PointF drawn_origin(const CanvasView& view, const AreaRect& area) {
    const float ppp = view.pixels_per_point > 0.0f ? view.pixels_per_point : 1.0f;
    // At 2 pixels per point, an area starting at 10 with a pan of 0.3 gives 20.6 device pixels,
    // rounded to 21, so the origin is drawn at 10.5 points.
    const auto snap = [&](float a, float pan) { return std::round((a + pan) * ppp) / ppp; };
    return {snap(area.min.x, view.pan.x), snap(area.min.y, view.pan.y)};
}
}  // namespace

PointF image_to_screen(const CanvasView& view, const AreaRect& area, PointF image) {
    const float z = screen_zoom(view);
    const PointF o = drawn_origin(view, area);
    return {o.x + image.x * z, o.y + image.y * z};
}

PointF screen_to_image(const CanvasView& view, const AreaRect& area, PointF screen) {
    const float z = screen_zoom(view);
    const PointF o = drawn_origin(view, area);
    return {(screen.x - o.x) / z, (screen.y - o.y) / z};
}

namespace {
float fit_zoom(const CanvasView& view, PointF area_size, std::uint32_t canvas_width, std::uint32_t canvas_height) {
    // The margin is taken off in points, and the factor pixels_per_point turns the ratio into a
    // zoom: 1048 points for 2000 image pixels at 2 pixels per point gives 1000 / 2000 * 2 = 1. An
    // area smaller than the margin gives a negative ratio, which the clamp raises to kMinZoom.
    return clamp_zoom(std::min((area_size.x - kFitMargin) / static_cast<float>(canvas_width),
                               (area_size.y - kFitMargin) / static_cast<float>(canvas_height)) *
                      view.pixels_per_point);
}
}  // namespace

void fit_view(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width, std::uint32_t canvas_height) {
    view.fit_requested = false;
    // The request is already cleared here, so an empty canvas uses it up; going on would divide by
    // zero.
    if (canvas_width == 0 || canvas_height == 0) return;
    const float w = static_cast<float>(canvas_width);
    const float h = static_cast<float>(canvas_height);
    view.zoom = fit_zoom(view, {area.width(), area.height()}, canvas_width, canvas_height);
    const float z = screen_zoom(view);
    view.pan = {(area.width() - w * z) * 0.5f, (area.height() - h * z) * 0.5f};
    // Stores the clamped zoom and the very pan just set, so an exact comparison later finds them
    // equal until something changes the view.
    view.fitted = FittedView{view.zoom, view.pan, {area.width(), area.height()}, view.pixels_per_point};
}

void zoom_about(CanvasView& view, const AreaRect& area, PointF anchor, float zoom) {
    // From the exact pan, not the drawn origin.
    const float z0 = screen_zoom(view);
    // The image point under the anchor must be found with the old zoom, before the next line
    // replaces it. With area.min 0, pan 10, anchor 110 and zoom 1 the point is 100; at zoom 2 the
    // pan becomes 110 - 200 = -90, and the point is again at 110.
    const PointF q{(anchor.x - area.min.x - view.pan.x) / z0, (anchor.y - area.min.y - view.pan.y) / z0};
    view.zoom = clamp_zoom(zoom);
    const float z = screen_zoom(view);
    view.pan = {anchor.x - area.min.x - q.x * z, anchor.y - area.min.y - q.y * z};
}

void apply_view_requests(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width,
                         std::uint32_t canvas_height) {
    if (view.fitted) {
        const FittedView& f = *view.fitted;
        // A moved view is tested for first, so that a later resize does not pull it back to a fit.
        if (view.zoom != f.zoom || !(view.pan == f.pan)) {
            view.fitted.reset();
        } else if (!(f.area_size == PointF{area.width(), area.height()}) ||
                   f.pixels_per_point != view.pixels_per_point) {
            view.fit_requested = true;
        }
    }
    if (view.fit_requested) fit_view(view, area, canvas_width, canvas_height);
    if (view.pending_zoom) {
        const float zoom = *view.pending_zoom;
        view.pending_zoom.reset();
        zoom_about(view, area, area.centre(), zoom);
    }
    if (view.zoom_steps != 0) {
        // Steps multiply: two give 1.25 * 1.25 = 1.5625 and minus one gives 0.8, so equal steps in
        // and out cancel unless the clamp cuts in.
        const float factor = std::pow(kZoomStep, static_cast<float>(view.zoom_steps));
        view.zoom_steps = 0;
        zoom_about(view, area, area.centre(), view.zoom * factor);
    }
}

void apply_wheel(CanvasView& view, const AreaRect& area, PointF pointer, const WheelStep& step) {
    switch (step.unit) {
        case WheelUnit::Points:
            view.pan.x += step.dx;
            view.pan.y += step.dy;
            break;
        case WheelUnit::Lines:
            // Only `dy` zooms; one line is a factor of 1.15 and fractional lines scale smoothly.
            zoom_about(view, area, pointer, view.zoom * std::pow(kWheelLineFactor, step.dy));
            break;
        case WheelUnit::Pages:
            view.pan.x += step.dx * area.width();
            view.pan.y += step.dy * area.height();
            break;
    }
}

std::optional<AreaRect> visible_image_rect(const CanvasView& view, const AreaRect& area, std::uint32_t canvas_width,
                                           std::uint32_t canvas_height) {
    const PointF a = image_to_screen(view, area, {0.0f, 0.0f});
    const PointF b = image_to_screen(view, area, {static_cast<float>(canvas_width), static_cast<float>(canvas_height)});
    AreaRect r{{std::max(a.x, area.min.x), std::max(a.y, area.min.y)},
               {std::min(b.x, area.max.x), std::min(b.y, area.max.y)}};
    // Written as negations so that a NaN coordinate also yields none; rectangles that merely touch
    // do not count as meeting.
    if (!(r.min.x < r.max.x) || !(r.min.y < r.max.y)) return std::nullopt;
    return r;
}

}  // namespace kestro
