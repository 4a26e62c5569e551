/*
 * Turns freehand strokes and two-point shapes into small images or coverage masks. The input
 * points are first bounded by a padded box whose corner lies on whole coordinates, then shifted
 * into that box, drawn there, and returned with the corner as the placement offset. Both stroke
 * functions take box, path and pen from one plan, so their results line up. Failure at the box,
 * canvas or stroke path yields no result.
 */
#include "core/strokes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace kestro::core {

namespace {

// Exclusive limit, tested on width alone; a height too large is left for the pixmap or mask
// creation to refuse.
constexpr std::uint32_t kMaxMarkWidth = 1u << 29;

// max(v, 0.5), NaN included.
float min_width(float v) { return v >= 0.5f ? v : 0.5f; }

// The padded box around [min, max] where a mark is drawn; none when a side
// is 0 or the width reaches 2^29.
struct MarkBox {
    std::uint32_t width;
    std::uint32_t height;
    float left;
    float top;
};

// Flooring the corner keeps the offset whole, so placing the result loses no fraction. With min_x
// 10, max_x 20 and pad 3, left is 7 and the width is 16. A NaN extent becomes 1, because
// std::max(1.0f, NaN) returns its first argument.
std::optional<MarkBox> mark_box(float min_x, float min_y, float max_x, float max_y, float pad) {
    const float left = std::floor(min_x - pad);
    const float top = std::floor(min_y - pad);
    const std::uint32_t w = saturate_cast<std::uint32_t>(std::max(1.0f, std::ceil(pad + max_x - left)));
    const std::uint32_t h = saturate_cast<std::uint32_t>(std::max(1.0f, std::ceil(max_y + pad - top)));
    if (w == 0 || h == 0 || w >= kMaxMarkWidth) return std::nullopt;
    return MarkBox{w, h, left, top};
}

// The offset travels with the pixels, so finish can undo the shift made before drawing.
struct Canvas {
    Pixmap pixmap;
    float left;
    float top;
};

// The box as a transparent pixmap; none without a box or when the pixmap
// cannot be had.
std::optional<Canvas> make_canvas(const std::optional<MarkBox>& box) {
    if (!box) return std::nullopt;
    auto pm = Pixmap::create(box->width, box->height);
    if (!pm) return std::nullopt;
    return Canvas{std::move(pm).value(), box->left, box->top};
}

PlacedImage finish(Canvas&& c) {
    return {pixmap_to_rgba(std::move(c.pixmap)), saturate_cast<std::int32_t>(c.left),
            saturate_cast<std::int32_t>(c.top)};
}

Stroke round_stroke(float w) { return Stroke{w, 4.0f, LineCap::Round, LineJoin::Round}; }

// A freehand stroke in its box's coordinates: a dot's circle to fill, or
// the smoothed line to stroke.
struct StrokeMark {
    MarkBox box;
    Path path;
    bool dot;
    Stroke stroke;
};

// Padding is half the pen plus 2: width 6 gives 5, leaving room for round caps and soft edges.
std::optional<StrokeMark> plan_stroke(const std::vector<PathPoint>& points, float width) {
    if (points.empty()) return std::nullopt;
    const float w = min_width(width);
    const float pad = 2.0f + w / 2.0f;
    float min_x = points[0].x, min_y = points[0].y, max_x = points[0].x, max_y = points[0].y;
    for (const auto& p : points) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    const auto box = mark_box(min_x, min_y, max_x, max_y, pad);
    if (!box) return std::nullopt;

    // Only the whole-number corner is subtracted, so the points keep their subpixel position.
    std::vector<PathPoint> pts(points.size());
    std::transform(points.begin(), points.end(), pts.begin(),
                   [&](PathPoint p) { return PathPoint{p.x - box->left, p.y - box->top}; });

    const PathPoint first = pts[0];
    // A lone point matches itself, so a click becomes a dot rather than a line without length.
    const bool dot = std::all_of(pts.begin(), pts.end(), [&](PathPoint p) {
        return std::abs(p.x - first.x) < 0.01f && std::abs(p.y - first.y) < 0.01f;
    });
    if (dot) {
        auto circle = circle_path(first.x, first.y, w / 2.0f);
        if (!circle) return std::nullopt;
        return StrokeMark{*box, std::move(*circle), true, round_stroke(w)};
    }

    // Quadratics through the midpoints of successive points, with the points
    // themselves as controls: a smooth line that never overshoots.
    PathBuilder pb;
    pb.move_to(first.x, first.y);
    // For (0,0), (10,0), (10,10) this adds one curve with control (10,0) ending at (10,5), and the
    // closing line runs on to (10,10). Two points skip the loop and give a straight line.
    for (std::size_t i = 2; i < pts.size(); ++i) {
        const PathPoint c = pts[i - 1];
        pb.quad_to(c.x, c.y, (c.x + pts[i].x) / 2.0f, (c.y + pts[i].y) / 2.0f);
    }
    pb.line_to(pts.back().x, pts.back().y);
    auto path = pb.finish();
    if (!path) return std::nullopt;
    return StrokeMark{*box, std::move(*path), false, round_stroke(w)};
}

}  // namespace

std::optional<PlacedImage> rasterize_stroke(const std::vector<PathPoint>& points, float width, Rgba8 color) {
    const auto mark = plan_stroke(points, width);
    if (!mark) return std::nullopt;
    auto canvas = make_canvas(mark->box);
    if (!canvas) return std::nullopt;
    if (mark->dot) {
        canvas->pixmap.fill_path(mark->path, color);
    } else {
        canvas->pixmap.stroke_path(mark->path, color, mark->stroke);
    }
    return finish(std::move(*canvas));
}

std::optional<PlacedMask> stroke_coverage(const std::vector<PathPoint>& points, float width) {
    const auto mark = plan_stroke(points, width);
    if (!mark) return std::nullopt;
    auto made = Mask::create(mark->box.width, mark->box.height);
    if (!made) return std::nullopt;
    PlacedMask placed{std::move(made).value(), saturate_cast<std::int32_t>(mark->box.left),
                      saturate_cast<std::int32_t>(mark->box.top)};
    if (mark->dot) {
        placed.mask.fill_path(mark->path);
    } else {
        placed.mask.stroke_path(mark->path, mark->stroke);
    }
    return placed;
}

std::optional<PlacedImage> rasterize_shape(ShapeKind kind, float x0, float y0, float x1, float y1,
                                           const ShapeParams& params) {
    const float w = min_width(params.width);
    // At least twice the pen width: width 8 with head 10 gives 16.
    const float h = kind == ShapeKind::Arrow ? std::max({params.head, 2.0f * w, 4.0f}) : 0.0f;
    const float pad = std::ceil(w) + h + 2.0f;
    auto canvas = make_canvas(mark_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), pad));
    if (!canvas) return std::nullopt;
    x0 -= canvas->left;
    x1 -= canvas->left;
    y0 -= canvas->top;
    y1 -= canvas->top;
    const Stroke stroke = round_stroke(w);
    Pixmap& pm = canvas->pixmap;

    if (kind == ShapeKind::Rect || kind == ShapeKind::Ellipse) {
        // NaN can get this far, since mark_box may still return a box for it.
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
        const float l = std::min(x0, x1), t = std::min(y0, y1);
        const float rw = std::max(x0, x1) - l, rh = std::max(y0, y1) - t;
        auto path = kind == ShapeKind::Rect ? rect_path(l, t, rw, rh) : oval_path(l, t, rw, rh);
        if (!path) return std::nullopt;
        // Fill goes first so the outline's inner half lies over it.
        if (params.fill) pm.fill_path(*path, *params.fill);
        if (params.color[3] != 0) pm.stroke_path(*path, params.color, stroke);
        return finish(std::move(*canvas));
    }

    const float dx = x1 - x0, dy = y1 - y0;
    // The lower bound avoids dividing by zero when both ends coincide; the direction is then (0,
    // 0).
    const float len = std::max(std::sqrt(dx * dx + dy * dy), 0.001f);
    const float ux = dx / len, uy = dy / len;
    // The shaft stops inside the head. As h is at least 2w, its round cap stays within the
    // triangle: for h 10 and w 5, the cap's radius is 2.5 and the nearest edge about 2.68 away.
    const float shaft = kind == ShapeKind::Arrow ? 0.6f * h : 0.0f;
    PathBuilder pb;
    pb.move_to(x0, y0);
    pb.line_to(x1 - shaft * ux, y1 - shaft * uy);
    if (auto line = pb.finish()) pm.stroke_path(*line, params.color, stroke);
    if (kind == ShapeKind::Arrow) {
        const float bx = x1 - h * ux, by = y1 - h * uy;
        // Half the head size to each side of the axis: a tip at (50,20) pointing right with h 10
        // has base corners (40,25) and (40,15).
        const float nx = -uy * (h / 2.0f), ny = ux * (h / 2.0f);
        // Reusing the builder relies on finish having emptied it; otherwise the shaft would be
        // filled along with the head.
        pb.move_to(x1, y1);
        pb.line_to(bx + nx, by + ny);
        pb.line_to(bx - nx, by - ny);
        pb.close();
        if (auto head = pb.finish()) pm.fill_path(*head, params.color);
    }
    return finish(std::move(*canvas));
}

}  // namespace kestro::core
