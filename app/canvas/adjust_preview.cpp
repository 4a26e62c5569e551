/*
 * Prepares the pixels drawn in place of a layer whose colours are being adjusted, in two cached
 * stages. The first cuts the visible part out of the source and shrinks it; the second copies that
 * result and adjusts the copy. New values therefore rerun just the second stage, while a new
 * source, rectangle or scale reruns both. The cache holds both images, and a frame that takes no
 * request drops them.
 */
#include "app/canvas/adjust_preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro {

namespace {

// Rounds towards minus infinity, where plain integer division rounds towards zero: -3 over 4 gives
// -1, not 0. Selections starting left of or above the reduced area need this. `b` must be
// positive.
std::int64_t div_floor(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t div_ceil(std::int64_t a, std::int64_t b) { return -div_floor(-a, b); }

// The source's pixels from (sx, sy) in k × k blocks, `w` × `h` of them,
// the blocks at the right and bottom edges cut off at (ex, ey): colours
// averaged with their alpha as weight, so transparent pixels lend no
// colour, alpha averaged.
void reduce(const core::RgbaImage& src, std::uint32_t sx, std::uint32_t sy, std::uint32_t ex, std::uint32_t ey,
            std::uint32_t k, core::RgbaImage& out) {
    // A row writes to its own output row and just reads the source, so the rows can run in
    // parallel without locks.
    core::parallel_rows(0, out.height, [&](std::size_t row) {
        const std::uint32_t y = static_cast<std::uint32_t>(row);
        const std::uint32_t y0 = sy + y * k, y1 = std::min(ey, y0 + k);
        std::uint8_t* dst = out.row(y);
        // At full size the bytes are copied as they are, which also keeps the colour of fully
        // transparent pixels; the averaging below would make it 0.
        if (k == 1) {
            std::memcpy(dst, src.pixel(sx, y0), std::size_t{out.width} * 4);
            return;
        }
        for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
            const std::uint32_t x0 = sx + x * k, x1 = std::min(ex, x0 + k);
            std::uint64_t c[3] = {0, 0, 0}, a = 0;
            for (std::uint32_t yy = y0; yy < y1; ++yy) {
                const std::uint8_t* p = src.pixel(x0, yy);
                for (std::uint32_t xx = x0; xx < x1; ++xx, p += 4) {
                    // An opaque pixel of red 255 beside a transparent one sums to c = 65025 and a
                    // = 255: red stays 255, while alpha becomes (255 + 1) / 2 = 128.
                    for (int i = 0; i < 3; ++i) c[i] += std::uint64_t{p[i]} * p[3];
                    a += p[3];
                }
            }
            // Counts the pixels really in the block, fewer than k × k at a cut edge, so edge
            // blocks do not fade.
            const std::uint64_t n = std::uint64_t{x1 - x0} * (y1 - y0);
            for (int i = 0; i < 3; ++i) dst[i] = a == 0 ? 0 : static_cast<std::uint8_t>((c[i] + a / 2) / a);
            dst[3] = static_cast<std::uint8_t>((a + n / 2) / n);
        }
    });
}

}  // namespace

void take_adjust_preview(AdjustPreviewCache& cache) {
    // The exchange empties the request, so a dialog that stops asking loses its preview at the
    // next take.
    cache.current = std::exchange(cache.request, std::nullopt);
    if (cache.current) return;
    cache.reduced.reset();
    cache.shown.reset();
}

std::uint32_t preview_scale(float zoom) {
    // Written as a negated test so that NaN also gives 1. Zoom 0.7 gives 1, zoom 0.5 gives 2 and
    // zoom 0.3 gives 3.
    if (!(zoom > 0.0f) || zoom * 1.5f >= 1.0f) return 1;
    return std::max<std::uint32_t>(1, core::round_to<std::uint32_t>(1.0f / zoom));
}

std::optional<AdjustPreviewImage> adjust_preview_image(AdjustPreviewCache& cache, const AdjustPreviewRequest& request,
                                                       std::int64_t layer_x, std::int64_t layer_y,
                                                       const CanvasRect& visible, float zoom) {
    const core::RgbaImage* source = request.source.get();
    if (source == nullptr || source->empty()) return std::nullopt;
    const std::int64_t k = preview_scale(zoom);
    // The visible part of the layer in layer pixels, its start on the
    // block grid of the layer, its end where the layer or the view ends.
    const std::int64_t vx0 = std::max<std::int64_t>(visible.x0 - layer_x, 0);
    const std::int64_t vy0 = std::max<std::int64_t>(visible.y0 - layer_y, 0);
    const std::int64_t ex = std::min<std::int64_t>(visible.x1 - layer_x, source->width);
    const std::int64_t ey = std::min<std::int64_t>(visible.y1 - layer_y, source->height);
    if (vx0 >= ex || vy0 >= ey) return std::nullopt;
    // Rounds the start down to a multiple of k, 10 becoming 8 for k = 4, so that panning leaves
    // the same source pixels in each block and the picture does not shimmer.
    const std::int64_t sx = vx0 / k * k, sy = vy0 / k * k;
    const CanvasRect rect{layer_x + sx, layer_y + sy, layer_x + ex, layer_y + ey};
    if (!cache.reduced || cache.reduced_from != source->serial() || cache.reduced_rect != rect ||
        cache.scale != k) {
        // The adjusted image came from the old reduction. Should the allocation below fail, that
        // reduction stays with the keys describing it, and a later call tries again.
        cache.shown.reset();
        // Rounded up so that a cut-off block still gets a pixel: 10 source columns at k = 4 make
        // 3. The storage may start uninitialized because reduce() writes all of it.
        auto reduced = core::RgbaImage::try_create_uninit(static_cast<std::uint64_t>(div_ceil(ex - sx, k)),
                                                          static_cast<std::uint64_t>(div_ceil(ey - sy, k)));
        if (!reduced) return std::nullopt;
        reduce(*source, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy),
               static_cast<std::uint32_t>(ex), static_cast<std::uint32_t>(ey), static_cast<std::uint32_t>(k),
               reduced.value());
        cache.reduced = core::share(std::move(reduced.value()));
        cache.reduced_from = source->serial();
        cache.reduced_rect = rect;
        cache.scale = static_cast<std::uint32_t>(k);
    }
    if (!cache.shown || cache.shown_values != request.values) {
        try {
            // Works on a copy, so the reduction stays unadjusted and successive values do not pile
            // up on each other.
            core::RgbaImage pixels = *cache.reduced;
            std::optional<core::PixelRect> region;
            if (request.region) {
                // The selection on the reduced grid.
                const core::PixelRect& r = *request.region;
                // Starts round down and ends round up, so a block the selection partly covers is
                // adjusted whole. With k = 4, a selection 5 pixels past sx and 6 wide runs from 1
                // to 3, covering columns 1 and 2.
                const std::int64_t x0 = std::clamp<std::int64_t>(div_floor(r.x - sx, k), 0, pixels.width);
                const std::int64_t y0 = std::clamp<std::int64_t>(div_floor(r.y - sy, k), 0, pixels.height);
                const std::int64_t x1 =
                    std::clamp<std::int64_t>(div_ceil(std::int64_t{r.x} + r.width - sx, k), 0, pixels.width);
                const std::int64_t y1 =
                    std::clamp<std::int64_t>(div_ceil(std::int64_t{r.y} + r.height - sy, k), 0, pixels.height);
                region = core::PixelRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                         static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 0)),
                                         static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0, 0))};
            }
            // A selection wholly outside the visible part leaves the copy unadjusted, but it is
            // still stored and shown. No region at all means the whole image.
            if (!region || (region->width > 0 && region->height > 0)) {
                core::apply_adjustments(pixels, request.values, region);
            }
            cache.shown = core::share(std::move(pixels));
            cache.shown_values = request.values;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        } catch (const core::ImageAllocError&) {
            return std::nullopt;
        }
    }
    // The image pointer is borrowed from the cache and holds until `shown` is replaced or reset.
    return AdjustPreviewImage{cache.shown.get(), rect, static_cast<std::uint32_t>(k)};
}

}  // namespace kestro
