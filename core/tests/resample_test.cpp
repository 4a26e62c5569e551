#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/ops/resample.hpp"
#include "core/tests/test_images.hpp"

using namespace kestro::core;
using kestro::core::fixtures::random_image;

namespace {

// Opaque red on the left half, transparent black on the right.
RgbaImage red_next_to_clear(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w / 2; ++x) img.set(x, y, {255, 0, 0, 255});
    }
    return img;
}

RgbaImage transposed(const RgbaImage& img) {
    RgbaImage t = RgbaImage::create(img.height, img.width);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) t.set(y, x, img.get(x, y));
    }
    return t;
}

}  // namespace

TEST(Resample, SameSizeIsAnExactCopy) {
    const RgbaImage src = random_image(37, 23, 1);
    const RgbaImage out = resize_rgba(src, 37, 23);
    EXPECT_EQ(out.width, 37u);
    EXPECT_EQ(out.height, 23u);
    EXPECT_EQ(out.data, src.data);
    EXPECT_EQ(resample(src, 37, 23, ResampleFilter::Mitchell, false).data, src.data);
}

TEST(Resample, SameAreaOtherShapeIsResampledNotCopied) {
    // A horizontal ramp, 4 × 2: every row the same.
    RgbaImage src = RgbaImage::create(4, 2);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const auto v = static_cast<std::uint8_t>(x * 80);
            src.set(x, y, {v, v, v, 255});
        }
    }
    const RgbaImage out = resize_rgba(src, 2, 4);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 4u);
    for (std::uint32_t y = 1; y < 4; ++y) {
        EXPECT_EQ(out.get(0, y), out.get(0, 0));
        EXPECT_EQ(out.get(1, y), out.get(1, 0));
    }
    EXPECT_LT(out.get(0, 0)[0], out.get(1, 0)[0]);
    EXPECT_NE(out.data, src.data);
}

TEST(Resample, EmptyTargetsAndSources) {
    const RgbaImage src = random_image(5, 5, 2);
    const RgbaImage flat = resize_rgba(src, 0, 10);
    EXPECT_EQ(flat.width, 0u);
    EXPECT_EQ(flat.height, 10u);
    EXPECT_TRUE(flat.data.empty());

    const RgbaImage grown = resize_rgba(RgbaImage{}, 4, 4);
    EXPECT_EQ(grown.width, 4u);
    EXPECT_EQ(grown.height, 4u);
    EXPECT_EQ(grown.data, PixelBuffer(64, 0));

    const RgbaImage from_line = resize_rgba(RgbaImage::create(0, 7), 3, 2);
    EXPECT_EQ(from_line.data, PixelBuffer(24, 0));
}

TEST(Resample, UniformColourSurvivesEveryFilterAndSize) {
    const Rgba8 c{37, 100, 200, 128};
    const RgbaImage src = RgbaImage::filled(150, 90, c);
    struct Case {
        ResampleFilter filter;
        bool premultiplied;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {ResampleFilter::Lanczos3, true, 41, 17},  {ResampleFilter::Lanczos3, false, 300, 20},
        {ResampleFilter::Mitchell, true, 301, 181}, {ResampleFilter::Mitchell, false, 151, 90},
        {ResampleFilter::Box, true, 7, 5},          {ResampleFilter::Box, false, 149, 200},
        {ResampleFilter::Lanczos3, true, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(k.filter) << " " << k.premultiplied << " " << k.w << "x"
                                        << k.h);
        const RgbaImage out = resample(src, k.w, k.h, k.filter, k.premultiplied);
        ASSERT_EQ(out.width, k.w);
        ASSERT_EQ(out.height, k.h);
        for (std::uint32_t y = 0; y < k.h; ++y) {
            for (std::uint32_t x = 0; x < k.w; ++x) ASSERT_EQ(out.get(x, y), c) << x << "," << y;
        }
    }
}

TEST(Resample, PremultipliedAlphaLeavesNoDarkFringe) {
    const RgbaImage src = red_next_to_clear(16, 8);
    for (auto [w, h] : {std::pair{7u, 5u}, std::pair{40u, 20u}, std::pair{9u, 30u}}) {
        const RgbaImage out = resize_rgba(src, w, h);
        int partial = 0;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgba8 p = out.get(x, y);
                if (p[3] == 0) continue;
                EXPECT_EQ(p[0], 255) << w << "x" << h << " at " << x;
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
                partial += p[3] < 255;
            }
        }
        EXPECT_GT(partial, 0) << "the edge should fade in alpha only";
    }
    // Filtering straight colour does bleed the black in.
    const RgbaImage straight = resample(src, 40, 20, ResampleFilter::Mitchell, false);
    bool darkened = false;
    for (std::uint32_t x = 0; x < 40; ++x) {
        const Rgba8 p = straight.get(x, 10);
        darkened |= p[3] > 0 && p[0] < 250;
    }
    EXPECT_TRUE(darkened);
}

TEST(Resample, ResizePicksLanczosWhenEitherSideShrinks) {
    const RgbaImage src = random_image(60, 40, 3);
    struct Case {
        std::uint32_t w, h;
        ResampleFilter filter;
    };
    for (const Case& k : {Case{30, 20, ResampleFilter::Lanczos3}, Case{59, 80, ResampleFilter::Lanczos3},
                          Case{120, 39, ResampleFilter::Lanczos3}, Case{61, 40, ResampleFilter::Mitchell},
                          Case{90, 100, ResampleFilter::Mitchell}}) {
        EXPECT_EQ(resize_rgba(src, k.w, k.h).data, resample(src, k.w, k.h, k.filter, true).data) << k.w << "x" << k.h;
    }
    EXPECT_NE(resample(src, 90, 100, ResampleFilter::Lanczos3, true).data,
              resample(src, 90, 100, ResampleFilter::Mitchell, true).data);
}

TEST(Resample, ShrinkingWidensTheKernelInsteadOfAliasing) {
    // One-pixel black and white stripes must average to grey, not alias to
    // one of the two.
    RgbaImage src = RgbaImage::create(256, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint8_t v = x % 2 ? 255 : 0;
            src.set(x, y, {v, v, v, 255});
        }
    }
    for (std::uint32_t w : {64u, 50u, 23u}) {
        const RgbaImage out = resize_rgba(src, w, 4);
        for (std::uint32_t x = 1; x + 1 < w; ++x) EXPECT_NEAR(out.get(x, 2)[0], 127.5, 8.0) << w << " at " << x;
    }
}

TEST(Resample, RampKeepsItsPositionWhenShrinking) {
    // Pixel x holds x, so the output pixel centred at source 4i + 2 reads the
    // ramp's value there, 4i + 1.5.
    RgbaImage src = RgbaImage::create(256, 256);
    for (std::uint32_t y = 0; y < 256; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            const auto v = static_cast<std::uint8_t>(x);
            src.set(x, y, {v, static_cast<std::uint8_t>(y), 0, 255});
        }
    }
    const RgbaImage out = resize_rgba(src, 64, 64);
    for (std::uint32_t i = 3; i < 61; ++i) {
        EXPECT_NEAR(out.get(i, 30)[0], 4.0 * i + 1.5, 1.0) << i;
        EXPECT_NEAR(out.get(30, i)[1], 4.0 * i + 1.5, 1.0) << i;
    }
}

TEST(Resample, UnchangedSideIsNotBlurred) {
    // Only the height grows: each column keeps its own colour exactly.
    RgbaImage src = RgbaImage::create(6, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) src.set(x, y, {static_cast<std::uint8_t>(x * 50), 10, 20, 255});
    }
    const RgbaImage out = resize_rgba(src, 6, 9);
    for (std::uint32_t y = 0; y < 9; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(out.get(x, y), src.get(x, 0)) << x << "," << y;
    }
}

TEST(Resample, HorizontalAndVerticalPassesAgree) {
    // Sizes cross several tiles both ways; transposing input and output must
    // give the same pixels up to float rounding.
    const RgbaImage src = random_image(300, 211, 4);
    const RgbaImage srct = transposed(src);
    struct Case {
        std::uint32_t w, h;
        ResampleFilter filter;
    };
    for (const Case& k : {Case{130, 260, ResampleFilter::Lanczos3}, Case{517, 400, ResampleFilter::Mitchell},
                          Case{77, 53, ResampleFilter::Box}}) {
        const RgbaImage a = resample(src, k.w, k.h, k.filter, true);
        const RgbaImage b = transposed(resample(srct, k.h, k.w, k.filter, true));
        ASSERT_EQ(a.data.size(), b.data.size());
        int worst = 0;
        for (std::size_t i = 0; i < a.data.size(); ++i) worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
        EXPECT_LE(worst, 1) << k.w << "x" << k.h;
    }
}

TEST(Thumbnail, SizesFollowTheLongerSide) {
    struct Case {
        std::uint32_t w, h, max, out_w, out_h;
    };
    for (const Case& k : {Case{300, 100, 64, 64, 21}, Case{1000, 1, 64, 64, 1}, Case{1, 1000, 64, 1, 64},
                          Case{50, 40, 64, 50, 40}, Case{64, 64, 64, 64, 64}, Case{640, 480, 300, 300, 225}}) {
        const RgbaImage src = random_image(k.w, k.h, k.w + k.h);
        const RgbaImage t = make_thumbnail(src, k.max);
        EXPECT_EQ(t.width, k.out_w) << k.w << "x" << k.h;
        EXPECT_EQ(t.height, k.out_h) << k.w << "x" << k.h;
        if (k.w <= k.max && k.h <= k.max) {
            EXPECT_EQ(t.data, src.data);
        }
    }
}

TEST(Thumbnail, BoxFilterIsTheAreaWeightedPremultipliedMean) {
    // 3 → 2 columns: output 0 covers source [0, 1.5), output 1 [1.5, 3).
    RgbaImage src = RgbaImage::create(3, 1);
    src.set(0, 0, {0, 0, 0, 255});
    src.set(1, 0, {90, 90, 90, 255});
    src.set(2, 0, {30, 30, 30, 255});
    const RgbaImage out = make_thumbnail(src, 2);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.get(0, 0), (Rgba8{30, 30, 30, 255}));
    EXPECT_EQ(out.get(1, 0), (Rgba8{50, 50, 50, 255}));

    // Half-covered by a transparent blue pixel: alpha halves, colour stays red.
    RgbaImage half = RgbaImage::create(2, 2);
    half.set(0, 0, {255, 0, 0, 255});
    half.set(1, 0, {0, 0, 255, 0});
    half.set(0, 1, {255, 0, 0, 255});
    half.set(1, 1, {0, 0, 255, 0});
    EXPECT_EQ(make_thumbnail(half, 1).get(0, 0), (Rgba8{255, 0, 0, 128}));
}

// A split keeps its two sides apart on each axis: an opaque block beside
// transparency scales to an opaque block beside transparency, at any
// scale, with none of either side's pixels in the other's.
TEST(ResizeRgbaSplit, KeepsTheSidesApart) {
    RgbaImage src = RgbaImage::create(120, 90);
    for (std::uint32_t y = 10; y < 70; ++y)
        for (std::uint32_t x = 30; x < 100; ++x) src.set(x, y, {200, static_cast<std::uint8_t>(x), 40, 255});
    const struct {
        std::uint32_t w, h;
        ResizeSplit xs, ys;
    } cases[] = {
        {60, 45, {30, 100, 15, 50}, {10, 70, 5, 35}},       // half, Lanczos3
        {204, 153, {30, 100, 51, 170}, {10, 70, 17, 119}},  // 1.7 ×, Mitchell
        {40, 30, {30, 100, 10, 33}, {10, 70, 3, 23}},       // a third
    };
    for (const auto& c : cases) {
        const RgbaImage out = resize_rgba_split(src, c.w, c.h, c.xs, c.ys);
        ASSERT_EQ(out.width, c.w);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const bool inside = x >= c.xs.dst_lo && x < c.xs.dst_hi && y >= c.ys.dst_lo && y < c.ys.dst_hi;
                const Rgba8 p = out.get(x, y);
                ASSERT_EQ(p[3], inside ? 255 : 0) << c.w << "×" << c.h << " at " << x << "," << y;
                if (inside) EXPECT_EQ(p[0], 200) << c.w << "×" << c.h << " at " << x << "," << y;
            }
        }
    }
    // Without a split that cuts anything, the pixels are resize_rgba's.
    EXPECT_EQ(resize_rgba_split(src, 60, 45, {0, 120, 0, 60}, {0, 90, 0, 45}).data, resize_rgba(src, 60, 45).data);
}

// A split that a pixel's kernel barely reaches across: halved, output
// column 14 is taken as inside although its kernel is centred a pixel
// before the opaque columns, so its own side holds only a sliver of the
// kernel. Renormalised alone, that sliver's lobes would amplify the
// stripes of 100 and 150 into an opaque colour far outside them; taken with
// the transparent side, the pixel stays nearly clear.
TEST(ResizeRgbaSplit, ASliverOfTheKernelIsNotAmplifiedIntoAnOpaquePixel) {
    RgbaImage src = RgbaImage::create(120, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 30; x < 120; ++x) src.set(x, y, {200, std::uint8_t(x % 2 != 0 ? 150 : 100), 40, 255});
    }
    const RgbaImage out = resize_rgba_split(src, 60, 2, {30, 120, 14, 60}, {0, 4, 0, 2});
    for (std::uint32_t x = 0; x < 60; ++x) {
        const Rgba8 p = out.get(x, 0);
        const int beyond = std::max({0, 100 - int{p[1]}, int{p[1]} - 150});
        EXPECT_LE(beyond * p[3], 10 * 255) << "column " << x << ": green " << int{p[1]} << ", alpha " << int{p[3]};
    }
    EXPECT_EQ(out.get(20, 0)[3], 255);
}
