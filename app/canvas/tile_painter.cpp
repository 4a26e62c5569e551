#include "app/canvas/tile_painter.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/tile_alpha.hpp"
#include "app/ui/premultiplied_draw.hpp"
#include "core/numeric.hpp"
#include "core/vector.hpp"

namespace kestro {

namespace {

// Below this zoom the tiles are minified enough to need their mipmaps.
constexpr float kMipmapZoom = 1.0f;
// The window thread's time a frame spends making tiles' textures again for
// a new zoom, beyond the first step: zooming stays fluid on a renderer
// without a graphics card, where a photo's tile takes longer than a frame.
constexpr std::chrono::milliseconds kBuildBudget{25};
// Bounds of the cover: its rectangles, and the pieces a test splits a
// rectangle into before it gives up (and draws).
constexpr std::size_t kCoverRects = 64;
constexpr std::size_t kCoverPieces = 256;
// The most canvas pixels the cover keeps one bit each for (512 KiB).
constexpr std::uint64_t kCoverBits = std::uint64_t{1} << 22;

CanvasRect intersect(const CanvasRect& a, const CanvasRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Saturating, as the sum of areas below.
std::uint64_t area_of(const CanvasRect& r) {
    if (r.empty()) return 0;
    const auto w = static_cast<std::uint64_t>(r.x1 - r.x0), h = static_cast<std::uint64_t>(r.y1 - r.y0);
    return h > std::numeric_limits<std::uint64_t>::max() / w ? std::numeric_limits<std::uint64_t>::max() : w * h;
}

// The bits of word `w` of a row that stand for columns [a, b).
std::uint64_t span_mask(std::int64_t w, std::int64_t a, std::int64_t b) {
    const std::int64_t lo = std::max(a, w * 64) - w * 64, hi = std::min(b, w * 64 + 64) - w * 64;
    const std::uint64_t below_hi = hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1;
    return below_hi & ~((std::uint64_t{1} << lo) - 1);
}

// Calls fn(word, mask) for every word of a cover's bits that `r` (within
// its region) meets and the bits of `r` in it, until fn returns false.
template <class Word, class Fn>
bool each_span(Word* bits, std::size_t row_words, const CanvasRect& region, const CanvasRect& r, Fn&& fn) {
    const std::int64_t a = r.x0 - region.x0, b = r.x1 - region.x0;
    for (std::int64_t y = r.y0 - region.y0; y < r.y1 - region.y0; ++y) {
        Word* row = bits + static_cast<std::size_t>(y) * row_words;
        for (std::int64_t w = a / 64; w <= (b - 1) / 64; ++w) {
            if (!fn(row[w], span_mask(w, a, b))) return false;
        }
    }
    return true;
}

// r minus o, as up to four rectangles appended to `out`.
void subtract(const CanvasRect& r, const CanvasRect& o, std::vector<CanvasRect>& out) {
    const CanvasRect i = intersect(r, o);
    if (i.empty()) {
        out.push_back(r);
        return;
    }
    if (r.y0 < i.y0) out.push_back({r.x0, r.y0, r.x1, i.y0});
    if (i.y1 < r.y1) out.push_back({r.x0, i.y1, r.x1, r.y1});
    if (r.x0 < i.x0) out.push_back({r.x0, i.y0, i.x0, i.y1});
    if (i.x1 < r.x1) out.push_back({i.x1, i.y0, r.x1, i.y1});
}

bool meets(const AreaRect& a, float x0, float y0, float x1, float y1) {
    return x0 < a.max.x && x1 > a.min.x && y0 < a.max.y && y1 > a.min.y;
}

ImVec2 iv(PointF p) { return {p.x, p.y}; }

// A tile of one colour goes up as that colour's single texel: sampled
// anywhere, filtered at any level, it gives what the whole tile gives, and
// the renderer reads one texel per fragment instead of the tile and its
// mipmaps.
std::uint64_t painted_texture(Caches& caches, const LayerTextures& entry, TextureTile& tile,
                              const core::RgbaImage& image, std::uint32_t base) {
    if (tile.texture == 0 && !draw_hidden_tiles()) {
        const auto x = static_cast<std::uint32_t>(tile.x), y = static_cast<std::uint32_t>(tile.y);
        if (tile_of_one_colour(image, TileRect{x, y, tile.width, tile.height})) {
            const std::uint8_t* p = image.pixel(x, y);
            tile.texture = upload_texel({core::premultiply_channel(p[0], p[3]), core::premultiply_channel(p[1], p[3]),
                                         core::premultiply_channel(p[2], p[3]), p[3]});
            tile.single_texel = tile.mipmapped = tile.texture != 0;
        }
    }
    return tile_texture(caches, entry, tile, image, base);
}

}  // namespace

float TilePainter::quad_texel_pixels(const std::array<PointF, 4>& c, const TextureTile& tile) const {
    // Over a quad stretched unevenly, the renderer's level of detail may
    // lie half a level further below its longer side's than turning alone
    // would take it.
    const auto length = [](PointF a, PointF b) { return std::hypot(b.x - a.x, b.y - a.y); };
    const float side = std::max(length(c[0], c[1]) / static_cast<float>(tile.width),
                                length(c[0], c[3]) / static_cast<float>(tile.height));
    return side * (zoom_ / screen_zoom_) * std::sqrt(2.0f);
}

OpaqueCover::OpaqueCover(const CanvasRect& region) {
    if (region.empty()) return;
    const auto w = static_cast<std::uint64_t>(region.x1 - region.x0);
    const auto h = static_cast<std::uint64_t>(region.y1 - region.y0);
    if (w > kCoverBits || h > kCoverBits) return;
    const std::uint64_t words = (w + 63) / 64;
    if (words * 64 * h > kCoverBits) return;
    region_ = region;
    row_words_ = static_cast<std::size_t>(words);
    bits_.assign(static_cast<std::size_t>(words * h), 0);
}

bool OpaqueCover::covers(const CanvasRect& r) {
    if (r.empty()) return true;
    if (draw_hidden_tiles()) return false;
    return bits_.empty() ? rects_cover(r) : bits_cover(r);
}

void OpaqueCover::add(const CanvasRect& r) {
    if (r.empty()) return;
    if (bits_.empty()) {
        add_rect(r);
    } else {
        add_bits(r);
    }
}

bool OpaqueCover::bits_cover(const CanvasRect& r) const {
    if (!rect_within(r, region_)) return false;
    // Asked after every opaque tile, so answered without a scan.
    if (r == region_) return covered_ == area_of(region_);
    return each_span(bits_.data(), row_words_, region_, r,
                     [](std::uint64_t word, std::uint64_t mask) { return (word & mask) == mask; });
}

void OpaqueCover::add_bits(const CanvasRect& rect) {
    const CanvasRect r = intersect(rect, region_);
    if (r.empty()) return;
    each_span(bits_.data(), row_words_, region_, r, [&](std::uint64_t& word, std::uint64_t mask) {
        covered_ += static_cast<std::uint64_t>(std::popcount(mask & ~word));
        word |= mask;
        return true;
    });
}

bool OpaqueCover::rects_cover(const CanvasRect& r) {
    if (rects_.empty()) return false;
    // The union lies within the rectangles' box and holds at most the sum
    // of their areas: most rectangles are answered by that, or by a single
    // rectangle that holds them or none that meets them.
    if (!rect_within(r, box_) || area_of(r) > area_sum_) return false;
    bool met = false;
    for (const CanvasRect& o : rects_) {
        if (rect_within(r, o)) return true;
        met = met || !intersect(r, o).empty();
    }
    if (!met) return false;
    pieces_.assign(1, r);
    for (const CanvasRect& o : rects_) {
        next_.clear();
        for (const CanvasRect& p : pieces_) subtract(p, o, next_);
        std::swap(pieces_, next_);
        if (pieces_.empty()) return true;
        if (pieces_.size() > kCoverPieces) return false;
    }
    return false;
}

void OpaqueCover::add_rect(const CanvasRect& r) {
    if (rects_.size() < kCoverRects) {
        rects_.push_back(r);
    } else {
        const auto smaller = [](const CanvasRect& a, const CanvasRect& b) { return area_of(a) < area_of(b); };
        const auto smallest = std::min_element(rects_.begin(), rects_.end(), smaller);
        if (area_of(*smallest) >= area_of(r)) return;
        *smallest = r;
    }
    box_ = rects_.front();
    area_sum_ = 0;
    for (const CanvasRect& o : rects_) {
        box_ = {std::min(box_.x0, o.x0), std::min(box_.y0, o.y0), std::max(box_.x1, o.x1), std::max(box_.y1, o.y1)};
        constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t a = area_of(o);
        area_sum_ = area_sum_ > kMost - a ? kMost : area_sum_ + a;
    }
}

TilePainter::TilePainter(Caches& caches, const CanvasView& view, const AreaRect& area,
                         std::optional<CanvasRect> visible, const AreaRect& clip)
    : caches_(caches),
      zoom_(view.zoom),
      screen_zoom_(screen_zoom(view)),
      origin_(image_to_screen(view, area, {0.0f, 0.0f})),
      visible_(visible),
      clip_(clip),
      cover_(visible ? OpaqueCover(*visible) : OpaqueCover()) {}

bool TilePainter::offer(const PaintedImage& p) {
    if (p.image == nullptr || p.image->empty()) return true;
    const core::RgbaImage& image = *p.image;
    const std::int64_t k = p.scale;
    const CanvasRect whole = p.extent ? CanvasRect{p.x, p.y, p.x + p.extent->first, p.y + p.extent->second}
                                      : CanvasRect{p.x, p.y, p.x + image.width * k, p.y + image.height * k};
    const auto shown_part = [&](const CanvasRect& r) { return visible_ ? intersect(r, *visible_) : r; };
    if (!p.moved && !p.quad && shown_part(whole).empty()) return true;
    if (!p.moved && cover_.covers(shown_part(whole))) return true;
    LayerTextures& entry = layer_tile_grid(caches_, p.id, image, zoom_ >= kNearestZoom);
    const bool hides = !p.moved && p.alpha == 255 && p.normal;
    bool hid = false;
    for (TextureTile& tile : entry.tiles) {
        const CanvasRect rect{whole.x0 + tile.x * k, whole.y0 + tile.y * k,
                              std::min(whole.x1, whole.x0 + (tile.x + std::int64_t{tile.width}) * k),
                              std::min(whole.y1, whole.y0 + (tile.y + std::int64_t{tile.height}) * k)};
        if (p.quad) {
            const auto c = tile_corners(*p.quad, image.width, image.height, tile.x, tile.y, tile.width, tile.height);
            const auto [x0, x1] = std::minmax({c[0].x, c[1].x, c[2].x, c[3].x});
            const auto [y0, y1] = std::minmax({c[0].y, c[1].y, c[2].y, c[3].y});
            if (!meets(clip_, x0, y0, x1, y1)) continue;
        }
        const CanvasRect shown = shown_part(rect);
        if (!p.quad && shown.empty()) continue;
        if (!p.moved && cover_.covers(shown)) continue;
        const TileAlpha alpha = tile_alpha(tile, image);
        if (alpha == TileAlpha::Clear && !draw_hidden_tiles()) continue;
        draws_.push_back(Draw{&image, &entry, &tile, whole, p.scale, p.alpha, p.quad, {}, area_of(shown)});
        if (hides && alpha == TileAlpha::Opaque) {
            cover_.add(shown);
            hid = true;
        }
    }
    // Only a new opaque tile can complete the cover.
    return !(hid && hides_view());
}

bool TilePainter::hides_view() { return visible_ && cover_.covers(*visible_); }

void TilePainter::prepare() {
    // A tile with no texture yet gets it now: there is nothing else to
    // draw it from. One whose texture is not the one the view needs keeps
    // it while the new one is made over the next frames, a few steps a
    // frame, the tiles that fill most of the view first.
    builds_.clear();
    for (Draw& d : draws_) {
        TextureTile& tile = *d.tile;
        if (d.quad) {
            d.corners = tile_corners(*d.quad, d.image->width, d.image->height, tile.x, tile.y, tile.width, tile.height);
        }
        const bool mipmapped = zoom_ < kMipmapZoom && d.scale == 1;
        const TileNeed need{
            mipmapped ? tile_base_for(d.quad ? quad_texel_pixels(d.corners, tile) : zoom_, tile.width, tile.height) : 0,
            mipmapped};
        if (tile.texture == 0 || draw_hidden_tiles()) {
            painted_texture(caches_, *d.entry, tile, *d.image, need.base);
            if (mipmapped) ensure_mipmaps(tile, *d.image);
        } else if (tile.build || !tile_serves(tile, need)) {
            // (A texture begun for a level the view no longer needs is dropped.)
            builds_.push_back({&d, need});
        }
    }
    std::stable_sort(builds_.begin(), builds_.end(),
                     [](const Build& a, const Build& b) { return a.draw->shown_area > b.draw->shown_area; });
    const auto start = std::chrono::steady_clock::now();
    bool waiting = false;
    bool stepped = false;
    for (const Build& b : builds_) {
        bool done = false;
        while (!done && (!stepped || std::chrono::steady_clock::now() - start < kBuildBudget)) {
            done = step_tile_texture(caches_, *b.draw->entry, *b.draw->tile, *b.draw->image, b.need);
            stepped = true;
        }
        waiting = waiting || !done;
    }
    caches_.textures.building = caches_.textures.building || waiting;
}

CanvasRect TilePainter::drawn_rect(const Draw& d) const {
    const TextureTile& tile = *d.tile;
    const std::int64_t k = d.scale;
    const std::int64_t x0 = d.whole.x0 + tile.x * k, y0 = d.whole.y0 + tile.y * k;
    return {x0, y0, std::min(d.whole.x1, x0 + std::int64_t{tile.width} * k),
            std::min(d.whole.y1, y0 + std::int64_t{tile.height} * k)};
}

bool TilePainter::describe(std::vector<CanvasDrawKey>& out) const {
    out.clear();
    for (auto it = draws_.rbegin(); it != draws_.rend(); ++it) {
        const TextureTile& tile = *it->tile;
        if (tile.texture == 0) continue;
        if (it->quad) return false;
        const CanvasRect r = drawn_rect(*it);
        out.push_back({tile.texture, it->entry->serial, r.x0, r.y0, r.x1, r.y1, tile.base, it->scale, it->alpha,
                       it->entry->nearest, tile.mipmapped, tile.single_texel, tile.build.has_value()});
    }
    return true;
}

double TilePainter::drawing_cost() const {
    // A device pixel's cost on llvmpipe against a texel copied one to one:
    // a tile of one colour reads one texel, a tile sampled from one level
    // four, a minified one eight from two levels.
    constexpr double kFlat = 0.35, kSampled = 0.9, kMipmapped = 1.6;
    const double device = static_cast<double>(zoom_) * static_cast<double>(zoom_);
    double cost = 0.0;
    for (const Draw& d : draws_) {
        const TextureTile& tile = *d.tile;
        if (tile.texture == 0) continue;
        const double per_pixel =
            tile.single_texel ? kFlat : (tile.mipmapped && zoom_ < kMipmapZoom ? kMipmapped : kSampled);
        cost += static_cast<double>(d.shown_area) * device * per_pixel;
    }
    return cost;
}

void TilePainter::draw(ImDrawList* dl) {
    for (auto it = draws_.rbegin(); it != draws_.rend(); ++it) {
        TextureTile& tile = *it->tile;
        const std::array<PointF, 4>& c = it->corners;
        const std::uint64_t texture = tile.texture;
        if (texture == 0) continue;
        const ImU32 tint = premultiplied_vertex_colour({it->alpha, it->alpha, it->alpha, it->alpha});
        if (it->quad) {
            dl->AddImageQuad(gl_texture_id(texture), iv(c[0]), iv(c[1]), iv(c[2]), iv(c[3]), ImVec2(0, 0),
                             ImVec2(1, 0), ImVec2(1, 1), ImVec2(0, 1), tint);
            continue;
        }
        // Each edge from its own canvas coordinate, so tiles of different
        // layers that share an edge on the canvas share it on screen.
        const auto at = [&](std::int64_t canvas, float o) { return o + static_cast<float>(canvas) * screen_zoom_; };
        const std::int64_t k = it->scale;
        const CanvasRect r = drawn_rect(*it);
        // A last partial block shows only its share of the texel.
        const ImVec2 uv1(static_cast<float>(r.x1 - r.x0) / static_cast<float>(std::int64_t{tile.width} * k),
                         static_cast<float>(r.y1 - r.y0) / static_cast<float>(std::int64_t{tile.height} * k));
        dl->AddImage(gl_texture_id(texture), ImVec2(at(r.x0, origin_.x), at(r.y0, origin_.y)),
                     ImVec2(at(r.x1, origin_.x), at(r.y1, origin_.y)), ImVec2(0, 0), uv1, tint);
    }
    draws_.clear();
}

CanvasRect visible_canvas_pixels(const CanvasView& view, const AreaRect& area, const AreaRect& screen,
                                 std::uint32_t canvas_width, std::uint32_t canvas_height) {
    const PointF a = screen_to_image(view, area, screen.min);
    const PointF b = screen_to_image(view, area, screen.max);
    const auto lo = [](float v, std::uint32_t limit) {
        return std::clamp<std::int64_t>(core::saturate_cast<std::int64_t>(std::floor(v)) - 1, 0, limit);
    };
    const auto hi = [](float v, std::uint32_t limit) {
        return std::clamp<std::int64_t>(core::saturate_cast<std::int64_t>(std::ceil(v)) + 1, 0, limit);
    };
    return {lo(a.x, canvas_width), lo(a.y, canvas_height), hi(b.x, canvas_width), hi(b.y, canvas_height)};
}

bool draw_hidden_tiles() {
    static const bool all = [] {
        const char* v = std::getenv("KESTRO_DRAW_HIDDEN_TILES");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return all;
}

}  // namespace kestro
