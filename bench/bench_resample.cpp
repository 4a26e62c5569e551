// Resampling and free rotation against libvips on the same pixels, with
// the same threads. Like for like, vips works on premultiplied colour as
// ours does and resizes with its full kernel (gap 0); its default settings
// (gap 2, straight colour) get a labelled line of their own.

#include <tbb/info.h>
#include <vips/vips.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "bench/bench_util.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/ops/resample.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::report;
using kestro::bench::timed;

namespace {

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

using VipsOp = std::function<int(VipsImage*, VipsImage**)>;

// The operation on premultiplied colour, as ours filters, back to 8 bits.
int premultiplied(VipsImage* in, VipsImage** out, const VipsOp& op) {
    VipsImage* pm = nullptr;
    VipsImage* done = nullptr;
    VipsImage* straight = nullptr;
    int r = vips_premultiply(in, &pm, nullptr);
    if (r == 0) r = op(pm, &done);
    if (r == 0) r = vips_unpremultiply(done, &straight, nullptr);
    if (r == 0) r = vips_cast(straight, out, VIPS_FORMAT_UCHAR, nullptr);
    for (VipsImage* i : {pm, done, straight})
        if (i) g_object_unref(i);
    return r;
}

VipsImage* wrap(const RgbaImage& src) {
    VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(src.width),
                                               static_cast<int>(src.height), 4, VIPS_FORMAT_UCHAR);
    if (!in) vips_error_exit("vips_image_new_from_memory");
    return in;
}

// Ours, vips on premultiplied colour with `like_op`, and vips with
// `default_op` on straight colour; `like` says what the second line
// compares.
void bench_three(const char* name, const char* like, const char* defaults, VipsImage* in,
                 const std::function<void()>& ours, const VipsOp& like_op, const VipsOp& default_op) {
    const auto t = medians_alternating(
        timed(ours),
        timed([&] { vips_run(in, [&](VipsImage* i, VipsImage** o) { return premultiplied(i, o, like_op); }); }),
        timed([&] { vips_run(in, default_op); }));
    const std::string base = name;
    report((base + ", " + like).c_str(), t[0], "vips", t[1]);
    report((base + ", vips default settings (" + defaults + "): different work").c_str(), t[0], "vips", t[2]);
}

void bench_resize(const RgbaImage& src, std::uint32_t w, std::uint32_t h, VipsKernel kernel, const char* name,
                  const char* like, const char* defaults) {
    VipsImage* in = wrap(src);
    const double hs = static_cast<double>(w) / src.width;
    const double vs = static_cast<double>(h) / src.height;
    bench_three(
        name, like, defaults, in,
        [&] {
            const RgbaImage out = resize_rgba(src, w, h);
            if (out.width != w || out.height != h) std::abort();
        },
        // gap 0: the kernel convolves in full, as ours does, with no
        // shrink-by-averaging first.
        [&](VipsImage* i, VipsImage** o) {
            return vips_resize(i, o, hs, "vscale", vs, "kernel", kernel, "gap", 0.0, nullptr);
        },
        [&](VipsImage* i, VipsImage** o) { return vips_resize(i, o, hs, "vscale", vs, "kernel", kernel, nullptr); });
    g_object_unref(in);
}

void bench_rotate(const RgbaImage& src, float degrees, const char* name) {
    VipsImage* in = wrap(src);
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    const VipsOp rotate = [&](VipsImage* i, VipsImage** o) {
        return vips_rotate(i, o, static_cast<double>(degrees), "interpolate", bilinear, nullptr);
    };
    bench_three(
        name, "bilinear, premultiplied: like for like", "straight colour", in,
        [&] { (void)rotate_image(src, degrees); }, rotate, rotate);
    g_object_unref(bilinear);
    g_object_unref(in);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    // Every run must compute its pixels, not fetch the previous result.
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());

    using kestro::bench::scaled;
    const RgbaImage photo = make_input(scaled(4000), scaled(3000));
    bench_resize(photo, scaled(1000), scaled(750), VIPS_KERNEL_LANCZOS3, "resize 4000x3000->1000x750",
                 "lanczos3 gap 0, premultiplied: like for like", "gap 2, straight colour");
    // vips enlarges through its bicubic interpolator whatever the kernel.
    bench_resize(photo, scaled(6000), scaled(4500), VIPS_KERNEL_MITCHELL, "resize 4000x3000->6000x4500",
                 "premultiplied, ours Mitchell, vips bicubic: different filter", "bicubic, straight colour");
    bench_rotate(photo, 30.0f, "rotate 12MP 30deg");

    vips_shutdown();
    return 0;
}
