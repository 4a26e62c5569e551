#include "core/effects.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace kestro::core {

namespace {

// ---- blur ------------------------------------------------------------------

// min(255, (c × 255 + a / 2) / a) for every c, a > 0.
const std::array<std::uint8_t, 65536>& blur_unpremultiply_table() {
    static const auto table = [] {
        std::array<std::uint8_t, 65536> t{};
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        return t;
    }();
    return table;
}

// Exact division of 32-bit numerators by a fixed divisor through one
// multiply (Lemire, Kaser and Kurz), for the long middle of every line.
struct FastDiv {
    explicit FastDiv(std::uint64_t d) : m(~std::uint64_t{0} / d + 1) {}
    std::uint64_t operator()(std::uint64_t x) const {
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(m) * x) >> 64);
    }
    std::uint64_t m;
};

// One box pass over n RGBA pixels: pixel k is the rounded mean of the
// window [max(0, k - r), min(n - 1, k + r)]. Running 64-bit window sums
// give the same means as differences of prefix sums, without their
// overflow on long lines.
void box_pass(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::uint64_t r) {
    std::uint64_t s[4] = {0, 0, 0, 0};
    const std::size_t first_hi = static_cast<std::size_t>(std::min<std::uint64_t>(r, n - 1));
    for (std::size_t i = 0; i <= first_hi; ++i)
        for (int c = 0; c < 4; ++c) s[c] += in[i * 4 + c];

    if (r >= n - 1) {
        // Every window is the whole line.
        std::uint8_t mean[4];
        for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>((s[c] + n / 2) / n);
        for (std::size_t k = 0; k < n; ++k) std::memcpy(out + k * 4, mean, 4);
        return;
    }
    // Interior: the window is whole, so m = 2r + 1 throughout.
    const std::size_t ib = static_cast<std::size_t>(std::min<std::uint64_t>(r, n));
    std::size_t ie = n > r ? static_cast<std::size_t>(n - r) : 0;
    if (ie < ib) ie = ib;

    auto advance = [&](std::size_t k) {
        if (k + r + 1 < n)
            for (int c = 0; c < 4; ++c) s[c] += in[(k + r + 1) * 4 + c];
        if (k >= r)
            for (int c = 0; c < 4; ++c) s[c] -= in[(k - r) * 4 + c];
    };
    auto edge = [&](std::size_t k) {
        const std::uint64_t lo = k > r ? k - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(n - 1, k + r);
        const std::uint64_t m = hi - lo + 1;
        for (int c = 0; c < 4; ++c) out[k * 4 + c] = static_cast<std::uint8_t>((s[c] + m / 2) / m);
        advance(k);
    };

    for (std::size_t k = 0; k < ib; ++k) edge(k);
    const std::uint64_t m = 2 * r + 1;
    if (ie > ib && m < (std::uint64_t{1} << 24)) {
        // Sums stay below 256 m < 2^32 here, as FastDiv needs.
        const FastDiv div(m);
        const std::uint64_t half = m / 2;
        // Sums in locals: byte stores through `out` could otherwise alias them.
        std::uint64_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const std::size_t last = ie - 1;  // its window's right edge may be the line's end
        for (std::size_t k = ib; k < ie; ++k) {
            std::uint8_t* o = out + k * 4;
            o[0] = static_cast<std::uint8_t>(div(s0 + half));
            o[1] = static_cast<std::uint8_t>(div(s1 + half));
            o[2] = static_cast<std::uint8_t>(div(s2 + half));
            o[3] = static_cast<std::uint8_t>(div(s3 + half));
            if (k != last || k + r + 1 < n) {
                const std::uint8_t* a = in + (k + r + 1) * 4;
                s0 += a[0];
                s1 += a[1];
                s2 += a[2];
                s3 += a[3];
            }
            const std::uint8_t* d = in + (k - r) * 4;
            s0 -= d[0];
            s1 -= d[1];
            s2 -= d[2];
            s3 -= d[3];
        }
        s[0] = s0;
        s[1] = s1;
        s[2] = s2;
        s[3] = s3;
    } else {
        for (std::size_t k = ib; k < ie; ++k) edge(k);
    }
    for (std::size_t k = ie; k < n; ++k) edge(k);
}

// Per-task scratch, handed out from buffers made before any pixel is
// touched; at most one per running task is ever in use.
class ScratchPool {
public:
    bool fill(std::size_t count, std::size_t bytes) {
        try {
            for (std::size_t i = 0; i < count; ++i) free_.emplace_back(bytes);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        bytes_ = bytes;
        return true;
    }
    PixelBuffer take() {
        {
            std::lock_guard lock(mu_);
            if (!free_.empty()) {
                PixelBuffer b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return PixelBuffer(bytes_);
    }
    void give(PixelBuffer b) {
        std::lock_guard lock(mu_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex mu_;
    std::vector<PixelBuffer> free_;
    std::size_t bytes_ = 0;
};

enum class Load { Premultiply, Direct };
enum class Store { Copy, Unpremultiply };

// Lines of n pixels are read from `src`, box-passed three times, and
// written transposed into `dst` (line L becomes column L). A task takes a
// strip of adjacent lines so each transposed write fills whole cache lines.
struct Phase {
    const std::uint8_t* src;
    std::size_t src_stride;
    std::size_t lines;
    std::size_t n;
    std::uint8_t* dst;
    std::size_t dst_stride;
    Load load;
    Store store;
};

// 16 lines fill a cache line per transposed write; short lines get more so
// a task is never trivially small, long ones fewer to bound the scratch.
std::size_t strip_lines(std::size_t n) {
    constexpr std::size_t kBudget = std::size_t{64} << 20;
    const std::size_t want = std::max<std::size_t>(16, 65536 / n);
    const std::size_t fit = kBudget / (n * 4);
    return std::clamp<std::size_t>(fit > 2 ? fit - 2 : 1, 1, want);
}

bool run_phase(const Phase& ph, std::uint64_t r) {
    const std::size_t k_lines = strip_lines(ph.n);
    const std::size_t strips = (ph.lines + k_lines - 1) / k_lines;
    const std::size_t line_bytes = ph.n * 4;
    const std::size_t slots = std::min<std::size_t>(strips, static_cast<std::size_t>(
                                                                std::max(1, tbb::this_task_arena::max_concurrency())));
    ScratchPool pool;
    if (!pool.fill(slots, line_bytes * (k_lines + 2))) return false;
    const auto& unpm = blur_unpremultiply_table();

    parallel_rows(0, strips, [&](std::size_t strip) {
        PixelBuffer scratch = pool.take();
        std::uint8_t* s1 = scratch.data();
        std::uint8_t* s2 = s1 + line_bytes;
        std::uint8_t* out = s2 + line_bytes;
        const std::size_t l0 = strip * k_lines;
        const std::size_t count = std::min(k_lines, ph.lines - l0);
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint8_t* line = ph.src + (l0 + j) * ph.src_stride;
            std::uint8_t* result = out + j * line_bytes;
            if (ph.load == Load::Premultiply) {
                for (std::size_t x = 0; x < ph.n; ++x) {
                    const std::uint8_t* p = line + x * 4;
                    std::uint8_t* q = s2 + x * 4;
                    q[0] = premultiply_channel(p[0], p[3]);
                    q[1] = premultiply_channel(p[1], p[3]);
                    q[2] = premultiply_channel(p[2], p[3]);
                    q[3] = p[3];
                }
                line = s2;
            }
            if (ph.n == 1) {  // a one-pixel window changes nothing
                std::memcpy(result, line, 4);
                continue;
            }
            box_pass(line, s1, ph.n, r);
            box_pass(s1, s2, ph.n, r);
            box_pass(s2, result, ph.n, r);
        }
        for (std::size_t x = 0; x < ph.n; ++x) {
            std::uint8_t* d = ph.dst + x * ph.dst_stride + l0 * 4;
            const std::uint8_t* s = out + x * 4;
            if (ph.store == Store::Copy) {
                for (std::size_t j = 0; j < count; ++j) std::memcpy(d + j * 4, s + j * line_bytes, 4);
            } else {
                for (std::size_t j = 0; j < count; ++j, d += 4) {
                    const std::uint8_t* p = s + j * line_bytes;
                    const unsigned a = p[3];
                    if (a == 0) {
                        std::memset(d, 0, 4);
                        continue;
                    }
                    d[0] = unpm[a * 256 + p[0]];
                    d[1] = unpm[a * 256 + p[1]];
                    d[2] = unpm[a * 256 + p[2]];
                    d[3] = static_cast<std::uint8_t>(a);
                }
            }
        }
        pool.give(std::move(scratch));
    });
    return true;
}

}  // namespace

void blur_image(RgbaImage& image, std::uint32_t radius) {
    if (radius == 0 || image.empty()) return;
    const std::uint64_t r = std::max<std::uint32_t>(1, round_to<std::uint32_t>(static_cast<float>(radius) / 1.7f));
    const std::size_t w = image.width, h = image.height;
    auto columns = RgbaImage::try_create_uninit(h, w);
    // The image is only written by the last phase, so giving up before it
    // leaves it as it was.
    if (!columns) {
        logger("kestro_core::effects")->warn("blur: {}", columns.error().display());
        return;
    }
    const Phase rows{image.data.data(), w * 4, h, w, columns->data.data(), h * 4, Load::Premultiply, Store::Copy};
    const Phase cols{columns->data.data(), h * 4, w, h, image.data.data(), w * 4, Load::Direct, Store::Unpremultiply};
    if (!run_phase(rows, r) || !run_phase(cols, r)) {
        logger("kestro_core::effects")->warn("blur: out of memory for a {}×{} image", w, h);
    }
}

namespace {

[[noreturn]] void too_large(const ChainedError& e) { throw ImageAllocError("frame: " + e.display()); }

void require_size(std::uint64_t w, std::uint64_t h) {
    auto bytes = checked_rgba_bytes(w, h);
    if (!bytes) too_large(bytes.error());
}

RgbaImage rounded_with_border(const RgbaImage& src, const FrameOpts& o) {
    const std::uint32_t w = src.width, h = src.height;
    if (w == 0 || h == 0 || w >= (1u << 29)) return src;
    auto made = Pixmap::from_rgba(src);
    if (!made) too_large(made.error());
    Pixmap pm = std::move(made).value();
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (auto outline = rounded_rect_path(0.0f, 0.0f, fw, fh, o.radius)) {
        if (o.radius > 0.0f) {
            auto mask = Mask::create(w, h);
            if (!mask) too_large(mask.error());
            mask->fill_path(*outline);
            pm.apply_mask(*mask);
        }
        if (o.border > 0.0f && o.border_color[3] != 0) {
            const float half = o.border / 2.0f;
            if (auto line = rounded_rect_path(half, half, fw - o.border, fh - o.border, std::max(o.radius - half, 0.0f))) {
                pm.stroke_path(*line, o.border_color, Stroke{o.border, 4.0f, LineCap::Butt, LineJoin::Miter});
            }
        }
    }
    return pixmap_to_rgba(std::move(pm));
}

}  // namespace

FrameParts apply_frame(const RgbaImage& source, const FrameOpts& o) {
    const std::uint64_t w = source.width, h = source.height;
    const std::uint64_t out_w = w + 2 * std::uint64_t{o.padding}, out_h = h + 2 * std::uint64_t{o.padding};
    // Sizes are checked in 64 bits before any work, so a frame too large to
    // exist fails as a whole.
    if (out_w > 0xffffffffu || out_h > 0xffffffffu) {
        throw ImageAllocError("frame: size " + std::to_string(out_w) + "×" + std::to_string(out_h) + " is too large");
    }
    if (o.background) require_size(out_w, out_h);
    const bool shadowed = o.shadow > 0.0f && o.shadow_opacity > 0.0f;
    const std::uint64_t s = shadowed ? round_to<std::uint32_t>(o.shadow) : 0;
    if (shadowed) require_size(w + 4 * s, h + 4 * s);

    FrameParts parts;
    parts.image = rounded_with_border(source, o);

    if (shadowed) {
        RgbaImage shadow = RgbaImage::create(w + 4 * s, h + 4 * s);
        const float opacity = std::min(o.shadow_opacity, 1.0f);
        const RgbaImage& img = parts.image;
        parallel_rows(0, img.height, [&](std::size_t y) {
            const std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
            std::uint8_t* q = shadow.pixel(static_cast<std::uint32_t>(2 * s), static_cast<std::uint32_t>(y + 2 * s));
            for (std::uint32_t x = 0; x < img.width; ++x, p += 4, q += 4) {
                q[3] = to_u8(static_cast<float>(p[3]) * opacity);
            }
        });
        blur_image(shadow, static_cast<std::uint32_t>(s));
        const std::int64_t left = std::int64_t{o.padding} - 2 * static_cast<std::int64_t>(s);
        parts.shadow_x = clamp_to_i32(left);
        parts.shadow_y = clamp_to_i32(left + round_to<std::int32_t>(o.shadow * 0.35f));
        parts.shadow = std::move(shadow);
    }

    parts.width = static_cast<std::uint32_t>(out_w);
    parts.height = static_cast<std::uint32_t>(out_h);
    parts.image_x = clamp_to_i32(o.padding);
    parts.image_y = clamp_to_i32(o.padding);
    if (o.background) parts.background = RgbaImage::filled(out_w, out_h, *o.background);
    return parts;
}

void frame_as_layers(Document& doc, const FrameOpts& opts) {
    if (doc.layers.empty()) return;
    FrameParts parts = apply_frame(composite_document(doc, PixelRect{0, 0, doc.width, doc.height}), opts);
    doc.layers.clear();
    doc.active.reset();
    doc.width = parts.width;
    doc.height = parts.height;
    if (parts.background) insert_layer(doc, std::move(*parts.background), "Background", 0, 0, LayerKind::raster());
    if (parts.shadow) {
        insert_layer(doc, std::move(*parts.shadow), "Shadow", parts.shadow_x, parts.shadow_y, LayerKind::shape());
    }
    insert_layer(doc, std::move(parts.image), "Image", parts.image_x, parts.image_y, LayerKind::raster());
    // The groups lost every member; drop them rather than leave empty ones.
    normalize_layers(doc);
}

}  // namespace kestro::core
