// A freehand stroke across a large layer: commit_stroke of 2000 points at
// width 22 (the highlighter and the eraser) on a 4000 × 3000 layer, against
// a plain copy of that layer's bytes.

#include <cmath>
#include <cstring>
#include <vector>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "bench/bench_util.hpp"

namespace {

using namespace kestro;

constexpr std::uint32_t kW = 4000, kH = 3000;

// A wave over the whole layer, as a long scribble would be.
std::vector<PointF> scribble() {
    std::vector<PointF> points(2000);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(points.size() - 1);
        points[i] = PointF{100.0f + t * (kW - 200.0f), kH * 0.5f + 1300.0f * std::sin(t * 6.0f * 3.14159265f)};
    }
    return points;
}

double stroke_ms(PenMode mode) {
    App app;
    core::Document& d = app.session.document;
    d.width = kW;
    d.height = kH;
    core::insert_layer(d, core::RgbaImage::filled(kW, kH, {200, 180, 160, 255}), "Photo", 0, 0,
                       core::LayerKind::raster());
    d.active = 0;
    const core::Document start = d;
    app.tools.styles.pen_mode = mode;
    current_stroke_width(app.tools.styles) = 22.0f;
    const std::vector<PointF> points = scribble();
    return bench::medians_alternating(bench::timed(
        [&] {
            app.session.document = start;
            app.session.history.clear();
        },
        [&] { commit_stroke(app, points); }))[0];
}

}  // namespace

int main() {
    const std::size_t bytes = std::size_t{kW} * kH * 4;
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
    const double copy = bench::median_ms([&] { std::memcpy(dst.data(), src.data(), bytes); });
    bench::report("commit_stroke highlighter 2000 points w22 over 4000x3000", stroke_ms(PenMode::Highlighter),
                  "memcpy of the layer", copy);
    bench::report("commit_stroke eraser 2000 points w22 on 4000x3000", stroke_ms(PenMode::Eraser),
                  "memcpy of the layer", copy);
    return 0;
}
