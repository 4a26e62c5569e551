// The layer transform and the crop press. apply_transform scales a
// 4000 × 3000 layer to 8000 × 6000 (an enlargement, so the resampler's
// Mitchell filter) against vips_resize with Mitchell on premultiplied
// colour and gap 0; the resampler with Lanczos3 at the same size against
// vips's Lanczos3 likewise. The crop press with snapping on a 5-layer
// 4000 × 3000 document is timed against its 30 ms goal: the first press
// after an edit (in the frame the tool becomes active, and once the
// content-rectangle worker is done) and the later presses; the strip scan
// of the content rectangle against a whole composite and trim_border.

#include <vips/vips.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/actions/dispatcher.hpp"
#include "app/commands/transform.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/crop_geometry.hpp"
#include "app/tools/tool.hpp"
#include "bench/bench_util.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
#include "core/ops/resample.hpp"

namespace {

using namespace kestro;

constexpr std::uint32_t kW = 4000, kH = 3000;

core::RgbaImage photo(std::uint32_t seed) {
    core::RgbaImage img = core::RgbaImage::create_uninit(kW, kH);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < kH; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < kW; ++x, p += 4) {
            const std::uint32_t n = rng();
            p[0] = static_cast<std::uint8_t>((x * 255u) / kW + (n & 15));
            p[1] = static_cast<std::uint8_t>((y * 255u) / kH + ((n >> 4) & 15));
            p[2] = static_cast<std::uint8_t>(((x + y) & 255) ^ ((n >> 8) & 31));
            p[3] = x < kW / 8 ? static_cast<std::uint8_t>((x * 255u) / (kW / 8)) : 255;
        }
    }
    return img;
}

// vips_resize of premultiplied colour back to 8 bits, written to memory.
double vips_resize_ms(const core::RgbaImage& src, VipsKernel kernel) {
    VipsImage* in = vips_image_new_from_memory(src.data.data(), src.data.size(), static_cast<int>(src.width),
                                               static_cast<int>(src.height), 4, VIPS_FORMAT_UCHAR);
    if (in == nullptr) vips_error_exit("vips_image_new_from_memory");
    const double ms = bench::time_ms([&] {
        VipsImage *pm = nullptr, *scaled = nullptr, *straight = nullptr, *out = nullptr;
        int r = vips_premultiply(in, &pm, nullptr);
        if (r == 0) r = vips_resize(pm, &scaled, 2.0, "kernel", kernel, "gap", 0.0, nullptr);
        if (r == 0) r = vips_unpremultiply(scaled, &straight, nullptr);
        if (r == 0) r = vips_cast(straight, &out, VIPS_FORMAT_UCHAR, nullptr);
        if (r != 0) vips_error_exit("vips resize failed");
        std::size_t size = 0;
        void* mem = vips_image_write_to_memory(out, &size);
        if (mem == nullptr || size != std::size_t{kW} * kH * 16) vips_error_exit("vips write failed");
        g_free(mem);
        for (VipsImage* i : {pm, scaled, straight, out}) g_object_unref(i);
    });
    g_object_unref(in);
    return ms;
}

void bench_apply_transform() {
    App app;
    core::Document& d = app.session.document;
    d.width = kW;
    d.height = kH;
    core::insert_layer(d, photo(1), "Photo", 0, 0, core::LayerKind::raster());
    d.active = 0;
    const core::Document start = d;
    const TransformBox box{kW / 2.0f, kH / 2.0f, 2.0f * kW, 2.0f * kH, 0.0f};
    const core::RgbaImage& src = *start.layers[0].image;
    const auto t = bench::medians_alternating(
        bench::timed(
            [&] {
                app.session.document = start;
                app.session.history.clear();
                app.session.transform_sources.clear();
            },
            [&] {
                apply_transform(app, 0, box);
                if (app.session.document.layers[0].width() != 2 * kW) std::abort();
            }),
        [&] { return vips_resize_ms(src, VIPS_KERNEL_MITCHELL); },
        bench::timed([&] { (void)core::resample(src, 2 * kW, 2 * kH, core::ResampleFilter::Lanczos3, true); }),
        [&] { return vips_resize_ms(src, VIPS_KERNEL_LANCZOS3); });
    bench::report("apply_transform 4000x3000->8000x6000 (Mitchell, premultiplied, gap 0; like for like)", t[0],
                  "vips_resize", t[1]);
    bench::report("resample Lanczos3 4000x3000->8000x6000 (premultiplied, gap 0; like for like)", t[2],
                  "vips_resize", t[3]);
}

// A 5-layer 4000 × 3000 document: photos stacked with small offsets, or
// (sparse) each layer transparent but for a 200 × 150 patch near the
// middle, the slowest case of the strip scan.
void crop_document(core::Document& d, bool sparse) {
    d.width = kW;
    d.height = kH;
    for (std::uint32_t i = 0; i < 5; ++i) {
        core::RgbaImage layer = photo(10 + i);
        if (sparse) {
            for (std::uint32_t y = 0; y < kH; ++y) {
                std::uint8_t* p = layer.row(y);
                for (std::uint32_t x = 0; x < kW; ++x, p += 4) {
                    const bool patch = x >= 1900 && x < 2100 && y >= 1400 && y < 1550;
                    if (!patch) p[3] = 0;
                }
            }
        }
        core::insert_layer(d, std::move(layer), "Layer", static_cast<std::int32_t>(i) * 40,
                           static_cast<std::int32_t>(i) * 30, core::LayerKind::raster());
    }
    d.active = 4;
}

void bench_crop_press(bool sparse) {
    App app;
    core::Document& d = app.session.document;
    crop_document(d, sparse);
    app.settings.snap = true;
    app.view.zoom = 0.25f;
    testing_support::NullFrame ctx;
    CanvasInput press;
    press.hovered = press.primary_down = press.drag_started = press.dragged = true;
    press.press_origin = {500, 375};  // inside the rectangle: a move
    press.pointer = press.press_origin;
    CanvasInput stop;
    stop.drag_stopped = true;
    CanvasInput hover;
    hover.hovered = true;
    hover.pointer = press.press_origin;
    const auto frame = [&](const CanvasInput& in) {
        ToolFrame f{app, ctx, in, AreaRect{{0, 0}, {1200, 800}}};
        kCropTool.pointer(f);
    };
    // Each cold sample edits the document first (a layer moves a pixel),
    // so its content rectangle is not cached yet.
    std::int32_t step = 0;
    const auto edit_and_activate = [&] {
        d.layers[0].x = ++step % 7;
        set_tool(app, Tool::Move);
        set_tool(app, Tool::Crop);
    };
    const auto t = bench::medians_alternating(
        // The press in the very frame the tool becomes active: it waits
        // for the whole worker.
        bench::timed(edit_and_activate, [&] { frame(press); }),
        // The press after the tool has shown a frame and its worker is done.
        bench::timed(
            [&] {
                frame(stop);
                edit_and_activate();
                frame(hover);
                while (app.caches.crop_content.fingerprint != doc_fingerprint(d)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    prefetch_content_rect(app);
                }
            },
            [&] { frame(press); }),
        bench::timed([&] { frame(stop); }, [&] { frame(press); }),
        bench::timed([&] { (void)composite_content_rect(d); }),
        bench::timed([&] {
            (void)core::trim_border(core::composite_document(d, core::PixelRect{0, 0, d.width, d.height}), 0);
        }));
    const std::string what = std::string("crop press with snapping, 5 layers 4000x3000") + (sparse ? " (sparse)" : "");
    bench::report((what + ", first press in the frame Crop becomes active").c_str(), t[0], "goal", 30.0);
    bench::report((what + ", first press once the worker is done").c_str(), t[1], "goal", 30.0);
    bench::report((what + ", later presses (cached)").c_str(), t[2], "goal", 30.0);
    bench::report((std::string("content rectangle by strips") + (sparse ? " (sparse)" : "")).c_str(), t[3],
                  "whole composite + trim_border", t[4]);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) vips_error_exit("vips init");
    bench_apply_transform();
    bench_crop_press(false);
    bench_crop_press(true);
    vips_shutdown();
    return 0;
}
