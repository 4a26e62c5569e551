/*
 * Turns drags on a crop rectangle into new rectangles, snaps their edges to nearby lines and
 * rounds the result to whole pixels. Dragging works from the rectangle at the press, clamps it to
 * the bounds and only then applies a ratio lock, so the lock can rely on a normalised rectangle.
 * The content bounds are the costly part: they are cached in app.caches.crop_content under the
 * document's fingerprint and found either by one background worker or by the caller. The mutex of
 * a job guards only the hand-over from that worker; the cache itself has no lock, so its users
 * must share a thread.
 */
#include "app/tools/crop_geometry.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/workers.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/parallel.hpp"

namespace kestro {

// One worker's answer for one fingerprint.
struct ContentRectJob {
    // Set before the worker starts and not changed after, so it can be read without the mutex.
    std::uint64_t fingerprint = 0;
    // Guards done and rect, which the worker writes while another thread may be waiting for them.
    std::mutex mutex;
    std::condition_variable finished;
    // Set after a failed search too, since a waiter wakes up for good only when this is true.
    bool done = false;
    // Empty for a document without content as well as for a search that failed or threw.
    std::optional<core::PixelRect> rect;
};

namespace {

constexpr float kHandleReach = 8.0f;

// The shift that brings [a, b] inside [lo, hi] (when it fits).
float shift_inside(float a, float b, float lo, float hi) { return std::max(lo - a, 0.0f) - std::max(b - hi, 0.0f); }

// Clamps each edge by itself, so a rectangle wholly outside collapses onto the border with no
// width or height. drag_rect_handle restores the minimum size after this.
CropRect clamp_rect(CropRect r, const CropRect& b) {
    r.x0 = std::clamp(r.x0, b.x0, b.x1);
    r.x1 = std::clamp(r.x1, b.x0, b.x1);
    r.y0 = std::clamp(r.y0, b.y0, b.y1);
    r.y1 = std::clamp(r.y1, b.y0, b.y1);
    return r;
}

// The ratio lock of an edge or corner drag (step 5 of the handle drag).
CropRect lock_ratio(CropRect r, CropHandle handle, PointF press, PointF d, float ratio, const CropRect& b) {
    const float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    if (handle == CropHandle::Top || handle == CropHandle::Bottom) {
        float height = r.y1 - r.y0;
        float width = ratio * height;
        float cx = (r.x0 + r.x1) * 0.5f;
        // The width is capped at the bounds and the height follows from it, while the edge
        // opposite the handle stays put. At ratio 2 in bounds 100 wide, a height of 80 asks for
        // 160, so the result is 100 × 50.
        if (width > bw) {
            width = bw;
            cx = (b.x0 + b.x1) * 0.5f;
            height = bw / ratio;
            if (handle == CropHandle::Top) {
                r.y0 = r.y1 - height;
            } else {
                r.y1 = r.y0 + height;
            }
        }
        r.x0 = cx - width * 0.5f;
        r.x1 = cx + width * 0.5f;
        // Growing around the centre can cross a side border, so the span slides back without
        // changing its size: centre 10 and width 60 give -20 to 40, which becomes 0 to 60.
        const float s = shift_inside(r.x0, r.x1, b.x0, b.x1);
        r.x0 += s;
        r.x1 += s;
        return r;
    }
    if (handle == CropHandle::Left || handle == CropHandle::Right) {
        float width = r.x1 - r.x0;
        float height = width / ratio;
        float cy = (r.y0 + r.y1) * 0.5f;
        // The same cap as for the top and bottom handles with the axes swapped: the height stops
        // at the bounds and the width is derived from it.
        if (height > bh) {
            height = bh;
            cy = (b.y0 + b.y1) * 0.5f;
            width = ratio * bh;
            if (handle == CropHandle::Left) {
                r.x0 = r.x1 - width;
            } else {
                r.x1 = r.x0 + width;
            }
        }
        r.y0 = cy - height * 0.5f;
        r.y1 = cy + height * 0.5f;
        const float s = shift_inside(r.y0, r.y1, b.y0, b.y1);
        r.y0 += s;
        r.y1 += s;
        return r;
    }
    // Corners and a new rectangle grow from an anchor towards a direction.
    PointF anchor;
    PointF dir;
    switch (handle) {
        case CropHandle::TopLeft: anchor = {r.x1, r.y1}, dir = {-1.0f, -1.0f}; break;
        case CropHandle::TopRight: anchor = {r.x0, r.y1}, dir = {1.0f, -1.0f}; break;
        case CropHandle::BottomRight: anchor = {r.x0, r.y0}, dir = {1.0f, 1.0f}; break;
        case CropHandle::BottomLeft: anchor = {r.x1, r.y0}, dir = {-1.0f, 1.0f}; break;
        // A new rectangle has no fixed corner, so it grows from the press point to the side the
        // pointer went; no movement on an axis counts as right or down.
        default:
            anchor = press;
            dir = {d.x < 0.0f ? -1.0f : 1.0f, d.y < 0.0f ? -1.0f : 1.0f};
            break;
    }
    // The floor of 1 keeps the division below away from zero.
    float w = std::max(r.x1 - r.x0, 1.0f);
    float h = std::max(r.y1 - r.y0, 1.0f);
    // Enlarges the side that is too short, so the locked rectangle covers the dragged one: 60 × 40
    // at ratio 1 becomes 60 × 60.
    if (w / h > ratio) {
        h = w / ratio;
    } else {
        w = h * ratio;
    }
    // The distance from the anchor to the border it grows towards. The two caps below can run one
    // after the other because the second only shrinks the width the first allowed: 60 × 60 with
    // room for 50 × 30 becomes 50 × 50, then 30 × 30.
    const float room_x = dir.x > 0.0f ? b.x1 - anchor.x : anchor.x - b.x0;
    const float room_y = dir.y > 0.0f ? b.y1 - anchor.y : anchor.y - b.y0;
    if (w > room_x) {
        w = room_x;
        h = room_x / ratio;
    }
    if (h > room_y) {
        h = room_y;
        w = ratio * room_y;
    }
    const float ex = anchor.x + dir.x * w, ey = anchor.y + dir.y * h;
    return {std::min(anchor.x, ex), std::min(anchor.y, ey), std::max(anchor.x, ex), std::max(anchor.y, ey)};
}

struct Nearest {
    float line;
    float distance;
};

// The closest line within `t`, the earlier one on a tie.
std::optional<Nearest> nearest_line(const std::vector<float>& lines, float v, float t) {
    std::optional<Nearest> best;
    for (float line : lines) {
        const float d = std::fabs(line - v);
        if (d <= t && (!best || d < best->distance)) best = Nearest{line, d};
    }
    return best;
}

// The content test of trim_border at tolerance 0: against a transparent
// top-left pixel any alpha is content, else any byte that differs from it.
bool is_content(const std::uint8_t* p, const core::Rgba8& ref) {
    // With a transparent reference the colour bytes are ignored, so pixels with zero alpha and
    // differing colours still count as empty.
    return ref[3] == 0 ? p[3] != 0 : std::memcmp(p, ref.data(), ref.size()) != 0;
}

// The composite is scanned in strips from each side inwards, each strip
// twice as deep as the one before up to kMaxStrip lines: content near the
// edges (the usual document) costs a few thin strips instead of the whole
// canvas, and a sparse document still composites about the canvas once.
constexpr std::int64_t kFirstStrip = 8, kMaxStrip = 256;

// Holds what the four edge searches share. The reference pixel must be set before the first
// search, and the document must outlive the scan because only a reference is kept.
struct ContentScan {
    const core::Document& doc;
    core::Rgba8 ref{};
    // Once set, further searches return their end value at once. That looks the same as finding
    // nothing, so the caller has to check this flag after each search.
    bool failed = false;
    // Bytes rather than bool, because a vector of bool packs its bits and parallel writes to
    // neighbouring lines would race.
    std::vector<std::uint8_t> hit = std::vector<std::uint8_t>(kMaxStrip);  // per line of a strip

    // The first row (or column) from `from` towards `to` (exclusive) with
    // content within [c0, c1) of the other axis; `to` when there is none.
    std::int64_t first(bool rows, std::int64_t from, std::int64_t to, std::int64_t c0, std::int64_t c1) {
        const std::int64_t dir = to > from ? 1 : -1;
        const auto cross = static_cast<std::uint32_t>(c1 - c0);
        std::int64_t depth = kFirstStrip;
        // From 0 to 1000 the strips are 8, 16, 32, 64, 128, 256, 256 and the remaining 240 lines
        // deep.
        for (std::int64_t at = from; at != to && !failed; depth = std::min(depth * 2, kMaxStrip)) {
            const std::int64_t n = std::min(depth, (to - at) * dir);
            // The strip's lowest line in either direction: going backwards from 99 with 8 lines it
            // is 92, covering 92 to 99.
            const std::int64_t lo = dir > 0 ? at : at - n + 1;
            const auto len = static_cast<std::uint32_t>(n);
            const core::PixelRect r = rows ? core::PixelRect{core::clamp_to_i32(c0), core::clamp_to_i32(lo), cross, len}
                                           : core::PixelRect{core::clamp_to_i32(lo), core::clamp_to_i32(c0), len, cross};
            auto strip = core::try_composite_document(doc, r);
            if (!strip) {
                failed = true;
                break;
            }
            const core::RgbaImage& img = *strip;
            // Each line writes only its own entry of hit, and stops at its first content pixel.
            core::parallel_rows(0, len, [&](std::size_t line) {
                const auto l = static_cast<std::uint32_t>(line);
                std::uint8_t found = 0;
                for (std::uint32_t i = 0; i < cross && found == 0; ++i) {
                    found = is_content(rows ? img.pixel(i, l) : img.pixel(l, i), ref) ? 1 : 0;
                }
                hit[line] = found;
            });
            // Walks the results in scan direction, so the outermost line with content wins even
            // though the lines were tested in no fixed order. Without a hit, `at` ends up on the
            // first line of the next strip.
            for (std::int64_t k = 0; k < n; ++k, at += dir) {
                if (hit[static_cast<std::size_t>(at - lo)] != 0) return at;
            }
        }
        return to;
    }
};

// The job of the content-rectangle worker.
void run_content_job(ContentRectJob& job, const core::Document& doc) {
    std::optional<core::PixelRect> rect;
    try {
        // Its own arena, so the window thread's pixel loops never take a
        // share of this work.
        tbb::task_arena arena;
        arena.execute([&] { rect = composite_content_rect(doc); });
    } catch (const std::exception& e) {
        core::logger("kestro::app")->warn("crop: content bounds failed: {}", e.what());
    } catch (...) {
        core::logger("kestro::app")->warn("crop: content bounds failed");
    }
    {
        // Both fields change under one lock, so a thread that sees done also sees the matching
        // rectangle.
        std::lock_guard lock(job.mutex);
        job.rect = rect;
        job.done = true;
    }
    job.finished.notify_all();
}

// Takes the cache's job once it is done (waiting for it with `wait`). A
// superseded job's answer replaces only an answer for another document
// than the one with fingerprint `now`.
void take_job(ContentRectCache& cache, bool wait, std::uint64_t now) {
    ContentRectJob& job = *cache.job;
    {
        std::unique_lock lock(job.mutex);
        // The predicate covers a worker that finished before the wait began as well as spurious
        // wake-ups.
        if (wait) job.finished.wait(lock, [&] { return job.done; });
        if (!job.done) return;
        if (job.fingerprint == now || cache.fingerprint != now) {
            cache.fingerprint = job.fingerprint;
            cache.rect = job.rect;
        }
    }
    // Comes after the lock's scope has closed, because dropping the last reference destroys the
    // mutex. A worker still in notify_all holds its own reference.
    cache.job.reset();
}

// The content rectangle of the composite for the current document.
std::optional<core::PixelRect> content_rect(App& app) {
    const core::Document& doc = app.session.document;
    const std::uint64_t fp = doc_fingerprint(doc);
    ContentRectCache& cache = app.caches.crop_content;
    // Waits only when the worker is busy with this very document; a job for another one is merely
    // collected if it is done.
    if (cache.job) take_job(cache, cache.job->fingerprint == fp, fp);
    if (cache.fingerprint == fp) return cache.rect;
    const CompositeCache& shown = app.caches.composite;
    // A composite that cannot be allocated only costs the content lines.
    cache.rect = shown.image && shown.fingerprint == fp ? core::trim_border(*shown.image, 0)
                                                         : composite_content_rect(doc);
    // An empty result is stored under the fingerprint too, so a blank document is not searched
    // again on each call.
    cache.fingerprint = fp;
    return cache.rect;
}

void add_edges(SnapLines& out, const core::Span64& s) {
    out.xs.push_back(static_cast<float>(s.left));
    out.xs.push_back(static_cast<float>(s.right));
    out.ys.push_back(static_cast<float>(s.top));
    out.ys.push_back(static_cast<float>(s.bottom));
}

}  // namespace

// Finds the top and bottom rows first, so the column searches need to composite only the rows
// between them.
std::optional<core::PixelRect> composite_content_rect(const core::Document& doc) {
    if (doc.width == 0 || doc.height == 0) return std::nullopt;
    ContentScan scan{doc};
    const auto corner = core::try_composite_document(doc, core::PixelRect{0, 0, 1, 1});
    if (!corner) return std::nullopt;
    scan.ref = corner->get(0, 0);
    const std::int64_t W = doc.width, H = doc.height;
    const std::int64_t top = scan.first(true, 0, H, 0, W);
    if (top == H || scan.failed) return std::nullopt;
    // Row top has content, so the backward search ends there at the latest; its exclusive end is
    // therefore top - 1. The + 1 makes the bottom exclusive: content in rows 10 to 19 gives top 10
    // and bottom 20.
    const std::int64_t bottom = scan.first(true, H - 1, top - 1, 0, W) + 1;
    if (scan.failed) return std::nullopt;
    const std::int64_t left = scan.first(false, 0, W, top, bottom);
    if (scan.failed) return std::nullopt;
    const std::int64_t right = scan.first(false, W - 1, left - 1, top, bottom) + 1;
    if (scan.failed) return std::nullopt;
    return core::PixelRect{core::clamp_to_i32(left), core::clamp_to_i32(top), static_cast<std::uint32_t>(right - left),
                           static_cast<std::uint32_t>(bottom - top)};
}

// Never blocks on a running worker, unlike snap_lines.
void prefetch_content_rect(App& app) {
    const core::Document& doc = app.session.document;
    const std::uint64_t fp = doc_fingerprint(doc);
    ContentRectCache& cache = app.caches.crop_content;
    if (cache.job) take_job(cache, false, fp);
    // One worker at a time: a superseded one is followed by the next once
    // it is done.
    if (cache.fingerprint == fp || cache.job) return;
    auto job = std::make_shared<ContentRectJob>();
    job->fingerprint = fp;
    // Without a thread the press finds the rectangle itself.
    if (start_worker([job, doc] { run_content_job(*job, doc); })) cache.job = std::move(job);
}

std::array<PointF, 8> crop_handle_points(PointF a, PointF b) {
    const float mx = (a.x + b.x) * 0.5f, my = (a.y + b.y) * 0.5f;
    // Clockwise from the top-left corner. hit_crop_handle casts the index to CropHandle, so this
    // order and the enum's must stay the same.
    return {PointF{a.x, a.y}, {mx, a.y}, {b.x, a.y}, {b.x, my}, {b.x, b.y}, {mx, b.y}, {a.x, b.y}, {a.x, my}};
}

CropHandle hit_crop_handle(PointF p, PointF a, PointF b) {
    const auto points = crop_handle_points(a, b);
    // Handles are tested before the inside, so a press just inside a corner resizes. On a
    // rectangle from (0, 0) to (10, 10), a press at (5, 0) takes the top-left handle, 5 away,
    // although the top midpoint is closer.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (std::hypot(p.x - points[i].x, p.y - points[i].y) <= kHandleReach) return static_cast<CropHandle>(i);
    }
    if (p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y) return CropHandle::MoveRect;
    return CropHandle::NewRect;
}

CropRect drag_rect_handle(const CropRect& at_press, PointF press, CropHandle handle, PointF p,
                          std::optional<float> ratio, const CropRect& b) {
    const PointF d{p.x - press.x, p.y - press.y};
    if (handle == CropHandle::MoveRect) {
        CropRect r{at_press.x0 + d.x, at_press.y0 + d.y, at_press.x1 + d.x, at_press.y1 + d.y};
        // A move keeps its size at the border: 10 to 40 dragged by 80 in bounds of 0 to 100 gives
        // 90 to 120, then 70 to 100.
        const float sx = shift_inside(r.x0, r.x1, b.x0, b.x1);
        const float sy = shift_inside(r.y0, r.y1, b.y0, b.y1);
        r = {r.x0 + sx, r.y0 + sy, r.x1 + sx, r.y1 + sy};
        return clamp_rect(r, b);
    }
    CropRect r = at_press;
    switch (handle) {
        case CropHandle::TopLeft: r.x0 += d.x, r.y0 += d.y; break;
        case CropHandle::Top: r.y0 += d.y; break;
        case CropHandle::TopRight: r.y0 += d.y, r.x1 += d.x; break;
        case CropHandle::Right: r.x1 += d.x; break;
        case CropHandle::BottomRight: r.x1 += d.x, r.y1 += d.y; break;
        case CropHandle::Bottom: r.y1 += d.y; break;
        case CropHandle::BottomLeft: r.x0 += d.x, r.y1 += d.y; break;
        case CropHandle::Left: r.x0 += d.x; break;
        default: r = {press.x, press.y, p.x, p.y}; break;
    }
    // An edge dragged past its opposite swaps roles with it: a left edge pulled from 10 to 70 with
    // the right one at 40 gives 40 to 70.
    r = clamp_rect({std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)}, b);
    // Widens to the right, or to the left at the far border: a collapsed rectangle at 100 in
    // bounds ending at 100 becomes 99 to 100.
    if (r.x1 - r.x0 < 1.0f) {
        r.x1 = std::min(r.x0 + 1.0f, b.x1);
        r.x0 = r.x1 - 1.0f;
    }
    if (r.y1 - r.y0 < 1.0f) {
        r.y1 = std::min(r.y0 + 1.0f, b.y1);
        r.y0 = r.y1 - 1.0f;
    }
    // Written as a negated comparison so that NaN is turned away as well; such a ratio leaves the
    // drag free.
    if (!ratio || !(*ratio > 0.0f) || !std::isfinite(*ratio)) return r;
    return lock_ratio(r, handle, press, d, *ratio, b);
}

// The order of the pushes matters: nearest_line keeps the earlier line on a tie, so canvas edges
// win over content, content over layers and layers over the grid.
SnapLines snap_lines(App& app, const CropRect& bounds) {
    SnapLines out;
    out.xs = {bounds.x0, bounds.x1};
    out.ys = {bounds.y0, bounds.y1};
    if (const auto content = content_rect(app)) add_edges(out, core::span_of(*content));
    const core::Document& doc = app.session.document;
    const core::Span64 clip{core::saturate_cast<std::int64_t>(bounds.x0), core::saturate_cast<std::int64_t>(bounds.y0),
                            core::saturate_cast<std::int64_t>(bounds.x1), core::saturate_cast<std::int64_t>(bounds.y1)};
    const core::GroupIndex groups(doc);
    for (const core::Layer& layer : doc.layers) {
        if (!layer_paint_alpha(groups, layer)) continue;
        // Clipping first turns a layer that overhangs the canvas into usable lines: -20 to 50 on a
        // canvas from 0 to 100 gives 0 and 50.
        const core::Span64 s = core::intersect(layer.span(), clip);
        if (!s.empty()) add_edges(out, s);
    }
    if (app.settings.show_grid) {
        const float g = grid_step(screen_zoom(app.view));
        // Lines count from 0 in steps of g, which must be positive for the loop to end. The far
        // edge is left out because the bounds are already in the list.
        for (float v = g; v < bounds.x1; v += g) out.xs.push_back(v);
        for (float v = g; v < bounds.y1; v += g) out.ys.push_back(v);
    }
    return out;
}

SnapResult snap_rect(const CropRect& rect, CropHandle h, const SnapLines& lines, float t) {
    SnapResult out{rect, std::nullopt, std::nullopt};
    CropRect& r = out.rect;
    std::optional<float> gx, gy;
    if (h == CropHandle::MoveRect) {
        // Only the edge nearer to its line decides, the low one on a tie, and both edges shift
        // alike to keep the size. With lines at 10 and 53, a span of 12 to 52 moves by 1 to 13 to
        // 53.
        auto shift_axis = [&](float& lo, float& hi, const std::vector<float>& list, std::optional<float>& guide) {
            const auto a = nearest_line(list, lo, t);
            const auto b = nearest_line(list, hi, t);
            if (!a && !b) return;
            const bool by_lo = a && (!b || a->distance <= b->distance);
            const float line = by_lo ? a->line : b->line;
            const float s = line - (by_lo ? lo : hi);
            lo += s;
            hi += s;
            guide = line;
        };
        shift_axis(r.x0, r.x1, lines.xs, gx);
        shift_axis(r.y0, r.y1, lines.ys, gy);
    } else {
        const bool all = h == CropHandle::NewRect;
        const bool left = all || h == CropHandle::TopLeft || h == CropHandle::BottomLeft || h == CropHandle::Left;
        const bool right = all || h == CropHandle::TopRight || h == CropHandle::Right || h == CropHandle::BottomRight;
        const bool top = all || h == CropHandle::TopLeft || h == CropHandle::Top || h == CropHandle::TopRight;
        const bool bottom =
            all || h == CropHandle::BottomRight || h == CropHandle::Bottom || h == CropHandle::BottomLeft;
        // Here each moved edge snaps by itself, so the size may change.
        auto snap = [&](bool on, float& v, const std::vector<float>& list) -> std::optional<float> {
            if (!on) return std::nullopt;
            const auto n = nearest_line(list, v, t);
            if (n) v = n->line;
            return n ? std::optional(n->line) : std::nullopt;
        };
        const auto sx0 = snap(left, r.x0, lines.xs);
        const auto sx1 = snap(right, r.x1, lines.xs);
        const auto sy0 = snap(top, r.y0, lines.ys);
        const auto sy1 = snap(bottom, r.y1, lines.ys);
        // There is one guide per axis; when both edges of a new rectangle snapped, the right or
        // bottom one is shown.
        gx = sx1 ? sx1 : sx0;
        gy = sy1 ? sy1 : sy0;
    }
    // Both edges of a narrow rectangle can land on the same line. Guides are reported only while
    // at least one pixel is left on each axis; the rectangle is returned either way.
    if (r.x1 - r.x0 >= 1.0f && r.y1 - r.y0 >= 1.0f) {
        out.guide_x = gx;
        out.guide_y = gy;
    }
    return out;
}

std::optional<float> target_ratio(const core::BatchCrop& target) {
    // Both stay 0 for a target that is neither a ratio nor a size, so one zero test covers that
    // case too.
    std::uint32_t w = 0, h = 0;
    if (const auto* r = std::get_if<core::BatchCrop::Ratio>(&target.value)) {
        w = r->width;
        h = r->height;
    } else if (const auto* s = std::get_if<core::BatchCrop::Size>(&target.value)) {
        w = s->width;
        h = s->height;
    }
    if (w == 0 || h == 0) return std::nullopt;
    return static_cast<float>(w) / static_cast<float>(h);
}

CropPixels crop_pixels(const CropRect& rect) {
    const auto x0 = core::round_to<std::int32_t>(rect.x0);
    const auto y0 = core::round_to<std::int32_t>(rect.y0);
    const auto x1 = core::round_to<std::int32_t>(rect.x1);
    const auto y1 = core::round_to<std::int32_t>(rect.y1);
    // The size comes from the rounded edges, not from a rounded width: 10.4 to 20.6 gives 10 to
    // 21, so 11 pixels. The subtraction is done in 64 bits because two far apart 32-bit edges
    // could overflow.
    return {x0, y0, std::max<std::int64_t>(1, std::int64_t{x1} - x0), std::max<std::int64_t>(1, std::int64_t{y1} - y0)};
}

std::optional<CropRect> ratio_rect(const core::BatchCrop& target, float W, float H) {
    if (std::holds_alternative<core::BatchCrop::None>(target.value)) return CropRect{0.0f, 0.0f, W, H};
    const auto r = target_ratio(target);
    if (!r) return std::nullopt;
    const float a = W / std::max(H, 1.0f);
    // A target narrower than the canvas takes the full height, a wider one the full width. Ratio 1
    // on 1600 × 900 gives 900 × 900, from 350 to 1250 across.
    const float w = *r < a ? H * *r : W;
    const float h = *r < a ? H : W / *r;
    return CropRect{W / 2.0f - w / 2.0f, H / 2.0f - h / 2.0f, W / 2.0f + w / 2.0f, H / 2.0f + h / 2.0f};
}

}  // namespace kestro
