/*
 * Pins down apply_adjustments, which changes an RgbaImage in place by brightness, contrast,
 * saturation, warmth and inversion, either everywhere (std::nullopt) or inside a PixelRect. Fixed
 * input and output pixels settle the arithmetic and the order of the steps; the later tests cover
 * clipping, empty images and larger sizes. The call overwrites its argument, so tests that compare
 * against the input keep an untouched copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/adjust.hpp"
#include "core/tests/test_images.hpp"

using namespace kestro::core;
using kestro::core::fixtures::random_image;

namespace {

// One row holding grey pixels of the given values, opaque.
RgbaImage grey_row(std::initializer_list<std::uint8_t> values) {
    RgbaImage img = RgbaImage::create(static_cast<std::uint32_t>(values.size()), 1);
    std::uint32_t x = 0;
    for (auto v : values) img.set(x++, 0, {v, v, v, 255});
    return img;
}

// Comparing pixels as text makes a failure print all four channels at once. std::to_string takes
// each channel as an integer, so 77 shows as digits and not as a character.
std::string px(Rgba8 c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]) + ")";
}

Adjustments make(float brightness, float contrast, float saturation, float warmth, bool invert = false) {
    Adjustments a;
    a.brightness = brightness;
    a.contrast = contrast;
    a.saturation = saturation;
    a.warmth = warmth;
    a.invert = invert;
    return a;
}

}  // namespace

TEST(Adjust, WorkedValues) {
    struct Case {
        const char* what;
        Adjustments adj;
        Rgba8 in, want;
    };
    const float nan = std::nanf("");
    // Brightness ±100 fits a shift of 127.5 with halves rounded up: 0 + 127.5 gives 128, and 128 -
    // 127.5 gives 1. Warmth 100 adds 30 to red and takes 30 from blue. Full desaturation fits the
    // Rec. 709 luma weights: 0.2126 × 10 + 0.7152 × 20 + 0.0722 × 200 = 30.87, so 31. Invert after
    // warmth turns 130, 100, 70 into 125, 155, 185; inverting first would give 185, 155, 125.
    const Case cases[] = {
        {"contrast 100", make(0, 100, 0, 0), {0, 100, 128, 255}, {0, 0, 130, 255}},
        {"contrast 100 top", make(0, 100, 0, 0), {255, 255, 255, 9}, {255, 255, 255, 9}},
        {"brightness 100", make(100, 0, 0, 0), {0, 128, 0, 255}, {128, 255, 128, 255}},
        {"brightness 150 acts as 100", make(150, 0, 0, 0), {0, 128, 0, 255}, {128, 255, 128, 255}},
        {"brightness -100", make(-100, 0, 0, 0), {255, 128, 127, 255}, {128, 1, 0, 255}},
        {"warmth 100", make(0, 0, 0, 100), {100, 100, 100, 255}, {130, 100, 70, 255}},
        {"warmth -100", make(0, 0, 0, -100), {10, 100, 240, 255}, {0, 100, 255, 255}},
        {"invert", make(0, 0, 0, 0, true), {0, 100, 255, 77}, {255, 155, 0, 77}},
        {"invert after warmth", make(0, 0, 0, 100, true), {100, 100, 100, 255}, {125, 155, 185, 255}},
        {"contrast -100", make(0, -100, 0, 0), {0, 77, 255, 255}, {128, 128, 128, 255}},
        {"alpha 1 is adjusted", make(0, 0, 0, 0, true), {1, 2, 3, 1}, {254, 253, 252, 1}},
        {"transparent untouched", make(50, 50, -100, 50, true), {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"saturation -100 red", make(0, 0, -100, 0), {255, 0, 0, 255}, {54, 54, 54, 255}},
        {"saturation -100 green", make(0, 0, -100, 0), {0, 255, 0, 255}, {182, 182, 182, 255}},
        {"saturation -100 mixed", make(0, 0, -100, 0), {10, 20, 200, 255}, {31, 31, 31, 255}},
        {"saturation 100", make(0, 0, 100, 0), {100, 150, 200, 255}, {57, 157, 255, 255}},
        {"saturation after invert", make(0, 0, -100, 0, true), {255, 255, 0, 255}, {18, 18, 18, 255}},
        // A NaN parameter is neutral; the other parameters still apply.
        {"NaN brightness", make(nan, 0, 0, 0, true), {0, 100, 255, 255}, {255, 155, 0, 255}},
        {"NaN saturation", make(0, 0, nan, 100), {100, 100, 100, 255}, {130, 100, 70, 255}},
    };
    for (const Case& c : cases) {
        RgbaImage img = RgbaImage::filled(1, 1, c.in);
        apply_adjustments(img, c.adj, std::nullopt);
        EXPECT_EQ(px(img.get(0, 0)), px(c.want)) << c.what;
    }
}

TEST(Adjust, ContrastMapsTheFullRange) {
    // The same values as the contrast 100 case, but as neighbours in one row and one call. The
    // pixels are grey, so checking the green channel alone is enough.
    RgbaImage img = grey_row({0, 100, 128, 255});
    apply_adjustments(img, make(0, 100, 0, 0), std::nullopt);
    const std::uint8_t want[] = {0, 0, 130, 255};
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(img.get(x, 0)[1], want[x]) << x;
}

TEST(Adjust, NothingToDoLeavesTheImageAlone) {
    const RgbaImage orig = random_image(13, 9, 5);
    RgbaImage img = orig;
    apply_adjustments(img, Adjustments{}, std::nullopt);
    apply_adjustments(img, Adjustments{}, PixelRect{0, 0, 13, 9});
    EXPECT_EQ(img.data, orig.data);

    // An image without pixels must be accepted even when there is an adjustment to apply, hence
    // invert and not the neutral settings.
    RgbaImage empty;
    apply_adjustments(empty, make(0, 0, 0, 0, true), std::nullopt);
    EXPECT_TRUE(empty.data.empty());
}

TEST(Adjust, RectIsClippedToTheImage) {
    const RgbaImage orig = random_image(16, 12, 9);
    const Adjustments inv = make(0, 0, 0, 0, true);
    struct Case {
        PixelRect rect;
        // Signed 64-bit edges, half open: the pixel at r or b is already outside. Comparing them
        // with the unsigned x and y below is done in 64 bits, so no sign is lost.
        std::int64_t l, t, r, b;  // the expected area
    };
    constexpr auto max32 = std::numeric_limits<std::int32_t>::max();
    constexpr auto min32 = std::numeric_limits<std::int32_t>::min();
    // The right edge is x + width: -4 + 7 = 3 in the second case. The last two need sums wider
    // than 32 bits. From min32 a width of 0xffffffff ends at 2147483647, past the whole image,
    // while from max32 the area starts beyond it.
    const Case cases[] = {
        {{3, 2, 5, 4}, 3, 2, 8, 6},
        {{-4, -3, 7, 5}, 0, 0, 3, 2},
        {{10, 9, 100, 100}, 10, 9, 16, 12},
        {{20, 0, 4, 4}, 0, 0, 0, 0},
        {{2, 2, 0, 5}, 0, 0, 0, 0},
        {{max32, max32, 0xffffffffu, 0xffffffffu}, 0, 0, 0, 0},
        {{min32, min32, 0xffffffffu, 0xffffffffu}, 0, 0, 16, 12},
    };
    for (const Case& c : cases) {
        RgbaImage img = orig;
        apply_adjustments(img, inv, c.rect);
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                Rgba8 want = orig.get(x, y);
                // Inversion skips fully transparent pixels even inside the rectangle, so the
                // expectation leaves them as they were.
                if (x >= c.l && x < c.r && y >= c.t && y < c.b && want[3] != 0)
                    want = {static_cast<std::uint8_t>(255 - want[0]), static_cast<std::uint8_t>(255 - want[1]),
                            static_cast<std::uint8_t>(255 - want[2]), want[3]};
                ASSERT_EQ(px(img.get(x, y)), px(want)) << "rect " << c.rect.x << "," << c.rect.y << " at " << x
                                                       << "," << y;
            }
    }
}

TEST(Adjust, LargeImageKeepsAlphaAndIsDeterministic) {
    const RgbaImage orig = random_image(701, 257, 3);
    RgbaImage img = orig;
    // Inverting twice restores each visible channel, as 255 - (255 - v) = v, and transparent
    // pixels are skipped both times. A row or pixel handled once or three times would therefore
    // show up in the comparison.
    apply_adjustments(img, make(0, 0, 0, 0, true), std::nullopt);
    apply_adjustments(img, make(0, 0, 0, 0, true), std::nullopt);
    EXPECT_EQ(img.data, orig.data);

    // Every row gets the same treatment: a row compares equal to the same
    // pixels adjusted alone.
    const Adjustments adj = make(12.5f, -30.0f, 40.0f, 17.0f);
    RgbaImage whole = orig;
    apply_adjustments(whole, adj, std::nullopt);
    // Steps of 37 sample seven rows, 0 to 222, spread over the 257.
    for (std::uint32_t y = 0; y < orig.height; y += 37) {
        RgbaImage one = RgbaImage::create(orig.width, 1);
        std::copy(orig.row(y), orig.row(y) + orig.stride(), one.data.begin());
        apply_adjustments(one, adj, std::nullopt);
        EXPECT_TRUE(std::equal(one.data.begin(), one.data.end(), whole.row(y))) << "row " << y;
        for (std::uint32_t x = 0; x < orig.width; ++x) ASSERT_EQ(whole.get(x, y)[3], orig.get(x, y)[3]);
    }
}
