// Typing into a text layer: one keystroke through the on-canvas editor,
// the layer's re-render and the upload of its new texture, for a
// 200-character layer at 48 px (goal 16 ms) and at 400 px (goal 50 ms),
// against a plain copy of the new layer image's bytes. The upload needs an
// OpenGL context: without a display the program runs itself under Xvfb.

#include <SDL.h>
#include <SDL_opengl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/textures.hpp"
#include "app/commands/text.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/tool.hpp"
#include "bench/app/gl_window.hpp"
#include "bench/bench_util.hpp"

namespace {

using namespace kestro;

// 200 characters over four lines, as a caption would be typed.
std::string caption() {
    std::string s;
    const char* words[] = {"quick ", "brown ", "fox ", "jumps ", "over ", "the ", "lazy ", "dog "};
    for (int i = 0; s.size() < 200; ++i) {
        s += words[i % 8];
        if (i % 10 == 9) s.back() = '\n';
    }
    s.resize(200);
    return s;
}

void bench_typing(float size, double goal_ms) {
    App app;
    core::Document& d = app.session.document;
    d.width = 4000;
    d.height = 3000;
    core::insert_layer(d, core::RgbaImage::filled(64, 64, {255, 255, 255, 255}), "Background", 0, 0,
                       core::LayerKind::raster());
    app.tools.styles.text.text = caption();
    app.tools.styles.text.size = size;
    const auto id = add_text_layer(app, 20.0f, 20.0f + size, false);
    if (!id) {
        std::printf("bench: typing at %.0f px: text render failed: %s\n", size, app.status.text.c_str());
        return;
    }
    edit_text_layer(app, *id, false);
    app.tools.tool = Tool::Text;
    testing_support::NullFrame ctx;
    const AreaRect area{{0.0f, 0.0f}, {1600.0f, 1000.0f}};
    const CanvasInput input;
    const core::Layer* layer = d.active_layer();
    layer_tiles(app.caches, *id, *layer->image, false);

    // A keystroke alternately types a letter and takes it back, so the
    // text stays 200 or 201 characters long. Its two halves are timed
    // apart: the editor with the re-render (which also sends the changed
    // pixels into the layer's textures), and the next frame's texture step.
    bool type = true;
    double edit_ms = 0.0, upload_ms = 0.0;
    auto keystroke = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        ctx.frame.events.clear();
        if (type) {
            ctx.frame.events.push_back(TextEvent{"x"});
        } else {
            ctx.frame.events.push_back(KeyEvent{Key::Backspace, true, false, {}});
        }
        type = !type;
        ToolFrame frame{app, ctx, input, area};
        kTextTool.pointer(frame);
        kTextTool.overlay(frame);
        const auto t1 = std::chrono::steady_clock::now();
        const core::Layer* edited = app.session.document.active_layer();
        layer_tiles(app.caches, *id, *edited->image, false);
        // The next frame frees the replaced tiles.
        for (std::uint64_t tex : app.caches.released_textures) {
            const GLuint name = static_cast<GLuint>(tex);
            glDeleteTextures(1, &name);
        }
        app.caches.released_textures.clear();
        glFinish();
        const auto t2 = std::chrono::steady_clock::now();
        edit_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        upload_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    };
    constexpr int kKeys = 10;
    std::array<double, bench::kRuns> totals{}, edits{}, uploads{};
    keystroke();
    for (int run = 0; run < bench::kRuns; ++run) {
        edit_ms = upload_ms = 0.0;
        for (int i = 0; i < kKeys; ++i) keystroke();
        edits[static_cast<std::size_t>(run)] = edit_ms / kKeys;
        uploads[static_cast<std::size_t>(run)] = upload_ms / kKeys;
        totals[static_cast<std::size_t>(run)] = (edit_ms + upload_ms) / kKeys;
    }
    auto median = [](std::array<double, bench::kRuns> t) {
        std::sort(t.begin(), t.end());
        return t[bench::kRuns / 2];
    };
    const core::RgbaImage& image = *app.session.document.active_layer()->image;
    std::vector<std::uint8_t> copy(image.data.size());
    const double peer = bench::median_ms([&] { std::memcpy(copy.data(), image.data.data(), copy.size()); });
    const std::string name = "keystroke to frame, 200 characters at " + std::to_string(static_cast<int>(size)) +
                             " px (" + std::to_string(image.width) + "x" + std::to_string(image.height) +
                             ", goal " + std::to_string(static_cast<int>(goal_ms)) + " ms)";
    bench::report(name.c_str(), median(totals), "memcpy of the layer", peer);
    std::printf("bench: %s: keys, re-render and changed pixels sent %.3f ms, frame's texture step %.3f ms "
                "(medians)\n",
                name.c_str(), median(edits), median(uploads));
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    const kestro::bench::GlWindow gl(argv, "typing", 64, 64, SDL_WINDOW_HIDDEN);
    if (!gl) return 1;
    bench_typing(48.0f, 16.0);
    bench_typing(400.0f, 50.0);
    return 0;
}
