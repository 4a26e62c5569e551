// The layers panel: the thumbnail of one large layer against libvips' box
// shrink and a copy of its bytes, the texture memory the thumbnails of a
// 300-layer document hold, and the CPU time of the inspector panel per
// frame with that document against the panel of a one-layer document.

#include <cstring>
#include <vector>

#include <imgui.h>
#include <tbb/info.h>
#include <vips/vips.h>

#include "app/app.hpp"
#include "app/panels/panels.hpp"
#include "app/tests/null_frame.hpp"
#include "bench/bench_util.hpp"
#include "core/ops/resample.hpp"

namespace {

using namespace kestro;

constexpr float kPanelWidth = 300.0f;

core::RgbaImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    core::RgbaImage img = core::RgbaImage::filled(w, h, {0, 0, 0, 255});
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
            p[3] = static_cast<std::uint8_t>(128 + (x & 127));
        }
    }
    return img;
}

void bench_thumbnail() {
    const core::RgbaImage big = pattern(8000, 6000, 7);
    VipsImage* in = vips_image_new_from_memory(big.data.data(), big.data.size(), 8000, 6000, 4, VIPS_FORMAT_UCHAR);
    if (in == nullptr) vips_error_exit("vips_image_new_from_memory");
    // The same box average on premultiplied colour, back to 8 bits.
    auto vips_thumb = [&] {
        VipsImage* pm = nullptr;
        VipsImage* small = nullptr;
        VipsImage* straight = nullptr;
        VipsImage* out = nullptr;
        int r = vips_premultiply(in, &pm, nullptr);
        if (r == 0) r = vips_shrink(pm, &small, 50.0, 50.0, nullptr);
        if (r == 0) r = vips_unpremultiply(small, &straight, nullptr);
        if (r == 0) r = vips_cast(straight, &out, VIPS_FORMAT_UCHAR, nullptr);
        if (r != 0) vips_error_exit("vips thumbnail");
        std::size_t size = 0;
        g_free(vips_image_write_to_memory(out, &size));
        for (VipsImage* i : {pm, small, straight, out}) g_object_unref(i);
    };
    std::vector<std::uint8_t> copy(big.data.size());
    const auto t = bench::medians_alternating(bench::timed([&] { (void)core::make_thumbnail(big, 160); }),
                                              bench::timed(vips_thumb),
                                              bench::timed([&] { std::memcpy(copy.data(), big.data.data(), copy.size()); }));
    g_object_unref(in);
    bench::report("thumbnail of an 8000x6000 layer (160 px, box, premultiplied; made on a worker thread)", t[0],
                  "vips premultiply+shrink", t[1]);
    bench::report("thumbnail of an 8000x6000 layer", t[0], "memcpy of the layer", t[2]);
}

// The right-hand panel as the window lays it out, in an ImGui frame.
class PanelFrames {
public:
    PanelFrames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600.0f, 1000.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ctx.frame.width = 1600.0f;
        ctx.frame.height = 1000.0f;
    }
    ~PanelFrames() { ImGui::DestroyContext(); }
    PanelFrames(const PanelFrames&) = delete;
    PanelFrames& operator=(const PanelFrames&) = delete;

    void frame(App& app, float height) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(1600.0f - kPanelWidth, 52.0f));
        ImGui::SetNextWindowSize(ImVec2(kPanelWidth, height));
        ImGui::Begin("##inspector", nullptr, ImGuiWindowFlags_NoDecoration);
        float width = kPanelWidth;
        inspector_panel(app, width, ctx);
        ImGui::End();
        ImGui::Render();
    }

    std::uint64_t uploaded_bytes() const {
        std::uint64_t sum = 0;
        for (const core::RgbaImage& u : ctx.uploads) sum += u.data.size();
        return sum;
    }

    testing_support::NullFrame ctx;
};

void add_layers(App& app, int count, std::uint32_t w, std::uint32_t h) {
    core::Document& d = app.session.document;
    d.width = w;
    d.height = h;
    for (int i = 0; i < count; ++i) {
        core::insert_layer(d, pattern(w, h, static_cast<std::uint8_t>(i)), "Layer " + std::to_string(i + 1), 0, 0,
                           core::LayerKind::raster());
    }
}

void bench_panel() {
    constexpr int kLayers = 300;
    constexpr std::uint32_t kSide = 640;  // below the size whose thumbnails go to a worker
    PanelFrames frames;
    App many;
    add_layers(many, kLayers, kSide, kSide * 3 / 4);
    {
        // The list makes thumbnails for the rows in view; scrolled through,
        // it holds one per layer, each the size make_thumbnail gives.
        for (int i = 0; i < 60; ++i) frames.frame(many, 900.0f);
        std::uint64_t all = 0;
        for (const core::Layer& layer : many.session.document.layers) {
            all += core::make_thumbnail(*layer.image, 160).data.size();
        }
        const double layers_mb = static_cast<double>(kLayers) * kSide * (kSide * 3 / 4) * 4 / 1e6;
        std::printf("bench: thumbnails of %d layers %ux%u: %zu made for the rows in view (%.1f MB); %.1f MB for all "
                    "%d once scrolled through (the layers hold %.0f MB)\n",
                    kLayers, kSide, kSide * 3 / 4, frames.ctx.uploads.size(),
                    static_cast<double>(frames.uploaded_bytes()) / 1e6, static_cast<double>(all) / 1e6, kLayers,
                    layers_mb);
    }
    App one;
    add_layers(one, 1, kSide, kSide * 3 / 4);
    constexpr float kHeight = 900.0f;
    // One document after the other: the thumbnail cache follows the
    // document drawn, so taking turns would remake thumbnails every frame.
    constexpr int kFrames = 200;
    auto per_frame = [&](App& app) {
        for (int i = 0; i < 60; ++i) frames.frame(app, kHeight);  // thumbnails made
        return bench::median_ms([&] {
            for (int i = 0; i < kFrames; ++i) frames.frame(app, kHeight);
        }) / kFrames;
    };
    const double ours = per_frame(many);
    const double peer = per_frame(one);
    bench::report("inspector panel per frame, 300 layers (goal 2 ms)", ours, "the panel with 1 layer", peer);
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    vips_cache_set_max(0);
    vips_concurrency_set(tbb::info::default_concurrency());
    bench_thumbnail();
    bench_panel();
    vips_shutdown();
    return 0;
}
