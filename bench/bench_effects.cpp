// The screenshot frame against a plain copy of its bytes, and the blur (three
// box passes on premultiplied colour) against the same three box passes in
// libvips, plus a labelled line against libvips' Gaussian of the same
// spread, which is different work.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tbb/info.h>
#include <vips/vips.h>

#include "bench/bench_util.hpp"
#include "core/effects.hpp"
#include "core/image.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::report;
using kestro::bench::timed;

namespace {

RgbaImage screenshot(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                           static_cast<std::uint8_t>((x ^ y) & 255), 255});
    return img;
}

// Premultiplied colour in 8 bits, three passes of a (2r + 1)-wide box along
// each axis, straight colour rounded to 8 bits: the steps of ours. vips has
// no running-sum box, so it convolves the box mask in full, in its integer
// arithmetic (which rounds the coefficients: a flat area of 132 comes out
// 130); each pass is kept in memory, as ours keeps its intermediate, so the
// next one does not recompute it tile by tile.
int vips_box_blur(VipsImage* in, VipsImage** out, int r) {
    VipsImage* mask = vips_image_new_matrix(2 * r + 1, 1);
    for (int x = 0; x <= 2 * r; ++x) *VIPS_MATRIX(mask, x, 0) = 1.0;
    vips_image_set_double(mask, "scale", 2.0 * r + 1.0);
    VipsImage* pm = nullptr;
    VipsImage* cur = nullptr;
    int rc = vips_premultiply(in, &pm, nullptr);
    if (rc == 0) rc = vips_cast(pm, &cur, VIPS_FORMAT_UCHAR, nullptr);
    for (int pass = 0; pass < 3 && rc == 0; ++pass) {
        VipsImage* next = nullptr;
        rc = vips_convsep(cur, &next, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
        g_object_unref(cur);
        cur = rc == 0 ? vips_image_copy_memory(next) : nullptr;
        if (next) g_object_unref(next);
        if (cur == nullptr) rc = -1;
    }
    VipsImage* straight = nullptr;
    VipsImage* rounded = nullptr;
    if (rc == 0) rc = vips_unpremultiply(cur, &straight, nullptr);
    if (rc == 0) rc = vips_round(straight, &rounded, VIPS_OPERATION_ROUND_RINT, nullptr);
    if (rc == 0) rc = vips_cast(rounded, out, VIPS_FORMAT_UCHAR, nullptr);
    for (VipsImage* i : {pm, cur, straight, rounded})
        if (i) g_object_unref(i);
    g_object_unref(mask);
    return rc;
}

// Runs a pipeline on the image's bytes to the end, pixels written to memory.
template <class Op>
void vips_run(const RgbaImage& src, Op&& op) {
    VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(src.width),
                                               static_cast<int>(src.height), 4, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (in == nullptr || op(in, &out) != 0) vips_error_exit("vips blur failed");
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    if (!mem) vips_error_exit("vips write failed");
    g_free(mem);
    g_object_unref(out);
    g_object_unref(in);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "bench: libvips failed to start\n");
        return 1;
    }
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());

    {
        const RgbaImage src = screenshot(kestro::bench::scaled(3840), kestro::bench::scaled(2160));
        const FrameOpts opts;  // the program's defaults: padding 48, radius 12, shadow 24
        std::size_t sink = 0;
        std::vector<std::uint8_t> dst(src.data.size());
        const auto t = medians_alternating(timed([&] {
                                               FrameParts parts = apply_frame(src, opts);
                                               sink += parts.shadow ? parts.shadow->data[0] : 0;
                                           }),
                                           timed([&] {
                                               std::memcpy(dst.data(), src.data.data(), src.data.size());
                                               sink += dst[dst.size() / 2];
                                           }));
        report("frame 3840x2160", t[0], "memcpy", t[1]);
        if (sink == 1) std::puts("");
    }

    {
        const std::uint32_t w = kestro::bench::scaled(4000), h = kestro::bench::scaled(3000), radius = 24;
        const RgbaImage src = screenshot(w, h);
        // The blur works in place: each run starts from a fresh copy, made
        // untimed.
        RgbaImage work = src;
        // Our box radius for this blur radius, and three box passes of
        // radius r have variance r(r + 1).
        const int r = static_cast<int>(std::max(1.0, std::round(radius / 1.7)));
        const double sigma = std::sqrt(r * (r + 1.0));
        const auto t = medians_alternating(
            timed([&] { std::memcpy(work.data.data(), src.data.data(), src.data.size()); },
                  [&] { blur_image(work, radius); }),
            timed([&] { vips_run(src, [&](VipsImage* in, VipsImage** out) { return vips_box_blur(in, out, r); }); }),
            timed([&] {
                vips_run(src, [&](VipsImage* in, VipsImage** out) { return vips_gaussblur(in, out, sigma, nullptr); });
            }));
        report("blur r24 12MP, three box passes, premultiplied, vips integer box convolution: like for like", t[0], "vips", t[1]);
        report("blur r24 12MP, vips Gaussian of the same spread, straight colour: different work", t[0], "vips",
               t[2]);
    }
    vips_shutdown();
    return 0;
}
