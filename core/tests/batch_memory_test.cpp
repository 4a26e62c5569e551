#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/batch.hpp"
#include "core/formats/decode_budget.hpp"
#include "core/formats/png_write.hpp"
#include "core/tests/formats_test_util.hpp"

namespace kestro::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A valid PNG of one colour: small on disk, large when decoded. Written a
// band at a time, so making it costs little memory.
void write_flat_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    auto writer = PngWriter::start(w, h);
    ASSERT_TRUE(writer);
    const RgbaImage band = RgbaImage::filled(w, writer->band_rows(), {40, 90, 160, 255});
    for (std::uint32_t y = 0; y < h; y += writer->band_rows()) {
        const std::uint32_t rows = std::min(writer->band_rows(), h - y);
        ASSERT_TRUE(writer->write_rows(rows == band.height ? band : RgbaImage::filled(w, rows, {40, 90, 160, 255})));
    }
    auto png = writer->finish();
    ASSERT_TRUE(png);
    std::ofstream out(path, std::ios::binary);
    for (const PixelBuffer& piece : png->pieces) out.write(reinterpret_cast<const char*>(piece.data()), piece.size());
    ASSERT_TRUE(out.good());
}

// `count` copies of one flat PNG of w × h.
std::vector<fs::path> flat_pngs(const fs::path& dir, int count, std::uint32_t w, std::uint32_t h, const char* stem) {
    std::vector<fs::path> files;
    const fs::path first = dir / (std::string(stem) + "0.png");
    write_flat_png(first, w, h);
    files.push_back(first);
    for (int i = 1; i < count; ++i) {
        files.push_back(dir / (stem + std::to_string(i) + ".png"));
        fs::copy_file(first, files.back());
    }
    return files;
}

TEST(BatchMemory, FilesShareOneBudget) {
    TempDir dir;
    // 1200 × 1200 decodes to 5.5 MiB and its default job holds three times
    // that; 20 of them in a 40 MiB budget run two at a time, and the two of
    // 3000 × 3000 cannot fit even alone.
    std::vector<fs::path> files = flat_pngs(dir.path(), 20, 1200, 1200, "small");
    for (const fs::path& big : flat_pngs(dir.path(), 2, 3000, 3000, "big")) files.insert(files.begin() + 7, big);
    MemoryBudget budget(std::uint64_t{40} << 20);
    auto progress = std::make_shared<BatchProgress>();
    BatchJob job;
    job.out_dir = dir / "out";
    run_batch(files, job, progress, budget);
    EXPECT_TRUE(progress->finished.load());
    EXPECT_EQ(progress->done.load(), 20u);
    EXPECT_EQ(progress->failed.load(), 2u);
    for (const std::string& line : progress->error_lines()) {
        EXPECT_NE(line.find("big"), std::string::npos) << line;
        EXPECT_NE(line.find(": converting this file needs 103 MiB of memory, more than the 40 MiB this machine allows"),
                  std::string::npos)
            << line;
    }
    EXPECT_LE(budget.peak_reserved(), budget.total());
    EXPECT_GE(budget.peak_reserved(), std::uint64_t{1200} * 1200 * 4 * 3);
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 20);
}

TEST(BatchMemory, CancelReachesFilesWaitingForMemory) {
    TempDir dir;
    const std::vector<fs::path> files = flat_pngs(dir.path(), 6, 1000, 1000, "p");
    // Room for none: every file waits behind what the test holds.
    MemoryBudget budget(std::uint64_t{64} << 20);
    std::atomic<bool> hold_cancel{false};
    auto held = budget.reserve(budget.total(), hold_cancel);
    ASSERT_TRUE(held);
    auto progress = std::make_shared<BatchProgress>();
    BatchJob job;
    job.out_dir = dir / "out";
    std::thread run([&] { run_batch(files, job, progress, budget); });
    progress->cancel = true;
    run.join();
    EXPECT_TRUE(progress->finished.load());
    EXPECT_EQ(progress->done.load() + progress->failed.load(), 0u);
}

// Under a real memory limit the budget follows the limit, so a batch of
// files that decode large finishes where running them all at once would
// have the kernel kill the process. The run happens in a child process
// placed in a fresh memory cgroup (v1, writable here; skipped elsewhere).
constexpr const char* kChildDir = "KESTRO_BATCH_CGROUP_DIR";

std::optional<fs::path> memory_cgroup_mount() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.find(" - cgroup ") == std::string::npos || line.find(",memory") == std::string::npos) continue;
        std::istringstream f(line);
        std::string id, parent, dev, root, point;
        f >> id >> parent >> dev >> root >> point;
        if (root == "/") return fs::path(point);
    }
    return std::nullopt;
}

TEST(BatchMemory, LargeFilesFinishWithinAMemoryLimit) {
    if (const char* child = std::getenv(kChildDir)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(child))
            if (e.path().extension() == ".png") files.push_back(e.path());
        BatchJob job;
        job.out_dir = fs::path(child) / "out";
        auto progress = std::make_shared<BatchProgress>();
        run_batch(files, job, progress);
        for (const std::string& line : progress->error_lines()) ADD_FAILURE() << line;
        EXPECT_EQ(progress->done.load(), files.size());
        return;
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the process holds shadow memory and freed blocks the budget does not count";
#endif
    const auto mount = memory_cgroup_mount();
    if (!mount) GTEST_SKIP() << "no cgroup v1 memory hierarchy is mounted here";
    const fs::path group = *mount / ("kestro_batch_test_" + std::to_string(::getpid()));
    std::error_code ec;
    if (!fs::create_directory(group, ec) || ec)
        GTEST_SKIP() << "cannot make a memory cgroup under " << mount->string() << ": " << ec.message();
    struct RemoveGroup {
        fs::path p;
        ~RemoveGroup() { ::rmdir(p.c_str()); }
    } remove{group};
    constexpr std::uint64_t kLimit = std::uint64_t{3} << 30;
    if (!(std::ofstream(group / "memory.limit_in_bytes") << kLimit << "\n"))
        GTEST_SKIP() << "cannot set the limit of " << group.string();

    // 16 files of 11500 × 11500: 504 MiB each decoded, 514 KB on disk.
    TempDir dir;
    const std::vector<fs::path> files = flat_pngs(dir.path(), 16, 11500, 11500, "scan");
    if (HasFatalFailure()) return;

    // Everything the child needs is made before the fork: until it execs,
    // it may only make async-signal-safe calls.
    const std::string procs = (group / "cgroup.procs").string();
    std::vector<std::string> env_text{std::string(kChildDir) + "=" + dir.path().string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0 && std::strncmp(*e, kChildDir, std::strlen(kChildDir)) != 0)
            env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"kestro_core_tests", "--gtest_filter=BatchMemory.LargeFilesFinishWithinAMemoryLimit",
                          nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        const int fd = ::open(procs.c_str(), O_WRONLY);
        if (fd < 0 || ::write(fd, "0\n", 2) != 2) ::_exit(90);  // 0: the writing process
        ::close(fd);
        ::execve("/proc/self/exe", const_cast<char* const*>(argv), envp.data());
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string peak;
    std::ifstream(group / "memory.max_usage_in_bytes") >> peak;
    ASSERT_FALSE(WIFSIGNALED(status)) << "the batch was killed by signal " << WTERMSIG(status)
                                      << " under a limit of 3 GiB (peak " << peak << " bytes)";
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 90) << "the child could not join the cgroup";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the batch under the limit failed files (see its output above)";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 16);
}

}  // namespace
}  // namespace kestro::core
