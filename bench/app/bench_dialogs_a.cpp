// The Export dialog while its quality is dragged from 1 to 100 on a
// 6000×4000 document of four layers (frame times, estimates started and
// finished, peak memory), and the Screenshot frame's Apply with its shadow
// on 24 MP against libvips' Gaussian blur of the shadow piece.

#include <imgui.h>
#include <tbb/info.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/dialogs/export.hpp"
#include "app/dialogs/export_estimate.hpp"
#include "app/dialogs/host.hpp"
#include "app/tests/null_frame.hpp"
#include "app/ui/interface_fonts.hpp"
#include "bench/bench_util.hpp"
#include "core/effects.hpp"

namespace {

using namespace kestro;

// The process's peak resident set, in MB.
double peak_rss_mb() {
    // VmHWM is the kernel's high-water mark, so a later reading never falls below an earlier one.
    // The result is 0 when the line can't be found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value follows the six characters of the label and is in kB; stod skips the blanks
        // before it and stops at the unit. "VmHWM: 2048 kB" gives 2.0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

// Builds a repeatable test pattern. The seed shifts red and green only, so layers made with
// different seeds share the same blue.
core::RgbaImage photo(std::uint32_t w, std::uint32_t h, std::uint8_t alpha, int seed) {
    // The image starts uninitialised, so the loops below must write all four bytes of each pixel.
    core::RgbaImage img = core::RgbaImage::create_uninit(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            // The cast keeps the low eight bits, so the ramp wraps: x = 100, y = 50, seed = 40
            // gives 790, stored as 22.
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 7 + y + seed);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 3 + seed);
            row[x * 4 + 2] = static_cast<std::uint8_t>((x ^ y) & 255);
            row[x * 4 + 3] = alpha;
        }
    }
    return img;
}

// Sets up ImGui with no window or renderer behind it. It has to run before the first NewFrame.
void ui_context() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 820.0f);
    io.DeltaTime = 1.0f / 60.0f;
    // Fonts go in before the atlas is built below; NewFrame needs a built atlas when no renderer
    // backend is there to build it.
    install_fonts(Lang::En, false);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// Drives the dialog by writing its state directly and drawing frames, as a user's drag would
// change it, then measures how long the matching estimate takes to arrive.
void bench_quality_drag() {
    App app;
    core::Document& doc = app.session.document;
    doc.width = 6000;
    doc.height = 4000;
    for (int i = 0; i < 4; ++i) {
        // The bottom layer is opaque and the three above it translucent, so flattening has to
        // blend all four.
        core::insert_layer(doc, photo(6000, 4000, i == 0 ? 255 : 180, i * 40), "L", 0, 0, core::LayerKind::raster());
    }
    testing_support::NullFrame ctx;
    ctx.frame.width = 1280.0f;
    ctx.frame.height = 820.0f;
    ExportDialog opened;
    opened.format = ExportChoice::Jpeg;
    app.dialogs.export_state = std::move(opened);
    // Read once the layers exist, so the four 96-million-byte images are already part of this
    // figure.
    const double rss_before = peak_rss_mb();

    // EndFrame closes the frame without building draw data, so the time covers the dialog's own
    // code and no rendering.
    auto frame = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        ImGui::NewFrame();
        show_dialogs(app, ctx);
        ImGui::EndFrame();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    // A drag at 60 frames a second: one quality step a frame.
    const auto frame_period = std::chrono::microseconds(16667);
    std::vector<double> times;
    for (int q = 1; q <= 100; ++q) {
        const auto start = std::chrono::steady_clock::now();
        app.dialogs.export_state->jpeg_quality = static_cast<std::uint8_t>(q);
        times.push_back(frame());
        // The deadline counts from the frame's start, so the work is part of the period. A frame
        // longer than 16.667 ms gets no sleep and the drag simply takes longer.
        std::this_thread::sleep_until(start + frame_period);
    }
    // Then the idle window polls every 80 ms until the estimate is in.
    auto shown_ms = [&] {
        // The wait ends when the estimate held is the one last requested, not merely when there is
        // one. It sleeps before each frame, so the result is coarse to about 80 ms, and after 60 s
        // it returns the time spent so far.
        const auto released = std::chrono::steady_clock::now();
        ExportDialog* d = &*app.dialogs.export_state;
        while (!(d->last_estimate && d->last_estimate->key == d->requested_key) &&
               std::chrono::steady_clock::now() - released < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            frame();
            d = &*app.dialogs.export_state;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count();
    };
    const double settle_ms = shown_ms();
    const ExportDialog* d = &*app.dialogs.export_state;
    // Sorting puts the slowest frame last and, with 100 samples, makes index 50 the median that is
    // printed.
    std::sort(times.begin(), times.end());
    std::printf(
        "bench: export quality drag 1..100, 6000x4000 x 4 layers: frame median %.3f ms, max %.3f ms; estimates "
        "started %llu, finished %llu (one worker, so at most one running); estimate shown %.0f ms after release "
        "(%s); peak RSS %.0f MB (%.0f MB before the drag)\n",
        times[times.size() / 2], times.back(), static_cast<unsigned long long>(d->estimator->started()),
        static_cast<unsigned long long>(d->estimator->finished()), settle_ms,
        d->last_estimate && d->last_estimate->bytes ? ("≈ " + format_estimate(*d->last_estimate->bytes)).c_str()
                                                    : "none",
        peak_rss_mb(), rss_before);
    // Later changes of the same document: one quality step, then PNG.
    app.dialogs.export_state->jpeg_quality = 90;
    // This frame lets the dialog see the new quality and request its estimate. Without it the old
    // estimate would still match the old request and shown_ms would return at once.
    frame();
    const double quality_ms = shown_ms();
    app.dialogs.export_state->format = ExportChoice::Png;
    frame();
    const double png_ms = shown_ms();
    std::printf("bench: export estimate of the same document after a quality change %.0f ms, after PNG chosen %.0f ms "
                "(%s); peak RSS %.0f MB\n",
                quality_ms, png_ms, ("≈ " + format_estimate(app.dialogs.export_state->last_estimate->bytes.value_or(0))).c_str(),
                peak_rss_mb());
    std::fflush(stdout);
    app.dialogs.export_state.reset();
}

// vips' Gaussian on premultiplied colour held in 8 bits, as ours filters,
// so it runs in its integer precision.
int vips_shadow_blur(VipsImage* in, VipsImage** out, double sigma) {
    // Each step runs only if the one before it succeeded, and the first failure's code is
    // returned. On success the caller owns the image in out.
    VipsImage* pm = nullptr;
    VipsImage* pm8 = nullptr;
    VipsImage* blurred = nullptr;
    VipsImage* straight = nullptr;
    int rc = vips_premultiply(in, &pm, nullptr);
    // Premultiplying yields float pixels; the cast brings them back to 8 bits before the blur.
    if (rc == 0) rc = vips_cast(pm, &pm8, VIPS_FORMAT_UCHAR, nullptr);
    if (rc == 0) rc = vips_gaussblur(pm8, &blurred, sigma, nullptr);
    if (rc == 0) rc = vips_unpremultiply(blurred, &straight, nullptr);
    if (rc == 0) rc = vips_cast(straight, out, VIPS_FORMAT_UCHAR, nullptr);
    // Later images hold their own references to their inputs, so these can be dropped before any
    // pixel is computed. Steps that never ran left null.
    for (VipsImage* i : {pm, pm8, blurred, straight})
        if (i) g_object_unref(i);
    return rc;
}

void bench_frame_apply() {
    const std::uint32_t w = 6000, h = 4000;
    App app;
    core::Document& doc = app.session.document;
    doc.width = w;
    doc.height = h;
    core::insert_layer(doc, photo(w, h, 255, 0), "shot", 0, 0, core::LayerKind::raster());
    // Apply changes the document, so each run starts again from this copy; otherwise frames would
    // pile up around frames.
    const core::Document kept = core::clone_document(doc);
    const core::FrameOpts opts;  // padding 48, radius 12, shadow 24
    // The shadow piece ours blurs: (W + 4s) × (H + 4s), the image's shape
    // in black at the shadow's opacity.
    const std::uint32_t s = 24;
    // With s = 24 this is 6096×4096, leaving a clear border of 48 pixels on each side for the blur
    // to spread into.
    core::RgbaImage mask = core::RgbaImage::filled(w + 4 * s, h + 4 * s, {0, 0, 0, 0});
    for (std::uint32_t y = 2 * s; y < h + 2 * s; ++y) {
        std::uint8_t* row = mask.row(y);
        // Only alpha is written; the colour stays at the black of the fill.
        for (std::uint32_t x = 2 * s; x < w + 2 * s; ++x) row[x * 4 + 3] = 115;
    }
    // Three box passes of radius r have the variance r(r + 1).
    const int r = static_cast<int>(std::max(1.0, std::round(s / 1.7)));
    // For s = 24, 24 / 1.7 rounds to r = 14, so sigma is the square root of 14 × 15 = 210, about
    // 14.49.
    const double sigma = std::sqrt(r * (r + 1.0));
    const auto t = bench::medians_alternating(
        bench::timed([&] { app.session.document = core::clone_document(kept); },
                     [&] { dialog_document_edit(app, [&](core::Document& d) { core::frame_as_layers(d, opts); }); }),
        bench::timed([&] {
            // libvips reads the mask's memory in place without copying it, so the mask must
            // outlive this image.
            VipsImage* in = vips_image_new_from_memory(mask.data.data(), mask.data.size(), static_cast<int>(mask.width),
                                                       static_cast<int>(mask.height), 4, VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            if (in == nullptr || vips_shadow_blur(in, &out, sigma) != 0) vips_error_exit("vips blur failed");
            std::size_t size = 0;
            // libvips evaluates lazily: the blur is actually computed here, so leaving this out
            // would time only the building of the pipeline.
            void* mem = vips_image_write_to_memory(out, &size);
            if (!mem) vips_error_exit("vips write failed");
            g_free(mem);
            g_object_unref(out);
            g_object_unref(in);
        }));
    bench::report(
        "frame Apply, shadow 24, 6000x4000 (ours: the whole Apply, i.e. the shadow's three box passes plus corners, "
        "background, layers and undo step; vips: only a Gaussian of the same spread on the shadow piece, "
        "premultiplied, 8-bit integer precision)",
        t[0], "vips_gaussblur", t[1]);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "bench: libvips failed to start\n");
        return 1;
    }
    // With the operation cache off, repeated runs can't reuse an earlier result.
    vips_cache_set_max(0);
    // Gives libvips as many threads as TBB uses by default, so both sides compete on equal terms.
    vips_concurrency_set(tbb::info::default_concurrency());
    ui_context();
    bench_quality_drag();
    bench_frame_apply();
    ImGui::DestroyContext();
    vips_shutdown();
    return 0;
}
