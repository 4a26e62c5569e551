/*
 * Checks two bounds on memory use: a budget that threads reserve bytes from, and the limit that
 * Linux control groups set for the process. The budget tests hold reservations in one thread while
 * a second blocks in reserve until bytes come back or a shared flag is raised. The limit tests
 * write small cgroup and mountinfo files into a temporary directory, pass their paths to
 * cgroup_memory_limit and compare the number it returns. usable_memory_for is then checked to
 * combine such a limit with the machine's own memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/memory_budget.hpp"
#include "core/memory_limit.hpp"
#include "core/tests/formats_test_util.hpp"

namespace kestro::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(MemoryBudget, ReservationsFitWaitOrFailAlone) {
    MemoryBudget budget(100);
    std::atomic<bool> cancel{false};
    auto a = budget.reserve(60, cancel);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.fits_alone(101));
    EXPECT_FALSE(budget.reserve(101, cancel));  // never fits: refused at once
    EXPECT_FALSE(a->try_grow(101));
    auto b = budget.reserve(40, cancel);  // fits beside
    ASSERT_TRUE(b);
    // 60 and 40 fill the budget of 100, so nothing is left to grow into. A refused growth must not
    // change the count, which the next line still reads as 100.
    EXPECT_FALSE(b->try_grow(41));
    EXPECT_EQ(budget.reserved(), 100u);

    // A waiter starts once enough is given back, and holds nothing before.
    std::atomic<bool> started{false};
    // c lives only inside the lambda, so its 70 bytes are given back before join returns and
    // reserved reads 0 afterwards. The peak stays at the 100 that a and b held together.
    std::thread waiter([&] {
        auto c = budget.reserve(70, cancel);
        started = c.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(started.load());
    b->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(started.load());  // 60 + 70 still does not fit
    a = std::nullopt;               // nothing reserved: what fits alone starts
    waiter.join();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(budget.peak_reserved(), 100u);
}

TEST(MemoryBudget, CancelEndsAWait) {
    MemoryBudget budget(10);
    std::atomic<bool> cancel{false};
    auto all = budget.reserve(10, cancel);
    ASSERT_TRUE(all);
    std::atomic<int> outcome{-1};
    // All 10 bytes are held, so the waiter cannot get its one byte. Whether the flag is raised
    // before or during the wait, the outcome must be 0; the starting -1 belongs to neither answer.
    std::thread waiter([&] { outcome = budget.reserve(1, cancel).has_value() ? 1 : 0; });
    cancel = true;
    waiter.join();
    EXPECT_EQ(outcome.load(), 0);
    EXPECT_EQ(budget.reserved(), 10u);
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(MemoryLimit, ReadsTheOwnCgroupsLimits) {
    struct Case {
        const char* what;
        std::string self_cgroup;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the fixture
        std::optional<std::uint64_t> limit;
    };
    const std::string v1_mount = "36 32 0:33 / {}/v1 rw,relatime - cgroup cgroup rw,memory\n";
    const std::string v2_mount = "42 32 0:39 / {}/v2 rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string cpu_mount = "33 32 0:30 / {}/cpu rw,relatime - cgroup cgroup rw,cpu\n";
    // A number counts only if the whole text is one, so 12abc gives no limit instead of 12. The v1
    // value 9223372036854771712 is 2^63 - 4096, which the kernel reports when no limit is set.
    const Case cases[] = {
        {"v2 limit", "0::/app/run\n", {{"v2/app/run/memory.max", "3221225472\n"}}, 3221225472u},
        {"v2 max", "0::/app/run\n", {{"v2/app/run/memory.max", "max\n"}}, std::nullopt},
        {"v2 parent's limit is smaller", "0::/app/run\n",
         {{"v2/app/run/memory.max", "max\n"}, {"v2/app/memory.max", "1000\n"}}, 1000u},
        {"v1 limit", "4:memory:/box\n0::/\n", {{"v1/box/memory.limit_in_bytes", "6442450944\n"}}, 6442450944u},
        {"v1 no limit", "4:memory:/box\n",
         {{"v1/box/memory.limit_in_bytes", "9223372036854771712\n"}, {"v1/memory.limit_in_bytes", "9223372036854771712\n"}},
         std::nullopt},
        {"v1 among other controllers", "5:cpu:/other\n4:blkio,memory:/box\n",
         {{"v1/box/memory.limit_in_bytes", "2000\n"}, {"cpu/other/memory.limit_in_bytes", "10\n"}}, 2000u},
        {"both: the smaller", "4:memory:/box\n0::/app\n",
         {{"v1/box/memory.limit_in_bytes", "5000\n"}, {"v2/app/memory.max", "4000\n"}}, 4000u},
        {"nothing readable", "0::/gone\n", {}, std::nullopt},
        {"garbage", "0::/app\n", {{"v2/app/memory.max", "12abc\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string mountinfo;
        // Each line is a copy, so putting the fixture's path in place of {} leaves the constants
        // as they are.
        for (std::string line : {v1_mount, v2_mount, cpu_mount})
            mountinfo += line.replace(line.find("{}"), 2, dir.path().string());
        write_file(dir / "mountinfo", mountinfo);
        write_file(dir / "cgroup", c.self_cgroup);
        for (const auto& [rel, text] : c.files) write_file(dir / rel, text);
        EXPECT_EQ(cgroup_memory_limit(dir / "cgroup", dir / "mountinfo"), c.limit);
    }
}

TEST(MemoryLimit, AContainersMountStartsAtItsOwnRoot) {
    // The mount shows /box/inner as its root; the listing names the full path.
    TempDir dir;
    write_file(dir / "mountinfo",
               "50 40 0:33 /box " + (dir / "mnt").string() + " rw - cgroup cgroup rw,memory\n");
    write_file(dir / "cgroup", "4:memory:/box/job\n");
    write_file(dir / "mnt/job/memory.limit_in_bytes", "777\n");
    EXPECT_EQ(cgroup_memory_limit(dir / "cgroup", dir / "mountinfo"), 777u);
}

TEST(MemoryLimit, UsableMemoryIsTheSmaller) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    EXPECT_EQ(usable_memory_for(16 * kGiB, 6 * kGiB), 6 * kGiB);
    EXPECT_EQ(usable_memory_for(16 * kGiB, 64 * kGiB), 16 * kGiB);
    EXPECT_EQ(usable_memory_for(16 * kGiB, std::nullopt), 16 * kGiB);
    // A machine total of 0 must not win as the smaller number; the limit is used instead.
    EXPECT_EQ(usable_memory_for(0, 6 * kGiB), 6 * kGiB);
}

}  // namespace
}  // namespace kestro::core
