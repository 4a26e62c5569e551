#include "core/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "core/formats/open.hpp"
#include "core/image.hpp"
#include "core/json/reader.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace fs = std::filesystem;

namespace {

ChainedError system_error(int err) { return ChainedError(std::error_code(err, std::generic_category()).message()); }

std::string size_text(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

// A rounded 64-bit float side as unsigned 32-bit (clamped; NaN gives 0).
std::uint32_t side_from(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(r);
}

std::string_view extension_of(const ExportFormat& format) {
    if (format.as_jpeg()) return "jpg";
    if (format.as_webp()) return "webp";
    return "png";
}

struct Rect {
    std::uint32_t left, top, width, height;
};

// The kept rectangle of a ratio crop of a w × h image.
Rect ratio_crop(std::uint32_t W, std::uint32_t H, std::uint32_t rw, std::uint32_t rh, const Anchor& anchor) {
    const double r = double(rw) / double(std::max<std::uint32_t>(rh, 1));
    std::uint32_t cw, ch;
    if (double(W) / double(H) > r) {
        cw = side_from(r * double(H));
        ch = H;
    } else {
        cw = W;
        ch = side_from(double(W) / r);
    }
    cw = cw == 0 ? 1 : std::min(cw, W);
    ch = ch == 0 ? 1 : std::min(ch, H);
    auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    const float ax = unit(anchor.x), ay = unit(anchor.y);
    const std::uint32_t left = std::min(round_to<std::uint32_t>(ax * static_cast<float>(W - cw)), W);
    const std::uint32_t top = std::min(round_to<std::uint32_t>(ay * static_cast<float>(H - ch)), H);
    return {left, top, std::min(cw, W - left), std::min(ch, H - top)};
}

Result<RgbaImage> flatten(OpenedFile opened) {
    if (RgbaImage* flat = opened.flat()) return std::move(*flat);
    const Document& doc = *opened.layered();
    if (doc.width == 0 || doc.height == 0) return RgbaImage{};
    return try_composite_document(doc, PixelRect{0, 0, doc.width, doc.height});
}

Result<RgbaImage> copy_rect(const RgbaImage& src, const Rect& r) {
    auto out = RgbaImage::try_create_uninit(r.width, r.height);
    if (!out) return out.take_error();
    const std::size_t row_bytes = std::size_t{r.width} * 4;
    parallel_rows(0, r.height, [&](std::size_t y) {
        std::memcpy(out->row(static_cast<std::uint32_t>(y)), src.pixel(r.left, r.top + static_cast<std::uint32_t>(y)),
                    row_bytes);
    });
    return out;
}

// Checks a size the job is about to allocate, before it does.
Status check_size(std::uint64_t w, std::uint64_t h) {
    if (auto bytes = checked_rgba_bytes(w, h); !bytes) return bytes.take_error();
    return {};
}

std::string output_stem(const fs::path& input) {
    const fs::path name = input.filename();
    if (name.empty() || name == "." || name == "..") return "image";
    std::string stem = name.stem().string();
    if (!json::valid_utf8(stem)) return "image";
    return stem;
}

// Claims a free output name in `folder` by creating it exclusively, so no
// other worker or program can end up on the same path; the counter goes up
// while the name is taken.
Result<std::pair<fs::path, int>> claim_output(const fs::path& folder, const std::string& stem, const BatchJob& job) {
    const std::string ext(extension_of(job.format));
    for (std::uint64_t counter = 1;; ++counter) {
        const std::string name = counter == 1 ? stem + job.suffix + "." + ext
                                              : stem + job.suffix + "-" + std::to_string(counter) + "." + ext;
        const fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair{candidate, fd};
        if (errno == EEXIST) continue;
        if (errno == EINTR) {
            --counter;
            continue;
        }
        return ChainedError("write " + candidate.string(), system_error(errno));
    }
}

Status write_all(int fd, const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return ChainedError("write " + path.string(), system_error(err));
        }
        off += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return ChainedError("write " + path.string(), system_error(errno));
    return {};
}

void record_failure(BatchProgress& progress, const fs::path& input, const std::string& message) {
    progress.failed.fetch_add(1);
    std::lock_guard lock(progress.errors_mutex);
    progress.errors.push_back(input.string() + ": " + message);
}

void run_one(const fs::path& input, const BatchJob& job, BatchProgress& progress) {
    if (progress.cancel.load()) return;
    try {
        auto out = process_batch_file(input, job);
        if (out) {
            progress.done.fetch_add(1);
        } else {
            record_failure(progress, input, out.error().display());
        }
    } catch (const std::exception& e) {
        record_failure(progress, input, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        record_failure(progress, input, "unexpected failure");
    }
}

}  // namespace

PixelRect batch_crop_rect(std::uint32_t width, std::uint32_t height, const BatchCrop& crop, const Anchor& anchor) {
    Rect r{0, 0, width, height};
    if (const auto* ratio = std::get_if<BatchCrop::Ratio>(&crop.value)) {
        r = ratio_crop(width, height, ratio->width, ratio->height, anchor);
    } else if (const auto* size = std::get_if<BatchCrop::Size>(&crop.value)) {
        r = ratio_crop(width, height, size->width, size->height, anchor);
    }
    return PixelRect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), r.width, r.height};
}

std::pair<std::uint32_t, std::uint32_t> batch_resize_size(std::uint32_t W, std::uint32_t H,
                                                          const BatchResize& resize) {
    auto at_least_1 = [](std::uint32_t v) { return std::max<std::uint32_t>(v, 1); };
    if (const auto* fit = std::get_if<BatchResize::Fit>(&resize.value)) {
        const double s = std::min({double(fit->width) / W, double(fit->height) / H, 1.0});
        return {at_least_1(side_from(W * s)), at_least_1(side_from(H * s))};
    }
    if (const auto* pct = std::get_if<BatchResize::Percent>(&resize.value)) {
        const double s = std::fmax(double(pct->percent) / 100.0, 0.01);
        return {at_least_1(side_from(W * s)), at_least_1(side_from(H * s))};
    }
    if (const auto* width = std::get_if<BatchResize::Width>(&resize.value)) {
        const std::uint32_t w = at_least_1(width->width);
        return {w, at_least_1(side_from(double(H) * w / W))};
    }
    return {W, H};
}

std::vector<std::string> BatchProgress::error_lines() {
    std::lock_guard lock(errors_mutex);
    return errors;
}

BatchJob default_batch_job() { return BatchJob{}; }

Result<std::vector<fs::path>> collect_folder_images(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return ChainedError("read " + folder.string(), ChainedError(ec.message()));
    std::vector<fs::path> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return ChainedError("read " + folder.string(), ChainedError(ec.message()));
        const fs::path& p = it->path();
        std::error_code sec;
        // Links are followed; only regular files are images we can read
        // (a FIFO would block the worker).
        const fs::file_status st = fs::status(p, sec);
        if (sec || !fs::is_regular_file(st)) continue;
        if (is_supported_input(p)) kept.push_back(p);
    }
    if (ec) return ChainedError("read " + folder.string(), ChainedError(ec.message()));
    if (kept.empty()) return ChainedError("no supported images in " + folder.string());
    std::sort(kept.begin(), kept.end());
    return kept;
}

Result<fs::path> process_batch_file(const fs::path& input, const BatchJob& job) {
    auto opened = open_document(input);
    if (!opened) return opened.take_error();
    auto flat = flatten(std::move(*opened));
    if (!flat) return flat.take_error();
    RgbaImage image = std::move(*flat);
    if (image.width == 0 || image.height == 0) {
        return ChainedError("image has no pixels (" + size_text(image.width, image.height) + ")");
    }

    // Plan every step first, so that an output that could never be
    // allocated or encoded fails before any large allocation.
    std::optional<Rect> crop;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> exact;
    std::uint32_t w = image.width, h = image.height;
    if (!std::holds_alternative<BatchCrop::None>(job.crop.value)) {
        const PixelRect r = batch_crop_rect(w, h, job.crop, job.anchor);
        crop = Rect{static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y), r.width, r.height};
    }
    if (const auto* size = std::get_if<BatchCrop::Size>(&job.crop.value)) {
        exact = std::pair{std::max<std::uint32_t>(size->width, 1), std::max<std::uint32_t>(size->height, 1)};
    }
    if (crop) {
        w = crop->width;
        h = crop->height;
    }
    if (exact) {
        if (Status st = check_size(exact->first, exact->second); !st) return st.take_error();
        w = exact->first;
        h = exact->second;
    }
    const auto [rw, rh] = batch_resize_size(w, h, job.resize);
    if (Status st = check_size(rw, rh); !st) return st.take_error();
    if (Status st = check_export_size(job.format, rw, rh); !st) return st.take_error();

    if (crop && (crop->width != image.width || crop->height != image.height)) {
        auto cropped = copy_rect(image, *crop);
        if (!cropped) return cropped.take_error();
        image = std::move(*cropped);
    }
    if (exact && (exact->first != image.width || exact->second != image.height)) {
        image = resize_rgba(image, exact->first, exact->second);
    }
    if (rw != image.width || rh != image.height) image = resize_rgba(image, rw, rh);

    const fs::path folder = job.out_dir ? *job.out_dir : input.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return ChainedError("create " + folder.string(), ChainedError(ec.message()));
    }

    auto bytes = encode_image(image, job.format);
    if (!bytes) return bytes.take_error();
    image = RgbaImage{};

    auto claimed = claim_output(folder, output_stem(input), job);
    if (!claimed) return claimed.take_error();
    const auto& [out_path, fd] = *claimed;
    if (Status st = write_all(fd, out_path, *bytes); !st) {
        // Leave no partial output behind; the name was ours alone.
        ::unlink(out_path.c_str());
        return st.take_error();
    }
    return out_path;
}

void run_batch(std::vector<fs::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress) {
    struct MarkFinished {
        BatchProgress& p;
        ~MarkFinished() { p.finished.store(true); }
    } mark{*progress};
    try {
        // An arena of its own: a thread that waits in here never picks up
        // the window thread's short tasks, nor they a seconds-long file.
        tbb::task_arena arena;
        arena.execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, files.size(), 1),
                [&](const tbb::blocked_range<std::size_t>& r) {
                    for (std::size_t i = r.begin(); i != r.end(); ++i) run_one(files[i], job, *progress);
                },
                tbb::simple_partitioner());
        });
    } catch (const std::exception& e) {
        // run_one catches per file, so this is the pool itself failing; the
        // guard still sets the finished flag.
        logger("kestro_core::batch")->error("batch: the run stopped: {}", e.what());
    } catch (...) {
        logger("kestro_core::batch")->error("batch: the run stopped with an exception of unknown type");
    }
}

void batch_worker(std::vector<fs::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress) {
    run_batch(std::move(files), std::move(job), std::move(progress));
}

}  // namespace kestro::core
