#include "core/ops/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <tbb/info.h>

#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    x = std::fabs(x);
    return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double mitchell(double x) {
    constexpr double B = 1.0 / 3.0;
    constexpr double C = 1.0 / 3.0;
    x = std::fabs(x);
    if (x < 1.0) {
        return ((12.0 - 9.0 * B - 6.0 * C) * x * x * x + (-18.0 + 12.0 * B + 6.0 * C) * x * x + (6.0 - 2.0 * B)) /
               6.0;
    }
    if (x < 2.0) {
        return ((-B - 6.0 * C) * x * x * x + (6.0 * B + 30.0 * C) * x * x + (-12.0 * B - 48.0 * C) * x +
                (8.0 * B + 24.0 * C)) /
               6.0;
    }
    return 0.0;
}

// For each output index along one axis: the first source index and the
// normalised weights of the source pixels it reads.
struct AxisWeights {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<std::size_t> offset;
    std::vector<float> weights;

    std::uint32_t end(std::size_t i) const { return start[i] + count[i]; }
    const float* at(std::size_t i) const { return weights.data() + offset[i]; }
};

// No split: every output pixel on the one side, which is the whole source.
ResizeSplit whole(std::uint32_t src_n, std::uint32_t dst_n) { return {0, src_n, 0, dst_n}; }

AxisWeights build_axis(std::uint32_t src_n, std::uint32_t dst_n, ResampleFilter filter, ResizeSplit split) {
    AxisWeights a;
    a.start.resize(dst_n);
    a.count.resize(dst_n);
    a.offset.resize(dst_n);
    if (src_n == dst_n) {
        // An unchanged side is passed through rather than blurred.
        a.weights.assign(dst_n, 1.0f);
        for (std::uint32_t i = 0; i < dst_n; ++i) {
            a.start[i] = i;
            a.count[i] = 1;
            a.offset[i] = i;
        }
        return a;
    }
    const double scale = static_cast<double>(src_n) / dst_n;
    std::vector<double> tmp;
    for (std::uint32_t i = 0; i < dst_n; ++i) {
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        tmp.clear();
        if (filter == ResampleFilter::Box) {
            // Exact area coverage of [i, i + 1) mapped into the source.
            const double a0 = i * scale;
            const double a1 = (i + 1.0) * scale;
            lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(a0)), 0, src_n - 1);
            hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(a1)), lo + 1, src_n);
            for (std::int64_t j = lo; j < hi; ++j) {
                tmp.push_back(std::max(0.0, std::min(a1, j + 1.0) - std::max(a0, static_cast<double>(j))));
            }
        } else {
            const double radius = filter == ResampleFilter::Lanczos3 ? 3.0 : 2.0;
            // When shrinking the kernel is stretched over the source pixels
            // one output pixel covers, so it low-passes instead of aliasing.
            const double fscale = std::max(scale, 1.0);
            const double support = radius * fscale;
            const double center = (i + 0.5) * scale;
            lo = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(center - support)), 0, src_n - 1);
            hi = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(center + support)), lo + 1, src_n);
            for (std::int64_t j = lo; j < hi; ++j) {
                const double t = (j + 0.5 - center) / fscale;
                tmp.push_back(filter == ResampleFilter::Lanczos3 ? lanczos3(t) : mitchell(t));
            }
        }
        // Taps across the split weigh nothing, unless the pixel's own side
        // holds too little of its kernel to stand alone: renormalising a
        // sliver of lobes would amplify it.
        const bool inside = i >= split.dst_lo && i < split.dst_hi;
        auto own_side = [&](std::int64_t j) { return (j >= split.src_lo && j < split.src_hi) == inside; };
        double own = 0.0;
        double all = 0.0;
        bool crosses = false;
        for (std::size_t k = 0; k < tmp.size(); ++k) {
            all += tmp[k];
            if (own_side(lo + static_cast<std::int64_t>(k))) own += tmp[k];
            else crosses = true;
        }
        if (crosses && own > 0.25 * all) {
            for (std::size_t k = 0; k < tmp.size(); ++k)
                if (!own_side(lo + static_cast<std::int64_t>(k))) tmp[k] = 0.0;
        }
        // Drop zero taps at both ends; they cost time and nothing else.
        std::size_t first = 0;
        std::size_t last = tmp.size();
        while (last - first > 1 && tmp[first] == 0.0) ++first;
        while (last - first > 1 && tmp[last - 1] == 0.0) --last;
        double sum = 0.0;
        for (std::size_t k = first; k < last; ++k) sum += tmp[k];
        if (sum == 0.0) {
            // Cannot happen with these kernels; a centred single tap keeps
            // the table valid if it ever does.
            first = (first + last) / 2;
            last = first + 1;
            tmp[first] = 1.0;
            sum = 1.0;
        }
        a.start[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(first));
        a.count[i] = static_cast<std::uint32_t>(last - first);
        a.offset[i] = a.weights.size();
        for (std::size_t k = first; k < last; ++k) a.weights.push_back(static_cast<float>(tmp[k] / sum));
    }
    return a;
}

// Source span read by output indices [first, last) of an axis.
struct SrcSpan {
    std::uint32_t lo, hi;
};

SrcSpan source_span(const AxisWeights& a, std::size_t first, std::size_t last) {
    SrcSpan s{a.start[first], a.end(first)};
    for (std::size_t i = first + 1; i < last; ++i) {
        s.lo = std::min(s.lo, a.start[i]);
        s.hi = std::max(s.hi, a.end(i));
    }
    return s;
}

// Output tiles: kTileW columns by up to kTileH rows. A tile's accumulators
// and the rows it reads stay in the core's cache, and only the few source
// rows at its top and bottom edges are filtered twice.
constexpr std::uint32_t kTileW = 128;
constexpr std::uint32_t kTileH = 64;

// Shorter tiles when a small output (a thumbnail) would leave cores idle;
// a shorter tile costs more doubly filtered edge rows, so only then.
std::uint32_t tile_height(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t want = 4ull * static_cast<std::uint64_t>(std::max(1, tbb::info::default_concurrency()));
    const std::uint64_t cols = (width + kTileW - 1) / kTileW;
    std::uint32_t th = kTileH;
    while (th > 2 && cols * ((height + th - 1) / th) < want) th /= 2;
    return th;
}

void load_row(const std::uint8_t* src, std::uint32_t n, bool premultiplied, F32x4* out) {
    for (std::uint32_t i = 0; i < n; ++i) {
        U8x4 px;
        std::memcpy(&px, src + std::size_t{i} * 4, 4);
        const F32x4 v = __builtin_convertvector(px, F32x4);
        if (premultiplied) {
            const float m = v[3] * (1.0f / 255.0f);
            out[i] = v * F32x4{m, m, m, 1.0f};
        } else {
            out[i] = v;
        }
    }
}

void filter_row(const AxisWeights& xs, std::uint32_t x0, std::uint32_t x1, std::uint32_t src_lo, const F32x4* in,
                F32x4* out) {
    for (std::uint32_t x = x0; x < x1; ++x) {
        const float* w = xs.at(x);
        const F32x4* p = in + (xs.start[x] - src_lo);
        const std::uint32_t n = xs.count[x];
        // Two accumulators hide the add latency of the long kernels.
        F32x4 s0 = {0.0f, 0.0f, 0.0f, 0.0f};
        F32x4 s1 = s0;
        std::uint32_t k = 0;
        for (; k + 1 < n; k += 2) {
            s0 += p[k] * w[k];
            s1 += p[k + 1] * w[k + 1];
        }
        if (k < n) s0 += p[k] * w[k];
        out[x - x0] = s0 + s1;
    }
}

void store_row(const F32x4* acc, std::uint32_t n, bool premultiplied, std::uint8_t* dst) {
    for (std::uint32_t i = 0; i < n; ++i) {
        F32x4 v = acc[i];
        std::uint8_t* d = dst + std::size_t{i} * 4;
        if (premultiplied) {
            const float a = v[3];
            if (!(a >= 0.5f)) {  // alpha rounds to 0 (or the sum is NaN)
                std::memset(d, 0, 4);
                continue;
            }
            const float inv = 255.0f / a;
            v *= F32x4{inv, inv, inv, 1.0f};
        }
        const U8x4 px = to_u8x4(v);
        std::memcpy(d, &px, 4);
    }
}

// Output rows [y0, y1) into `out`, whose row 0 is output row y0, from
// `src`, whose row 0 is source row src_y0 and which holds every source row
// they read. Each output pixel adds up its source rows in their order
// whatever the tiles, so rows made a band at a time are those of the whole.
void resample_rows(const RgbaImage& src, std::uint32_t src_y0, const AxisWeights& xs, const AxisWeights& ys,
                   std::uint32_t y0, std::uint32_t y1, bool premultiplied, RgbaImage& out) {
    const auto width = static_cast<std::uint32_t>(xs.start.size());
    const std::uint32_t tile_h = tile_height(width, y1 - y0);
    const std::uint32_t cols = (width + kTileW - 1) / kTileW;
    const std::uint32_t rows = (y1 - y0 + tile_h - 1) / tile_h;
    std::vector<SrcSpan> col_spans(cols);
    std::vector<SrcSpan> row_spans(rows);
    std::uint32_t max_src_cols = 0;
    for (std::uint32_t c = 0; c < cols; ++c) {
        col_spans[c] = source_span(xs, std::size_t{c} * kTileW, std::min<std::size_t>(width, (c + 1ull) * kTileW));
        max_src_cols = std::max(max_src_cols, col_spans[c].hi - col_spans[c].lo);
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
        row_spans[r] = source_span(ys, y0 + std::size_t{r} * tile_h, std::min<std::size_t>(y1, y0 + (r + 1ull) * tile_h));
    }

    parallel_chunks(0, std::size_t{cols} * rows, [&](std::size_t first, std::size_t last) {
        std::vector<F32x4> line(max_src_cols);
        std::vector<F32x4> filtered(kTileW);
        std::vector<F32x4> acc(std::size_t{kTileW} * tile_h);
        for (std::size_t t = first; t < last; ++t) {
            const std::uint32_t r = static_cast<std::uint32_t>(t / cols);
            const std::uint32_t c = static_cast<std::uint32_t>(t % cols);
            const std::uint32_t x0 = c * kTileW;
            const std::uint32_t x1 = std::min(width, x0 + kTileW);
            const std::uint32_t ty0 = y0 + r * tile_h;
            const std::uint32_t ty1 = std::min(y1, ty0 + tile_h);
            const std::uint32_t tw = x1 - x0;
            const SrcSpan cs = col_spans[c];
            const SrcSpan rs = row_spans[r];
            std::fill(acc.begin(), acc.begin() + std::size_t{tw} * (ty1 - ty0), F32x4{0.0f, 0.0f, 0.0f, 0.0f});

            // Horizontal pass per source row, then each filtered row is added
            // into the output rows whose kernels reach it. Memory stays one
            // tile of accumulators however far the image shrinks.
            for (std::uint32_t j = rs.lo; j < rs.hi; ++j) {
                load_row(src.pixel(cs.lo, j - src_y0), cs.hi - cs.lo, premultiplied, line.data());
                filter_row(xs, x0, x1, cs.lo, line.data(), filtered.data());
                for (std::uint32_t y = ty0; y < ty1; ++y) {
                    if (j < ys.start[y] || j >= ys.end(y)) continue;
                    const float w = ys.at(y)[j - ys.start[y]];
                    F32x4* a = acc.data() + std::size_t{y - ty0} * tw;
                    for (std::uint32_t i = 0; i < tw; ++i) a[i] += filtered[i] * w;
                }
            }
            for (std::uint32_t y = ty0; y < ty1; ++y) {
                store_row(acc.data() + std::size_t{y - ty0} * tw, tw, premultiplied, out.pixel(x0, y - y0));
            }
        }
    });
}

ResampleFilter resize_filter(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t width, std::uint32_t height) {
    return width < src_w || height < src_h ? ResampleFilter::Lanczos3 : ResampleFilter::Mitchell;
}

RgbaImage resample_split(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                         bool premultiplied, ResizeSplit xsplit, ResizeSplit ysplit) {
    if (width == src.width && height == src.height) return src;
    if (width == 0 || height == 0 || src.empty()) return RgbaImage::create(width, height);
    const AxisWeights xs = build_axis(src.width, width, filter, xsplit);
    const AxisWeights ys = build_axis(src.height, height, filter, ysplit);
    RgbaImage out = RgbaImage::create_uninit(width, height);
    resample_rows(src, 0, xs, ys, 0, height, premultiplied, out);
    return out;
}

}  // namespace

RgbaImage resample(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   bool premultiplied) {
    return resample_split(src, width, height, filter, premultiplied, whole(src.width, width),
                          whole(src.height, height));
}

struct BandedResize::Axes {
    AxisWeights xs, ys;
};

BandedResize::BandedResize(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width,
                           std::uint32_t height) {
    const ResampleFilter filter = resize_filter(src_width, src_height, width, height);
    axes_ = std::make_unique<Axes>(Axes{build_axis(src_width, width, filter, whole(src_width, width)),
                                        build_axis(src_height, height, filter, whole(src_height, height))});
}

BandedResize::~BandedResize() = default;

std::pair<std::uint32_t, std::uint32_t> BandedResize::source_rows(std::uint32_t y0, std::uint32_t y1) const {
    const SrcSpan s = source_span(axes_->ys, y0, y1);
    return {s.lo, s.hi};
}

void BandedResize::rows(const RgbaImage& src, std::uint32_t src_first, std::uint32_t y0, std::uint32_t y1,
                        RgbaImage& out) const {
    resample_rows(src, src_first, axes_->xs, axes_->ys, y0, y1, true, out);
}

RgbaImage resize_rgba(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
    return resize_rgba_split(src, width, height, whole(src.width, width), whole(src.height, height));
}

RgbaImage resize_rgba_split(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResizeSplit xs,
                            ResizeSplit ys) {
    return resample_split(src, width, height, resize_filter(src.width, src.height, width, height), true, xs, ys);
}

RgbaImage make_thumbnail(const RgbaImage& src, std::uint32_t max_side) {
    if (src.width <= max_side && src.height <= max_side) return src;
    const double s = static_cast<double>(max_side) / std::max(src.width, src.height);
    const std::uint32_t w = std::max<std::uint32_t>(1, round_to<std::uint32_t>(src.width * s));
    const std::uint32_t h = std::max<std::uint32_t>(1, round_to<std::uint32_t>(src.height * s));
    return resample(src, w, h, ResampleFilter::Box, true);
}

}  // namespace kestro::core
