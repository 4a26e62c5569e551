// A batch of 8 photos of 3000×2000 (JPEG): crop to 16:9 around the centre,
// fit into 1920×1080 and write JPEG quality 90, 4:4:4. Against the same job
// through the libvips API in this process, the files in parallel on as many
// threads as ours (Lanczos3 with its full kernel; and vips_thumbnail, its
// shortcut through shrink-on-load, labelled), and against one ImageMagick
// process over all files with the same thread limit (its start counted).

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/batch_photos.hpp"
#include "bench/bench_util.hpp"
#include "core/batch.hpp"
#include "core/formats/export.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::reset_dir;
using kestro::bench::write_photos;
using kestro::bench::report;
using kestro::bench::timed;
namespace fs = std::filesystem;

namespace {

// Quick mode keeps the photos' size, the one that crosses every buffer
// growth of the JPEG writer, and makes fewer of them.
const int kFiles = static_cast<int>(kestro::bench::scaled(8));
constexpr std::uint32_t kWidth = 3000, kHeight = 2000;
constexpr int kQuality = 90;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::size_t count_files(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct Plan {
    PixelRect crop;
    std::uint32_t width, height;  // the written size
};

// The job's steps for one file through the libvips API: decode, crop,
// Lanczos3 with its full kernel (gap 0) to our output size, JPEG q90 4:4:4.
// The photos are opaque, so premultiplying would change nothing.
void vips_file(const fs::path& in, const fs::path& out, const Plan& plan) {
    VipsImage* img = vips_image_new_from_file(in.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    VipsImage* cropped = nullptr;
    VipsImage* resized = nullptr;
    int rc = img ? 0 : -1;
    if (rc == 0)
        rc = vips_crop(img, &cropped, plan.crop.x, plan.crop.y, static_cast<int>(plan.crop.width),
                       static_cast<int>(plan.crop.height), nullptr);
    if (rc == 0)
        rc = vips_resize(cropped, &resized, static_cast<double>(plan.width) / plan.crop.width, "vscale",
                         static_cast<double>(plan.height) / plan.crop.height, "kernel", VIPS_KERNEL_LANCZOS3, "gap",
                         0.0, nullptr);
    if (rc == 0)
        rc = vips_jpegsave(resized, out.c_str(), "Q", kQuality, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, "strip",
                           TRUE, nullptr);
    for (VipsImage* i : {img, cropped, resized})
        if (i) g_object_unref(i);
    if (rc != 0) vips_error_exit("vips batch file %s", in.c_str());
}

// vips' own one-call batch operation at its defaults (shrink-on-load).
void vips_thumbnail_file(const fs::path& in, const fs::path& out) {
    VipsImage* thumb = nullptr;
    int rc = vips_thumbnail(in.c_str(), &thumb, 1920, "height", 1080, "crop", VIPS_INTERESTING_CENTRE, nullptr);
    if (rc == 0)
        rc = vips_jpegsave(thumb, out.c_str(), "Q", kQuality, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, "strip",
                           TRUE, nullptr);
    if (thumb) g_object_unref(thumb);
    if (rc != 0) vips_error_exit("vips_thumbnail %s", in.c_str());
}

}  // namespace

int main(int, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit("vips_init");
    vips_cache_set_max(0);
    // One vips worker per file, the files in parallel on our thread count.
    vips_concurrency_set(1);
    const int cores = tbb::info::default_concurrency();

    char tmpl[] = "/tmp/kestro-bench-batch-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    const std::vector<fs::path> files = write_photos(root / "in", kFiles, kWidth, kHeight);

    BatchJob job;
    job.crop = {BatchCrop::Ratio{16, 9}};
    job.resize = {BatchResize::Fit{1920, 1080}};
    job.format = ExportFormat::jpeg(kQuality);
    job.suffix = "";
    const fs::path ours_out = root / "ours";
    job.out_dir = ours_out;

    Plan plan{batch_crop_rect(kWidth, kHeight, job.crop, job.anchor), 0, 0};
    std::tie(plan.width, plan.height) = batch_resize_size(plan.crop.width, plan.crop.height, job.resize);

    const fs::path vips_out = root / "vips";
    const fs::path thumb_out = root / "thumb";
    const fs::path magick_out = root / "magick";
    std::string magick = "MAGICK_THREAD_LIMIT=" + std::to_string(cores) + " /usr/bin/mogrify -path " +
                         quoted(magick_out) + " -crop " + std::to_string(plan.crop.width) + "x" +
                         std::to_string(plan.crop.height) + "+" + std::to_string(plan.crop.x) + "+" +
                         std::to_string(plan.crop.y) + " +repage -filter Lanczos -resize " +
                         std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                         "! -quality 90 -sampling-factor 1x1 -strip";
    for (const auto& f : files) magick += " " + quoted(f);

    auto each_file = [&](auto&& fn) {
        tbb::task_arena arena(cores);
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) { fn(files[i]); },
                              tbb::simple_partitioner());
        });
    };
    const auto t = medians_alternating(
        timed([&] { reset_dir(ours_out); },
              [&] {
                  auto progress = std::make_shared<BatchProgress>();
                  run_batch(files, job, progress);
                  if (progress->done.load() != static_cast<std::uint64_t>(kFiles)) {
                      for (const auto& line : progress->error_lines()) std::fprintf(stderr, "%s\n", line.c_str());
                      std::abort();
                  }
              }),
        timed([&] { reset_dir(vips_out); },
              [&] { each_file([&](const fs::path& f) { vips_file(f, vips_out / f.filename(), plan); }); }),
        timed([&] { reset_dir(thumb_out); },
              [&] { each_file([&](const fs::path& f) { vips_thumbnail_file(f, thumb_out / f.filename()); }); }),
        timed([&] { reset_dir(magick_out); },
              [&] { kestro::bench::run_checked("imagemagick mogrify", magick); }));
    for (const fs::path& dir : {ours_out, vips_out, thumb_out, magick_out})
        if (count_files(dir) != static_cast<std::size_t>(kFiles)) std::abort();
    // The batch's inputs and outputs are both our JPEG writer's.
    for (const fs::path& dir : {root / "in", ours_out})
        for (const auto& file : fs::directory_iterator(dir)) kestro::bench::check_file(file.path());

    const std::string name = "batch 8x 3000x2000 jpeg crop 16:9 fit 1920x1080 q90 4:4:4";
    report((name + ", lanczos3 gap 0, in-process: like for like").c_str(), t[0], "vips", t[1]);
    report((name + ", vips_thumbnail (shrink-on-load): different work").c_str(), t[0], "vips", t[2]);
    report((name + ", one process over all files, start counted").c_str(), t[0], "imagemagick mogrify", t[3]);
    fs::remove_all(root);
    vips_shutdown();
    return 0;
}
