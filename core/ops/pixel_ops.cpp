/*
 * Pixel work on 8-bit RGBA images: free rotation, finding the content rectangle, clearing part of
 * a layer, block averaging and flattening to RGB. The operations are independent of each other;
 * only rotation is split in two, with rotate_image sizing the output and rotate_span filling it
 * through the inverse mapping. Rotation, averaging and flattening spread rows or bands over
 * parallel_rows, and each task writes only its own output rows, so the tasks need no locking. The
 * rectangle operations first clip in 64-bit spans and return early when nothing overlaps.
 */
#include "core/ops/pixel_ops.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {


// A / 255 for every byte, the very quotients the division gives.
const std::array<float, 256> kByteOver255 = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
}();

// The inverse mapping of a free rotation, in pixel-centre coordinates.
struct Rotation {
    // Held by reference, so the source must outlive the rotation.
    const RgbaImage& src;
    float c, s;                // cos and sin of the angle
    float w, h;                // source size
    float half_ow, half_oh;    // half the output size
    // Source size as signed values, so that neighbour indices of -1 compare correctly against it.
    std::int32_t iw, ih;
};

// Output pixels [x_begin, x_end) of row y, bilinear on premultiplied alpha.
void rotate_span(const Rotation& r, RgbaImage& out, std::uint32_t y, std::uint32_t x_begin, std::uint32_t x_end) {
    const std::size_t stride = r.src.stride();
    const float dy = static_cast<float>(y) + 0.5f - r.half_oh;
    std::uint8_t* d = out.pixel(x_begin, y);
    for (std::uint32_t x = x_begin; x < x_end; ++x, d += 4) {
        // The buffer arrives uninitialised, and both early continues below rely on the pixel
        // already being transparent.
        std::memset(d, 0, 4);
        const float dx = static_cast<float>(x) + 0.5f - r.half_ow;
        // Turns the offset from the output centre back by the angle, then re-centres it on the
        // source. The last -0.5 converts a centre coordinate to an index. For a 4 × 2 source at 90
        // degrees the output is 2 × 4, and its pixel (1, 0) has dx 0.5 and dy -1.5, giving sx 0
        // and sy 0: the source's top left lands top right.
        const float sx = r.c * dx + r.s * dy + r.w * 0.5f - 0.5f;
        const float sy = r.c * dy - r.s * dx + r.h * 0.5f - 0.5f;
        // The negated test also rejects NaN positions.
        if (!(sx >= -1.0f && sy >= -1.0f && sx <= r.w && sy <= r.h)) continue;
        // floor of a value in [-1, w]: truncate, then step down below zero.
        std::int32_t x0 = static_cast<std::int32_t>(sx);
        std::int32_t y0 = static_cast<std::int32_t>(sy);
        // For sx = -0.25 truncation gives 0, which is greater than sx, so x0 becomes -1 and fx
        // 0.75.
        x0 -= static_cast<float>(x0) > sx;
        y0 -= static_cast<float>(y0) > sy;
        const float fx = sx - static_cast<float>(x0);
        const float fy = sy - static_cast<float>(y0);
        // Ordered top left, top right, bottom left, bottom right; p must be filled in the same
        // order.
        const float wt[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};
        const std::uint8_t* p[4];
        // With all four neighbours inside, one address computation serves them all; only the edges
        // take the checked path.
        if (x0 >= 0 && y0 >= 0 && x0 + 1 < r.iw && y0 + 1 < r.ih) {
            p[0] = r.src.data.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * 4;
            p[1] = p[0] + 4;
            p[2] = p[0] + stride;
            p[3] = p[2] + 4;
        } else {
            // Neighbours outside the source are transparent.
            static const std::uint8_t clear[4] = {0, 0, 0, 0};
            // Bit 0 of k steps right and bit 1 steps down, matching the order of wt.
            for (int k = 0; k < 4; ++k) {
                const std::int32_t nx = x0 + (k & 1);
                const std::int32_t ny = y0 + (k >> 1);
                p[k] = nx < 0 || ny < 0 || nx >= r.iw || ny >= r.ih
                           ? clear
                           : r.src.pixel(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
            }
        }
        // Lanes R, G, B, A: weight × C × (A / 255) for colour and
        // weight × A × 1 for alpha, summed in neighbour order.
        F32x4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < 4; ++k) {
            U8x4 px;
            std::memcpy(&px, p[k], 4);
            const float am = kByteOver255[px[3]];
            sum += (__builtin_convertvector(px, F32x4) * wt[k]) * F32x4{am, am, am, 1.0f};
        }
        const float a_sum = sum[3];
        // Without coverage the division below would be by zero, so the pixel stays transparent.
        if (!(a_sum > 0.0f)) continue;
        // Undoes the premultiplication. One opaque neighbour of red 200 at weight 0.25 among clear
        // ones sums to red 50 and alpha 63.75; norm is 0.25, so red returns to 200 instead of
        // darkening at the edge.
        const float norm = a_sum / 255.0f;
        const U8x4 px = to_u8x4(sum / F32x4{norm, norm, norm, 1.0f});
        std::memcpy(d, &px, 4);
    }
}

}  // namespace

RgbaImage rotate_image(const RgbaImage& src, float degrees) {
    const float rad = degrees * 0.0174532924f;
    const float s = std::sin(rad);
    const float c = std::cos(rad);
    const float w = static_cast<float>(src.width);
    const float h = static_cast<float>(src.height);
    const float ac = std::fabs(c);
    const float as = std::fabs(s);
    // Bounding box of the turned source. The 0.001 keeps rounding noise from adding a column, as
    // when a sum a hair over 200 would ceil to 201.
    const std::uint32_t out_w =
        std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(std::ceil(ac * w + as * h - 0.001f)));
    const std::uint32_t out_h =
        std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(std::ceil(as * w + ac * h - 0.001f)));
    if (src.empty()) return RgbaImage::create(out_w, out_h);
    // Every pixel is written exactly once (transparent ones as 0), so the
    // buffer is neither cleared first nor first touched by a single thread.
    RgbaImage out = RgbaImage::create_uninit(out_w, out_h);
    const Rotation r{src,
                     c,
                     s,
                     w,
                     h,
                     static_cast<float>(out_w) * 0.5f,
                     static_cast<float>(out_h) * 0.5f,
                     static_cast<std::int32_t>(std::min<std::uint32_t>(src.width, INT32_MAX)),
                     static_cast<std::int32_t>(std::min<std::uint32_t>(src.height, INT32_MAX))};

    // Bands of output rows, each walked in short column blocks: a whole
    // output row crosses thousands of source rows at a steep angle, a block
    // only a few dozen, so the source stays in cache and TLB.
    constexpr std::uint32_t kBand = 32;
    constexpr std::uint32_t kBlock = 64;
    // The band count rounds up: 100 rows make 4 bands, the last holding rows 96 to 99.
    parallel_rows(0, (out_h + kBand - 1) / kBand, [&](std::size_t band) {
        const std::uint32_t y_begin = static_cast<std::uint32_t>(band) * kBand;
        const std::uint32_t y_end = std::min(out_h, y_begin + kBand);
        for (std::uint32_t bx = 0; bx < out_w; bx += kBlock) {
            const std::uint32_t x_end = std::min(out_w, bx + kBlock);
            for (std::uint32_t y = y_begin; y < y_end; ++y) rotate_span(r, out, y, bx, x_end);
        }
    });
    return out;
}

// Takes the top left pixel as the border colour and shrinks from each side to the first row or
// column that differs. An empty image, or one that is border throughout, gives nullopt.
std::optional<PixelRect> trim_border(const RgbaImage& img, std::uint8_t tolerance) {
    if (img.empty()) return std::nullopt;
    const Rgba8 ref = img.get(0, 0);
    const int t = tolerance;
    auto is_content = [&](const std::uint8_t* p) {
        // Against a transparent corner only alpha counts, since the colour of invisible pixels
        // means nothing.
        if (ref[3] == 0) return p[3] > t;
        for (int k = 0; k < 4; ++k) {
            // The limit is inclusive: with tolerance 10 and a reference of 250, 240 is still
            // border and 239 is content.
            if (std::abs(int{p[k]} - int{ref[k]}) > t) return true;
        }
        return false;
    };
    auto row_has_content = [&](std::uint32_t y) {
        const std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < img.width; ++x) {
            if (is_content(p + std::size_t{x} * 4)) return true;
        }
        return false;
    };

    std::uint32_t top = 0;
    while (top < img.height && !row_has_content(top)) ++top;
    if (top == img.height) return std::nullopt;
    std::uint32_t bottom = img.height;
    while (bottom > top && !row_has_content(bottom - 1)) --bottom;

    // Rows outside [top, bottom) are known to be border, so columns are searched only between
    // them.
    auto column_has_content = [&](std::uint32_t x) {
        for (std::uint32_t y = top; y < bottom; ++y) {
            if (is_content(img.pixel(x, y))) return true;
        }
        return false;
    };
    std::uint32_t left = 0;
    while (left < img.width && !column_has_content(left)) ++left;
    std::uint32_t right = img.width;
    while (right > left && !column_has_content(right - 1)) --right;

    // Image sides are below 2^31 in practice; clamp rather than wrap.
    return PixelRect{clamp_to_i32(left), clamp_to_i32(top), right - left, bottom - top};
}

void erase_rect(std::vector<Layer>& layers, std::size_t index, const PixelRect& rect) {
    if (index >= layers.size()) return;
    Layer& layer = layers[index];
    const Span64 area = intersect(layer.span(), span_of(rect));
    // A rectangle that misses the layer leaves both its image and its kind as they were.
    if (area.empty()) return;

    // The clearing is done on a copy, which replaces the layer's image only once it is complete.
    RgbaImage copy = *layer.image;
    // Canvas to layer coordinates, in bytes: a layer at x = -10 and an area starting at 5 give
    // pixel 15, byte 60.
    const std::size_t first = static_cast<std::size_t>(area.left - layer.x) * 4;
    const std::size_t bytes = static_cast<std::size_t>(area.right - area.left) * 4;
    for (std::int64_t cy = area.top; cy < area.bottom; ++cy) {
        std::memset(copy.row(static_cast<std::uint32_t>(cy - layer.y)) + first, 0, bytes);
    }
    set_layer_image(layer, std::move(copy));
    layer.kind = LayerKind::raster();
}

void apply_mosaic(RgbaImage& img, const PixelRect& rect, std::uint32_t block) {
    const Span64 area = intersect(span_of(rect), Span64{0, 0, img.width, img.height});
    if (area.empty()) return;
    // Block sizes 0 and 1 are raised to 2, as a one-pixel block would change nothing.
    const std::int64_t side = block < 3 ? 2 : block;
    const std::int64_t block_rows = (area.bottom - area.top + side - 1) / side;

    parallel_rows(0, static_cast<std::size_t>(block_rows), [&](std::size_t br) {
        // The grid starts at the clipped area's corner, not the image's, so partial blocks fall on
        // the right and bottom edges.
        const std::int64_t by0 = area.top + static_cast<std::int64_t>(br) * side;
        const std::int64_t by1 = std::min(area.bottom, by0 + side);
        for (std::int64_t bx0 = area.left; bx0 < area.right; bx0 += side) {
            const std::int64_t bx1 = std::min(area.right, bx0 + side);
            // 64-bit sums: a large block of bright pixels overflows 32 bits.
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::int64_t y = by0; y < by1; ++y) {
                const std::uint8_t* p = img.pixel(static_cast<std::uint32_t>(bx0), static_cast<std::uint32_t>(y));
                for (std::int64_t x = bx0; x < bx1; ++x, p += 4) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    sum[3] += p[3];
                }
            }
            // Counts the pixels really in the block, so a cut-off edge block still gets its true
            // mean.
            const std::uint64_t n = static_cast<std::uint64_t>((bx1 - bx0) * (by1 - by0));
            // Each channel is averaged on its own, without alpha weighting, and the division
            // truncates: 255 and 254 give 254.
            const std::uint8_t mean[4] = {static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                                          static_cast<std::uint8_t>(sum[2] / n), static_cast<std::uint8_t>(sum[3] / n)};
            // Writing in place is possible because the sums are finished and no other block reads
            // these pixels.
            for (std::int64_t y = by0; y < by1; ++y) {
                std::uint8_t* p = img.pixel(static_cast<std::uint32_t>(bx0), static_cast<std::uint32_t>(y));
                for (std::int64_t x = bx0; x < bx1; ++x, p += 4) std::memcpy(p, mean, 4);
            }
        }
    });
}

// The caller must keep first + count within the image height.
void flatten_rows_to_rgb(const RgbaImage& img, std::uint32_t first, std::uint32_t count, Rgb8 background,
                         std::uint8_t* out) {
    const float bg[3] = {static_cast<float>(background[0]), static_cast<float>(background[1]),
                         static_cast<float>(background[2])};
    parallel_rows(0, count, [&](std::size_t row) {
        const std::uint8_t* s = img.row(first + static_cast<std::uint32_t>(row));
        // row is a size_t, so the offset is computed at that width rather than in 32 bits.
        std::uint8_t* d = out + row * img.width * 3;
        for (std::uint32_t x = 0; x < img.width; ++x, s += 4, d += 3) {
            const float a = static_cast<float>(s[3]) / 255.0f;
            // Alpha 51 is a = 0.2, so colour 200 over background 100 gives 80 + 40 = 120.
            for (int k = 0; k < 3; ++k) d[k] = over_background(s[k], a, bg[k]);
        }
    });
}

}  // namespace kestro::core
