// The screenshot frame against a plain copy of its bytes, and the blur
// against libvips' Gaussian blur of the same spread.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vips/vips.h>

#include "bench/bench_util.hpp"
#include "core/effects.hpp"
#include "core/image.hpp"

using namespace kestro::core;
using kestro::bench::best_ms;
using kestro::bench::report;

namespace {

RgbaImage screenshot(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3),
                           static_cast<std::uint8_t>((x ^ y) & 255), 255});
    return img;
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "bench: libvips failed to start\n");
        return 1;
    }

    {
        const RgbaImage src = screenshot(3840, 2160);
        const FrameOpts opts;  // the program's defaults: padding 48, radius 12, shadow 24
        std::size_t sink = 0;
        const double ours = best_ms(7, [&] {
            FrameParts parts = apply_frame(src, opts);
            sink += parts.shadow ? parts.shadow->data[0] : 0;
        });
        std::vector<std::uint8_t> dst(src.data.size());
        const double copy = best_ms(7, [&] {
            std::memcpy(dst.data(), src.data.data(), src.data.size());
            sink += dst[dst.size() / 2];
        });
        report("frame 3840x2160", ours, "memcpy", copy);
        if (sink == 1) std::puts("");
    }

    {
        const std::uint32_t w = 4000, h = 3000, radius = 24;
        const RgbaImage src = screenshot(w, h);
        // The blur works in place: each run gets its own copy, made untimed.
        std::vector<RgbaImage> copies(7, src);
        std::size_t run = 0;
        const double ours = best_ms(7, [&] { blur_image(copies[run++], radius); });
        // Three box passes of radius r have variance r(r + 1).
        const double r = std::max(1.0, std::round(radius / 1.7));
        const double sigma = std::sqrt(r * (r + 1.0));
        const double theirs = best_ms(7, [&] {
            VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(w),
                                                       static_cast<int>(h), 4, VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            if (vips_gaussblur(in, &out, sigma, nullptr) == 0) {
                std::size_t size = 0;
                void* mem = vips_image_write_to_memory(out, &size);
                g_free(mem);
                g_object_unref(out);
            }
            g_object_unref(in);
        });
        report("blur r24 12MP", ours, "vips", theirs);
    }
    vips_shutdown();
    return 0;
}
