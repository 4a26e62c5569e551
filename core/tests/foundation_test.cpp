/*
 * Checks nested error text, float to integer conversion at its limits, and image allocation with
 * its size checks and serial numbers. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "core/image.hpp"
#include "core/numeric.hpp"

using namespace kestro::core;

TEST(ChainedError, DisplayJoinsTheChain) {
    ChainedError e("read /tmp/a.png", ChainedError("open", ChainedError("No such file or directory")));
    EXPECT_EQ(e.display(), "read /tmp/a.png: open: No such file or directory");
    EXPECT_EQ(ChainedError("alone").display(), "alone");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "open");
}

TEST(Numeric, RoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(round_to<int>(2.5f), 3);
    EXPECT_EQ(round_to<int>(-2.5f), -3);
    EXPECT_EQ(round_to<int>(50.5f), 51);
    EXPECT_EQ(saturate_cast<std::uint32_t>(-5.0f), 0u);
    EXPECT_EQ(saturate_cast<std::uint32_t>(1e20f), std::numeric_limits<std::uint32_t>::max());
    // NaN has no nearest integer, so the cast defines it as 0; a plain conversion would be
    // undefined behaviour.
    EXPECT_EQ(saturate_cast<std::int32_t>(std::nanf("")), 0);
    EXPECT_EQ(saturate_cast<std::int32_t>(-1e30), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_u8(127.5f), 128);
    EXPECT_EQ(to_u8(-3.0f), 0);
    EXPECT_EQ(to_u8(300.0f), 255);
    EXPECT_EQ(to_u8(std::nanf("")), 0);
}

TEST(RgbaImage, CheckedAllocationAndSerials) {
    auto ok = RgbaImage::try_create(3, 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->data.size(), 24u);
    for (auto b : ok->data) EXPECT_EQ(b, 0);

    // The first side is 2^32, one past what 32 bits hold. In the second call each side fits, but
    // width × height × 4 overflows 64 bits, so the byte count itself has to be checked.
    EXPECT_FALSE(RgbaImage::try_create(0x100000000ull, 1));
    EXPECT_FALSE(RgbaImage::try_create(0xffffffffull, 0xffffffffull));
    EXPECT_FALSE(RgbaImage::try_create(100000, 100000));  // 40 GB, over the cap
    EXPECT_THROW(RgbaImage::create(100000, 100000), ImageAllocError);
    EXPECT_TRUE(RgbaImage::try_create(0, 5));

    RgbaImage a = RgbaImage::filled(2, 2, {1, 2, 3, 4});
    RgbaImage b = a;
    // A copy gets a serial of its own although its pixels are equal, while a move carries the old
    // serial along.
    EXPECT_NE(a.serial(), b.serial());
    EXPECT_EQ(a.data, b.data);
    const auto s = a.serial();
    RgbaImage c = std::move(a);
    EXPECT_EQ(c.serial(), s);
}

// Large buffers are rounded up to whole huge pages in the normal build; the
// sanitizer build must allocate exactly, or an overrun into the rounding
// would go unseen.
TEST(RgbaImage, SanitizerSeesAnOverrunOfALargeBuffer) {
#if defined(__SANITIZE_ADDRESS__)
    // 5 MiB is not a whole number of 2 MiB huge pages, so rounding up would leave room for this
    // write and hide it.
    EXPECT_DEATH(
        {
            PixelBuffer buffer(std::size_t{5} << 20);
            volatile std::uint8_t* p = buffer.data();
            p[buffer.size()] = 1;
        },
        "heap-buffer-overflow");
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}
