// Resampling and free rotation against libvips on the same pixels.
// Prints one "bench:" line per comparison, best of several runs each.

#include <vips/vips.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "bench/bench_util.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/ops/resample.hpp"

using namespace kestro::core;
using kestro::bench::best_ms_alternating;
using kestro::bench::PairMs;
using kestro::bench::report;

namespace {

constexpr int kRuns = 9;

// A photo-like input: smooth gradients, noise and a soft alpha edge, so no
// filter gets an easy constant image.
RgbaImage make_input(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    std::mt19937 rng(42);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t n = rng();
            p[0] = static_cast<std::uint8_t>((x * 255u) / w + (n & 15));
            p[1] = static_cast<std::uint8_t>((y * 255u) / h + ((n >> 4) & 15));
            p[2] = static_cast<std::uint8_t>(((x + y) & 255) ^ ((n >> 8) & 31));
            p[3] = x < w / 8 ? static_cast<std::uint8_t>((x * 255u) / (w / 8)) : 255;
        }
    }
    return img;
}

// Runs one vips pipeline to the end, pixels written to memory.
void vips_run(VipsImage* in, const std::function<int(VipsImage*, VipsImage**)>& op) {
    VipsImage* out = nullptr;
    if (op(in, &out) != 0) vips_error_exit("vips operation failed");
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    if (!mem) vips_error_exit("vips write failed");
    g_free(mem);
    g_object_unref(out);
}

void bench_resize(const RgbaImage& src, std::uint32_t w, std::uint32_t h, VipsKernel kernel, const char* name) {
    VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(src.width),
                                               static_cast<int>(src.height), 4, VIPS_FORMAT_UCHAR);
    if (!in) vips_error_exit("vips_image_new_from_memory");
    const double hs = static_cast<double>(w) / src.width;
    const double vs = static_cast<double>(h) / src.height;
    const PairMs t = best_ms_alternating(
        kRuns,
        [&] {
            const RgbaImage out = resize_rgba(src, w, h);
            if (out.width != w || out.height != h) std::abort();
        },
        [&] {
            vips_run(in, [&](VipsImage* i, VipsImage** o) {
                return vips_resize(i, o, hs, "vscale", vs, "kernel", kernel, nullptr);
            });
        });
    g_object_unref(in);
    report(name, t.ours, "vips", t.peer);
}

void bench_rotate(const RgbaImage& src, float degrees, const char* name) {
    VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(src.width),
                                               static_cast<int>(src.height), 4, VIPS_FORMAT_UCHAR);
    if (!in) vips_error_exit("vips_image_new_from_memory");
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    const PairMs t = best_ms_alternating(
        kRuns, [&] { (void)rotate_image(src, degrees); },
        [&] {
            vips_run(in, [&](VipsImage* i, VipsImage** o) {
                return vips_rotate(i, o, static_cast<double>(degrees), "interpolate", bilinear, nullptr);
            });
        });
    g_object_unref(bilinear);
    g_object_unref(in);
    report(name, t.ours, "vips", t.peer);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    // Every run must compute its pixels, not fetch the previous result.
    vips_cache_set_max(0);

    const RgbaImage photo = make_input(6000, 4000);
    bench_resize(photo, 1500, 1000, VIPS_KERNEL_LANCZOS3, "resize 6000x4000->1500x1000");
    bench_resize(photo, 9000, 6000, VIPS_KERNEL_MITCHELL, "resize 6000x4000->9000x6000");

    const RgbaImage rot = make_input(4000, 3000);
    bench_rotate(rot, 30.0f, "rotate 12MP 30deg");

    vips_shutdown();
    return 0;
}
