/*
 * Checks the drawing of freehand strokes and shapes by rendering small cases whose geometry can be
 * worked out by hand and reading single pixels back. A result holds its pixels and the canvas
 * position of its top left corner, so the tests check that position and the size first, then look
 * up colours by canvas coordinates. The coverage mask is held against the alpha of an opaque
 * stroke of the same points, which ties the two functions to one geometry. Input that cannot be
 * drawn must give an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/strokes.hpp"

using namespace kestro::core;

namespace {

constexpr Rgba8 kPen{255, 60, 60, 255};

// With a head of 0 an arrow gets a head sized from its width, as the arrow cases below show;
// without a fill the inside stays transparent.
ShapeParams params(float width, Rgba8 color, float head = 0.0f, std::optional<Rgba8> fill = std::nullopt) {
    return ShapeParams{width, color, head, fill};
}

// The pixel of a placed image at canvas position (cx, cy).
Rgba8 at(const PlacedImage& p, int cx, int cy) {
    // The position must lie inside the placed image: left of or above it the difference is
    // negative and the cast turns it into a huge index. With p.x = 5, canvas x 10 reads column 5.
    return p.image.get(static_cast<std::uint32_t>(cx - p.x), static_cast<std::uint32_t>(cy - p.y));
}

}  // namespace

TEST(RasterizeStroke, NothingToDraw) {
    EXPECT_FALSE(rasterize_stroke({}, 4.0f, kPen));
    // A box 2^29 or more wide is refused.
    EXPECT_FALSE(rasterize_stroke({{0, 0}, {6e8f, 0}}, 4.0f, kPen));
    // One NaN among good coordinates refuses the whole stroke; the bad point is not skipped.
    EXPECT_FALSE(rasterize_stroke({{0, 0}, {std::nanf(""), 3}}, 4.0f, kPen));
}

TEST(RasterizeStroke, DotsAreFilledCircles) {
    // The second list strays less than 0.01 px from its first point on either axis, so it must
    // give the same dot as the lone point.
    for (const auto& pts : {std::vector<PathPoint>{{10.5f, 20.5f}},
                            std::vector<PathPoint>{{10.5f, 20.5f}, {10.505f, 20.495f}, {10.509f, 20.5f}}}) {
        auto dot = rasterize_stroke(pts, 6.0f, kPen);
        ASSERT_TRUE(dot);
        // pad 5: left floor(5.5) = 5, side ceil(5 + 10.5 - 5) = 11.
        EXPECT_EQ(dot->x, 5);
        EXPECT_EQ(dot->y, 15);
        EXPECT_EQ(dot->image.width, 11u);
        EXPECT_EQ(dot->image.height, 11u);
        EXPECT_EQ(at(*dot, 10, 20), kPen);
        // This pixel reaches at most 2.55 from the centre (10.5, 20.5), so it lies wholly inside
        // the radius of 3.
        EXPECT_EQ(at(*dot, 8, 20), kPen);
        EXPECT_EQ(at(*dot, 5, 15), (Rgba8{0, 0, 0, 0}));
        EXPECT_EQ(at(*dot, 14, 20)[3], 0);  // beyond the radius of 3
    }
    // Sides are ceil(4 + w) or one more.
    auto aligned = rasterize_stroke({{10.0f, 10.0f}}, 6.0f, kPen);
    // Centred on a pixel corner the sides are whole: floor(10 - 5) = 5 and ceil(10 + 5) - 5 = 10.
    EXPECT_EQ(aligned->image.width, 10u);
}

TEST(RasterizeStroke, TwoPointsMakeOneRoundEndedSegment) {
    auto s = rasterize_stroke({{10, 10}, {30, 10}}, 4.0f, kPen);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, 6);  // floor(10 - 4)
    EXPECT_EQ(s->y, 6);
    EXPECT_EQ(s->image.width, 28u);
    // Width 4 around y = 10 covers y 8 to 12, so rows 8 and 11 are the outermost full rows and row
    // 12 is untouched.
    for (int x = 10; x < 30; ++x) {
        EXPECT_EQ(at(*s, x, 8), kPen);
        EXPECT_EQ(at(*s, x, 11), kPen);
        EXPECT_EQ(at(*s, x, 12)[3], 0);
    }
    EXPECT_GT(at(*s, 31, 10)[3], 200);  // the round cap
    EXPECT_EQ(at(*s, 31, 7)[3], 0);     // but not a square one
    // The radius 2 arc around (30, 10) crosses this pixel: its near corner (31, 9) is 1.41 away,
    // its far corner (32, 8) 2.83. A square cap would fill it.
    EXPECT_LT(at(*s, 31, 8)[3], 255);
    EXPECT_EQ(at(*s, 33, 10)[3], 0);
}

TEST(RasterizeStroke, ThinWidthsActAsHalfAPixel) {
    const std::vector<PathPoint> pts{{3, 3}, {12, 7}, {20, 2}};
    auto thin = rasterize_stroke(pts, 0.2f, kPen);
    auto half = rasterize_stroke(pts, 0.5f, kPen);
    ASSERT_TRUE(thin && half);
    EXPECT_EQ(thin->image.data, half->image.data);
    EXPECT_EQ(thin->x, half->x);
}

TEST(RasterizeStroke, CurvesPassThroughMidpointsAndKeepTranslucentColours) {
    const Rgba8 marker{255, 221, 0, 110};
    auto s = rasterize_stroke({{10, 10}, {40, 10}, {40, 40}}, 6.0f, marker);
    ASSERT_TRUE(s);
    // The first straight-ish piece ends at the midpoint (40, 25); the last
    // point's corner itself is cut by the curve.
    const Rgba8 mid = at(*s, 40, 25);
    // An overlap blended twice would raise the alpha above 110, so equality shows that the path is
    // painted once as a whole.
    EXPECT_EQ(mid[3], 110);
    EXPECT_NEAR(mid[1], 221, 2);
    EXPECT_EQ(at(*s, 43, 8)[3], 0);
    EXPECT_GT(at(*s, 40, 39)[3], 100);
}

TEST(StrokeCoverage, IsTheAlphaOfAnOpaqueStroke) {
    std::vector<PathPoint> scribble;
    // t runs from 0 to 1 inclusive, giving about three waves between x 20 and 620 and y 50 and
    // 550.
    for (int i = 0; i < 400; ++i) {
        const float t = static_cast<float>(i) / 399.0f;
        scribble.push_back({20.0f + 600.0f * t, 300.0f + 250.0f * std::sin(t * 19.0f)});
    }
    struct Case {
        std::vector<PathPoint> points;
        float width;
    };
    const Case cases[] = {
        {{{10.5f, 20.5f}}, 6.0f},                       // a dot
        {{{-7.3f, 4.6f}, {30.0f, 10.2f}}, 4.0f},          // one segment, left of the origin
        {{{3, 3}, {12, 7}, {20, 2}}, 0.2f},               // thinner than half a pixel
        {{{10, 10}, {40, 10}, {40, 40}, {12, 44}}, 9.5f},  // curves and joins
        {scribble, 22.0f},
    };
    for (const Case& c : cases) {
        // White at full alpha makes each pixel's alpha its coverage, the value the mask must hold.
        const auto image = rasterize_stroke(c.points, c.width, {255, 255, 255, 255});
        const auto cover = stroke_coverage(c.points, c.width);
        ASSERT_TRUE(image && cover);
        EXPECT_EQ(cover->x, image->x);
        EXPECT_EQ(cover->y, image->y);
        ASSERT_EQ(cover->mask.width(), image->image.width);
        ASSERT_EQ(cover->mask.height(), image->image.height);
        // Mismatches are counted so that a bad mask gives one failure, not thousands. The partial
        // count proves that antialiased edges were compared, not just empty and solid pixels.
        std::size_t differing = 0, partial = 0;
        for (std::uint32_t y = 0; y < image->image.height; ++y) {
            for (std::uint32_t x = 0; x < image->image.width; ++x) {
                const std::uint8_t a = image->image.get(x, y)[3];
                differing += cover->mask.at(x, y) != a;
                partial += a > 0 && a < 255;
            }
        }
        EXPECT_EQ(differing, 0u) << c.width;
        EXPECT_GT(partial, 0u) << c.width;
    }
    EXPECT_FALSE(stroke_coverage({}, 4.0f));
    EXPECT_FALSE(stroke_coverage({{0, 0}, {6e8f, 0}}, 4.0f));
    EXPECT_FALSE(stroke_coverage({{0, 0}, {std::nanf(""), 3}}, 4.0f));
}

TEST(RasterizeShape, ReversedDragsGiveTheSameImage) {
    // Only the spanned rectangle matters to these two kinds. An arrow is left out because its head
    // marks the end point.
    for (ShapeKind kind : {ShapeKind::Rect, ShapeKind::Ellipse}) {
        const auto p = params(3.0f, kPen, 0.0f, Rgba8{0, 0, 255, 255});
        auto a = rasterize_shape(kind, 10.3f, 20.7f, 60.2f, 45.1f, p);
        auto b = rasterize_shape(kind, 60.2f, 45.1f, 10.3f, 20.7f, p);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->y, b->y);
        EXPECT_EQ(a->image.data, b->image.data);
    }
}

TEST(RasterizeShape, RectsAndEllipses) {
    // Pad ceil(4) + 2 = 6 around the spanned rectangle.
    auto r = rasterize_shape(ShapeKind::Rect, 10, 10, 50, 30, params(4.0f, kPen));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->x, 4);
    EXPECT_EQ(r->y, 4);
    EXPECT_EQ(r->image.width, 52u);
    EXPECT_EQ(r->image.height, 32u);
    EXPECT_EQ(at(*r, 30, 9), kPen);
    EXPECT_EQ(at(*r, 30, 20)[3], 0);  // hollow without fill
    EXPECT_EQ(at(*r, 9, 9), kPen);    // round join: the corner pixel is cut
    EXPECT_GT(at(*r, 8, 8)[3], 0);
    EXPECT_LT(at(*r, 8, 8)[3], 255);
    EXPECT_EQ(at(*r, 7, 7)[3], 0);

    // Invisible stroke, visible fill: only the fill shows.
    auto f = rasterize_shape(ShapeKind::Rect, 10, 10, 50, 30, params(4.0f, Rgba8{255, 0, 0, 0}, 0, Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(at(*f, 30, 20), (Rgba8{0, 0, 255, 255}));
    // Row 10 begins at the rectangle's own edge and row 9 lies outside it, so the transparent
    // stroke neither erases the fill nor widens it.
    EXPECT_EQ(at(*f, 30, 10), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(at(*f, 30, 9)[3], 0);

    auto e = rasterize_shape(ShapeKind::Ellipse, 0, 0, 40, 20, params(2.0f, kPen, 0, Rgba8{0, 255, 0, 255}));
    ASSERT_TRUE(e);
    EXPECT_EQ(at(*e, 20, 10), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(at(*e, 20, 0), kPen);
    EXPECT_EQ(at(*e, 1, 1)[3], 0);  // outside the oval's corner

    EXPECT_FALSE(rasterize_shape(ShapeKind::Rect, 0, 0, std::numeric_limits<float>::infinity(), 5, params(2, kPen)));
}

TEST(RasterizeShape, LinesIgnoreFillAndArrowsGrowHeads) {
    auto plain = rasterize_shape(ShapeKind::Line, 10, 10, 50, 10, params(4.0f, kPen));
    auto filled = rasterize_shape(ShapeKind::Line, 10, 10, 50, 10, params(4.0f, kPen, 0, Rgba8{0, 0, 255, 255}));
    ASSERT_TRUE(plain && filled);
    EXPECT_EQ(plain->image.data, filled->image.data);
    EXPECT_EQ(at(*plain, 30, 11), kPen);

    struct Case {
        float width, head;
        float expected_head;
    };
    // The expected sizes fit twice the width with a floor of 4: width 4 gives 8, width 1 gives 4.
    // A head of 20 is taken as given.
    for (const Case c : {Case{4, 0, 8}, Case{1, 0, 4}, Case{2, 20, 20}}) {
        auto a = rasterize_shape(ShapeKind::Arrow, 100, 100, 200, 100, params(c.width, kPen, c.head));
        ASSERT_TRUE(a);
        // For width 4 the pad is 4 + 8 + 2 = 14, so the image starts at x = 86 and is 214 - 86 =
        // 128 wide.
        const float pad = std::ceil(c.width) + c.expected_head + 2;
        EXPECT_EQ(a->x, static_cast<int>(std::floor(100 - pad))) << c.width;
        EXPECT_EQ(a->image.width, static_cast<std::uint32_t>(std::ceil(200 + pad - std::floor(100 - pad))));
        // The head: full height near its base, tip at the end point.
        const int base = 200 - static_cast<int>(c.expected_head);
        // For width 4 this reads (193, 97), above the shaft, which covers only y 98 to 102; the
        // head alone can make it opaque.
        EXPECT_EQ(at(*a, base + 1, 100 - static_cast<int>(c.expected_head / 2) + 1)[3], 255) << c.width;
        EXPECT_EQ(at(*a, 201, 100)[3], 0);
    }

    for (ShapeKind kind : {ShapeKind::Line, ShapeKind::Arrow}) {
        // Start and end coincide, so there is no direction to point a head along.
        auto z = rasterize_shape(kind, 20, 20, 20, 20, params(3.0f, kPen));
        ASSERT_TRUE(z);  // zero length still yields an image
        EXPECT_GT(z->image.width, 0u);
    }
}
