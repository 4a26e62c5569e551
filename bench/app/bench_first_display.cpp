// First display of a 24 MP photo: from opening the file to the first frame
// that shows it (the decode, the new document, the canvas's tiles for the
// fitted view with their mipmaps, and the frame drawn and finished by the
// renderer), against decoding alone with the core's decoder, and libvips
// decoding the same file for reference. The photo is a 6000×4000 JPEG that
// ImageMagick makes in a temporary folder. The upload needs an OpenGL
// context: without a display the program runs itself under Xvfb.

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/gl_tiles.hpp"
#include "app/canvas/textures.hpp"
#include "app/canvas/view.hpp"
#include "app/commands/file.hpp"
#include "bench/app/gl_window.hpp"
#include "bench/bench_util.hpp"
#include "core/formats/open.hpp"

namespace {

using namespace kestro;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
// The canvas area of the default 1280×820 window, panels aside.
const AreaRect kArea{{0.0f, 0.0f}, {1000.0f, 720.0f}};

// A photo-like picture: smooth plasma colour fields with fine grain.
bool make_photo(const std::filesystem::path& path) {
    const std::string cmd = "convert -size 1000x667 -seed 7 plasma:fractal -resize '" + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) + "!' -attenuate 0.3 +noise Gaussian -quality 90 '" +
                            path.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

// Where the time of each first display went: open, tiles, mipmaps, draw.
std::array<std::vector<double>, 4> phases;

double since(std::chrono::steady_clock::time_point& mark) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Opens the photo into an empty app and draws the first frame with it.
double first_display(const std::filesystem::path& path, SDL_Window* window) {
    App app;
    // The window has drawn its empty canvas before the file is opened.
    app.view.area_size = {kArea.width(), kArea.height()};
    const auto t0 = std::chrono::steady_clock::now();
    auto mark = t0;
    open_path(app, path);
    const double open_ms = since(mark);
    const core::Layer* layer = app.session.document.active_layer();
    if (layer == nullptr || layer->image->width != kWidth) return -1.0;
    // The canvas's share of the frame: the fitted view, the layer's tiles and
    // the mipmaps a zoomed-out view samples, then the tiles drawn.
    fit_view(app.view, kArea, app.session.document.width, app.session.document.height);
    const float z = app.view.zoom;
    LayerTextures& tiles = layer_tile_grid(app.caches, layer->id, *layer->image, false);
    for (TextureTile& tile : tiles.tiles) {
        tile_texture(app.caches, tiles, tile, *layer->image,
                     z < 1.0f ? tile_base_for(z, tile.width, tile.height) : 0);
    }
    glFinish();
    const double tiles_ms = since(mark);
    double mipmaps_ms = 0.0;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const PointF origin = image_to_screen(app.view, kArea, {0.0f, 0.0f});
    for (TextureTile& tile : tiles.tiles) {
        if (z < 1.0f) {
            since(mark);
            ensure_mipmaps(tile, *layer->image);
            glFinish();
            mipmaps_ms += since(mark);
        }
        const ImVec2 p0(origin.x + static_cast<float>(tile.x) * z, origin.y + static_cast<float>(tile.y) * z);
        const ImVec2 p1(p0.x + static_cast<float>(tile.width) * z, p0.y + static_cast<float>(tile.height) * z);
        dl->AddImage(gl_texture_id(tile.texture), p0, p1);
    }
    ImGui::Render();
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
    glFinish();
    const auto t1 = std::chrono::steady_clock::now();
    phases[0].push_back(open_ms);
    phases[1].push_back(tiles_ms);
    phases[2].push_back(mipmaps_ms);
    phases[3].push_back(since(mark));
    for (const TextureTile& tile : tiles.tiles) {
        const GLuint name = static_cast<GLuint>(tile.texture);
        glDeleteTextures(1, &name);
    }
    for (const std::uint64_t texture : app.caches.released_textures) {
        const GLuint name = static_cast<GLuint>(texture);
        glDeleteTextures(1, &name);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double core_decode(const std::filesystem::path& path) {
    const auto t0 = std::chrono::steady_clock::now();
    auto opened = core::open_document(path);
    const auto t1 = std::chrono::steady_clock::now();
    if (!opened || opened->flat() == nullptr) return -1.0;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Decoded in full into memory, as ours is; libvips's own threads.
double vips_decode(const std::filesystem::path& path) {
    const auto t0 = std::chrono::steady_clock::now();
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (image == nullptr) return -1.0;
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    const auto t1 = std::chrono::steady_clock::now();
    g_free(pixels);
    g_object_unref(image);
    if (pixels == nullptr) return -1.0;
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

int run(SDL_Window* window) {
    char pattern[] = "/tmp/kestro_first_display_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("bench: first display: no temporary folder\n");
        return 1;
    }
    const std::filesystem::path dir(pattern);
    const std::filesystem::path photo = dir / "photo.jpg";
    // The settings the open path writes (recent files) stay in the folder.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    if (!make_photo(photo)) {
        std::printf("bench: first display: ImageMagick could not make the photo\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    const auto m = bench::medians_alternating([&] { return first_display(photo, window); },
                                              [&] { return core_decode(photo); },
                                              [&] { return vips_decode(photo); });
    bench::report("first display of a 6000x4000 JPEG, open to first frame (goal 1.3 x decode)", m[0],
                  "core decode alone", m[1]);
    bench::report("first display of a 6000x4000 JPEG, open to first frame", m[0], "vips decode (own threads)",
                  m[2]);
    bench::report("core decode of a 6000x4000 JPEG", m[1], "vips decode (own threads)", m[2]);
    std::printf("bench: first display of a 6000x4000 JPEG: open %.3f ms, tiles %.3f ms, mipmaps %.3f ms, "
                "frame drawn %.3f ms (medians, warm-up included)\n",
                median_of(phases[0]), median_of(phases[1]), median_of(phases[2]), median_of(phases[3]));
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    const kestro::bench::GlWindow gl(argv, "first display", 1280, 820, 0);
    if (!gl) return 1;
    if (VIPS_INIT(argv[0]) != 0) {
        std::printf("bench: first display: vips init failed\n");
        return 1;
    }
    ImGui::CreateContext();
    ImGui::GetIO().DisplaySize = ImVec2(1280.0f, 820.0f);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplOpenGL3_Init("#version 330");
    const int rc = run(gl.window());
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    return rc;
}
