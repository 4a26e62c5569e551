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

PointF image_to_screen(const CanvasView& view, const AreaRect& area, PointF image) {
    return {area.min.x + view.pan.x + image.x * view.zoom, area.min.y + view.pan.y + image.y * view.zoom};
}

PointF screen_to_image(const CanvasView& view, const AreaRect& area, PointF screen) {
    return {(screen.x - area.min.x - view.pan.x) / view.zoom, (screen.y - area.min.y - view.pan.y) / view.zoom};
}

void fit_view(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width, std::uint32_t canvas_height) {
    view.fit_requested = false;
    if (canvas_width == 0 || canvas_height == 0) return;
    const float w = static_cast<float>(canvas_width);
    const float h = static_cast<float>(canvas_height);
    view.zoom = clamp_zoom(std::min((area.width() - kFitMargin) / w, (area.height() - kFitMargin) / h));
    view.pan = {(area.width() - w * view.zoom) * 0.5f, (area.height() - h * view.zoom) * 0.5f};
}

void zoom_about(CanvasView& view, const AreaRect& area, PointF anchor, float zoom) {
    const PointF q = screen_to_image(view, area, anchor);
    view.zoom = clamp_zoom(zoom);
    view.pan = {anchor.x - area.min.x - q.x * view.zoom, anchor.y - area.min.y - q.y * view.zoom};
}

void apply_view_requests(CanvasView& view, const AreaRect& area, std::uint32_t canvas_width,
                         std::uint32_t canvas_height) {
    if (view.fit_requested) fit_view(view, area, canvas_width, canvas_height);
    if (view.pending_zoom) {
        const float zoom = *view.pending_zoom;
        view.pending_zoom.reset();
        zoom_about(view, area, area.centre(), zoom);
    }
    if (view.zoom_steps != 0) {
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
    if (!(r.min.x < r.max.x) || !(r.min.y < r.max.y)) return std::nullopt;
    return r;
}

}  // namespace kestro
