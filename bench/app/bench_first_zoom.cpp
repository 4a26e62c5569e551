// The first zoom-in after Fit on 20 translucent picture layers of
// 4000×3000 in the real window, driven by a QA script: the view fitted
// (the tiles hold the coarse levels a fitted view samples), then zoomed in
// and out in steps, each held until the canvas has settled. Figure: the
// slowest frame's update (the window thread's CPU time up to the built
// draw data) from the first zoom on, against the same run with every tile
// made at once when drawn (KESTRO_DRAW_HIDDEN_TILES=1, the canvas's
// checking mode, which makes a tile's texture again for a closer view in
// the frame that needs it). The picture is a gradient with fine noise,
// made by ImageMagick. Without a display the program runs itself under
// Xvfb.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/app/editor_run.hpp"
#include "bench/app/gl_window.hpp"
#include "bench/bench_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestro;

constexpr int kLayers = 20;
constexpr int kZoomRuns = 3;

struct Worst {
    double update_ms = -1.0;
    double frame_ms = -1.0;
    int upload_frames = 0;  // frames that uploaded anything, from the first zoom on
};

Worst zoom_run(const fs::path& dir, const fs::path& picture, bool at_once) {
    std::vector<std::string> script{"open:" + picture.string()};
    for (int i = 2; i <= kLayers; ++i) {
        script.push_back("dup");
        script.push_back("opacity:0." + std::to_string(48 + i * 2));
    }
    script.push_back("zoom:fit");
    script.push_back("wait:30");
    const std::uint64_t first_zoom = script.size() + 1;  // the step its frame reports
    for (const char* zoom : {"0.3", "0.45", "0.7", "1.2", "0.5", "fit"}) {
        script.push_back(std::string("zoom:") + zoom);
        script.push_back("wait:100");
        // Held until the canvas is settled.
        script.push_back("shot:" + (dir / "zoom.png").string());
    }
    script.push_back("quit");
    std::vector<std::pair<std::string, std::string>> env;
    if (at_once) env.emplace_back("KESTRO_DRAW_HIDDEN_TILES", "1");
    const bench::EditorRun run = bench::run_editor(dir, script, env);
    if (!run.ok) return {};
    Worst w{0.0, 0.0, 0};
    for (const bench::FrameFigures& f : run.frames) {
        if (f.step < first_zoom) continue;
        w.update_ms = std::max(w.update_ms, f.update_ms);
        w.frame_ms = std::max(w.frame_ms, f.frame_ms);
        w.upload_frames += f.upload_bytes > 0 ? 1 : 0;
    }
    return w;
}

int run() {
    const fs::path dir = bench::scratch_folder("kestro_first_zoom");
    if (dir.empty()) {
        std::printf("bench: first zoom: no temporary folder\n");
        return 1;
    }
    const fs::path picture = dir / "layer.png";
    const std::string make = "convert -size 4000x3000 gradient:'rgb(200,120,40)-rgb(40,90,160)' -seed 1 "
                             "-attenuate 0.3 +noise Uniform '" +
                             picture.string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0 || !fs::exists(picture)) {
        std::printf("bench: first zoom: ImageMagick could not make the picture\n");
        fs::remove_all(dir);
        return 1;
    }
    std::vector<double> ours, ours_frame, at_once, at_once_frame;
    int frames = 0;
    for (int i = 0; i < kZoomRuns; ++i) {
        const Worst a = zoom_run(dir, picture, false);
        const Worst b = zoom_run(dir, picture, true);
        if (a.update_ms < 0 || b.update_ms < 0) {
            std::printf("bench: first zoom: the editor failed (see %s)\n", (dir / "run.log").c_str());
            return 1;
        }
        ours.push_back(a.update_ms);
        ours_frame.push_back(a.frame_ms);
        at_once.push_back(b.update_ms);
        at_once_frame.push_back(b.frame_ms);
        frames = a.upload_frames;
    }
    bench::report("first zoom-in after Fit on 20 translucent 4000x3000 picture layers, slowest update "
                  "(goal <= 100 ms)",
                  bench::median_of(ours), "every tile made at once", bench::median_of(at_once));
    std::printf("bench: first zoom-in after Fit on 20 translucent 4000x3000 picture layers: slowest whole frame "
                "%.1f ms (at once %.1f ms); the new levels went up over %d frames; medians of %d runs\n",
                bench::median_of(ours_frame), bench::median_of(at_once_frame), frames, kZoomRuns);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!kestro::bench::under_display(argv, "first zoom", "-screen 0 1600x1000x24")) return 1;
    return run();
}
