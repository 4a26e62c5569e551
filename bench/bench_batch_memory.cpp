// A batch of PNGs that are small on disk and large decoded (16 of
// 8000×8000, one colour): its peak resident memory against the memory
// budget the run shares among its files, and its time against the same
// batch run one file at a time. Run it under a memory limit (a cgroup) to
// see the budget follow the limit.

#include <tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/batch_photos.hpp"
#include "bench/bench_util.hpp"
#include "core/batch.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/export.hpp"

using namespace kestro::core;
using kestro::bench::medians_alternating;
using kestro::bench::report;
using kestro::bench::reset_dir;
using kestro::bench::timed;
namespace fs = std::filesystem;

namespace {

const int kFiles = static_cast<int>(kestro::bench::scaled(16));
constexpr std::uint32_t kSide = 8000;

// The peak resident set since the last reset, in bytes (VmHWM).
std::uint64_t peak_resident() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
}

bool reset_peak_resident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5\n"); }

void run_all(const std::vector<fs::path>& files, const BatchJob& job) {
    auto progress = std::make_shared<BatchProgress>();
    run_batch(files, job, progress);
    if (progress->done.load() != files.size()) {
        for (const auto& line : progress->error_lines()) std::fprintf(stderr, "%s\n", line.c_str());
        std::abort();
    }
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kestro-bench-batch-memory-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "in");
    std::vector<fs::path> files;
    {
        const fs::path first = root / "in" / "scan00.png";
        if (!save_encoded(first, RgbaImage::filled(kSide, kSide, {40, 90, 160, 255}), ExportFormat::png()).ok())
            std::abort();
        files.push_back(first);
    }
    for (int i = 1; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scan%02d.png", i);
        files.push_back(root / "in" / name);
        fs::copy_file(files.front(), files.back());
    }
    BatchJob job;
    job.out_dir = root / "out";

    const bool peak_known = reset_peak_resident();
    std::uint64_t peak = 0;
    tbb::task_arena one_worker(1);
    const auto t = medians_alternating(
        timed([&] { reset_dir(*job.out_dir); reset_peak_resident(); },
              [&] {
                  run_all(files, job);
                  peak = std::max(peak, peak_resident());
              }),
        timed([&] { reset_dir(*job.out_dir); }, [&] { one_worker.execute([&] { run_all(files, job); }); }));
    for (const auto& file : fs::directory_iterator(*job.out_dir)) kestro::bench::check_file(file.path());

    const std::string name = "batch 16x 8000x8000 png (one colour) to png";
    report((name + ", shared memory budget").c_str(), t[0], "one worker", t[1]);
    const double mib = 1024.0 * 1024.0;
    const double budget = static_cast<double>(file_decode_budget_bytes());
    if (peak_known) {
        std::printf("bench: %s, peak resident memory: ours %.0f MiB, budget %.0f MiB, ratio %.3f\n", name.c_str(),
                    static_cast<double>(peak) / mib, budget / mib, static_cast<double>(peak) / budget);
    } else {
        std::printf("bench: %s, peak resident memory: not measurable here, budget %.0f MiB\n", name.c_str(),
                    budget / mib);
    }
    std::fflush(stdout);
    fs::remove_all(root);
    return 0;
}
