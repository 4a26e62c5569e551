/*
 * Pins the exact text built from a pointer position and from a canvas size with its layer count.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/panels/status_bar.hpp"

namespace kestro {
namespace {

TEST(StatusBar, PointerReadoutRoundsDownAndSaturates) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<PointF> pos;
        const char* want;
    };
    // Rounding is towards negative infinity, so -0.2 gives -1, not 0. Values beyond int stop at
    // its limits, and NaN reads as 0.
    const Case cases[] = {
        {std::nullopt, ""},
        {PointF{12.7f, -0.2f}, "x 12  y -1"},
        {PointF{-3.0f, 0.999f}, "x -3  y 0"},
        {PointF{kNan, 1e20f}, "x 0  y 2147483647"},
        {PointF{-1e20f, -std::numeric_limits<float>::infinity()}, "x -2147483648  y -2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(pointer_readout(c.pos), c.want);
}

TEST(StatusBar, SizeTextSingularAndPlural) {
    EXPECT_EQ(canvas_size_text(800, 600, 0), "");
    EXPECT_EQ(canvas_size_text(800, 600, 1), "800 × 600 px · 1 layer");
    EXPECT_EQ(canvas_size_text(800, 600, 3), "800 × 600 px · 3 layers");
    // The largest 32-bit unsigned width must not print as negative.
    EXPECT_EQ(canvas_size_text(4294967295u, 1, 2), "4294967295 × 1 px · 2 layers");
}

}  // namespace
}  // namespace kestro
