// Saving and loading a project of 8 layers of 2000×1500, against writing
// and reading the same pixels as 8 plain PNG files with libvips. Like for
// like, vips encodes with our PNG settings (zlib level 1, filters None, Sub
// and Up), one file per thread on as many threads as ours, each file flushed
// to disk as our save flushes its archive; vips' default settings (level 6,
// no filter, one file after another) get a labelled line.

#include <vips/vips.h>

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_util.hpp"
#include "core/document.hpp"
#include "core/formats/project.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::report;
using kestro::bench::timed;
namespace fs = std::filesystem;

namespace {

constexpr int kLayers = 8;
const std::uint32_t kWidth = kestro::bench::scaled(2000), kHeight = kestro::bench::scaled(1500);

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

VipsImage* wrap(const RgbaImage& img) {
    VipsImage* in = vips_image_new_from_memory(img.data.data(), img.data.size(), static_cast<int>(img.width),
                                               static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
    if (!in) vips_error_exit("vips_image_new_from_memory");
    return in;
}

// Our settings, written and flushed to disk as our save writes its file.
void vips_save_like_ours(const RgbaImage& img, const std::string& path) {
    VipsImage* in = wrap(img);
    void* buf = nullptr;
    std::size_t size = 0;
    const int filters = VIPS_FOREIGN_PNG_FILTER_NONE | VIPS_FOREIGN_PNG_FILTER_SUB | VIPS_FOREIGN_PNG_FILTER_UP;
    if (vips_pngsave_buffer(in, &buf, &size, "compression", 1, "filter", filters, nullptr) != 0)
        vips_error_exit("vips_pngsave_buffer");
    g_object_unref(in);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, buf, size) == static_cast<ssize_t>(size) && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    g_free(buf);
    if (!ok) vips_error_exit("write %s", path.c_str());
}

void vips_load(const std::string& path) {
    VipsImage* out = nullptr;
    if (vips_pngload(path.c_str(), &out, nullptr) != 0) vips_error_exit("vips_pngload");
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    if (!mem) vips_error_exit("vips_image_write_to_memory");
    g_free(mem);
    g_object_unref(out);
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    vips_cache_set_max(0);
    // One vips worker per file, the files in parallel on our thread count.
    vips_concurrency_set(1);
    const int cores = tbb::info::default_concurrency();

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
    auto png_path = [&](int i) { return (root / ("layer" + std::to_string(i) + ".png")).string(); };
    auto image = [&](int i) -> const RgbaImage& { return *doc.layers[static_cast<std::size_t>(i)].image; };
    auto each_layer = [&](auto&& fn) {
        tbb::task_arena arena(cores);
        arena.execute([&] { tbb::parallel_for(0, kLayers, fn, tbb::simple_partitioner()); });
    };

    const auto save = medians_alternating(
        timed([&] {
            if (!save_project(doc, project).ok()) std::abort();
        }),
        timed([&] { each_layer([&](int i) { vips_save_like_ours(image(i), png_path(i)); }); }), timed([&] {
            for (int i = 0; i < kLayers; ++i) {
                VipsImage* in = wrap(image(i));
                if (vips_pngsave(in, png_path(i).c_str(), nullptr) != 0) vips_error_exit("vips_pngsave");
                g_object_unref(in);
            }
        }));
    // The files read back are the like-for-like ones.
    each_layer([&](int i) { vips_save_like_ours(image(i), png_path(i)); });
    const auto load = medians_alternating(timed([&] {
                                              auto back = load_project(project);
                                              if (!back || back->layers.size() != kLayers) std::abort();
                                          }),
                                          timed([&] { each_layer([&](int i) { vips_load(png_path(i)); }); }));
    kestro::bench::check_file(project);
    std::uintmax_t png_bytes = 0;
    for (int i = 0; i < kLayers; ++i) png_bytes += fs::file_size(png_path(i));

    report("project save 8x 2000x1500 layers, level 1, filters none/sub/up, parallel: like for like", save[0],
           "vips", save[1]);
    report("project save 8x 2000x1500 layers, vips default settings (level 6, no filter, serial): different work",
           save[0], "vips", save[2]);
    report("project load 8x 2000x1500 layers, parallel: like for like", load[0], "vips", load[1]);
    std::printf("info: project %ju bytes, vips PNGs %ju bytes\n",
                 static_cast<std::uintmax_t>(fs::file_size(project)), png_bytes);

    fs::remove_all(root);
    vips_shutdown();
    return 0;
}
