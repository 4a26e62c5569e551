// Saving and loading a project of 20 layers of 4000×3000, against writing
// and reading the same pixels as 20 plain PNG files with libvips.

#include <vips/vips.h>

#include <tbb/parallel_for.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_util.hpp"
#include "core/document.hpp"
#include "core/formats/project.hpp"

using namespace kestro::core;
using kestro::bench::best_ms;
using kestro::bench::report;
namespace fs = std::filesystem;

namespace {

constexpr int kLayers = 20;
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

// Layer-like content: gradients with a little noise and transparent areas.
RgbaImage make_layer(unsigned seed) {
    RgbaImage img = RgbaImage::create_uninit(kWidth, kHeight);
    tbb::parallel_for(std::uint32_t{0}, kHeight, [&](std::uint32_t y) {
        std::minstd_rand rng(seed * 104729u + y);
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < kWidth; ++x, p += 4) {
            const std::uint32_t n = rng();
            p[0] = static_cast<std::uint8_t>((x * 255u) / kWidth + (n & 3));
            p[1] = static_cast<std::uint8_t>((y * 255u) / kHeight + seed);
            p[2] = static_cast<std::uint8_t>(((x / 16) ^ (y / 16)) + ((n >> 2) & 3));
            p[3] = ((x / 500 + y / 500 + seed) % 4 == 0) ? 0 : 255;
        }
    });
    return img;
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    vips_cache_set_max(0);

    char tmpl[] = "/tmp/kestro-bench-project-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;

    Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    for (int i = 0; i < kLayers; ++i) {
        insert_layer(doc, make_layer(static_cast<unsigned>(i)), "Layer " + std::to_string(i), 0, 0,
                     LayerKind::raster());
    }
    const fs::path project = root / "bench.kzp";

    const double save = best_ms(3, [&] {
        if (!save_project(doc, project).ok()) std::abort();
    });
    const double load = best_ms(3, [&] {
        auto back = load_project(project);
        if (!back || back->layers.size() != kLayers) std::abort();
    });

    auto png_path = [&](int i) { return (root / ("layer" + std::to_string(i) + ".png")).string(); };
    const double vips_save = best_ms(3, [&] {
        for (int i = 0; i < kLayers; ++i) {
            const RgbaImage& img = *doc.layers[static_cast<std::size_t>(i)].image;
            VipsImage* in = vips_image_new_from_memory(img.data.data(), img.data.size(), static_cast<int>(img.width),
                                                       static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
            if (!in || vips_pngsave(in, png_path(i).c_str(), nullptr) != 0) vips_error_exit("vips_pngsave");
            g_object_unref(in);
        }
    });
    const double vips_load = best_ms(3, [&] {
        for (int i = 0; i < kLayers; ++i) {
            VipsImage* out = nullptr;
            if (vips_pngload(png_path(i).c_str(), &out, nullptr) != 0) vips_error_exit("vips_pngload");
            std::size_t size = 0;
            void* mem = vips_image_write_to_memory(out, &size);
            if (!mem) vips_error_exit("vips_image_write_to_memory");
            g_free(mem);
            g_object_unref(out);
        }
    });
    std::uintmax_t png_bytes = 0;
    for (int i = 0; i < kLayers; ++i) png_bytes += fs::file_size(png_path(i));

    report("project save 20x 4000x3000 layers", save, "vips", vips_save);
    report("project load 20x 4000x3000 layers", load, "vips", vips_load);
    std::fprintf(stderr, "bench_project: project %ju bytes, vips PNGs %ju bytes\n",
                 static_cast<std::uintmax_t>(fs::file_size(project)), png_bytes);

    fs::remove_all(root);
    vips_shutdown();
    return 0;
}
