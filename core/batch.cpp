#include "core/batch.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include "core/formats/decode_budget.hpp"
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

std::uint64_t rgba_bytes(std::uint64_t w, std::uint64_t h) { return w * h * 4; }

// The steps after opening, planned before any of them allocates, so that
// an output that could never be allocated or encoded fails first.
struct Plan {
    std::optional<Rect> crop;  // only when it keeps less than the whole image
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;  // each to a new size
};

Result<Plan> plan_steps(std::uint32_t width, std::uint32_t height, const BatchJob& job) {
    Plan plan;
    std::uint32_t w = width, h = height;
    if (!std::holds_alternative<BatchCrop::None>(job.crop.value)) {
        const PixelRect r = batch_crop_rect(w, h, job.crop, job.anchor);
        if (r.width != w || r.height != h)
            plan.crop = Rect{static_cast<std::uint32_t>(r.x), static_cast<std::uint32_t>(r.y), r.width, r.height};
        w = r.width;
        h = r.height;
    }
    if (const auto* size = std::get_if<BatchCrop::Size>(&job.crop.value)) {
        const std::uint32_t ew = std::max<std::uint32_t>(size->width, 1), eh = std::max<std::uint32_t>(size->height, 1);
        if (Status st = check_size(ew, eh); !st) return st.take_error();
        if (ew != w || eh != h) plan.resizes.emplace_back(ew, eh);
        w = ew;
        h = eh;
    }
    const auto [rw, rh] = batch_resize_size(w, h, job.resize);
    if (Status st = check_size(rw, rh); !st) return st.take_error();
    if (Status st = check_export_size(job.format, rw, rh); !st) return st.take_error();
    if (rw != w || rh != h) plan.resizes.emplace_back(rw, rh);
    return plan;
}

// What the steps hold at their peak for an open image of width × height:
// a crop or a resize its source and its result, the encoding the image and
// the encoder's buffers, counted as twice the image (its growing output and
// the copy it returns, each at most about the raw pixels).
std::uint64_t steps_peak_bytes(std::uint32_t width, std::uint32_t height, const Plan& plan) {
    std::uint64_t now = rgba_bytes(width, height), peak = now;
    auto step_to = [&](std::uint64_t next) {
        peak = std::max(peak, now + next);
        now = next;
    };
    if (plan.crop) step_to(rgba_bytes(plan.crop->width, plan.crop->height));
    for (const auto& [w, h] : plan.resizes) step_to(rgba_bytes(w, h));
    return std::max(peak, now * 3);
}

// What a raster file's conversion holds at its peak: while decoding, its
// bytes, the image and the decoder's working memory; then its steps. A
// plan that fails is the file's error once it is open; until then its
// decoding is what counts.
std::uint64_t raster_peak_bytes(std::uint64_t file_bytes, const DecodeNeed& need, const BatchJob& job) {
    const std::uint64_t decoding = file_bytes + need.image_bytes() + need.working_bytes;
    if (need.size.width == 0 || need.size.height == 0) return decoding;
    auto plan = plan_steps(need.size.width, need.size.height, job);
    return plan ? std::max(decoding, steps_peak_bytes(need.size.width, need.size.height, *plan)) : decoding;
}

ChainedError memory_budget_exceeded(std::uint64_t need, std::uint64_t budget) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    return ChainedError("converting this file needs " + std::to_string(need / kMiB + (need % kMiB != 0)) +
                        " MiB of memory, more than the " + format_byte_size(budget) + " this machine allows");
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

namespace {

Result<fs::path> convert_image(RgbaImage image, const fs::path& input, const BatchJob& job) {
    if (image.width == 0 || image.height == 0) {
        return ChainedError("image has no pixels (" + size_text(image.width, image.height) + ")");
    }
    auto plan = plan_steps(image.width, image.height, job);
    if (!plan) return plan.take_error();
    if (plan->crop) {
        auto cropped = copy_rect(image, *plan->crop);
        if (!cropped) return cropped.take_error();
        image = std::move(*cropped);
    }
    for (const auto& [w, h] : plan->resizes) image = resize_rgba(image, w, h);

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

// Reads a raster file and sizes it from its header; converts it when the
// reservation grows to the whole need. None when it cannot: `want` is then
// the whole need.
Result<std::optional<fs::path>> try_convert_raster(const fs::path& input, const BatchJob& job,
                                                   MemoryBudget::Reservation& reservation, std::uint64_t& want) {
    auto bytes = read_raster_file(input);
    if (!bytes) return bytes.take_error();
    auto need = probe_decode_need(*bytes);
    if (!need) return need.take_error();
    want = raster_peak_bytes(bytes->capacity(), *need, job);
    if (!reservation.try_grow(want)) return std::optional<fs::path>{};
    auto image = decode_image_bytes(*bytes);
    *bytes = std::vector<std::uint8_t>();  // the file's bytes go before the steps
    if (!image) return image.take_error();
    auto out = convert_image(std::move(*image), input, job);
    if (!out) return out.take_error();
    return std::optional<fs::path>(std::move(*out));
}

// One file of a run, within the budget; none when it was cancelled before
// it started. The waits for memory happen outside the arena: a thread of
// the arena waiting there could be the one that must finish the file
// holding that memory. A raster file's bytes are reserved before they are
// read; once its header gives the whole need, the reservation grows to it,
// or is given back (bytes and all) to wait for the whole need, so that no
// waiter holds memory. A file that changed between two reads is read
// again, a few times at most. A layered file may decode to the whole
// budget of a file, so it is given the run's whole budget.
Result<std::optional<fs::path>> convert_within(const fs::path& input, const BatchJob& job, MemoryBudget& budget,
                                               const std::atomic<bool>& cancel, tbb::task_arena& arena) {
    Result<std::optional<fs::path>> out = std::optional<fs::path>{};
    if (is_layered_input(input)) {
        auto reservation = budget.reserve(budget.total(), cancel);
        if (!reservation) return out;
        arena.execute([&] {
            auto written = process_batch_file(input, job);
            if (!written) out = written.take_error();
            else out = std::optional<fs::path>(std::move(*written));
        });
        return out;
    }
    constexpr int kReads = 3;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(input, ec);
    std::uint64_t want = ec ? 0 : static_cast<std::uint64_t>(size) + 1;
    for (int read = 0; read < kReads; ++read) {
        if (!budget.fits_alone(want)) return memory_budget_exceeded(want, budget.total());
        auto reservation = budget.reserve(want, cancel);
        if (!reservation) return out;
        arena.execute([&] { out = try_convert_raster(input, job, *reservation, want); });
        if (!out || *out) return out;
    }
    return ChainedError("the file kept changing while it was read");
}

void run_one(const fs::path& input, const BatchJob& job, BatchProgress& progress, MemoryBudget& budget,
             tbb::task_arena& arena) {
    if (progress.cancel.load()) return;
    try {
        auto out = convert_within(input, job, budget, progress.cancel, arena);
        if (!out) {
            record_failure(progress, input, out.error().display());
        } else if (*out) {
            progress.done.fetch_add(1);
        }
    } catch (const std::exception& e) {
        record_failure(progress, input, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        record_failure(progress, input, "unexpected failure");
    }
}

}  // namespace

Result<fs::path> process_batch_file(const fs::path& input, const BatchJob& job) {
    auto opened = open_document(input);
    if (!opened) return opened.take_error();
    auto flat = flatten(std::move(*opened));
    if (!flat) return flat.take_error();
    return convert_image(std::move(*flat), input, job);
}

void run_batch(std::vector<fs::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress) {
    MemoryBudget budget(file_decode_budget_bytes());
    run_batch(std::move(files), std::move(job), std::move(progress), budget);
}

void run_batch(std::vector<fs::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress,
               MemoryBudget& budget) {
    struct MarkFinished {
        BatchProgress& p;
        ~MarkFinished() { p.finished.store(true); }
    } mark{*progress};
    try {
        // The files are taken in turn by plain threads, one per thread of
        // the caller's pool, each waiting for its file's memory outside any
        // pool task: a pool thread waiting inside a task could be the one
        // that must finish the file holding that memory. The work of each
        // file runs in an arena of the run's own, so that the window
        // thread's short tasks and a seconds-long file never mix.
        const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        tbb::task_arena arena;
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size() && !progress->cancel.load();)
                run_one(files[i], job, *progress, budget, arena);
        };
        std::vector<std::thread> helpers;
        try {
            for (std::size_t k = 1; k < std::min(workers, files.size()); ++k) helpers.emplace_back(work);
        } catch (const std::system_error& e) {
            // Fewer threads only make the run slower.
            logger("kestro_core::batch")->warn("batch: runs on {} threads: {}", helpers.size() + 1, e.what());
        }
        work();
        for (std::thread& t : helpers) t.join();
    } catch (const std::exception& e) {
        // run_one catches per file, so this is the run itself failing; the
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
