#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "core/pixel_memory.hpp"

using namespace kestro::core;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void fill(void* p, std::size_t bytes, std::uint8_t v) { std::memset(p, v, bytes); }

bool all_equal(const void* p, std::size_t bytes, std::uint8_t v) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[i] != v) return false;
    return true;
}

}  // namespace

// Freed pages serve later buffers of other sizes: a larger one is pieced
// together from several freed buffers and a fresh tail, a smaller one takes
// part of a freed buffer; every byte of each stays usable and its own.
TEST(PixelMemory, FreedPagesServeBuffersOfAnySize) {
    if (recycled_pixel_cap() == 0) GTEST_SKIP() << "no recycling in this build";
    void* a = allocate_pixels(6 * kMiB);
    void* b = allocate_pixels(10 * kMiB + 5);
    fill(a, 6 * kMiB, 1);
    fill(b, 10 * kMiB + 5, 2);
    const std::size_t before = recycled_pixel_bytes();
    if (before + 64 * kMiB > recycled_pixel_cap()) GTEST_SKIP() << "kept pages near the cap";
    free_pixels(a, 6 * kMiB);
    free_pixels(b, 10 * kMiB + 5);
    const std::size_t freed = recycled_pixel_bytes();
    EXPECT_EQ(freed, before + 18 * kMiB);  // in whole huge pages

    // 20 MiB: more than the two freed buffers, with fresh pages after them
    // when nothing else is kept.
    void* big = allocate_pixels(20 * kMiB);
    EXPECT_EQ(recycled_pixel_bytes(), freed > 20 * kMiB ? freed - 20 * kMiB : 0);
    fill(big, 20 * kMiB, 3);
    void* other = allocate_pixels(8 * kMiB);
    fill(other, 8 * kMiB, 4);
    EXPECT_TRUE(all_equal(big, 20 * kMiB, 3));
    free_pixels(big, 20 * kMiB);

    // A smaller buffer takes a part and leaves the rest kept.
    const std::size_t kept = recycled_pixel_bytes();
    void* small = allocate_pixels(5 * kMiB);
    fill(small, 5 * kMiB, 5);
    EXPECT_EQ(recycled_pixel_bytes(), kept - 6 * kMiB);
    EXPECT_TRUE(all_equal(other, 8 * kMiB, 4));
    free_pixels(small, 5 * kMiB);
    free_pixels(other, 8 * kMiB);
    EXPECT_LE(recycled_pixel_bytes(), recycled_pixel_cap());
}

TEST(PixelMemory, SmallBuffersComeFromTheHeap) {
    const std::size_t kept = recycled_pixel_bytes();
    void* p = allocate_pixels(kPixelMemoryThreshold - 1);
    fill(p, kPixelMemoryThreshold - 1, 7);
    free_pixels(p, kPixelMemoryThreshold - 1);
    EXPECT_EQ(recycled_pixel_bytes(), kept);
}

// Freed memory is held until it is given back, and then nothing is: a
// later buffer still works, from fresh pages.
TEST(PixelMemory, GivingBackReturnsEveryKeptPage) {
    void* p = allocate_pixels(12 * kMiB);
    fill(p, 12 * kMiB, 9);
    const auto before_free = std::chrono::steady_clock::now();
    free_pixels(p, 12 * kMiB);
    const auto since = pixel_memory_unreturned_since();
    ASSERT_TRUE(since);
    EXPECT_GE(*since, before_free);
    if (recycled_pixel_cap() != 0) EXPECT_GE(recycled_pixel_bytes(), 12 * kMiB);
    give_back_pixel_memory();
    EXPECT_EQ(recycled_pixel_bytes(), 0u);
    EXPECT_FALSE(pixel_memory_unreturned_since());
    void* q = allocate_pixels(12 * kMiB);
    fill(q, 12 * kMiB, 3);
    EXPECT_TRUE(all_equal(q, 12 * kMiB, 3));
    EXPECT_FALSE(pixel_memory_unreturned_since());  // made, not freed
    free_pixels(q, 12 * kMiB);
    EXPECT_TRUE(pixel_memory_unreturned_since());
}
