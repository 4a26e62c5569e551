/*
 * Checks the operations that change a whole document's geometry: merging layers, resizing the
 * canvas or the image, turning, straightening and flipping. Most tests build a small document from
 * patterned layers, run one operation and compare canvas size, layer positions, pixels and
 * revision with values worked out by hand. The revision tells a layer whose content was replaced
 * (1) from one that was left alone or only moved (0). Later tests chain operations and composite
 * the result, or draw text again to compare it byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/document.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/geometry.hpp"
#include "core/ops/resample.hpp"
#include "core/tests/font_test_env.hpp"
#include "core/tests/test_images.hpp"
#include "core/text.hpp"

using namespace kestro::core;

namespace {

// Pixel (c, r) is (c, r, c ^ r, 255): every pixel of an image under 256 a
// side is distinct, so misplaced pixels show.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < w; ++c) {
            img.set(c, r, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(r),
                           static_cast<std::uint8_t>(c ^ r), 255});
        }
    }
    return img;
}

// The revision keeps its default, which the tests rely on being 0. The image goes in through a
// shared handle, so a copy of the layer taken before an operation can serve as the reference
// afterwards.
Layer make_layer(std::uint64_t id, RgbaImage img, std::int32_t x, std::int32_t y) {
    Layer l;
    l.id = id;
    l.name = "L" + std::to_string(id);
    l.image = share(std::move(img));
    l.x = x;
    l.y = y;
    return l;
}

// The next id is one above the largest in use, so a layer that an operation adds cannot clash with
// these. Layers 1 and 2 give 3, the id that the background test expects; an empty list gives 1.
Document doc_with(std::uint32_t w, std::uint32_t h, std::vector<Layer> layers) {
    Document doc;
    doc.width = w;
    doc.height = h;
    doc.layers = std::move(layers);
    std::uint64_t top = 0;
    for (const auto& l : doc.layers) top = std::max(top, l.id);
    doc.next_id = top + 1;
    return doc;
}

TextProps some_text() {
    TextProps tp;
    tp.text = "Hi";
    tp.size = 40.0f;
    return tp;
}

}  // namespace

// Index 0 has no layer beneath it, and 2 and 9 lie past the end of a two-layer document. Such a
// call counts as success, so a caller cannot tell from the status alone that nothing was merged.
TEST(MergeDown, OutOfRangeIndexesDoNothing) {
    Document doc = doc_with(10, 10, {make_layer(1, pattern(2, 2), 0, 0), make_layer(2, pattern(2, 2), 1, 1)});
    for (std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{9}}) {
        ASSERT_TRUE(merge_down(doc, i));
        EXPECT_EQ(doc.layers.size(), 2u);
        EXPECT_EQ(doc.layers[0].revision, 0u);
    }
}

TEST(MergeDown, UnionImageKeepsLowerIdentity) {
    Layer lower = make_layer(1, RgbaImage::filled(5, 5, {128, 128, 128, 255}), 0, 0);
    lower.name = "Base";
    lower.blend = BlendMode::Screen;
    lower.opacity = 0.5f;
    lower.visible = false;
    lower.group = 100;
    lower.kind = LayerKind::text(some_text());
    Layer upper = make_layer(2, RgbaImage::filled(10, 10, {100, 150, 200, 255}), 4, 4);
    upper.blend = BlendMode::Multiply;
    upper.visible = false;  // hidden layers are merged all the same
    Layer above = make_layer(3, pattern(1, 1), 0, 0);
    Document doc = doc_with(20, 20, {lower, upper, above});
    doc.groups.push_back(Group{100, "G"});
    doc.active = 2;
    doc.selected_group = 100;

    ASSERT_TRUE(merge_down(doc, 1));
    ASSERT_EQ(doc.layers.size(), 2u);
    const Layer& m = doc.layers[0];
    EXPECT_EQ(m.id, 1u);
    EXPECT_EQ(m.name, "Base");
    EXPECT_EQ(m.blend, BlendMode::Screen);
    EXPECT_FALSE(m.visible);
    EXPECT_EQ(m.group, 100u);
    // The lower layer's opacity is drawn into the pixels, so it has to go back to 1 here or it
    // would be applied twice. Name, blend mode, visibility and group survive, but the text kind
    // does not, since its properties no longer describe the merged pixels.
    EXPECT_EQ(m.opacity, 1.0f);
    EXPECT_TRUE(m.kind.is_raster());
    EXPECT_EQ(m.revision, 1u);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    // The lower layer covers 0 to 4 and the upper 4 to 13 on both axes, so their union is 14
    // pixels a side and starts at the lower layer's corner.
    ASSERT_EQ(m.width(), 14u);
    ASSERT_EQ(m.height(), 14u);
    // The active layer was the one above the pair, at index 2. After the merge the result at index
    // 0 is active, not the old layer at its new index 1. The group selection is cleared while the
    // group itself stays.
    EXPECT_EQ(doc.active, 0u);
    EXPECT_FALSE(doc.selected_group);
    EXPECT_EQ(doc.groups.size(), 1u);

    const RgbaImage& img = *m.image;
    // Lower alone, drawn at its opacity.
    EXPECT_EQ(img.get(0, 0), (Rgba8{128, 128, 128, 128}));
    // Covered by neither source.
    EXPECT_EQ(img.get(13, 0), (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(img.get(0, 13), (Rgba8{0, 0, 0, 0}));
    // Upper alone.
    EXPECT_EQ(img.get(13, 13), (Rgba8{100, 150, 200, 255}));
    // Overlap: upper multiplied onto the half-transparent grey.
    const Rgba8 o = img.get(4, 4);
    // The opaque upper layer makes the alpha 255. Red is about half plain 100, where the backdrop
    // is see-through, and half 100 × 128/255 ≈ 50, where it multiplies, so about 75. A value of
    // 100 would mean that the blend mode was ignored, and 50 that the backdrop's alpha was.
    EXPECT_EQ(o[3], 255);
    EXPECT_LT(o[0], 100);
    EXPECT_GT(o[0], 60);
}

TEST(MergeDown, UnionThatCannotBeAllocatedFailsAndChangesNothing) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // One-pixel layers at the two ends of the range span 2147483647 + 2147483648 + 1 = 4294967296
    // pixels, one more than a 32-bit side can hold. Layers at 0 and 99999 need 100000 × 100000 × 4
    // bytes, which is 40 GB.
    struct Case {
        std::int32_t lx, ly, ux, uy;
    };
    // Sides beyond 32 bits, and a union inside 32 bits but over the byte cap.
    for (const Case c : {Case{kMin, 0, kMax, 0}, Case{0, kMin, 0, kMax}, Case{0, 0, 99999, 99999}}) {
        Document doc = doc_with(10, 10, {make_layer(1, pattern(1, 1), c.lx, c.ly), make_layer(2, pattern(1, 1), c.ux, c.uy)});
        doc.active = 1;
        const auto before = doc.layers[0].image;
        const Status st = merge_down(doc, 1);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), "merge down");
        EXPECT_NE(st.error().display().find("too large"), std::string::npos) << st.error().display();
        ASSERT_EQ(doc.layers.size(), 2u);
        // Compares the handles, not the pixels: a failed merge must not even swap in an equal
        // copy. The allocation therefore has to succeed before anything in the document is
        // touched.
        EXPECT_EQ(doc.layers[0].image, before);
        EXPECT_EQ(doc.layers[0].revision, 0u);
        EXPECT_EQ(doc.layers[0].x, c.lx);
        EXPECT_EQ(doc.active, 1u);
    }
}

TEST(ResizeCanvas, AnchoredOffsets) {
    struct Case {
        std::uint32_t w, h;
        float ax, ay;
        std::int32_t dx, dy;
    };
    // The offset is the change in size times the anchor, rounded: going from 100 to 50 wide at
    // anchor 1 gives −50 × 1 = −50, and at anchor 0 the layers stay where they are.
    const Case cases[] = {
        {201, 100, 0.5f, 0.5f, 51, 0},  // 50.5 rounds away from zero
        {201, 100, 0.0f, 0.5f, 0, 0},
        {201, 100, 1.0f, 0.5f, 101, 0},
        {50, 40, 1.0f, 1.0f, -50, -60},
        {99, 97, 0.5f, 0.5f, -1, -2},  // -0.5 and -1.5 round away from zero
    };
    for (const Case& c : cases) {
        Document doc = doc_with(100, 100, {make_layer(1, pattern(3, 3), 7, -4)});
        const auto img = doc.layers[0].image;
        resize_canvas(doc, c.w, c.h, c.ax, c.ay, std::nullopt);
        EXPECT_EQ(doc.width, c.w);
        EXPECT_EQ(doc.height, c.h);
        EXPECT_EQ(doc.layers[0].x, 7 + c.dx) << c.w << " " << c.ax;
        EXPECT_EQ(doc.layers[0].y, -4 + c.dy) << c.h << " " << c.ay;
        // Resizing the canvas only moves layers. Pixels that fall outside the new canvas are kept,
        // so the image handle and the revision stay the same even when the canvas shrinks.
        EXPECT_EQ(doc.layers[0].image, img);
        EXPECT_EQ(doc.layers[0].revision, 0u);
        EXPECT_EQ(doc.layers.size(), 1u);
    }
}

TEST(ResizeCanvas, ZeroSideDoesNothingAndHugeOffsetsSaturate) {
    Document doc = doc_with(100, 100, {make_layer(1, pattern(1, 1), 5, 5)});
    // A fill colour is passed here on purpose: the zero side must be caught before a background
    // layer is added.
    resize_canvas(doc, 0, 50, 0.5f, 0.5f, Rgba8{1, 2, 3, 4});
    resize_canvas(doc, 50, 0, 0.5f, 0.5f, std::nullopt);
    EXPECT_EQ(doc.width, 100u);
    EXPECT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.layers[0].x, 5);

    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // Both positions start 10 from an end of the signed range. Growing the width from 100 to
    // 4294967295 at anchor 1 shifts x by 4294967195, which does not fit in 32 signed bits, so the
    // sum has to be formed in a wider type and then clamped. The height stays at 100, so y does
    // not move yet.
    doc.layers[0].x = std::numeric_limits<std::int32_t>::max() - 10;
    doc.layers[0].y = std::numeric_limits<std::int32_t>::min() + 10;
    resize_canvas(doc, kMax, 100, 1.0f, 0.5f, std::nullopt);
    EXPECT_EQ(doc.layers[0].x, std::numeric_limits<std::int32_t>::max());
    resize_canvas(doc, 100, kMax, 0.5f, 0.0f, std::nullopt);  // back to 100 wide, moving far left
    EXPECT_EQ(doc.layers[0].y, std::numeric_limits<std::int32_t>::min() + 10);
    // The height drops from 4294967295 to 1 at anchor 1, a shift of −4294967294, which pushes y
    // past the lower end. The call before used anchor 0 vertically, so it set up this height
    // without moving y.
    resize_canvas(doc, 100, 1, 0.5f, 1.0f, std::nullopt);
    EXPECT_EQ(doc.layers[0].y, std::numeric_limits<std::int32_t>::min());
}

TEST(ResizeCanvas, FillAddsBackgroundAtTheBottom) {
    for (const bool had_active : {false, true}) {
        Document doc = doc_with(4, 4, {make_layer(1, pattern(1, 1), 0, 0), make_layer(2, pattern(1, 1), 0, 0)});
        doc.groups.push_back(Group{100});
        doc.layers[1].group = 100;
        doc.selected_group = 100;
        if (had_active) doc.active = 1;
        // The fill's alpha is 0, and a background is still added: what counts is that a colour was
        // given, not that it can be seen.
        resize_canvas(doc, 6, 5, 0.5f, 0.5f, Rgba8{10, 20, 30, 0});
        ASSERT_EQ(doc.layers.size(), 3u);
        const Layer& bg = doc.layers[0];
        EXPECT_EQ(bg.name, "Background");
        EXPECT_EQ(bg.id, 3u);
        EXPECT_EQ(doc.next_id, 4u);
        EXPECT_EQ(bg.x, 0);
        EXPECT_EQ(bg.y, 0);
        EXPECT_FALSE(bg.group);
        EXPECT_TRUE(bg.kind.is_raster());
        EXPECT_TRUE(bg.visible);
        EXPECT_EQ(bg.revision, 0u);
        ASSERT_EQ(bg.width(), 6u);
        ASSERT_EQ(bg.height(), 5u);
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 6; ++x) ASSERT_EQ(bg.image->get(x, y), (Rgba8{10, 20, 30, 0}));
        // The background goes in at index 0 and pushes every other layer up by one, so an active
        // index of 1 has to become 2 to name the same layer. When none had been set, the
        // background becomes the active layer.
        EXPECT_EQ(doc.active, had_active ? 2u : 0u);
        EXPECT_EQ(doc.selected_group, 100u);
        // The canvas grows from 4 to 6 wide, and (6 − 4) × 0.5 = 1.
        EXPECT_EQ(doc.layers[1].x, 1);  // moved by the anchor, the background is not
    }
}

TEST(RotateDocument, AnglesThatChangeNothing) {
    for (const float a : {0.0f, 360.0f, 720.0f, -360.0f, 0.0005f, std::nanf(""),
                          std::numeric_limits<float>::infinity()}) {
        Document doc = doc_with(10, 8, {make_layer(1, pattern(4, 4), 1, 2)});
        doc.layers[0].kind = LayerKind::text(some_text());
        rotate_document(doc, a, false);
        EXPECT_EQ(doc.width, 10u) << a;
        EXPECT_EQ(doc.height, 8u) << a;
        EXPECT_EQ(doc.layers[0].revision, 0u) << a;
        // A real turn makes a layer raster, so a text layer that is still text shows that the call
        // returned early. Whole turns, a tiny positive angle, NaN and infinity all have to take
        // that way out.
        EXPECT_TRUE(doc.layers[0].kind.is_text()) << a;
    }
    // Without layers even 45° leaves the canvas as it was. The quarter turns in rotate_document_90
    // differ: they swap the sides of an empty document too.
    Document empty = doc_with(10, 8, {});
    rotate_document(empty, 45.0f, false);
    EXPECT_EQ(empty.width, 10u);
}

TEST(RotateDocument, CanvasSizesAndLayersBecomeRaster) {
    struct Case {
        std::uint32_t w, h;
        float a;
        bool straighten;
        std::uint32_t nw, nh;
    };
    // Without straighten the canvas grows to hold the turned rectangle, rounded up: 800 × cos 5° +
    // 600 × sin 5° ≈ 849.3 gives 850. With it the canvas shrinks to the size from
    // straighten_crop_size. In the last case the turned width is about 10.00007, and such a sliver
    // must not add a pixel; the layers still become raster there.
    const Case cases[] = {
        {100, 50, 90.0f, false, 50, 100}, {100, 50, 90.0f, true, 48, 23},   {800, 600, 5.0f, false, 850, 668},
        {800, 600, 45.0f, false, 990, 990}, {800, 600, 5.0f, true, 717, 537}, {10, 8, -0.0005f, false, 10, 8},
    };
    for (const Case& c : cases) {
        Layer text = make_layer(1, pattern(4, 4), 0, 0);
        text.kind = LayerKind::text(some_text());
        Layer shape = make_layer(2, pattern(3, 2), 5, 5);
        shape.kind = LayerKind::shape();
        Document doc = doc_with(c.w, c.h, {text, shape});
        rotate_document(doc, c.a, c.straighten);
        EXPECT_EQ(doc.width, c.nw) << c.a;
        EXPECT_EQ(doc.height, c.nh) << c.a;
        for (const Layer& l : doc.layers) {
            EXPECT_TRUE(l.kind.is_raster());
            EXPECT_EQ(l.revision, 1u);
        }
    }
}

TEST(RotateDocument, QuarterTurnOfAFullCanvasLayerFillsTheNewCanvas) {
    Document doc = doc_with(100, 50, {make_layer(1, pattern(100, 50), 0, 0)});
    rotate_document(doc, 90.0f, false);
    EXPECT_EQ(doc.width, 50u);
    EXPECT_EQ(doc.height, 100u);
    const Layer& l = doc.layers[0];
    // The turned layer must match the canvas exactly. One extra row or column from rounding up the
    // cosine of 90°, which is not quite 0 in floating point, would show as a wrong size or a
    // position of −1.
    EXPECT_EQ(l.width(), 50u);
    EXPECT_EQ(l.height(), 100u);
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.y, 0);
}

TEST(StraightenCropSize, LargestInnerRectangle) {
    struct Case {
        std::uint32_t w, h;
        float a;
        std::uint32_t rw, rh;
    };
    // The sizes fit the largest centred rectangle with the canvas's own proportions, less two
    // pixels on each dimension and rounded down. At 90° a 100 × 50 canvas has room for 50 × 25,
    // which gives 48 × 23. The sign of the angle does not matter, a negligible angle keeps the
    // full size, and a tiny canvas stops at 1 instead of reaching 0.
    const Case cases[] = {
        {800, 600, 5.0f, 717, 537}, {800, 600, -5.0f, 717, 537}, {800, 600, 45.0f, 482, 361},
        {100, 50, 90.0f, 48, 23},   {800, 600, 0.0f, 800, 600},  {800, 600, 0.001f, 800, 600},
        {2, 2, 45.0f, 1, 1},        {0, 0, 30.0f, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(straighten_crop_size(c.w, c.h, c.a), (std::pair{c.rw, c.rh})) << c.w << "x" << c.h << " " << c.a;
    }
}

TEST(FlipDocument, MirrorsPixelsAndPositions) {
    Layer a = make_layer(1, pattern(3, 2), 2, 1);
    a.kind = LayerKind::shape();
    Layer b = make_layer(2, pattern(130, 70), -20, -5);  // wider than a tile row
    Document doc = doc_with(10, 8, {a, b});
    const Document orig = clone_document(doc);

    flip_document(doc, true);
    // A mirrored layer starts where its far edge was: canvas width − x − layer width, here 5. The
    // layer's own width has to be part of the sum, or layers of different widths would drift
    // apart. The second layer, which hangs over both sides, follows the same rule.
    EXPECT_EQ(doc.layers[0].x, 10 - 2 - 3);
    EXPECT_EQ(doc.layers[0].y, 1);
    EXPECT_EQ(doc.layers[1].x, 10 + 20 - 130);
    EXPECT_TRUE(doc.layers[0].kind.is_shape());
    EXPECT_EQ(doc.layers[0].revision, 1u);
    EXPECT_EQ(doc.width, 10u);
    for (std::size_t i = 0; i < 2; ++i) {
        const RgbaImage& src = *orig.layers[i].image;
        const RgbaImage& dst = *doc.layers[i].image;
        for (std::uint32_t r = 0; r < src.height; ++r)
            for (std::uint32_t c = 0; c < src.width; ++c) ASSERT_EQ(dst.get(src.width - 1 - c, r), src.get(c, r));
    }
    // A second flip must restore positions and bytes exactly, which also puts the document back to
    // its starting state for the vertical flip below.
    flip_document(doc, true);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(doc.layers[i].x, orig.layers[i].x);
        EXPECT_EQ(doc.layers[i].image->data, orig.layers[i].image->data);
    }

    flip_document(doc, false);
    EXPECT_EQ(doc.layers[0].y, 8 - 1 - 2);
    EXPECT_EQ(doc.layers[1].y, 8 + 5 - 70);
    EXPECT_EQ(doc.layers[0].x, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        const RgbaImage& src = *orig.layers[i].image;
        const RgbaImage& dst = *doc.layers[i].image;
        for (std::uint32_t r = 0; r < src.height; ++r)
            for (std::uint32_t c = 0; c < src.width; ++c) ASSERT_EQ(dst.get(c, src.height - 1 - r), src.get(c, r));
    }
    // The original's images were never written.
    EXPECT_EQ(orig.layers[0].image->get(0, 0), (Rgba8{0, 0, 0, 255}));
}

TEST(FlipDocument, PositionsSaturateAtTheEdge) {
    Document doc = doc_with(100, 100, {make_layer(1, pattern(1, 1), std::numeric_limits<std::int32_t>::min(), 0)});
    flip_document(doc, true);
    // The mirrored position is 100 + 2147483648 − 1, more than 32 signed bits hold, so it is
    // clamped to the maximum instead of wrapping to a negative value.
    EXPECT_EQ(doc.layers[0].x, std::numeric_limits<std::int32_t>::max());
}

TEST(RotateDocument90, PixelMappingAndPositions) {
    struct Case {
        std::uint32_t w, h;
        bool clockwise;
    };
    // Sizes around the tile edge and below it; whole blocks of four with
    // tails of every length in both directions; widths and heights that are
    // and are not a multiple of four (rows of the source and of the result
    // on 16 bytes or not).
    for (const Case c : {Case{3, 2, true}, Case{3, 2, false}, Case{130, 70, true}, Case{70, 130, false},
                         Case{64, 1, true}, Case{1, 65, false}, Case{4, 4, true}, Case{4, 4, false},
                         Case{37, 34, true}, Case{37, 34, false}, Case{66, 39, true}, Case{39, 66, false},
                         Case{67, 68, true}, Case{67, 68, false}, Case{68, 37, true}, Case{68, 37, false},
                         Case{72, 68, true}, Case{72, 68, false}, Case{8, 5, true}, Case{5, 8, false}}) {
        Layer l = make_layer(1, pattern(c.w, c.h), 0, 0);
        Document doc = doc_with(300, 200, {l});
        rotate_document_90(doc, c.clockwise);
        // The local layer still holds the image from before the turn, because the operation gives
        // the document's layer a new image and does not write into the shared one.
        const RgbaImage& src = *l.image;
        const RgbaImage& dst = *doc.layers[0].image;
        ASSERT_EQ(dst.width, c.h);
        ASSERT_EQ(dst.height, c.w);
        for (std::uint32_t r = 0; r < c.h; ++r) {
            for (std::uint32_t col = 0; col < c.w; ++col) {
                // Clockwise, the source's top row becomes the right column; counter-clockwise, its
                // right column becomes the top row. In the 3 × 2 case pixel (0, 0) goes to (1, 0)
                // clockwise and to (0, 2) the other way.
                const Rgba8 got = c.clockwise ? dst.get(c.h - 1 - r, col) : dst.get(r, c.w - 1 - col);
                ASSERT_EQ(got, src.get(col, r)) << c.w << "x" << c.h << " cw " << c.clockwise << " at " << col << "," << r;
            }
        }
    }

    Layer t = make_layer(1, pattern(40, 10), 0, 0);
    t.kind = LayerKind::shape();
    Document doc = doc_with(100, 50, {t, make_layer(2, pattern(5, 7), 12, 3)});
    rotate_document_90(doc, true);
    EXPECT_EQ(doc.width, 50u);
    EXPECT_EQ(doc.height, 100u);
    // Clockwise, the new x is the old canvas height − y − layer height, 50 − 0 − 10 = 40, and the
    // new y is the old x. Shape layers keep their kind, since a quarter turn moves whole pixels
    // and needs no resampling.
    EXPECT_EQ(doc.layers[0].x, 40);
    EXPECT_EQ(doc.layers[0].y, 0);
    EXPECT_EQ(doc.layers[0].width(), 10u);
    EXPECT_EQ(doc.layers[0].height(), 40u);
    EXPECT_TRUE(doc.layers[0].kind.is_shape());
    EXPECT_EQ(doc.layers[1].x, 50 - 3 - 7);
    EXPECT_EQ(doc.layers[1].y, 12);
    EXPECT_EQ(doc.layers[1].revision, 1u);

    // Counter-clockwise undoes it.
    rotate_document_90(doc, false);
    EXPECT_EQ(doc.width, 100u);
    EXPECT_EQ(doc.layers[1].x, 12);
    EXPECT_EQ(doc.layers[1].y, 3);
    EXPECT_EQ(doc.layers[0].image->data, t.image->data);

    Document empty = doc_with(100, 50, {});
    rotate_document_90(empty, false);
    EXPECT_EQ(empty.width, 50u);
    EXPECT_EQ(empty.height, 100u);
}

TEST(RotateDocument180, PixelMappingAndPositions) {
    // Widths below, at and past the four pixels turned at once.
    for (const std::uint32_t w : {1u, 3u, 4u, 5u, 130u}) {
        Layer l = make_layer(1, pattern(w, 3), 2, 1);
        l.kind = LayerKind::shape();
        // A layer may have no image at all. It counts as 0 × 0, so its position turns to 200 − 4 =
        // 196 and 10 − 5 = 5, and the null handle must be neither read nor replaced.
        Layer bare = make_layer(2, RgbaImage(), 4, 5);
        bare.image.reset();
        Document doc = doc_with(200, 10, {l, bare});
        rotate_document_180(doc);
        const RgbaImage& src = *l.image;
        const RgbaImage& dst = *doc.layers[0].image;
        ASSERT_EQ(dst.width, w);
        ASSERT_EQ(dst.height, 3u);
        for (std::uint32_t r = 0; r < 3; ++r)
            for (std::uint32_t c = 0; c < w; ++c) ASSERT_EQ(dst.get(w - 1 - c, 2 - r), src.get(c, r)) << w;
        EXPECT_EQ(doc.layers[0].x, static_cast<std::int32_t>(200 - 2 - w));
        EXPECT_EQ(doc.layers[0].y, 10 - 1 - 3);
        EXPECT_TRUE(doc.layers[0].kind.is_shape());
        EXPECT_EQ(doc.layers[0].revision, 1u);
        EXPECT_EQ(doc.layers[1].image, nullptr);
        EXPECT_EQ(doc.layers[1].x, 196);
        EXPECT_EQ(doc.layers[1].y, 5);
        EXPECT_EQ(doc.width, 200u);
    }
}

TEST(ResizeDocument, ScalesLayersAndRoundsPositions) {
    Layer big = make_layer(1, RgbaImage::filled(10, 10, {0, 200, 0, 255}), 3, -3);
    big.kind = LayerKind::shape();
    Document doc = doc_with(100, 100, {big, make_layer(2, pattern(1, 1), -3, 5)});
    resize_document(doc, 50, 50);
    EXPECT_EQ(doc.width, 50u);
    EXPECT_EQ(doc.height, 50u);
    const Layer& a = doc.layers[0];
    EXPECT_EQ(a.width(), 5u);
    EXPECT_EQ(a.height(), 5u);
    // Positions round away from zero on both sides of the origin: 3 × 0.5 = 1.5 becomes 2, and
    // −1.5 becomes −2.
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(a.y, -2);
    EXPECT_EQ(a.image->get(2, 2), (Rgba8{0, 200, 0, 255}));
    EXPECT_EQ(a.revision, 1u);
    EXPECT_TRUE(a.kind.is_shape());
    const Layer& b = doc.layers[1];
    // Half of one pixel must not round down to nothing: a layer that has pixels keeps at least one
    // on each side.
    EXPECT_EQ(b.width(), 1u);
    EXPECT_EQ(b.height(), 1u);
    EXPECT_EQ(b.x, -2);
    EXPECT_EQ(b.y, 3);  // 2.5 rounds away from zero
}

TEST(ResizeDocument, NoOpsAndEmptyCanvas) {
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{100, 80}, Case{0, 40}, Case{40, 0}}) {
        // Asking for the current size, or for a zero side, leaves everything alone. The revision
        // shows that the pixels were not resampled to the same size either.
        Document doc = doc_with(100, 80, {make_layer(1, pattern(4, 4), 0, 0)});
        resize_document(doc, c.w, c.h);
        EXPECT_EQ(doc.width, 100u);
        EXPECT_EQ(doc.height, 80u);
        EXPECT_EQ(doc.layers[0].revision, 0u);
    }
    // An empty canvas has no scale factor: only the size is set.
    for (const Case old : {Case{0, 80}, Case{100, 0}}) {
        Document doc = doc_with(old.w, old.h, {make_layer(1, pattern(4, 4), 3, 3)});
        resize_document(doc, 50, 60);
        EXPECT_EQ(doc.width, 50u);
        EXPECT_EQ(doc.height, 60u);
        EXPECT_EQ(doc.layers[0].width(), 4u);
        EXPECT_EQ(doc.layers[0].x, 3);
        EXPECT_EQ(doc.layers[0].revision, 0u);
    }
    Document none = doc_with(10, 10, {});
    resize_document(none, 20, 30);
    EXPECT_EQ(none.width, 20u);
    EXPECT_EQ(none.height, 30u);
}

TEST(DocumentGeometry, TextLayersAreDrawnAgainFromTheChangedProperties) {
    // A text layer is drawn from its properties at every restyle, so a
    // whole-image change must leave properties that draw what it shows: the
    // turn in the rotation, a flip as the mirrored turn (text has no
    // mirrored form: it is laid out again, readable), a resize in the size
    // and the outline; the new image sits where the old centre went.
    testing_fonts::use_test_fonts();
    // A turn of 30° and an outline are set so that every change below shows in some property; with
    // no rotation, a flip would leave the properties as they were.
    TextProps props = some_text();
    props.font_family = "DejaVu Sans";
    props.outline = 2.0f;
    props.rotation = 30.0f;
    const RgbaImage drawn = render_text_layer(props).value();
    struct Case {
        const char* name;
        void (*change)(Document&);
        float rotation, size, outline;
        double cx, cy;  // where the centre of a layer centred on (60, 40) of 200 × 100 goes
    };
    // Turns add to the 30° and wrap into 0 to 360: −90 gives −60, stored as 300. Either flip
    // negates the angle, so both give 330. The centre follows the canvas: clockwise, (60, 40) on a
    // canvas 100 high goes to (100 − 40, 60).
    const Case cases[] = {
        {"clockwise", [](Document& d) { rotate_document_90(d, true); }, 120.0f, 40.0f, 2.0f, 60, 60},
        {"counter-clockwise", [](Document& d) { rotate_document_90(d, false); }, 300.0f, 40.0f, 2.0f, 40, 140},
        {"half turn", [](Document& d) { rotate_document_180(d); }, 210.0f, 40.0f, 2.0f, 140, 60},
        {"flip horizontally", [](Document& d) { flip_document(d, true); }, 330.0f, 40.0f, 2.0f, 140, 40},
        {"flip vertically", [](Document& d) { flip_document(d, false); }, 330.0f, 40.0f, 2.0f, 60, 60},
        {"half size", [](Document& d) { resize_document(d, 100, 50); }, 30.0f, 20.0f, 1.0f, 30, 20},
        {"double size", [](Document& d) { resize_document(d, 400, 200); }, 30.0f, 80.0f, 4.0f, 120, 80},
    };
    for (const Case& c : cases) {
        Layer layer = make_layer(1, drawn, 60 - static_cast<std::int32_t>(drawn.width / 2),
                                 40 - static_cast<std::int32_t>(drawn.height / 2));
        layer.kind = LayerKind::text(props);
        Document doc = doc_with(200, 100, {layer, make_layer(2, pattern(4, 4), 0, 0)});
        c.change(doc);
        const Layer& t = doc.layers[0];
        ASSERT_TRUE(t.kind.is_text()) << c.name;
        TextProps expected = props;
        expected.rotation = c.rotation;
        expected.size = c.size;
        expected.outline = c.outline;
        EXPECT_EQ(*t.kind.text_props(), expected) << c.name;
        // Drawing the expected properties afresh and comparing every byte shows that the layer
        // holds newly drawn text, not the old pixels turned or scaled.
        const RgbaImage again = render_text_layer(expected).value();
        EXPECT_TRUE(t.image->width == again.width && t.image->height == again.height && t.image->data == again.data)
            << c.name;
        // Layers sit on whole pixels, so an odd width or height puts the centre half a pixel off,
        // both when the layer is placed and after the change. The tolerance of 1 allows for that.
        EXPECT_NEAR(t.x + t.width() * 0.5, c.cx, 1.0) << c.name;
        EXPECT_NEAR(t.y + t.height() * 0.5, c.cy, 1.0) << c.name;
        EXPECT_EQ(t.revision, 1u) << c.name;
        EXPECT_FALSE(doc.layers[1].kind.is_text()) << c.name;
    }
}

// A straighten leaves the turned photo's transparent corners on the layer,
// a pixel or two beyond the canvas edge; no later crop or resize may let
// them into the picture.
TEST(OpaqueDocument, StaysOpaqueThroughStraightenCropAndResize) {
    const RgbaImage photo = fixtures::photo_image(1921, 1081, 3);
    // The meaning of the numbers depends on the step. For a turn, a is the angle in degrees. For a
    // crop, a and b are fractions of the current canvas, and c and d the anchor. For a resize, a
    // and b are the scale factors.
    struct Step {
        enum { Straighten, Rotate, Crop, Resize } op;
        float a = 0, b = 0, c = 0, d = 0;
    };
    const std::vector<std::vector<Step>> cases = {
        {{Step::Straighten, 3}, {Step::Resize, 0.5f, 0.5f}},
        {{Step::Straighten, -3}, {Step::Resize, 0.5f, 0.5f}},
        {{Step::Straighten, 7.5f}, {Step::Resize, 0.5f, 0.5f}},
        {{Step::Straighten, 1}, {Step::Resize, 0.25f, 0.25f}},
        {{Step::Straighten, 3}, {Step::Resize, 1.5f, 1.5f}},
        {{Step::Straighten, 3}, {Step::Resize, 0.57f, 0.43f}},
        // A crop to a corner of the straightened canvas, then a resize.
        {{Step::Straighten, 3}, {Step::Crop, 0.6f, 0.6f, 0, 0}, {Step::Resize, 0.5f, 0.5f}},
        {{Step::Straighten, -3}, {Step::Crop, 0.7f, 0.5f, 1, 1}, {Step::Resize, 0.33f, 0.33f}},
        // Turned without the crop, then cropped by hand to the same part.
        {{Step::Rotate, 3}, {Step::Crop, -1, -1, 0.5f, 0.5f}, {Step::Resize, 0.5f, 0.5f}},
        // Cropped first: the layer keeps pixels beyond the canvas.
        {{Step::Crop, 0.8f, 0.8f, 0.5f, 0.5f}, {Step::Straighten, 3}, {Step::Resize, 0.5f, 0.5f}},
        {{Step::Straighten, 3}, {Step::Resize, 0.5f, 0.5f}, {Step::Straighten, -2}, {Step::Resize, 0.5f, 0.5f}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        Document doc = doc_with(photo.width, photo.height, {make_layer(1, photo, 0, 0)});
        for (const Step& s : cases[n]) {
            // Rounds to whole pixels and never returns 0, since a zero side would make the resize
            // do nothing and the case would pass without testing it.
            const auto part = [](std::uint32_t side, float f) {
                return std::max(1u, static_cast<std::uint32_t>(std::lround(side * f)));
            };
            switch (s.op) {
            case Step::Straighten:
            case Step::Rotate: {
                // The size has to be read before the turn, because rotate_document changes the
                // document's width and height. For 800 × 600 at 5° the plain turn grows the canvas
                // to 850 × 668, and the centred crop then cuts it to 717 × 537, the same as a
                // straighten.
                const auto [w, h] = straighten_crop_size(doc.width, doc.height, s.a);
                rotate_document(doc, s.a, s.op == Step::Straighten);
                // The hand-made crop: the straighten's size, centred.
                if (s.op == Step::Rotate) resize_canvas(doc, w, h, 0.5f, 0.5f, std::nullopt);
                break;
            }
            case Step::Crop:
                // The case that starts with Rotate has −1 here: its crop was already made together
                // with the turn, so this step is skipped.
                if (s.a > 0) resize_canvas(doc, part(doc.width, s.a), part(doc.height, s.b), s.c, s.d, std::nullopt);
                break;
            case Step::Resize: resize_document(doc, part(doc.width, s.a), part(doc.height, s.b)); break;
            }
        }
        const RgbaImage out = composite_document(doc, PixelRect{0, 0, doc.width, doc.height});
        std::size_t translucent = 0;
        int lowest = 255;
        // Starts at the fourth byte and steps by four, so only alpha is read. One pixel below 255
        // fails the case, and the lowest value tells a faint edge from a real hole.
        for (std::size_t i = 3; i < out.data.size(); i += 4) {
            translucent += out.data[i] != 255;
            lowest = std::min<int>(lowest, out.data[i]);
        }
        EXPECT_EQ(translucent, 0u) << "case " << n << " (" << doc.width << "×" << doc.height << "), lowest alpha "
                                   << lowest;
    }
}

// Only a layer that crosses the canvas edge is scaled in two parts: one
// inside the canvas is scaled as a whole, and one crossing it keeps its
// pixels beyond the edge.
TEST(ResizeDocument, LayersInsideTheCanvasScaleAsAWhole) {
    const RgbaImage img = fixtures::random_image(301, 203, 9);
    Document doc = doc_with(1000, 800, {make_layer(1, img, 10, 20), make_layer(2, img, 850, -50)});
    resize_document(doc, 500, 400);
    // The factor is 0.5, so 150.5 and 101.5 round to 151 × 102. Equal bytes show that a layer
    // inside the canvas takes the plain resize path, with no seam from being cut.
    EXPECT_EQ(doc.layers[0].image->data, resize_rgba(img, 151, 102).data);
    const Layer& crossing = doc.layers[1];
    EXPECT_EQ(crossing.width(), 151u);
    EXPECT_EQ(crossing.x, 425);
    EXPECT_EQ(crossing.y, -25);
    // The second layer runs from 850 to 1151 on a canvas 1000 wide and starts 50 above it. It
    // keeps its full scaled size, but the parts inside and outside the edge are scaled apart, so
    // pixels near the cut differ from a plain resize.
    EXPECT_NE(crossing.image->data, resize_rgba(img, 151, 102).data);
}
