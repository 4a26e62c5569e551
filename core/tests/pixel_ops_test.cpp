/*
 * Checks the pixel operations behind editing: rotating an image, finding the content inside a
 * plain border, erasing a rectangle of a layer, pixelating an area and flattening rows onto a
 * background. Each test builds a small image with known or seeded pixels, runs one operation and
 * compares sizes, rectangles or single pixels with values worked out beforehand. Two things recur:
 * rectangles may lie partly or wholly outside the image, with edges past 32 bits, and pixels the
 * operation does not cover must stay as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/ops/pixel_ops.hpp"
#include "core/tests/test_images.hpp"

using namespace kestro::core;
using kestro::core::fixtures::random_image;

namespace {

// The layer starts as text at revision 3, so a test can tell an erase that took effect (raster,
// revision 4) from one that changed nothing.
Layer text_layer(std::int32_t x, std::int32_t y, RgbaImage img) {
    Layer l;
    l.id = 7;
    l.x = x;
    l.y = y;
    l.image = share(std::move(img));
    TextProps props;
    props.text = "hello";
    l.kind = LayerKind::text(props);
    l.revision = 3;
    return l;
}

}  // namespace

// The output is the bounding box of the turned image, rounded up. 100 × 50 by 30 degrees gives
// 86.6 + 25 = 111.6, so 112 wide, and 50 + 43.3 = 93.3, so 94 tall. Quarter and half turns must
// come out exact: a cosine that is only nearly zero must not add a pixel. An empty image still
// gives 1 × 1.
TEST(RotateImage, OutputSizes) {
    struct Case {
        std::uint32_t w, h;
        float degrees;
        std::uint32_t out_w, out_h;
    };
    for (const Case& k : {Case{100, 50, 90.0f, 50, 100}, Case{100, 50, 30.0f, 112, 94}, Case{100, 50, 0.0f, 100, 50},
                          Case{100, 50, -90.0f, 50, 100}, Case{100, 50, 180.0f, 100, 50},
                          Case{100, 100, 45.0f, 142, 142}, Case{0, 0, 30.0f, 1, 1}}) {
        const RgbaImage out = rotate_image(RgbaImage::filled(k.w, k.h, {1, 2, 3, 255}), k.degrees);
        EXPECT_EQ(out.width, k.out_w) << k.w << "x" << k.h << " by " << k.degrees;
        EXPECT_EQ(out.height, k.out_h) << k.w << "x" << k.h << " by " << k.degrees;
    }
}

TEST(RotateImage, ZeroDegreesKeepsPixelsButClearsTransparentOnes) {
    RgbaImage src = random_image(100, 50, 11);
    src.set(5, 5, {200, 100, 50, 0});
    const RgbaImage out = rotate_image(src, 0.0f);
    ASSERT_EQ(out.width, 100u);
    ASSERT_EQ(out.height, 50u);
    for (std::uint32_t y = 0; y < 50; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            Rgba8 want = src.get(x, y);
            // Where alpha is 0 the colour carries no meaning, and the rotation writes zeros for
            // it; (5, 5) was set to make sure such a pixel occurs.
            if (want[3] == 0) want = {0, 0, 0, 0};
            ASSERT_EQ(out.get(x, y), want) << x << "," << y;
        }
    }
}

TEST(RotateImage, ThirtyDegreesOfASmallImagePixelByPixel) {
    // Worked through the bilinear, premultiplied sampling by hand in 32-bit
    // floats; covers partly transparent neighbours and the edge.
    RgbaImage src = RgbaImage::create(3, 3);
    const Rgba8 in[3][3] = {{{200, 10, 30, 255}, {0, 250, 0, 128}, {5, 6, 7, 0}},
                            {{90, 90, 200, 64}, {255, 255, 255, 255}, {10, 200, 100, 200}},
                            {{1, 2, 3, 30}, {100, 0, 50, 255}, {40, 80, 120, 160}}};
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) src.set(x, y, in[y][x]);
    }
    // The box is 3 × 0.866 + 3 × 0.5 = 4.1, rounded up to 5. The middle pixel falls on the middle
    // of the source and is copied unchanged. Pixel (1, 0) draws on a single coloured source pixel,
    // so it keeps the colour 200, 10, 30 and only its alpha drops to 26; averaging without
    // premultiplied alpha would darken it.
    const Rgba8 want[5][5] = {
        {{0, 0, 0, 0}, {200, 10, 30, 26}, {200, 10, 30, 68}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {167, 34, 82, 85}, {143, 105, 46, 187}, {0, 250, 0, 51}, {0, 0, 0, 0}},
        {{1, 2, 3, 8}, {114, 92, 144, 75}, {255, 255, 255, 255}, {47, 212, 116, 112}, {0, 0, 0, 0}},
        {{1, 2, 3, 3}, {94, 0, 47, 109}, {87, 60, 93, 210}, {19, 162, 106, 118}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {40, 80, 120, 43}, {40, 80, 120, 16}, {0, 0, 0, 0}},
    };
    const RgbaImage out = rotate_image(src, 30.0f);
    ASSERT_EQ(out.width, 5u);
    ASSERT_EQ(out.height, 5u);
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(out.get(x, y), want[y][x]) << x << "," << y;
    }
}

TEST(RotateImage, QuarterTurnIsClockwise) {
    // 3 × 2 source; a clockwise quarter turn sends (x, y) to (h - 1 - y, x).
    RgbaImage src = RgbaImage::create(3, 2);
    for (std::uint32_t y = 0; y < 2; ++y) {
        // Red holds the column and green the row, so each source pixel is unique and a turn the
        // wrong way or a mirrored result cannot match.
        for (std::uint32_t x = 0; x < 3; ++x) src.set(x, y, {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 99, 255});
    }
    const RgbaImage out = rotate_image(src, 90.0f);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 3u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(out.get(1 - y, x), src.get(x, y)) << x << "," << y;
    }
}

TEST(RotateImage, FreeAngleKeepsColourAndFillsCornersWithTransparency) {
    const Rgba8 c{200, 40, 90, 255};
    const RgbaImage out = rotate_image(RgbaImage::filled(60, 40, c), 30.0f);
    EXPECT_EQ(out.get(0, 0), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(out.get(out.width - 1, out.height - 1), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(out.get(out.width / 2, out.height / 2), c);
    // Counts the soft edge pixels. Without the final check, a rotation that cut the edge off hard
    // would also pass the colour checks in the loop.
    int partial = 0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const Rgba8 p = out.get(x, y);
            if (p[3] == 0) continue;
            // Edge pixels fade in alpha only: the transparent outside has no colour.
            ASSERT_EQ(p[0], c[0]);
            ASSERT_EQ(p[1], c[1]);
            ASSERT_EQ(p[2], c[2]);
            partial += p[3] < 255;
        }
    }
    EXPECT_GT(partial, 0);
}

TEST(TrimBorder, FindsContentInsideUniformBorder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;
        Rgba8 mark;
        std::uint8_t tolerance;
        std::optional<PixelRect> want;
    };
    // The two marks at (2, 1) and (6, 7) give a width of 6 - 2 + 1 = 5 and a height of 7 - 1 + 1 =
    // 7. The tolerance is inclusive and looks at the largest channel difference: 240 against 255
    // differs by 15, which is still border at 15 and content at 14.
    const std::vector<Case> cases = {
        {"uniform", {}, {0, 0, 0, 0}, 0, std::nullopt},
        {"one red pixel", {{3, 4}}, {255, 0, 0, 255}, 0, PixelRect{3, 4, 1, 1}},
        {"two pixels span a box", {{2, 1}, {6, 7}}, {255, 0, 0, 255}, 0, PixelRect{2, 1, 5, 7}},
        {"difference at the tolerance", {{3, 4}}, {250, 240, 255, 255}, 15, std::nullopt},
        {"difference above the tolerance", {{3, 4}}, {250, 240, 255, 255}, 14, PixelRect{3, 4, 1, 1}},
        {"alpha differs", {{9, 9}}, {255, 255, 255, 200}, 0, PixelRect{9, 9, 1, 1}},
    };
    for (const Case& k : cases) {
        RgbaImage img = RgbaImage::filled(10, 10, {255, 255, 255, 255});
        for (auto [x, y] : k.marks) img.set(x, y, k.mark);
        EXPECT_EQ(trim_border(img, k.tolerance), k.want) << k.name;
    }
    EXPECT_EQ(trim_border(RgbaImage{}, 0), std::nullopt);
    EXPECT_EQ(trim_border(RgbaImage::create(0, 5), 0), std::nullopt);
}

TEST(TrimBorder, TransparentReferenceLooksOnlyAtAlpha) {
    RgbaImage img = RgbaImage::create(8, 6);
    img.set(1, 1, {255, 0, 0, 0});     // coloured but transparent: border
    img.set(6, 2, {0, 0, 0, 10});       // faint content
    img.set(4, 4, {50, 60, 70, 9});
    // With tolerance 9 only the alpha of 10 stands out. With 8 the alpha of 9 counts too, so the
    // box runs over columns 4 to 6 and rows 2 to 4. The red pixel at (1, 1) has alpha 0 and never
    // widens it.
    EXPECT_EQ(trim_border(img, 9), (PixelRect{6, 2, 1, 1}));
    EXPECT_EQ(trim_border(img, 8), (PixelRect{4, 2, 3, 3}));
    EXPECT_EQ(trim_border(img, 10), std::nullopt);
}

TEST(EraseRect, ClearsTheIntersectionAndMakesTheLayerRaster) {
    std::vector<Layer> layers;
    layers.push_back(text_layer(10, 20, RgbaImage::filled(8, 6, {9, 9, 9, 255})));
    const SharedImage before = layers[0].image;

    erase_rect(layers, 0, PixelRect{12, 22, 1, 1});
    // The rectangle is in canvas coordinates: (12, 22) less the layer's place (10, 20) is pixel
    // (2, 2). The erase puts a new image into the layer instead of writing into the shared one,
    // which other holders may still be showing.
    const Layer& l = layers[0];
    EXPECT_TRUE(l.kind.is_raster());
    EXPECT_EQ(l.revision, 4u);
    EXPECT_NE(l.image, before);
    EXPECT_EQ(before->get(2, 2), (Rgba8{9, 9, 9, 255}));  // holders of the old image see no change
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(l.image->get(x, y), (x == 2 && y == 2 ? Rgba8{0, 0, 0, 0} : Rgba8{9, 9, 9, 255}));
        }
    }

    // Partly outside the layer, with far edges that overflow 32 bits.
    erase_rect(layers, 0, PixelRect{16, std::numeric_limits<std::int32_t>::min(), 0xffffffffu, 0xffffffffu});
    // The left edge 16 is column 6 of the layer, so columns 6 and 7 are cleared in each row. The
    // right edge, 16 + 4294967295, would wrap to 15 in 32 bits and make the rectangle look empty,
    // so edges need wider arithmetic.
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(layers[0].image->get(x, y)[3], (x >= 6 || (x == 2 && y == 2)) ? 0 : 255);
    }
}

TEST(EraseRect, MissOrBadIndexChangesNothing) {
    std::vector<Layer> layers;
    layers.push_back(text_layer(10, 20, RgbaImage::filled(8, 6, {9, 9, 9, 255})));
    const SharedImage before = layers[0].image;
    // Far edges are exclusive: the first rectangle ends exactly at the layer's corner (10, 20) and
    // the second starts at its right edge, 10 + 8 = 18. The third has no width and the last starts
    // far to the right. None of them may turn the text into raster or raise the revision.
    for (const PixelRect& r : {PixelRect{0, 0, 10, 20}, PixelRect{18, 20, 5, 5}, PixelRect{12, 22, 0, 3},
                               PixelRect{std::numeric_limits<std::int32_t>::max(), 22, 0xffffffffu, 1}}) {
        erase_rect(layers, 0, r);
        EXPECT_TRUE(layers[0].kind.is_text());
        EXPECT_EQ(layers[0].revision, 3u);
        EXPECT_EQ(layers[0].image, before);
    }
    // The list holds one layer, so index 1 is out of range and must be ignored.
    erase_rect(layers, 1, PixelRect{10, 20, 8, 6});
    EXPECT_EQ(layers[0].image, before);
}

TEST(Mosaic, SmallBlockSizesUseTwoPixelBlocks) {
    const RgbaImage src = random_image(6, 4, 5);
    for (std::uint32_t block : {0u, 1u, 2u}) {
        RgbaImage img = src;
        apply_mosaic(img, PixelRect{0, 0, 6, 4}, block);
        for (std::uint32_t by = 0; by < 4; by += 2) {
            for (std::uint32_t bx = 0; bx < 6; bx += 2) {
                for (int ch = 0; ch < 4; ++ch) {
                    // The mean of each channel is the plain sum divided by 4 with the fraction
                    // dropped. Sizes 0 and 1 must give the same picture as 2.
                    const int sum = src.get(bx, by)[ch] + src.get(bx + 1, by)[ch] + src.get(bx, by + 1)[ch] +
                                    src.get(bx + 1, by + 1)[ch];
                    for (std::uint32_t y = by; y < by + 2; ++y) {
                        for (std::uint32_t x = bx; x < bx + 2; ++x) EXPECT_EQ(img.get(x, y)[ch], sum / 4) << block;
                    }
                }
            }
        }
    }
}

TEST(Mosaic, EdgeBlocksAreCutToTheAreaAndMeansTruncate) {
    // Area (1, 1) to (6, 6) of an 8 × 8 image: blocks of 2 leave a last
    // column and row one pixel wide.
    RgbaImage img = RgbaImage::filled(8, 8, {50, 50, 50, 50});
    for (std::uint32_t y = 1; y < 6; ++y) {
        for (std::uint32_t x = 1; x < 6; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 2 : 1;
            img.set(x, y, {v, static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 255});
        }
    }
    const RgbaImage before = img;
    apply_mosaic(img, PixelRect{1, 1, 5, 5}, 2);
    // Blocks are counted from the corner of the area, not of the image: columns 1 to 2, 3 to 4,
    // then 5 alone, and the same for rows. Each block divides by the pixels it really has, so the
    // narrow last column keeps its 50 instead of being averaged with pixels outside.
    EXPECT_EQ(img.get(1, 1)[0], 1);          // 1, 2, 2, 1 → 6 / 4 = 1
    EXPECT_EQ(img.get(2, 2)[1], 15);         // columns 1 and 2
    EXPECT_EQ(img.get(5, 1)[1], 50);         // one-pixel-wide last column
    EXPECT_EQ(img.get(5, 1), img.get(5, 2)); // still two rows tall
    EXPECT_NE(img.get(5, 2), img.get(5, 3));
    EXPECT_EQ(img.get(1, 5)[2], 50);         // one-pixel-tall last row
    EXPECT_EQ(img.get(5, 5), before.get(5, 5));
    for (std::uint32_t i = 0; i < 8; ++i) {  // outside the area untouched
        EXPECT_EQ(img.get(0, i), before.get(0, i));
        EXPECT_EQ(img.get(i, 0), before.get(i, 0));
        EXPECT_EQ(img.get(6, i), before.get(6, i));
        EXPECT_EQ(img.get(i, 7), before.get(i, 7));
    }
}

TEST(Mosaic, ClipsToTheImage) {
    const RgbaImage src = random_image(5, 5, 6);
    RgbaImage img = src;
    // The rectangle covers -3 to 0 on both axes. The one pixel left is its own mean, so the image
    // does not change.
    apply_mosaic(img, PixelRect{-3, -3, 4, 4}, 8);  // leaves only (0, 0)
    EXPECT_EQ(img.data, src.data);
    apply_mosaic(img, PixelRect{5, 0, 10, 10}, 3);
    apply_mosaic(img, PixelRect{std::numeric_limits<std::int32_t>::max(), 0, 0xffffffffu, 5}, 3);
    EXPECT_EQ(img.data, src.data);
    apply_mosaic(img, PixelRect{-10, -10, 100, 100}, 100);
    for (std::uint32_t i = 1; i < 25; ++i) EXPECT_EQ(img.get(i % 5, i / 5), img.get(0, 0));
}

TEST(Mosaic, HugeBlockSumsDoNotWrap) {
    // One 4200 × 4200 block of channel values 255 and 253 (mean 254) sums
    // to about 4.48e9 per channel, past 2^32: a 32-bit sum would give 10.
    constexpr std::uint32_t kSide = 4200;
    RgbaImage img = RgbaImage::create_uninit(kSide, kSide);
    for (std::uint32_t y = 0; y < kSide; ++y) {
        std::uint8_t* p = img.row(y);
        // The side is even, so each row has as many 255s as 253s and the mean is exactly 254. The
        // loop fills the whole image, which create_uninit leaves without defined contents.
        for (std::uint32_t x = 0; x < kSide; ++x) std::memset(p + std::size_t{x} * 4, x % 2 ? 253 : 255, 4);
    }
    apply_mosaic(img, PixelRect{0, 0, kSide, kSide}, 5000);
    const std::size_t wrong = static_cast<std::size_t>(
        std::count_if(img.data.begin(), img.data.end(), [](std::uint8_t v) { return v != 254; }));
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(img.get(kSide - 1, kSide - 1), (Rgba8{254, 254, 254, 254}));
}

TEST(FlattenRowsToRgb, CompositesOverTheBackground) {
    struct Case {
        Rgba8 pixel;
        Rgb8 background;
        Rgb8 want;
    };
    // Alpha 51 is 51 / 255 = 0.2, so the last case gives 200 × 0.2 = 40, 100 × 0.2 + 128 × 0.8 =
    // 122.4, stored as 122, and 255 × 0.8 = 204.
    for (const Case& k : {Case{{0, 0, 0, 0}, {255, 255, 255}, {255, 255, 255}},
                          Case{{0, 0, 0, 128}, {255, 255, 255}, {127, 127, 127}},
                          Case{{12, 34, 56, 255}, {255, 255, 255}, {12, 34, 56}},
                          Case{{200, 100, 0, 51}, {0, 128, 255}, {40, 122, 204}}}) {
        RgbaImage img = RgbaImage::filled(3, 4, {9, 9, 9, 9});
        for (std::uint32_t y = 1; y < 3; ++y)
            for (std::uint32_t x = 0; x < 3; ++x) img.set(x, y, k.pixel);
        // Rows 1 and 2 only, and nothing beyond them written.
        std::vector<std::uint8_t> out(19, 77);
        // Two rows of three pixels at three bytes take 18 bytes; the 19th keeps its 77 unless the
        // function writes too far. Rows 0 and 3 hold another colour, so starting at the wrong row
        // shows as well.
        flatten_rows_to_rgb(img, 1, 2, k.background, out.data());
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ((Rgb8{out[i * 3], out[i * 3 + 1], out[i * 3 + 2]}), k.want);
        }
        EXPECT_EQ(out[18], 77);
    }
}
