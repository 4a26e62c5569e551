// A batch of 48 photos of 4000×3000 (JPEG): crop to 16:9 around the centre,
// fit into 1920×1080 and write JPEG quality 90. Against the same job done by
// the vips and ImageMagick command lines, each run over the files in
// parallel (one process per file, as many at once as there are cores).

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "core/batch.hpp"
#include "core/formats/export.hpp"

using namespace kestro::core;
using kestro::bench::best_ms;
using kestro::bench::report;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 48;
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

// Photo-like content: smooth gradients with some texture, so JPEG sizes
// and decode work are realistic.
RgbaImage make_photo(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = RgbaImage::create_uninit(w, h);
    tbb::parallel_for(std::uint32_t{0}, h, [&](std::uint32_t y) {
        std::minstd_rand rng(seed * 7919u + y);
        std::uint8_t* p = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x, p += 4) {
            const std::uint32_t n = rng();
            p[0] = static_cast<std::uint8_t>((x * 255u) / w + (n & 7));
            p[1] = static_cast<std::uint8_t>((y * 200u) / h + ((x / 64 + y / 64 + seed) & 31));
            p[2] = static_cast<std::uint8_t>(((x ^ y) >> 3) + ((n >> 3) & 7));
            p[3] = 255;
        }
    });
    return img;
}

void run_shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_batch: command failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

void reset_dir(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

std::size_t count_files(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kestro-bench-batch-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    const fs::path in = root / "in";
    fs::create_directories(in);

    std::vector<fs::path> files(kFiles);
    tbb::parallel_for(0, kFiles, [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%02d.jpg", i);
        files[static_cast<std::size_t>(i)] = in / name;
        const RgbaImage photo = make_photo(kWidth, kHeight, static_cast<unsigned>(i));
        if (!save_encoded(files[static_cast<std::size_t>(i)], photo, ExportFormat::jpeg(92)).ok()) std::abort();
    });

    BatchJob job;
    job.crop = {BatchCrop::Ratio{16, 9}};
    job.resize = {BatchResize::Fit{1920, 1080}};
    job.format = ExportFormat::jpeg(90);
    job.suffix = "";
    const fs::path ours_out = root / "ours";
    job.out_dir = ours_out;

    const int cores = tbb::info::default_concurrency();
    const std::string list = (root / "list.txt").string();
    {
        std::ofstream l(list);
        for (const auto& f : files) l << f.string() << "\n";
    }
    // The kept 16:9 area of a 4000×3000 photo is 4000×2250 at top 375.
    const std::string xargs = "xargs -a " + list + " -P " + std::to_string(cores) + " -I{} ";
    const fs::path vips_out = root / "vips";
    const std::string vips_thumbnail =
        "VIPS_CONCURRENCY=1 " + xargs +
        "sh -c 'vips thumbnail \"$1\" \"" + vips_out.string() +
        "/$(basename \"$1\")[Q=90,strip]\" 1920 --height 1080 --crop centre' _ {}";
    const std::string vips_pipeline =
        "VIPS_CONCURRENCY=1 " + xargs + "sh -c 'b=$(basename \"$1\" .jpg); vips crop \"$1\" \"" + vips_out.string() +
        "/$b.v\" 0 375 4000 2250 && vips resize \"" + vips_out.string() + "/$b.v\" \"" + vips_out.string() +
        "/$b.jpg[Q=90,strip]\" 0.48 && rm \"" + vips_out.string() + "/$b.v\"' _ {}";
    const fs::path magick_out = root / "magick";
    const std::string magick = "MAGICK_THREAD_LIMIT=1 " + xargs + "mogrify -path " + magick_out.string() +
                               " -crop 4000x2250+0+375 +repage -resize '1920x1080>' -quality 90 {}";

    auto run_ours = [&] {
        auto progress = std::make_shared<BatchProgress>();
        run_batch(files, job, progress);
        if (progress->done.load() != static_cast<std::uint64_t>(kFiles)) {
            for (const auto& line : progress->error_lines()) std::fprintf(stderr, "%s\n", line.c_str());
            std::abort();
        }
    };
    const double ours = best_ms(3, [&] { reset_dir(ours_out); }, run_ours);
    const double thumb = best_ms(2, [&] { reset_dir(vips_out); }, [&] { run_shell(vips_thumbnail); });
    const double pipeline = best_ms(2, [&] { reset_dir(vips_out); }, [&] { run_shell(vips_pipeline); });
    const double im = best_ms(1, [&] { reset_dir(magick_out); }, [&] { run_shell(magick); });
    if (count_files(ours_out) != kFiles || count_files(magick_out) != kFiles) std::abort();

    const char* name = "batch 48x 4000x3000 jpeg crop 16:9 fit 1920x1080 q90";
    report(name, ours, "vips thumbnail", thumb);
    report(name, ours, "vips crop+resize", pipeline);
    report(name, ours, "imagemagick mogrify", im);
    fs::remove_all(root);
    return 0;
}
