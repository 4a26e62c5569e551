#pragma once
// Batch conversion: each file is opened, flattened, optionally cropped and
// resized, and written in one export format under a new, unique name.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/anchor.hpp"
#include "core/error.hpp"
#include "core/formats/export.hpp"
#include "core/image.hpp"
#include "core/memory_budget.hpp"

namespace kestro::core {

struct BatchCrop {
    struct None {
        bool operator==(const None&) const = default;
    };
    // The largest area of aspect width : height.
    struct Ratio {
        std::uint32_t width = 1;
        std::uint32_t height = 1;
        bool operator==(const Ratio&) const = default;
    };
    // The largest area of that aspect, then scaled to exactly width × height.
    struct Size {
        std::uint32_t width = 1;
        std::uint32_t height = 1;
        bool operator==(const Size&) const = default;
    };
    std::variant<None, Ratio, Size> value;
    bool operator==(const BatchCrop&) const = default;
};

struct BatchResize {
    struct None {
        bool operator==(const None&) const = default;
    };
    // Shrink to fit inside the box, never enlarge.
    struct Fit {
        std::uint32_t width = 1;
        std::uint32_t height = 1;
        bool operator==(const Fit&) const = default;
    };
    struct Percent {
        float percent = 100.0f;
        bool operator==(const Percent&) const = default;
    };
    // Set the width, height in proportion.
    struct Width {
        std::uint32_t width = 1;
        bool operator==(const Width&) const = default;
    };
    std::variant<None, Fit, Percent, Width> value;
    bool operator==(const BatchResize&) const = default;
};

struct BatchJob {
    BatchCrop crop;
    Anchor anchor;
    BatchResize resize;
    ExportFormat format;
    std::string suffix = "_edit";
    std::optional<std::filesystem::path> out_dir;  // none: next to each input
    bool operator==(const BatchJob&) const = default;
};

// The state a run shares with its caller.
struct BatchProgress {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex errors_mutex;
    std::vector<std::string> errors;  // guarded by errors_mutex
    std::atomic<bool> finished{false};

    // A copy of the error lines so far.
    std::vector<std::string> error_lines();
};

BatchJob default_batch_job();

// The supported files directly inside a folder (no recursion), sorted by
// path; "read {}" when it cannot be listed, "no supported images in {}"
// when nothing is kept.
Result<std::vector<std::filesystem::path>> collect_folder_images(const std::filesystem::path& folder);

// The geometry of one file of w × h pixels: the rectangle a crop keeps (the
// whole image for no crop), and the size the resize step gives.
PixelRect batch_crop_rect(std::uint32_t width, std::uint32_t height, const BatchCrop& crop, const Anchor& anchor);
std::pair<std::uint32_t, std::uint32_t> batch_resize_size(std::uint32_t width, std::uint32_t height,
                                                          const BatchResize& resize);

// Converts one file; returns the path written.
Result<std::filesystem::path> process_batch_file(const std::filesystem::path& input, const BatchJob& job);

// Runs every file, as many at once as the caller's pool has threads and
// their memory fits the budget, and sets `finished` at the end, whatever
// happened. A file starts once what it will hold at its peak fits beside
// the files in work; one that needs more than the whole budget fails on
// its own. The budget is the file decoding budget of this machine and
// process, or the one given.
void run_batch(std::vector<std::filesystem::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress);
void run_batch(std::vector<std::filesystem::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress,
               MemoryBudget& budget);

// The body of the background thread the batch dialog starts.
void batch_worker(std::vector<std::filesystem::path> files, BatchJob job, std::shared_ptr<BatchProgress> progress);

}  // namespace kestro::core
