/*
 * Checks a 2D drawing library from path building through to stored pixels. Paths come from a
 * builder or from shape helpers that yield nothing for bad input; they are then filled or stroked
 * into a pixmap, or into a coverage mask that can in turn cut a pixmap down. The drawing checks
 * read single pixels back, with positions chosen so that the expected coverage can be worked out
 * by hand. Pixmaps hold premultiplied colour while RGBA images hold straight colour, so the
 * conversions are tested in both directions. The last tests draw on very wide pixmaps, where one
 * shape crosses several internal tiles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/vector.hpp"

using namespace kestro::core;

namespace {

// Dereferences the result unchecked, so pass only finite, non-negative sizes: anything else makes
// rect_path return nothing.
Path rect(float x, float y, float w, float h) { return *rect_path(x, y, w, h); }

constexpr Rgba8 kRed{255, 0, 0, 255};

}  // namespace

TEST(PathBuilder, FinishNeedsTwoVerbsAndFiniteCoordinates) {
    PathBuilder pb;
    EXPECT_FALSE(pb.finish());
    // A lone move is one verb and draws nothing, so finish refuses it.
    pb.move_to(1, 1);
    EXPECT_FALSE(pb.finish());
    pb.move_to(1, 1);
    pb.line_to(std::numeric_limits<float>::infinity(), 2);
    EXPECT_FALSE(pb.finish());
    pb.move_to(1, 1);
    pb.line_to(std::nanf(""), 2);
    EXPECT_FALSE(pb.finish());
    // This path succeeds straight after the NaN one, and its bounds hold only its own two points,
    // so a failed finish must discard what was collected too.
    pb.move_to(1, 2);
    pb.line_to(3, -4);
    auto p = pb.finish();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bounds().left, 1.0f);
    // The line runs from y = 2 to y = -4, so the bounds have to be sorted by value and not taken
    // in drawing order.
    EXPECT_EQ(p->bounds().top, -4.0f);
    EXPECT_EQ(p->bounds().right, 3.0f);
    EXPECT_EQ(p->bounds().bottom, 2.0f);
    EXPECT_TRUE(pb.empty());  // finish leaves the builder empty
}

TEST(PathBuilder, QuadraticsBecomeCubicsAndContoursRestartAfterClose) {
    PathBuilder pb;
    pb.move_to(9, 9);
    pb.move_to(0, 0);  // replaces the first move
    // Each cubic control point lies two thirds of the way from an end point to the quadratic's
    // control point: from (0, 0) towards (3, 3) gives (2, 2), and from (6, 0) gives (4, 2).
    pb.quad_to(3, 3, 6, 0);
    pb.close();
    pb.line_to(0, 5);  // starts a new contour at the last move point
    auto p = pb.finish();
    ASSERT_TRUE(p);
    const std::vector<PathVerb> verbs{PathVerb::Move, PathVerb::Cubic, PathVerb::Close, PathVerb::Move,
                                      PathVerb::Line};
    EXPECT_EQ(p->verbs(), verbs);
    // Close stores no point: the five verbs take 1 + 3 + 0 + 1 + 1 = 6 points. The second (0, 0)
    // belongs to the move inserted before the line.
    const std::vector<PathPoint> pts{{0, 0}, {2, 2}, {4, 2}, {6, 0}, {0, 0}, {0, 5}};
    EXPECT_EQ(p->points(), pts);
}

TEST(PathShapes, RejectNonFiniteAndNegativeSizes) {
    EXPECT_FALSE(circle_path(0, 0, -1));
    EXPECT_FALSE(circle_path(std::nanf(""), 0, 1));
    EXPECT_FALSE(rect_path(0, 0, -1, 3));
    EXPECT_FALSE(oval_path(0, std::numeric_limits<float>::infinity(), 2, 2));
    // Zero is the smallest size accepted; only negative and non-finite values are refused.
    EXPECT_TRUE(circle_path(0, 0, 0));
    EXPECT_FALSE(rounded_rect_path(0, 0, std::nanf(""), 5, 2));
}

TEST(RoundedRectPath, ClampsTheRadius) {
    // 100 × 40 with radius 1000 uses radius 20; a negative radius is square.
    auto p = rounded_rect_path(0, 0, 100, 40, 1000);
    ASSERT_TRUE(p);
    // The outline starts on the top edge just after the top-left corner, so points 0 and 1 are the
    // straight part, from x = 20 to 100 - 20 = 80.
    EXPECT_EQ(p->points()[0], (PathPoint{20, 0}));
    EXPECT_EQ(p->points()[1], (PathPoint{80, 0}));
    EXPECT_EQ(p->points()[4], (PathPoint{100, 20}));  // end of the first corner
    // The corner's quarter circle is a single cubic whose first control point continues the top
    // edge by 0.5523 of the radius, to x = 80 + 11.046 = 91.046.
    EXPECT_FLOAT_EQ(p->points()[2].x, 80 + 0.5523f * 20);
    auto sq = rounded_rect_path(5, 6, 10, 10, -3);
    ASSERT_TRUE(sq);
    EXPECT_EQ(sq->points()[0], (PathPoint{5, 6}));
    // Index 4 is again the end of the first corner; with radius 0 it falls on the corner itself, 5
    // + 10 = 15.
    EXPECT_EQ(sq->points()[4], (PathPoint{15, 6}));
}

TEST(Pixmap, FillCoversTheInteriorExactlyAndEdgesByArea) {
    auto pm = Pixmap::create(20, 10);
    ASSERT_TRUE(pm);
    // Covers x 2..12 and y 2.5..7.5: rows 3 to 6 are full, and rows 2 and 7 get half of 255, about
    // 128.
    pm->fill_path(rect(2, 2.5f, 10, 5), kRed);
    for (std::uint32_t x = 2; x < 12; ++x)
        for (std::uint32_t y = 3; y < 7; ++y) EXPECT_EQ(pm->pixel(x, y), kRed) << x << "," << y;
    EXPECT_EQ(pm->pixel(1, 4), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(pm->pixel(12, 4), (Rgba8{0, 0, 0, 0}));
    // Half-covered rows 2 and 7.
    EXPECT_NEAR(pm->pixel(5, 2)[3], 128, 2);
    EXPECT_NEAR(pm->pixel(5, 7)[3], 128, 2);
    // Premultiplied, native ARGB words: B, G, R, A bytes on little-endian.
    const std::uint8_t* p = pm->data() + 5 * pm->stride() + 5 * 4;
    std::uint32_t word;
    // Reads pixel (5, 5) as a whole word, so the comparison holds in either byte order; the stride
    // counts bytes.
    std::memcpy(&word, p, 4);
    EXPECT_EQ(word, 0xffff0000u);
}

// With non-zero winding, pixel (5, 3) lies in two clockwise squares and counts 2, so it is
// painted, where an even-odd rule would leave a hole. Pixel (25, 5) counts +1 - 1 = 0 and stays
// clear.
TEST(Pixmap, NonZeroWindingFillsOverlapsAndCutsReversedContours) {
    PathBuilder pb;
    // Two clockwise squares overlapping in 4..6, and a counter-clockwise
    // square inside the second one.
    auto square = [&](float x, float y, float s, bool cw) {
        pb.move_to(x, y);
        if (cw) {
            pb.line_to(x + s, y);
            pb.line_to(x + s, y + s);
            pb.line_to(x, y + s);
        } else {
            pb.line_to(x, y + s);
            pb.line_to(x + s, y + s);
            pb.line_to(x + s, y);
        }
        pb.close();
    };
    square(0, 0, 6, true);
    square(4, 0, 6, true);
    square(20, 0, 10, true);
    square(23, 3, 4, false);
    auto path = pb.finish();
    ASSERT_TRUE(path);
    auto pm = Pixmap::create(32, 10);
    pm->fill_path(*path, kRed);
    EXPECT_EQ(pm->pixel(5, 3)[3], 255);   // overlap stays filled
    EXPECT_EQ(pm->pixel(25, 5)[3], 0);    // opposite winding cancels
    EXPECT_EQ(pm->pixel(21, 5)[3], 255);
}

TEST(Pixmap, StrokeHonoursWidthAndCaps) {
    struct Case {
        LineCap cap;
        // A butt cap stops at the end point, x = 30. Square and round caps reach half the width
        // further, 30 + 4 / 2 = 32.
        std::uint32_t covered_until;  // first x past the line's drawn end
    };
    for (const Case c : {Case{LineCap::Butt, 30}, Case{LineCap::Square, 32}, Case{LineCap::Round, 32}}) {
        auto pm = Pixmap::create(40, 10);
        PathBuilder pb;
        pb.move_to(10, 5);
        pb.line_to(30, 5);
        pm->stroke_path(*pb.finish(), kRed, Stroke{4.0f, 4.0f, c.cap, LineJoin::Miter});
        // The line's centre is y = 5 and its width 4, so it covers y 3..7 exactly: rows 3 to 6 are
        // solid and rows 2 and 7 untouched.
        for (std::uint32_t y = 3; y < 7; ++y) EXPECT_EQ(pm->pixel(20, y), kRed);
        EXPECT_EQ(pm->pixel(20, 2)[3], 0);
        EXPECT_EQ(pm->pixel(20, 7)[3], 0);
        EXPECT_EQ(pm->pixel(c.covered_until, 5)[3], 0) << static_cast<int>(c.cap);
        // The threshold is below 255 because a round cap covers only part of its last pixel.
        EXPECT_GT(pm->pixel(c.covered_until - 1, 5)[3], 100) << static_cast<int>(c.cap);
    }
    // Translucent colours are stored premultiplied.
    auto pm = Pixmap::create(10, 10);
    pm->fill_path(rect(0, 0, 10, 10), Rgba8{200, 100, 0, 128});
    const Rgba8 px = pm->pixel(5, 5);
    // 200 · 128 / 255 = 100.4 and 100 · 128 / 255 = 50.2; the tolerance of 1 leaves the rounding
    // open.
    EXPECT_NEAR(px[0], 100, 1);
    EXPECT_NEAR(px[1], 50, 1);
    EXPECT_EQ(px[3], 128);
}

TEST(Pixmap, MasksClipAndClear) {
    auto pm = Pixmap::create(10, 10);
    pm->fill(Rgba8{0, 0, 255, 255});
    EXPECT_EQ(pm->pixel(9, 9), (Rgba8{0, 0, 255, 255}));
    auto mask = Mask::create(10, 10);
    ASSERT_TRUE(mask);
    // One byte a pixel, with the row of 10 padded to 12, so rows must be stepped by the stride and
    // not by the width.
    EXPECT_EQ(mask->stride(), 12u);
    mask->fill_path(rect(0, 0, 5, 10));
    // Fills add up, so the mask now covers x 0..6. This rectangle also runs half a pixel past the
    // bottom edge, which must be cut off there.
    mask->fill_path(rect(5, 0, 1, 10.5f));
    EXPECT_EQ(mask->at(2, 2), 255);
    EXPECT_EQ(mask->at(7, 2), 0);
    pm->apply_mask(*mask);
    EXPECT_EQ(pm->pixel(4, 4), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(pm->pixel(6, 4), (Rgba8{0, 0, 0, 0}));

    pm->fill(Rgba8{255, 255, 255, 255});
    pm->clear_path(rect(2, 2, 4, 4));
    EXPECT_EQ(pm->pixel(3, 3), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(pm->pixel(7, 7), (Rgba8{255, 255, 255, 255}));
    // Clipping keeps the inside and clears the rest, the reverse of clear_path: (1, 1) was outside
    // the cleared square and stays white, while (7, 7) is lost only now.
    pm->clip_to_path(rect(0, 0, 3, 3));
    EXPECT_EQ(pm->pixel(1, 1), (Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(pm->pixel(7, 7), (Rgba8{0, 0, 0, 0}));
    pm->clear();
    EXPECT_EQ(pm->pixel(1, 1), (Rgba8{0, 0, 0, 0}));

    // A mask of another size is refused rather than read out of bounds.
    pm->fill(Rgba8{1, 2, 3, 255});
    const Mask other = Mask::create(4, 4).value();
    pm->apply_mask(other);
    EXPECT_EQ(pm->pixel(1, 1), (Rgba8{1, 2, 3, 255}));
}

// On a transparent pixmap an opaque stroke's alpha is its coverage, so the two must agree exactly
// in every pixel, edges included.
TEST(Mask, StrokeCoverageIsTheAlphaOfAnOpaqueStroke) {
    PathBuilder pb;
    pb.move_to(6.3f, 30.0f);
    pb.line_to(40.0f, 4.5f);
    pb.line_to(52.0f, 38.2f);
    pb.cubic_to(60.0f, 10.0f, 20.0f, 44.0f, 9.0f, 41.0f);
    const Path path = *pb.finish();
    for (const Stroke s : {Stroke{5.0f, 4.0f, LineCap::Butt, LineJoin::Miter},
                           Stroke{3.5f, 1.0f, LineCap::Square, LineJoin::Bevel},
                           Stroke{7.0f, 4.0f, LineCap::Round, LineJoin::Round}}) {
        auto pm = Pixmap::create(61, 50);
        auto mask = Mask::create(61, 50);  // rows padded to 64 bytes
        ASSERT_TRUE(pm && mask);
        pm->stroke_path(path, Rgba8{255, 255, 255, 255}, s);
        mask->stroke_path(path, s);
        // Counts painted pixels, since two blank surfaces would also agree.
        int covered = 0;
        for (std::uint32_t y = 0; y < 50; ++y) {
            for (std::uint32_t x = 0; x < 61; ++x) {
                ASSERT_EQ(mask->at(x, y), pm->pixel(x, y)[3]) << x << "," << y;
                covered += mask->at(x, y) > 0;
            }
        }
        EXPECT_GT(covered, 100);
    }
}

TEST(Pixmap, ConversionsSkipRunsOfTransparentPixels) {
    // Runs of clear pixels around and between painted ones, at every offset
    // from the start of a row; a width that is no multiple of four.
    auto pm = Pixmap::create(19, 4);
    ASSERT_TRUE(pm);
    std::vector<std::uint32_t> words(19 * 4, 0);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // Row y is painted at x = 5 + y and x = 18 - y, so the clear runs before, between and
        // after change length from row to row: 5, 12 and 0 in row 0, 8, 6 and 3 in row 3.
        words[y * 19 + 5 + y] = (128u << 24) | (100u << 16) | (50u << 8) | 25u;
        words[y * 19 + 18 - y] = 255u << 24 | 9u;
    }
    // One block copy works only while the pixmap's rows are unpadded, 19 · 4 = 76 bytes each.
    std::memcpy(pm->data(), words.data(), words.size() * 4);
    // Freed bytes that are not zero, so an unwritten pixel of the copy shows.
    { RgbaImage::filled(19, 4, {7, 7, 7, 7}); }
    const RgbaImage copy = pixmap_to_rgba(*pm);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 19; ++x) {
            // Dividing the alpha out: 100 · 255 / 128 = 199.2, 50 gives 99.6 and 25 gives 49.8,
            // each rounded to nearest.
            const Rgba8 want = x == 5 + y     ? Rgba8{199, 100, 50, 128}
                               : x == 18 - y ? Rgba8{0, 0, 9, 255}
                                             : Rgba8{0, 0, 0, 0};
            EXPECT_EQ(copy.get(x, y), want) << x << "," << y;
        }
    }
    // Converting from an rvalue must give the same bytes as the copy. It comes last because the
    // pixmap is given up here.
    EXPECT_EQ(pixmap_to_rgba(std::move(*pm)).data, copy.data);
}

TEST(Pixmap, ConversionsBetweenStraightAndPremultiplied) {
    auto img = RgbaImage::create(3, 1);
    img.set(0, 0, {200, 100, 50, 128});
    img.set(1, 0, {255, 255, 255, 0});
    img.set(2, 0, {9, 8, 7, 255});
    auto pm = Pixmap::from_rgba(img);
    ASSERT_TRUE(pm);
    // (c × a + 127) / 255
    EXPECT_EQ(pm->pixel(0, 0), (Rgba8{100, 50, 25, 128}));
    EXPECT_EQ(pm->pixel(1, 0), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(pm->pixel(2, 0), (Rgba8{9, 8, 7, 255}));

    // (20, 0, 0, 100) → (51, 0, 0, 100); round(100 / (128 / 255)) = 199.
    auto px = Pixmap::create(2, 1);
    std::uint32_t words[2] = {(100u << 24) | (20u << 16), 0};
    std::memcpy(px->data(), words, 8);
    const RgbaImage copy = pixmap_to_rgba(*px);
    EXPECT_EQ(copy.get(0, 0), (Rgba8{51, 0, 0, 100}));
    EXPECT_EQ(copy.get(1, 0), (Rgba8{0, 0, 0, 0}));
    const RgbaImage moved = pixmap_to_rgba(std::move(*px));
    EXPECT_EQ(moved.data, copy.data);
    EXPECT_EQ(moved.width, 2u);

    const RgbaImage back = pixmap_to_rgba(Pixmap::from_rgba(img).value());
    // The round trip is lossy below full alpha: 200 is stored as 100 and comes back as 199. Opaque
    // pixels survive unchanged.
    EXPECT_EQ(back.get(0, 0), (Rgba8{199, 100, 50, 128}));
    EXPECT_EQ(back.get(2, 0), (Rgba8{9, 8, 7, 255}));
}

TEST(Pixmap, AllocationIsChecked) {
    EXPECT_FALSE(Pixmap::create(kMaxPixmapWidth + 1ull, 1));
    EXPECT_FALSE(Pixmap::create(200000, 200000));
    // 2^33 · 2^33 = 2^66 wraps to 0 in 64 bits, so a size check made after multiplying would let
    // this through.
    EXPECT_FALSE(Pixmap::create(1ull << 33, 1ull << 33));
    EXPECT_FALSE(Mask::create(200000, 200000));
    // A zero size is valid and differs from a refused one: it gives a pixmap that can be drawn on
    // and converted.
    auto empty = Pixmap::create(0, 0);
    ASSERT_TRUE(empty);
    empty->fill_path(rect(0, 0, 5, 5), kRed);  // nothing to draw into, no failure
    EXPECT_TRUE(pixmap_to_rgba(std::move(*empty)).empty());
}

TEST(PixmapTiles, DrawingAcrossTheSurfaceLimitIsSeamless) {
    // Wider than one rasteriser surface: the circle straddles a tile edge
    // and must match the same circle drawn on a small pixmap.
    constexpr std::uint32_t kWide = 40000;
    auto big = Pixmap::create(kWide, 40);
    ASSERT_TRUE(big);
    auto small = Pixmap::create(40, 40);
    const float edge = 16384.0f;
    // Both centres have the same fraction, 0.3, so the edge coverage is comparable. Column x of
    // the small pixmap matches column 16364 + x here.
    big->fill_path(*circle_path(edge + 0.3f, 20.25f, 12.5f), kRed);
    small->fill_path(*circle_path(20.3f, 20.25f, 12.5f), kRed);
    int max_diff = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const int d = std::abs(big->pixel(static_cast<std::uint32_t>(edge) - 20 + x, y)[3] - small->pixel(x, y)[3]);
            max_diff = std::max(max_diff, d);
        }
    EXPECT_LE(max_diff, 1);
    EXPECT_EQ(big->pixel(16384, 20), kRed);
    EXPECT_EQ(big->pixel(16383, 20), kRed);

    // A band through three tiles, stroked and filled.
    big->clear();
    big->fill_path(rect(100, 2, kWide - 200, 6), kRed);
    PathBuilder pb;
    pb.move_to(50, 20);
    pb.line_to(kWide - 50.0f, 20);
    big->stroke_path(*pb.finish(), kRed, Stroke{4.0f});
    // The first and last columns of the filled band, and both sides of the tile edges at 16384 and
    // 32768.
    for (std::uint32_t x : {100u, 16383u, 16384u, 32767u, 32768u, kWide - 101}) {
        EXPECT_EQ(big->pixel(x, 5), kRed) << x;
        EXPECT_EQ(big->pixel(x, 19), kRed) << x;
        EXPECT_EQ(big->pixel(x, 22)[3], 0) << x;
    }
    EXPECT_EQ(big->pixel(99, 5)[3], 0);

    // Clipping reaches tiles the path misses.
    big->fill(kRed);
    big->clip_to_path(rect(0, 0, 10, 40));
    EXPECT_EQ(big->pixel(5, 5), kRed);
    // Columns 20000 and 39999 lie in the second and third tiles, far from the clip rectangle, yet
    // must be cleared as well.
    EXPECT_EQ(big->pixel(20000, 5)[3], 0);
    EXPECT_EQ(big->pixel(kWide - 1, 39)[3], 0);
}

TEST(PixmapTiles, PathsFarLongerThanATileStillDraw) {
    // Points millions of pixels from the tile being drawn are beyond the
    // rasteriser's fixed-point range unless cut down first.
    constexpr std::uint32_t kLong = 9000000;
    auto pm = Pixmap::create(kLong, 6);
    ASSERT_TRUE(pm);
    pm->fill_path(rect(0, 0, kLong, 2), kRed);
    PathBuilder pb;
    pb.move_to(-100, 4);
    // Both ends lie 100 px outside the pixmap, so the stroke must reach the first and last
    // columns. It covers rows 3 and 4, leaving row 2 clear below the filled band.
    pb.line_to(kLong + 100.0f, 4);
    pm->stroke_path(*pb.finish(), Rgba8{0, 255, 0, 255}, Stroke{2.0f});
    for (std::uint32_t x : {0u, 3000000u, 8999000u, kLong - 1}) {
        EXPECT_EQ(pm->pixel(x, 1), kRed) << x;
        EXPECT_EQ(pm->pixel(x, 2)[3], 0) << x;
        EXPECT_EQ(pm->pixel(x, 3), (Rgba8{0, 255, 0, 255})) << x;
        EXPECT_EQ(pm->pixel(x, 5)[3], 0) << x;
    }
}
