/*
 * Builds vector paths and rasterises them with Cairo into premultiplied 32-bit pixmaps or 8-bit
 * masks. PathBuilder gathers verbs and points, and finish() yields a Path if the points are
 * finite, so a Path has usable bounds. Drawing wraps the pixel buffer in a Target; draw_tiled
 * picks the tiles the path may touch and runs a callback on each, in which set_path shifts the
 * path into tile coordinates and cuts it down if it reaches too far. Pixels stay in native-order
 * words with alpha in the top byte until pixmap_to_rgba turns them into straight RGBA bytes.
 */
#include "core/vector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <cairo.h>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

// ---- paths -----------------------------------------------------------------

namespace {

bool finite(PathPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Control points count too, so the box may be larger than the curve but does not cut into it, as a
// cubic stays within the hull of its four points. No points, or one that is infinite or NaN, gives
// no bounds.
std::optional<PathBounds> bounds_of(const std::vector<PathPoint>& pts) {
    if (pts.empty()) return std::nullopt;
    PathBounds b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const auto& p : pts) {
        if (!finite(p)) return std::nullopt;
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

}  // namespace

// The bounds are computed again rather than shifted, so an offset that is not finite, or that
// pushes a coordinate to infinity, is noticed and gives no path.
std::optional<Path> Path::translated(float dx, float dy) const {
    Path out = *this;
    for (auto& p : out.points_) {
        p.x += dx;
        p.y += dy;
    }
    auto b = bounds_of(out.points_);
    if (!b) return std::nullopt;
    out.bounds_ = *b;
    return out;
}

// A move directly after another replaces it, which keeps empty contours out of the path. The point
// is also remembered as the contour's start, for drawing that goes on after close().
void PathBuilder::move_to(float x, float y) {
    if (!verbs_.empty() && verbs_.back() == PathVerb::Move) {
        points_.back() = {x, y};
    } else {
        verbs_.push_back(PathVerb::Move);
        points_.push_back({x, y});
    }
    contour_start_ = {x, y};
    contour_open_ = true;
}

// Called before a segment is added, so that points_ is not empty and its last entry is the pen
// position. Without it, a segment after close() would continue from the last drawn point instead
// of the contour's start.
void PathBuilder::inject_move_if_needed() {
    if (contour_open_) return;
    // After a Close (or at the start) the next piece begins at the last move
    // point, as a new contour.
    move_to(contour_start_.x, contour_start_.y);
}

void PathBuilder::line_to(float x, float y) {
    inject_move_if_needed();
    verbs_.push_back(PathVerb::Line);
    points_.push_back({x, y});
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
    inject_move_if_needed();
    // Taken by value after the move has been injected: before that, points_ could be empty or end
    // at the wrong point.
    const PathPoint p0 = points_.back();
    // Degree elevation: the cubic with controls two thirds of the way to
    // the quadratic's control traces exactly the same curve.
    const float c1x = p0.x + 2.0f / 3.0f * (x1 - p0.x);
    const float c1y = p0.y + 2.0f / 3.0f * (y1 - p0.y);
    const float c2x = x + 2.0f / 3.0f * (x1 - x);
    const float c2y = y + 2.0f / 3.0f * (y1 - y);
    cubic_to(c1x, c1y, c2x, c2y, x, y);
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    inject_move_if_needed();
    verbs_.push_back(PathVerb::Cubic);
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    points_.push_back({x, y});
}

// A second close in a row, or one on an empty builder, does nothing. contour_start_ is kept, since
// the next segment may have to start there.
void PathBuilder::close() {
    if (verbs_.empty() || verbs_.back() == PathVerb::Close) return;
    verbs_.push_back(PathVerb::Close);
    contour_open_ = false;
}

// After close() this is still the last point pushed, not the contour's start to which the closing
// edge returns.
std::optional<PathPoint> PathBuilder::last_point() const {
    if (points_.empty()) return std::nullopt;
    return points_.back();
}

// Empties the builder whether or not a path results, so it can be used again for a new one. A lone
// move has nothing to draw and gives no path, as do points that are not finite.
std::optional<Path> PathBuilder::finish() {
    std::vector<PathVerb> verbs = std::move(verbs_);
    std::vector<PathPoint> points = std::move(points_);
    // A moved-from vector has unspecified contents, so clearing it is what makes the builder
    // reliably empty.
    verbs_.clear();
    points_.clear();
    contour_start_ = {};
    contour_open_ = false;
    if (verbs.size() <= 1) return std::nullopt;
    auto b = bounds_of(points);
    if (!b) return std::nullopt;
    Path p;
    p.verbs_ = std::move(verbs);
    p.points_ = std::move(points);
    p.bounds_ = *b;
    return p;
}

namespace {

bool all_finite(std::initializer_list<float> v) {
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// Cubic approximation of a quarter circle.
constexpr float kOvalKappa = 0.5522847498f;

}  // namespace

// Four cubics from the rightmost point by way of the bottom, left and top. For a 20×20 oval at the
// origin, the first runs from (20, 10) with controls near (20, 15.52) and (15.52, 20) to (10, 20).
// A zero width or height is accepted and gives a flat path.
std::optional<Path> oval_path(float x, float y, float width, float height) {
    if (!all_finite({x, y, width, height}) || width < 0.0f || height < 0.0f) return std::nullopt;
    const float rx = width / 2.0f, ry = height / 2.0f;
    const float cx = x + rx, cy = y + ry;
    const float kx = rx * kOvalKappa, ky = ry * kOvalKappa;
    PathBuilder pb;
    pb.move_to(cx + rx, cy);
    pb.cubic_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    pb.cubic_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    pb.cubic_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    pb.cubic_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    pb.close();
    return pb.finish();
}

std::optional<Path> circle_path(float cx, float cy, float radius) {
    if (!all_finite({cx, cy, radius}) || radius < 0.0f) return std::nullopt;
    return oval_path(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}

// The corners are sums, which can overflow to infinity even for finite arguments; finish() then
// returns no path.
std::optional<Path> rect_path(float x, float y, float width, float height) {
    if (!all_finite({x, y, width, height}) || width < 0.0f || height < 0.0f) return std::nullopt;
    PathBuilder pb;
    pb.move_to(x, y);
    pb.line_to(x + width, y);
    pb.line_to(x + width, y + height);
    pb.line_to(x, y + height);
    pb.close();
    return pb.finish();
}

// Expects r between 0 and half the shorter side; beyond that the straight edges would run
// backwards. The outline goes right along the top and then down, so several rectangles added to
// one builder turn the same way and, under the winding rule, overlaps stay filled.
void push_rounded_rect(PathBuilder& pb, float x, float y, float w, float h, float r) {
    const float k = 0.5523f * r;
    pb.move_to(x + r, y);
    pb.line_to(x + w - r, y);
    pb.cubic_to(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    pb.line_to(x + w, y + h - r);
    pb.cubic_to(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    pb.line_to(x + r, y + h);
    pb.cubic_to(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    pb.line_to(x, y + r);
    pb.cubic_to(x, y + r - k, x + r - k, y, x + r, y);
    pb.close();
}

// The radius is limited to half of each side: a 30×10 box asked for radius 8 gets min(8, 15, 5) =
// 5, and a negative radius gives square corners.
std::optional<Path> rounded_rect_path(float x, float y, float width, float height, float radius) {
    // std::max/min with a NaN radius keep the other operand; a NaN size
    // fails in finish().
    const float r = std::max(0.0f, std::min({radius, width / 2.0f, height / 2.0f}));
    PathBuilder pb;
    push_rounded_rect(pb, x, y, width, height, r);
    return pb.finish();
}

// ---- rasterising -----------------------------------------------------------

namespace {

// Tile side for targets beyond Cairo's 32767-pixel surface limit; a
// multiple of 4 keeps every tile's first byte aligned for 8-bit masks.
constexpr std::uint32_t kTileSide = 16384;

// Cairo keeps device coordinates in 24.8 fixed point; farther points wrap.
// Paths reaching beyond this distance from a tile are cut down first.
constexpr double kSafeCoord = 4.0e6;

// A borrowed view of a pixmap's or mask's bytes, which must stay alive and in place while drawing
// runs. The format and bytes_per_pixel have to agree, as tile addresses are computed from the
// latter.
struct Target {
    std::uint8_t* base;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
    cairo_format_t format;
    std::size_t bytes_per_pixel;
};

// Edges in target pixels; draw_tiled rounds them outwards and treats right and bottom as
// exclusive.
struct Area {
    double left, top, right, bottom;
};

// Flattens cubics into lines (for the rare cut-down paths only).
void flatten_cubic(std::vector<std::array<double, 2>>& out, std::array<double, 2> p0, std::array<double, 2> c1,
                   std::array<double, 2> c2, std::array<double, 2> p3) {
    // The control polygon is at least as long as the curve, so this length errs towards more
    // lines. The count grows with its square root: a length of 100 gives 20 lines, and the cap of
    // 4096 bounds the work for huge curves.
    const double len = std::hypot(c1[0] - p0[0], c1[1] - p0[1]) + std::hypot(c2[0] - c1[0], c2[1] - c1[1]) +
                       std::hypot(p3[0] - c2[0], p3[1] - c2[1]);
    const int n = static_cast<int>(std::clamp(std::ceil(std::sqrt(len) * 2.0), 1.0, 4096.0));
    // Starts at 1 because p0 is already in the list. At i = n the weights are 0, 0, 0 and 1, so
    // the curve ends on p3 itself and the next segment joins without a gap.
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n, u = 1.0 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back({a * p0[0] + b * c1[0] + c * c2[0] + d * p3[0], a * p0[1] + b * c1[1] + c * c2[1] + d * p3[1]});
    }
}

// A polyline in tile coordinates. When closed is set, the edge from the last point back to the
// first is implied and the first point need not be repeated.
struct Contour {
    std::vector<std::array<double, 2>> pts;
    bool closed = false;
};

// Relies on a Move coming before the first segment and after each Close, which PathBuilder sees
// to; otherwise out.back() would be missing or would extend a finished contour. Subtracting the
// tile offset in doubles keeps precision for far points.
std::vector<Contour> flatten(const Path& path, double dx, double dy) {
    std::vector<Contour> out;
    const auto& pts = path.points();
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return std::array<double, 2>{pts[k].x - dx, pts[k].y - dy}; };
    for (PathVerb v : path.verbs()) {
        switch (v) {
            case PathVerb::Move:
                out.push_back({{at(i)}, false});
                ++i;
                break;
            case PathVerb::Line:
                out.back().pts.push_back(at(i));
                ++i;
                break;
            case PathVerb::Cubic:
                // The start point is the last element of the very vector that grows in the call.
                // Passing it by value matters, as a push_back may reallocate and would leave a
                // reference dangling.
                flatten_cubic(out.back().pts, out.back().pts.back(), at(i), at(i + 1), at(i + 2));
                i += 3;
                break;
            case PathVerb::Close:
                out.back().closed = true;
                break;
        }
    }
    return out;
}

// Sutherland–Hodgman against one axis-aligned half-plane; clipping a closed
// contour this way keeps every winding number inside the half-plane.
std::vector<std::array<double, 2>> clip_half(const std::vector<std::array<double, 2>>& in, int axis, double limit,
                                             bool keep_below) {
    std::vector<std::array<double, 2>> out;
    if (in.empty()) return out;
    auto inside = [&](const std::array<double, 2>& p) { return keep_below ? p[axis] <= limit : p[axis] >= limit; };
    for (std::size_t k = 0; k < in.size(); ++k) {
        const auto& a = in[k];
        // The index wraps, so the edge from the last point to the first is clipped as well and the
        // input counts as closed.
        const auto& b = in[(k + 1) % in.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            // With limit 5 on axis 0 and the lower side kept, the edge (0, 0) to (10, 20) gives t
            // = 0.5, and so (0, 0) and (5, 10) are put out. The two ends lie on different sides,
            // so the divisor is not zero.
            const double t = (limit - a[axis]) / (b[axis] - a[axis]);
            std::array<double, 2> p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
            // Rounding in the interpolation could miss the limit slightly, so the clipped
            // coordinate is set to it exactly.
            p[axis] = limit;
            out.push_back(p);
        }
    }
    return out;
}

// Liang–Barsky: the part of segment a→b inside the box, as parameters.
bool clip_segment(const std::array<double, 2>& a, const std::array<double, 2>& b, double lo, double hi, double& t0,
                  double& t1) {
    // Starts from the whole segment and narrows it edge by edge. In a box from -5 to 5, the
    // segment (-10, 0) to (10, 0) has d = 20 on axis 0: the low edge gives t0 = 5/20 = 0.25 and
    // the high edge t1 = 15/20 = 0.75. The same lo and hi serve both axes, so the box is square.
    t0 = 0.0;
    t1 = 1.0;
    for (int axis = 0; axis < 2; ++axis) {
        const double d = b[axis] - a[axis];
        const double p[2] = {-d, d};
        const double q[2] = {a[axis] - lo, hi - a[axis]};
        for (int s = 0; s < 2; ++s) {
            // The segment runs parallel to this edge: it is either wholly outside it, or the edge
            // sets no limit and the division is skipped.
            if (p[s] == 0.0) {
                if (q[s] < 0.0) return false;
            } else {
                const double t = q[s] / p[s];
                // A negative p means the line enters across this edge and may raise t0; a positive
                // one means it leaves and may lower t1. Entering after leaving means it misses the
                // box.
                if (p[s] < 0.0) {
                    if (t > t1) return false;
                    t0 = std::max(t0, t);
                } else {
                    if (t < t0) return false;
                    t1 = std::min(t1, t);
                }
            }
        }
    }
    return true;
}

void emit(cairo_t* cr, const std::vector<Contour>& contours) {
    cairo_new_path(cr);
    for (const auto& c : contours) {
        // Clipping can remove a contour entirely, and the next line reads its first point.
        if (c.pts.empty()) continue;
        cairo_move_to(cr, c.pts[0][0], c.pts[0][1]);
        for (std::size_t k = 1; k < c.pts.size(); ++k) cairo_line_to(cr, c.pts[k][0], c.pts[k][1]);
        if (c.closed) cairo_close_path(cr);
    }
}

// Sets the path on `cr` in tile coordinates. Paths far larger than the tile
// are flattened and cut to a box around it first: fills by polygon
// clipping, strokes by cutting segments, `margin` being how far stroke
// geometry can reach past its path so cut ends stay out of sight.
void set_path(cairo_t* cr, const Path& path, double dx, double dy, bool stroke, double margin) {
    const auto& b = path.bounds();
    // Judged relative to this tile, so one long path may be passed on unchanged for some tiles and
    // cut down for others. A signed 32-bit 24.8 number ends near 8388608, which leaves headroom
    // above kSafeCoord for geometry beyond the path's own points.
    const bool near = b.left - dx > -kSafeCoord && b.right - dx < kSafeCoord && b.top - dy > -kSafeCoord &&
                      b.bottom - dy < kSafeCoord;
    if (near) {
        cairo_new_path(cr);
        const auto& pts = path.points();
        std::size_t i = 0;
        for (PathVerb v : path.verbs()) {
            switch (v) {
                case PathVerb::Move:
                    cairo_move_to(cr, pts[i].x - dx, pts[i].y - dy);
                    ++i;
                    break;
                case PathVerb::Line:
                    cairo_line_to(cr, pts[i].x - dx, pts[i].y - dy);
                    ++i;
                    break;
                case PathVerb::Cubic:
                    cairo_curve_to(cr, pts[i].x - dx, pts[i].y - dy, pts[i + 1].x - dx, pts[i + 1].y - dy,
                                   pts[i + 2].x - dx, pts[i + 2].y - dy);
                    i += 3;
                    break;
                case PathVerb::Close:
                    cairo_close_path(cr);
                    break;
            }
        }
        return;
    }
    // For a fill, with margin 0, the box runs from -32768 to 16384 + 32768 = 49152 on both axes.
    // The cap at half of kSafeCoord keeps the box representable in Cairo however wide the stroke
    // is.
    const double lo = -std::min(margin + 2.0 * kTileSide, kSafeCoord / 2);
    const double hi = kTileSide - lo;
    std::vector<Contour> contours = flatten(path, dx, dy);
    std::vector<Contour> out;
    if (!stroke) {
        for (auto& c : contours) {
            auto pts = std::move(c.pts);
            pts = clip_half(pts, 0, lo, false);
            pts = clip_half(pts, 0, hi, true);
            pts = clip_half(pts, 1, lo, false);
            pts = clip_half(pts, 1, hi, true);
            // Filling closes open contours anyway, so marking the clipped polygon closed does not
            // change its shape.
            out.push_back({std::move(pts), true});
        }
    } else {
        for (const auto& c : contours) {
            auto pts = c.pts;
            // Makes the closing edge an ordinary segment, so that the loop below cuts it like the
            // others.
            if (c.closed && pts.size() > 1) pts.push_back(pts.front());
            // Stays true while no segment has been cut or dropped. Only such a contour may be
            // closed again at the end; closing a cut one would stroke a line between its loose
            // ends.
            bool whole = true;
            Contour cur;
            for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
                double t0, t1;
                const auto &a = pts[k], &bpt = pts[k + 1];
                if (!clip_segment(a, bpt, lo, hi, t0, t1)) {
                    whole = false;
                    // The pen leaves the box here, so the piece so far ends and a later segment
                    // begins a new one. Joining them would draw an edge that the path does not
                    // have.
                    if (!cur.pts.empty()) out.push_back(std::move(cur));
                    cur = {};
                    continue;
                }
                const std::array<double, 2> s{a[0] + t0 * (bpt[0] - a[0]), a[1] + t0 * (bpt[1] - a[1])};
                const std::array<double, 2> e{a[0] + t1 * (bpt[0] - a[0]), a[1] + t1 * (bpt[1] - a[1])};
                if (t0 > 0.0) {
                    whole = false;
                    if (!cur.pts.empty()) out.push_back(std::move(cur));
                    cur = {};
                }
                if (cur.pts.empty()) cur.pts.push_back(s);
                cur.pts.push_back(e);
                // The segment leaves the box partway, so its cut end finishes this piece.
                if (t1 < 1.0) {
                    whole = false;
                    out.push_back(std::move(cur));
                    cur = {};
                }
            }
            if (!cur.pts.empty()) {
                cur.closed = c.closed && whole;
                // The repeated first point goes, since cairo_close_path draws the closing edge
                // itself and makes a join there instead of two caps.
                if (cur.closed) cur.pts.pop_back();
                out.push_back(std::move(cur));
            }
        }
    }
    emit(cr, out);
}

// Runs `draw(cr, tile_x, tile_y)` for every tile of the target that meets
// `area` (target pixels), each tile a Cairo surface over the target's own
// bytes. `area` none means every tile.
template <class Draw>
void draw_tiled(const Target& t, std::optional<Area> area, Draw&& draw) {
    // An empty target must leave here, as the tile width or height below would be 0 and is used as
    // a divisor.
    if (t.width == 0 || t.height == 0) return;
    std::uint64_t x0 = 0, y0 = 0, x1 = t.width, y1 = t.height;
    if (area) {
        auto clampd = [](double v, std::uint32_t hi) -> std::uint64_t {
            // Written so that NaN also lands on 0. The range is tested before the cast because
            // converting a double that does not fit the integer type is undefined.
            if (!(v > 0.0)) return 0;
            if (v >= hi) return hi;
            return static_cast<std::uint64_t>(v);
        };
        x0 = clampd(std::floor(area->left), t.width);
        y0 = clampd(std::floor(area->top), t.height);
        x1 = clampd(std::ceil(area->right), t.width);
        y1 = clampd(std::ceil(area->bottom), t.height);
        // An area wholly outside the target collapses to an empty range once clamped. It must stop
        // here, as x1 - 1 below would wrap for x1 = 0.
        if (x0 >= x1 || y0 >= y1) return;
    }
    const std::uint64_t tw = std::min<std::uint64_t>(t.width, kTileSide);
    // Pixman indexes rows with signed 32-bit byte offsets inside a surface.
    const std::uint64_t rows_fit = std::max<std::uint64_t>(1, std::numeric_limits<std::int32_t>::max() / t.stride);
    // For a stride of 240000 bytes, rows_fit is 2147483647 / 240000 = 8947, so tiles are made that
    // much lower than kTileSide.
    const std::uint64_t th = std::min<std::uint64_t>({t.height, kTileSide, rows_fit});
    // The end index is exclusive. With tiles 16384 wide, pixels 20000 to 40000 give tx0 = 1 and
    // tx1 = 39999 / 16384 + 1 = 3, which means tiles 1 and 2.
    const std::uint64_t tx0 = x0 / tw, tx1 = (x1 - 1) / tw + 1;
    const std::uint64_t ty0 = y0 / th, ty1 = (y1 - 1) / th + 1;
    const std::uint64_t cols = tx1 - tx0;
    const std::uint64_t count = cols * (ty1 - ty0);

    // Maps a running index to a tile, row by row. Tiles do not overlap, so calls for different
    // indices write different pixels; as they may run at the same time, draw must not change state
    // that they share.
    auto one = [&](std::uint64_t index) {
        const std::uint64_t tx = (tx0 + index % cols) * tw;
        const std::uint64_t ty = (ty0 + index / cols) * th;
        const int w = static_cast<int>(std::min<std::uint64_t>(tw, t.width - tx));
        const int h = static_cast<int>(std::min<std::uint64_t>(th, t.height - ty));
        // The surface starts at the tile's first pixel but keeps the whole target's stride, so
        // Cairo draws straight into the target and nothing is copied back.
        cairo_surface_t* s = cairo_image_surface_create_for_data(t.base + ty * t.stride + tx * t.bytes_per_pixel,
                                                                 t.format, w, h, static_cast<int>(t.stride));
        cairo_t* cr = cairo_create(s);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        draw(cr, static_cast<double>(tx), static_cast<double>(ty));
        // Cairo errors stick to the context, so one check after drawing covers the earlier calls,
        // including a surface that could not be created. A failure is logged and the other tiles
        // still run; the caller is not told.
        const cairo_status_t st = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        cairo_surface_destroy(s);
        if (st != CAIRO_STATUS_SUCCESS) {
            logger("kestro_core::vector")->warn("vector: drawing failed: {}", cairo_status_to_string(st));
        }
    };
    if (count == 1) {
        one(0);
    } else {
        parallel_rows(0, static_cast<std::size_t>(count), [&](std::size_t i) { one(i); });
    }
}

// The extra pixel on each side allows for antialiased edges and rounding. Too large an area costs
// time, whereas too small a one could leave out a tile that the path touches.
Area fill_area(const Path& p) {
    const auto& b = p.bounds();
    return {static_cast<double>(b.left) - 1.0, static_cast<double>(b.top) - 1.0, static_cast<double>(b.right) + 1.0,
            static_cast<double>(b.bottom) + 1.0};
}

// How far stroke geometry can reach beyond the path's points.
double stroke_reach(const Stroke& s) {
    const double half = std::abs(static_cast<double>(s.width)) / 2.0;
    // A miter tip can lie miter_limit half-widths away; otherwise a square cap's corner reaches
    // furthest, at about 1.42 half-widths. Width 10 with miter limit 4 gives 5 × 4 + 2 = 22, and
    // with round joins 5 × 1.5 + 2 = 9.5.
    const double factor = s.join == LineJoin::Miter ? std::max(static_cast<double>(s.miter_limit), 1.5) : 1.5;
    const double reach = half * factor + 2.0;
    return std::isfinite(reach) ? reach : kSafeCoord;
}

// Cairo expects a straight colour here and multiplies by alpha itself, so c must not be
// premultiplied already.
void set_source(cairo_t* cr, Rgba8 c) {
    cairo_set_source_rgba(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0);
}

// Strokes `path` onto the target with the source `set_source_of` sets.
template <class Source>
void stroke_target(const Target& t, const Path& path, const Stroke& stroke, Source&& set_source_of) {
    const double reach = stroke_reach(stroke);
    const auto& b = path.bounds();
    const Area area{b.left - reach, b.top - reach, b.right + reach, b.bottom + reach};
    draw_tiled(t, area, [&](cairo_t* cr, double dx, double dy) {
        set_path(cr, path, dx, dy, true, reach);
        set_source_of(cr);
        cairo_set_line_width(cr, stroke.width);
        cairo_set_miter_limit(cr, stroke.miter_limit);
        cairo_set_line_cap(cr, stroke.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                               : stroke.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, stroke.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                : stroke.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                 : CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
    });
}

// Makes no promise about the buffer's contents: create() clears it and from_rgba() writes each
// pixel. Running out of memory comes back as an error instead of an exception.
Result<PixelBuffer> allocate(std::uint64_t width, std::uint64_t height, std::uint64_t stride, const char* what) {
    if (width > kMaxPixmapWidth) {
        return ChainedError(std::string(what) + " width " + std::to_string(width) + " is too large");
    }
    auto bytes = checked_rgba_bytes(width, height);  // the common cap, also for 8-bit masks
    if (!bytes) return bytes.take_error();
    PixelBuffer buf;
    try {
        buf.resize(static_cast<std::size_t>(stride * height));
    } catch (const std::bad_alloc&) {
        return ChainedError("out of memory for a " + std::to_string(width) + "×" + std::to_string(height) + " " +
                            what);
    } catch (const std::length_error&) {
        return ChainedError("out of memory for a " + std::to_string(width) + "×" + std::to_string(height) + " " +
                            what);
    }
    return buf;
}

// memcpy allows any alignment and avoids aliasing trouble. The word is in native byte order, as
// Cairo's ARGB32 format defines it.
std::uint32_t load_word(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store_word(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// round(c / (a / 255)) clamped, in 32-bit floats, for every c, a > 0.
const std::array<std::uint8_t, 65536>& unpremultiply_table() {
    // Built on the first call; the language makes this initialisation safe between threads. Entry
    // a * 256 + c holds the result, so alpha 120 with channel 40 reads 40 / (120 / 255) = 85. The
    // row for alpha 0 stays zero, which avoids dividing by zero.
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c)
                t[a * 256 + c] = to_u8(static_cast<float>(c) / (static_cast<float>(a) / 255.0f));
        return t;
    }();
    return table;
}

std::uint32_t premultiplied_word(const std::uint8_t* rgba) {
    const std::uint8_t a = rgba[3];
    return (std::uint32_t{a} << 24) | (std::uint32_t{premultiply_channel(rgba[0], a)} << 16) |
           (std::uint32_t{premultiply_channel(rgba[1], a)} << 8) | std::uint32_t{premultiply_channel(rgba[2], a)};
}

// c × m / 255 rounded to nearest, as the rasteriser blends.
inline std::uint32_t mul_un8(std::uint32_t c, std::uint32_t m) {
    // Divides by 255 without a division: c = 200 and m = 128 give t = 25728, then (25728 + 100) >>
    // 8 = 100, where the exact value is about 100.4. With m = 255, c comes back unchanged.
    const std::uint32_t t = c * m + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace

Result<Pixmap> Pixmap::create(std::uint64_t width, std::uint64_t height) {
    auto buf = allocate(width, height, width * 4, "pixmap");
    if (!buf) return buf.take_error();
    Pixmap p;
    p.width_ = static_cast<std::uint32_t>(width);
    p.height_ = static_cast<std::uint32_t>(height);
    p.data_ = std::move(buf).value();
    p.clear();
    return p;
}

Result<Pixmap> Pixmap::from_rgba(const RgbaImage& image) {
    auto buf = allocate(image.width, image.height, std::uint64_t{image.width} * 4, "pixmap");
    if (!buf) return buf.take_error();
    Pixmap p;
    p.width_ = image.width;
    p.height_ = image.height;
    p.data_ = std::move(buf).value();
    parallel_rows(0, image.height, [&](std::size_t y) {
        const std::uint8_t* s = image.row(static_cast<std::uint32_t>(y));
        std::uint8_t* d = p.data_.data() + y * p.stride();
        for (std::uint32_t x = 0; x < image.width; ++x, s += 4, d += 4) store_word(d, premultiplied_word(s));
    });
    return p;
}

// The channels come back in RGBA order but still premultiplied. x and y are not checked and must
// lie inside the pixmap.
Rgba8 Pixmap::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t v = load_word(data_.data() + std::size_t{y} * stride() + std::size_t{x} * 4);
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v),
            static_cast<std::uint8_t>(v >> 24)};
}

void Pixmap::fill_path(const Path& path, Rgba8 color) {
    const Target t{data_.data(), stride(), width_, height_, CAIRO_FORMAT_ARGB32, 4};
    draw_tiled(t, fill_area(path), [&](cairo_t* cr, double dx, double dy) {
        set_path(cr, path, dx, dy, false, 0.0);
        set_source(cr, color);
        cairo_fill(cr);
    });
}

void Pixmap::stroke_path(const Path& path, Rgba8 color, const Stroke& stroke) {
    const Target t{data_.data(), stride(), width_, height_, CAIRO_FORMAT_ARGB32, 4};
    stroke_target(t, path, stroke, [&](cairo_t* cr) { set_source(cr, color); });
}

void Pixmap::clip_to_path(const Path& path) {
    const Target t{data_.data(), stride(), width_, height_, CAIRO_FORMAT_ARGB32, 4};
    // Tiles the path does not reach lose everything; DEST_IN clears the rest
    // of each reached tile by itself.
    const Area a = fill_area(path);
    // No area is given because pixels outside the path must change too, even in tiles that it does
    // not touch.
    draw_tiled(t, std::nullopt, [&](cairo_t* cr, double dx, double dy) {
        const double w = cairo_image_surface_get_width(cairo_get_target(cr));
        const double h = cairo_image_surface_get_height(cairo_get_target(cr));
        if (a.right <= dx || a.left >= dx + w || a.bottom <= dy || a.top >= dy + h) {
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            return;
        }
        set_path(cr, path, dx, dy, false, 0.0);
        // With an opaque source, what a pixel keeps depends on coverage alone: one half covered by
        // the path keeps half of its value.
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
        cairo_fill(cr);
    });
}

// The opposite of clip_to_path: the inside of the path becomes transparent and the rest stays, so
// the tiles near the path are enough. Antialiased edge pixels are cleared in part.
void Pixmap::clear_path(const Path& path) {
    const Target t{data_.data(), stride(), width_, height_, CAIRO_FORMAT_ARGB32, 4};
    draw_tiled(t, fill_area(path), [&](cairo_t* cr, double dx, double dy) {
        set_path(cr, path, dx, dy, false, 0.0);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(cr);
    });
}

// A mask of another size leaves the pixmap unchanged. Otherwise the four channels are scaled by
// the same coverage, which keeps the pixel premultiplied.
void Pixmap::apply_mask(const Mask& mask) {
    if (mask.width() != width_ || mask.height() != height_) return;
    parallel_rows(0, height_, [&](std::size_t y) {
        std::uint8_t* d = data_.data() + y * stride();
        const std::uint8_t* m = mask.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < width_; ++x, d += 4) {
            const std::uint32_t c = m[x];
            if (c == 255) continue;
            const std::uint32_t v = load_word(d);
            store_word(d, (mul_un8(v >> 24, c) << 24) | (mul_un8((v >> 16) & 255, c) << 16) |
                              (mul_un8((v >> 8) & 255, c) << 8) | mul_un8(v & 255, c));
        }
    });
}

void Pixmap::clear() {
    parallel_rows(0, height_, [&](std::size_t y) { std::memset(data_.data() + y * stride(), 0, stride()); });
}

// Replaces the pixels instead of blending over them, so a transparent colour empties the pixmap.
void Pixmap::fill(Rgba8 color) {
    const std::uint32_t word = premultiplied_word(color.data());
    parallel_rows(0, height_, [&](std::size_t y) {
        std::uint8_t* d = data_.data() + y * stride();
        for (std::uint32_t x = 0; x < width_; ++x, d += 4) store_word(d, word);
    });
}

Result<Mask> Mask::create(std::uint64_t width, std::uint64_t height) {
    // Cairo wants A8 rows to start on 4-byte boundaries: width 5 gets a stride of 8, and width 8
    // keeps 8.
    const std::uint64_t stride = (width + 3) & ~std::uint64_t{3};
    auto buf = allocate(width, height, stride, "mask");
    if (!buf) return buf.take_error();
    Mask m;
    m.width_ = static_cast<std::uint32_t>(width);
    m.height_ = static_cast<std::uint32_t>(height);
    m.stride_ = static_cast<std::size_t>(stride);
    m.data_ = std::move(buf).value();
    if (!m.data_.empty()) std::memset(m.data_.data(), 0, m.data_.size());
    return m;
}

// Coverage is added over what the mask already holds, so filling several paths in turn gives their
// union.
void Mask::fill_path(const Path& path) {
    const Target t{data_.data(), stride_, width_, height_, CAIRO_FORMAT_A8, 1};
    draw_tiled(t, fill_area(path), [&](cairo_t* cr, double dx, double dy) {
        set_path(cr, path, dx, dy, false, 0.0);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_fill(cr);
    });
}

void Mask::stroke_path(const Path& path, const Stroke& stroke) {
    const Target t{data_.data(), stride_, width_, height_, CAIRO_FORMAT_A8, 1};
    stroke_target(t, path, stroke, [](cairo_t* cr) { cairo_set_source_rgba(cr, 0, 0, 0, 1); });
}

namespace {

// Works in place when dst equals src, because a pixel is read in full before it is written;
// buffers that overlap in another way would not work.
void to_straight(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    const auto& um = unpremultiply_table();
    std::uint32_t x = 0;
    while (x < width) {
        // A mark's box is mostly transparent: four clear pixels at a time
        // (in place they are already right).
        if (x + 4 <= width) {
            std::uint64_t q[2];
            std::memcpy(q, src, 16);
            if ((q[0] | q[1]) == 0) {
                if (dst != src) std::memset(dst, 0, 16);
                x += 4;
                src += 16;
                dst += 16;
                continue;
            }
        }
        const std::uint32_t v = load_word(src);
        const unsigned a = v >> 24;
        if (a == 0) {
            store_word(dst, 0);
        } else {
            // Bytes are written in R, G, B, A order whatever the machine's byte order, unlike the
            // native word they come from.
            const std::uint8_t out[4] = {um[a * 256 + ((v >> 16) & 255)], um[a * 256 + ((v >> 8) & 255)],
                                         um[a * 256 + (v & 255)], static_cast<std::uint8_t>(a)};
            std::memcpy(dst, out, 4);
        }
        ++x;
        src += 4;
        dst += 4;
    }
}

}  // namespace

RgbaImage pixmap_to_rgba(const Pixmap& pixmap) {
    // The image starts with unset pixels, which is fine because to_straight writes each pixel of
    // each row.
    RgbaImage img = RgbaImage::create_uninit(pixmap.width(), pixmap.height());
    parallel_rows(0, pixmap.height(), [&](std::size_t y) {
        to_straight(pixmap.data() + y * pixmap.stride(), img.row(static_cast<std::uint32_t>(y)), pixmap.width());
    });
    return img;
}

// Converts in the pixmap's own buffer and hands that to the image, which saves a second large
// allocation. The pixmap is left empty, at 0×0.
RgbaImage pixmap_to_rgba(Pixmap&& pixmap) {
    const std::uint32_t w = pixmap.width_, h = pixmap.height_;
    parallel_rows(0, h, [&](std::size_t y) {
        std::uint8_t* row = pixmap.data_.data() + y * pixmap.stride();
        to_straight(row, row, w);
    });
    RgbaImage img = RgbaImage::from_data(w, h, std::move(pixmap.data_));
    pixmap.width_ = pixmap.height_ = 0;
    pixmap.data_.clear();
    return img;
}

}  // namespace kestro::core
