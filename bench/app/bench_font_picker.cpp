// The open font picker's frame cost on this machine's font list: the first
// frame (the family list is built, the first samples rendered), the frames
// that render the rest of the visible samples, and the frames after that.
// CPU time of the options bar per frame in a window-less toolkit context;
// goal 30 ms per frame, and no frame renders more than a few samples. Then
// the size field dragged on a long text layer (goal 16 ms per frame).

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "core/text.hpp"
#include "app/panels/font_picker.hpp"
#include "app/tests/null_frame.hpp"
#include "bench/bench_util.hpp"

namespace {

using namespace kestro;

struct Frame {
    double ms = 0.0;
    std::size_t samples = 0;
};

Frame one_frame(App& app, testing_support::NullFrame& ctx) {
    const std::size_t before = app.caches.font_previews.previews.size();
    const double ms = bench::time_ms([&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(52.0f, 52.0f));
        ImGui::SetNextWindowSize(ImVec2(960.0f, 40.0f));
        ImGui::Begin("##options_bar");
        options_panel(app, ctx);
        ImGui::End();
        ImGui::EndFrame();
    });
    return {ms, app.caches.font_previews.previews.size() - before};
}

// Dragging the size field on a 200-character text layer re-renders the
// layer once per frame that changes the size: the cost of one such frame.
void bench_text_size_drag() {
    App app;
    core::Document& d = app.session.document;
    d.width = 1600;
    d.height = 900;
    core::TextProps props = app.tools.styles.text;
    props.text.clear();
    for (int i = 0; i < 200; ++i) props.text += static_cast<char>(i % 40 == 39 ? '\n' : 'a' + i % 26);
    auto image = core::render_text_layer(props);
    if (!image) return;
    core::insert_layer(d, std::move(*image), "T", 0, 0, core::LayerKind::text(props));
    app.tools.styles.text = props;
    std::vector<double> frames;
    for (int step = 1; step <= 40; ++step) {
        app.tools.styles.text.size = props.size + static_cast<float>(step);
        frames.push_back(bench::time_ms([&] { apply_text_style(app); }));
    }
    std::sort(frames.begin(), frames.end());
    std::printf("bench: text size drag, 200 characters at %.0f-%.0f px: median %.2f ms, worst %.2f ms per frame\n",
                props.size + 1.0f, props.size + 40.0f, frames[frames.size() / 2], frames.back());
}

}  // namespace

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 820.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    App app;
    core::Document& d = app.session.document;
    d.width = 800;
    d.height = 600;
    core::insert_layer(d, core::RgbaImage::filled(800, 600, {255, 255, 255, 255}), "L", 0, 0,
                       core::LayerKind::raster());
    app.tools.tool = Tool::Text;
    app.dialogs.font_picker_open = true;
    testing_support::NullFrame ctx;

    // The system font database and the family list, built once per process
    // on first use, timed apart from the frame that would build them.
    const double families_ms = bench::time_ms([] { (void)font_families(); });
    const Frame first = one_frame(app, ctx);
    std::vector<Frame> filling;
    Frame f = one_frame(app, ctx);
    while (f.samples > 0 && filling.size() < 1000) {
        filling.push_back(f);
        f = one_frame(app, ctx);
    }
    std::vector<double> steady;
    for (int i = 0; i < 200; ++i) steady.push_back(one_frame(app, ctx).ms);
    std::sort(steady.begin(), steady.end());

    double fill_worst = 0.0;
    std::size_t most_samples = first.samples;
    for (const Frame& x : filling) {
        fill_worst = std::max(fill_worst, x.ms);
        most_samples = std::max(most_samples, x.samples);
    }
    std::printf("bench: font picker: family list (%zu families, once per process) %.2f ms\n", font_families().size(),
                families_ms);
    std::printf("bench: font picker: first frame %.2f ms (%zu samples), %zu frames rendering samples (worst %.2f ms), "
                "then median %.3f ms, worst %.3f ms per frame; at most %zu samples in a frame; %zu samples in all\n",
                first.ms, first.samples, filling.size(), fill_worst, steady[steady.size() / 2], steady.back(),
                most_samples, app.caches.font_previews.previews.size());
    ImGui::DestroyContext();
    bench_text_size_drag();
    return 0;
}
