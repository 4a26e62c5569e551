#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/preview_quads.hpp"
#include "app/canvas/tile_alpha.hpp"
#include "app/canvas/tile_painter.hpp"
#include "app/history.hpp"
#include "app/workers.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

void expect_near(PointF got, PointF want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
}

void expect_corners(const std::array<PointF, 4>& got, const std::array<PointF, 4>& want, const char* what) {
    for (std::size_t i = 0; i < 4; ++i) expect_near(got[i], want[i], what);
}

std::array<PointF, 4> whole(const LayerQuad& q, std::uint32_t w, std::uint32_t h) {
    return tile_corners(q, w, h, 0, 0, w, h);
}

// A 100 × 50 canvas with one full-size layer, turned about its centre.
TEST(PreviewQuads, StraightenTurnsTilesAboutTheCanvasCentre) {
    const LayerQuad rect = layer_quad(0.0f, 0.0f, 100.0f, 50.0f);
    const PointF centre{50.0f, 25.0f};
    // Clockwise on screen: the image's top edge ends up on the right, running down.
    const LayerQuad q90 = turned_quad(rect, centre, 90.0f);
    expect_corners(whole(q90, 100, 50), {PointF{75, -25}, {75, 75}, {25, 75}, {25, -25}}, "90 degrees");
    // The right-hand tile of two 50-pixel columns takes the lower half of that.
    expect_corners(tile_corners(q90, 100, 50, 50, 0, 50, 50), {PointF{75, 25}, {75, 75}, {25, 75}, {25, 25}},
                   "right tile");
    // Counter-clockwise for a negative angle: the top-right corner rises.
    const auto ccw = whole(turned_quad(rect, centre, -30.0f), 100, 50);
    EXPECT_LT(ccw[1].y, 0.0f);
    EXPECT_GT(ccw[3].y, 50.0f);
    // Then to the screen: origin (10, 20), zoom 2.
    expect_corners(whole(quad_to_screen(q90, {10.0f, 20.0f}, 2.0f), 100, 50),
                   {PointF{160, -30}, {160, 170}, {60, 170}, {60, -30}}, "on screen");
}

class TransformPreviewTest : public ::testing::Test {
protected:
    TransformPreviewTest() {
        doc().width = 400;
        doc().height = 300;
    }
    core::Document& doc() { return app.session.document; }
    void add(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
        core::insert_layer(doc(), core::RgbaImage::filled(w, h, {10, 20, 30, 255}), "l", x, y,
                           core::LayerKind::raster());
    }
    App app;
};

TEST_F(TransformPreviewTest, ResizeDragMapsTheLayerThroughTheLiveBox) {
    add(100, 50, 0, 0);
    doc().active = 0;
    EXPECT_FALSE(transform_preview_quad(app, false, false));
    app.tools.drag = drag::MoveLayer{};
    EXPECT_FALSE(transform_preview_quad(app, false, false));

    // Dragging the right edge 100 pixels out doubles the width; the left edge stays.
    const TransformBox box{50.0f, 25.0f, 100.0f, 50.0f, 0.0f};
    app.tools.drag = drag::ResizeBox{TransformHandle::Right, box, {100.0f, 25.0f}, {200.0f, 25.0f}};
    auto q = transform_preview_quad(app, false, false);
    ASSERT_TRUE(q);
    expect_corners(whole(*q, 100, 50), {PointF{0, 0}, {200, 0}, {200, 50}, {0, 50}}, "doubled width");
    // With Alt both sides move, so the centre stays.
    q = transform_preview_quad(app, false, true);
    ASSERT_TRUE(q);
    expect_corners(whole(*q, 100, 50), {PointF{-100, 0}, {200, 0}, {200, 50}, {-100, 50}}, "alt");

    // A box turned 90°: the layer image is 50 × 100 and the box's right
    // edge is at the bottom of the screen, so dragging it down 100 pixels
    // makes the layer 200 tall with its top kept.
    core::set_layer_image(doc().layers[0], core::RgbaImage::filled(50, 100, {1, 2, 3, 255}));
    doc().layers[0].x = 25;
    doc().layers[0].y = -25;
    const TransformBox turned{50.0f, 25.0f, 100.0f, 50.0f, 90.0f};
    app.tools.drag = drag::ResizeBox{TransformHandle::Right, turned, {50.0f, 75.0f}, {50.0f, 175.0f}};
    q = transform_preview_quad(app, false, false);
    ASSERT_TRUE(q);
    const auto c = whole(*q, 50, 100);
    const auto [x0, x1] = std::minmax({c[0].x, c[1].x, c[2].x, c[3].x});
    const auto [y0, y1] = std::minmax({c[0].y, c[1].y, c[2].y, c[3].y});
    EXPECT_NEAR(x0, 25.0f, 1e-3f);
    EXPECT_NEAR(x1, 75.0f, 1e-3f);
    EXPECT_NEAR(y0, -25.0f, 1e-3f);
    EXPECT_NEAR(y1, 175.0f, 1e-3f);
    expect_near(c[0], {25, -25}, "the image's own top-left corner stays where it was");
}

TEST_F(TransformPreviewTest, RotateDragTurnsTheLayerAboutItsCentre) {
    add(100, 50, 10, 10);
    doc().active = 0;
    // From due right of the centre (60, 35) to due below it: a quarter turn.
    app.tools.drag = drag::RotateBox{{60.0f, 35.0f}, {160.0f, 35.0f}, {60.0f, 135.0f}};
    auto q = transform_preview_quad(app, false, false);
    ASSERT_TRUE(q);
    expect_corners(whole(*q, 100, 50), {PointF{85, -15}, {85, 85}, {35, 85}, {35, -15}}, "90 degrees");
    // 20° with Shift snaps to 15°.
    const float a = 20.0f * std::numbers::pi_v<float> / 180.0f;
    app.tools.drag =
        drag::RotateBox{{60.0f, 35.0f}, {160.0f, 35.0f}, {60.0f + 100.0f * std::cos(a), 35.0f + 100.0f * std::sin(a)}};
    q = transform_preview_quad(app, true, false);
    ASSERT_TRUE(q);
    EXPECT_NEAR(std::atan2(q->e1.y, q->e1.x) * 180.0f / std::numbers::pi_v<float>, 15.0f, 1e-3f);
    // No active layer: no preview.
    doc().active.reset();
    EXPECT_FALSE(transform_preview_quad(app, false, false));
}

TEST(PreviewQuads, ResizeFromAZeroSizeBoxStaysFinite) {
    const LayerQuad rect = layer_quad(0.0f, 0.0f, 0.0f, 10.0f);
    const LayerQuad q = resized_quad(rect, {0.0f, 5.0f, 0.0f, 10.0f, 0.0f}, {0.5f, 5.0f, 1.0f, 10.0f, 0.0f});
    for (float v : {q.p0.x, q.p0.y, q.e1.x, q.e1.y, q.e2.x, q.e2.y}) EXPECT_TRUE(std::isfinite(v));
    // A press width of 0.0005 counts as 0.001: a 1-pixel live box scales by 1000.
    const LayerQuad thin = resized_quad(layer_quad(0.0f, 0.0f, 0.0005f, 1.0f), {0.00025f, 0.5f, 0.0005f, 1.0f, 0.0f},
                                        {0.5f, 0.5f, 1.0f, 1.0f, 0.0f});
    EXPECT_NEAR(thin.e1.x, 0.5f, 1e-4f);
}

// A Move drag of a middle layer in a blended document: the layers above
// keep one composite while the lower layer moves, remade only when one of
// them changes; with Normal layers the split gives the full composite.
TEST(MoveDragComposites, AboveCompositeIsKeptWhileTheLowerLayerMoves) {
    App app;
    core::Document& doc = app.session.document;
    doc.width = 60;
    doc.height = 40;
    auto add = [&](std::int32_t x, core::Rgba8 c) {
        core::insert_layer(doc, core::RgbaImage::filled(30, 30, c), "l", x, 5, core::LayerKind::raster());
    };
    add(0, {120, 180, 60, 255});
    add(10, {10, 20, 240, 140});  // moving
    add(20, {250, 250, 0, 90});
    add(25, {200, 100, 250, 200});
    doc.layers[3].opacity = 0.6f;
    doc.active = 1;
    app.tools.drag = drag::MoveLayer{};
    ASSERT_EQ(moving_layer_range(app), std::make_pair(std::size_t{1}, std::size_t{2}));

    const core::PixelRect all{0, 0, 60, 40};
    const core::RgbaImage* above = cached_composite(app, app.caches.composite_above, doc, 2, doc.layers.size());
    ASSERT_NE(above, nullptr);
    core::Document split;
    split.width = 60;
    split.height = 40;
    core::insert_layer(split, core::composite_document(layer_slice(doc, 0, 1), all), "below", 0, 0,
                       core::LayerKind::raster());
    split.layers.push_back(doc.layers[1]);
    split.active = 1;
    core::insert_layer(split, *above, "above", 0, 0, core::LayerKind::raster());
    const core::RgbaImage want = core::composite_document(doc, all);
    const core::RgbaImage got = core::composite_document(split, all);
    ASSERT_EQ(got.data.size(), want.data.size());
    int worst = 0;
    for (std::size_t i = 0; i < want.data.size(); ++i) worst = std::max(worst, std::abs(got.data[i] - want.data[i]));
    EXPECT_LE(worst, 1);  // the upper composite is rounded to 8 bits once more

    const std::uint64_t kept = *app.caches.composite_above.fingerprint;
    doc.layers[1].x += 7;
    EXPECT_EQ(cached_composite(app, app.caches.composite_above, doc, 2, doc.layers.size()), above);
    EXPECT_EQ(app.caches.composite.image, nullptr);  // the document composite is its own
    doc.layers[3].blend = core::BlendMode::Screen;
    ASSERT_NE(cached_composite(app, app.caches.composite_above, doc, 2, doc.layers.size()), nullptr);
    EXPECT_NE(app.caches.composite_above.fingerprint, kept);
    EXPECT_EQ(app.caches.composite_above.fingerprint, doc_fingerprint(layer_slice(doc, 2, doc.layers.size())));
}

// A slice for compositing (a worker's copy of the document) holds what
// compositing reads and composites the same, without the layers' names:
// a chain of copies has names ever longer, and copying them each change
// grew with the square of the layers.
TEST(Painting, ALayerSliceCompositesTheSameWithoutNames) {
    core::Document doc;
    doc.width = 30;
    doc.height = 20;
    doc.groups.push_back(core::Group{9, "g", true, 0.5f, false});
    std::string name = "Layer";
    for (int i = 0; i < 4; ++i) {
        core::insert_layer(doc, core::RgbaImage::filled(20 + i, 10 + i, {std::uint8_t(60 * i), 90, 200, 180}), name,
                           i * 3, i * 2, core::LayerKind::raster());
        name += " copy";
    }
    doc.layers[1].blend = core::BlendMode::Multiply;
    doc.layers[2].opacity = 0.4f;
    doc.layers[2].group = 9;
    doc.layers[3].visible = false;
    const core::Document slice = layer_slice(doc, 1, 4);
    ASSERT_EQ(slice.layers.size(), 3u);
    for (const core::Layer& l : slice.layers) EXPECT_TRUE(l.name.empty());
    core::Document range = doc;
    range.layers.erase(range.layers.begin());
    const core::PixelRect all{0, 0, 30, 20};
    EXPECT_EQ(core::composite_document(slice, all).data, core::composite_document(range, all).data);
    EXPECT_EQ(doc_fingerprint(slice), doc_fingerprint(range));
}

// The canvas gives up drawing layer by layer for the composite once the
// layers' shares of the view, a draw command each, come to more than four
// passes over it, and takes it up again only below two; the draw commands
// weigh less as the zoom makes each layer's share larger.
TEST(CompositeSwitch, ByTheLayersShareOfTheView) {
    struct Case {
        const char* what;
        int full, small, hidden;
        CanvasRect shown;
        float zoom;
        bool already, want;
    };
    const CanvasRect all{0, 0, 400, 300};
    const Case cases[] = {
        {"one layer", 1, 0, 0, all, 1.0f, false, false},
        {"three passes", 3, 0, 0, all, 1.0f, false, false},
        {"five passes", 5, 0, 0, all, 1.0f, false, true},
        {"three passes, already composite", 3, 0, 0, all, 1.0f, true, true},
        {"one pass, already composite", 1, 0, 0, all, 1.0f, true, false},
        {"hidden layers cost nothing", 2, 0, 10, all, 1.0f, false, false},
        {"outside the view costs nothing", 0, 200, 0, CanvasRect{100, 100, 400, 300}, 1.0f, false, false},
        {"many small layers: their draw commands", 0, 200, 0, all, 1.0f, false, true},
        {"small layers at zoom 8: their pixels", 0, 40, 0, CanvasRect{0, 0, 100, 75}, 8.0f, false, false},
    };
    for (const Case& c : cases) {
        core::Document doc;
        doc.width = 400;
        doc.height = 300;
        for (int i = 0; i < c.full + c.hidden; ++i) {
            core::insert_layer(doc, core::RgbaImage::filled(400, 300, {9, 9, 9, 128}), "l", 0, 0,
                               core::LayerKind::raster());
            doc.layers.back().visible = i < c.full;
        }
        for (int i = 0; i < c.small; ++i) {
            core::insert_layer(doc, core::RgbaImage::filled(8, 8, {9, 9, 9, 128}), "s", i % 10, 0,
                               core::LayerKind::raster());
        }
        EXPECT_EQ(composite_replaces_layers(doc, core::GroupIndex(doc), 0, doc.layers.size(), c.shown, c.zoom,
                                            c.already),
                  c.want)
            << c.what;
    }
}

// A large composite is made by a worker: the canvas has none until the
// first is done, then keeps the last one while the next is made.
TEST(CompositeWorker, LargeCompositeComesFromAWorkerAndTheLastOneStaysMeanwhile) {
    App app;
    core::Document& doc = app.session.document;
    doc.width = 2000;
    doc.height = 1500;
    for (int i = 0; i < 4; ++i) {
        core::insert_layer(doc, core::RgbaImage::filled(2000, 1500, {static_cast<std::uint8_t>(40 * i), 90, 200, 120}),
                           "l", 0, 0, core::LayerKind::raster());
    }
    const auto settled = [&] {
        while (busy_workers() != 0) std::this_thread::yield();
        return cached_composite(app, doc);
    };
    EXPECT_EQ(cached_composite(app, doc), nullptr);
    EXPECT_TRUE(composite_pending(app.caches.composite));
    const core::RgbaImage* first = settled();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(composite_pending(app.caches.composite));
    EXPECT_EQ(first->data, core::composite_document(doc, {0, 0, 2000, 1500}).data);

    doc.layers[2].opacity = 0.3f;
    EXPECT_EQ(cached_composite(app, doc), first);  // one change behind
    EXPECT_TRUE(composite_pending(app.caches.composite));
    const core::RgbaImage* second = settled();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(app.caches.composite.fingerprint, doc_fingerprint(doc));
    EXPECT_EQ(second->data, core::composite_document(doc, {0, 0, 2000, 1500}).data);
    // Only the whole document's stands in: the layers below a Move drag wait.
    EXPECT_EQ(cached_composite(app, app.caches.composite, doc, 0, 3), nullptr);
    while (busy_workers() != 0) std::this_thread::yield();
}

// The union of opaque tiles hides a rectangle only when it covers all of
// it, whether one tile does or several together.
TEST(OpaqueCover, HidesOnlyWhatTheUnionCovers) {
    OpaqueCover cover;
    EXPECT_FALSE(cover.covers({0, 0, 10, 10}));
    EXPECT_TRUE(cover.covers({5, 5, 5, 9}));  // nothing to show
    cover.add({0, 0, 6, 10});
    EXPECT_TRUE(cover.covers({1, 1, 6, 9}));
    EXPECT_FALSE(cover.covers({1, 1, 7, 9}));
    cover.add({6, 0, 12, 5});
    cover.add({4, 5, 12, 10});
    EXPECT_TRUE(cover.covers({0, 0, 12, 10}));
    EXPECT_FALSE(cover.covers({0, 0, 12, 11}));
    EXPECT_FALSE(cover.covers({-1, 0, 12, 10}));
}

// The same answers from the list of rectangles and from the exact form
// kept for a region, across the region's 64-pixel words and its edges.
TEST(OpaqueCover, ExactFormAgreesAcrossWordEdges) {
    const CanvasRect region{-3, 2, 197, 12};
    OpaqueCover forms[] = {OpaqueCover(), OpaqueCover(region)};
    for (OpaqueCover& cover : forms) {
        cover.add({-3, 2, 61, 12});
        cover.add({61, 2, 130, 7});
        cover.add({61, 7, 197, 12});
        cover.add({129, 2, 197, 7});
        struct Case {
            CanvasRect r;
            bool covered;
        };
        const Case cases[] = {
            {{-3, 2, 197, 12}, true},  {{55, 3, 70, 11}, true},   {{60, 2, 61, 12}, true},
            {{127, 2, 130, 12}, true}, {{-4, 2, 10, 12}, false},  {{190, 2, 198, 12}, false},
            {{0, 1, 10, 5}, false},    {{100, 11, 140, 13}, false},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(cover.covers(c.r), c.covered) << c.r.x0 << "," << c.r.y0 << " " << c.r.x1 << "," << c.r.y1;
        }
    }
    // One pixel left out of the region.
    OpaqueCover cover(region);
    cover.add({-3, 2, 197, 11});
    cover.add({-3, 11, 196, 12});
    EXPECT_FALSE(cover.covers(region));
    EXPECT_FALSE(cover.covers({190, 10, 197, 12}));
    EXPECT_TRUE(cover.covers({190, 10, 196, 12}));
    cover.add({196, 11, 197, 12});
    EXPECT_TRUE(cover.covers(region));
}

// Many small opaque layers, each a pixel of its own, hide the view once
// every visible pixel has one, however many of them it takes: the walk
// down the layers stops there, and a pixel already hidden changes nothing.
TEST(TilePainterWalk, StopsOnceSmallLayersHideTheView) {
    App app;
    const core::RgbaImage pixel = core::RgbaImage::filled(1, 1, {200, 40, 40, 255});
    const core::RgbaImage faint = core::RgbaImage::filled(1, 1, {200, 40, 40, 254});
    constexpr std::int64_t kW = 20, kH = 16, kPixels = kW * kH;
    const AreaRect area{{0.0f, 0.0f}, {200.0f, 160.0f}};
    TilePainter painter(app.caches, app.view, area, CanvasRect{0, 0, kW, kH}, area);
    std::uint64_t id = 1;
    const auto offer = [&](const core::RgbaImage& image, std::int64_t at) {
        return painter.offer(PaintedImage{id++, &image, at % kW, at / kW, 255, true});
    };
    EXPECT_TRUE(offer(faint, kPixels - 1));  // not opaque: hides nothing
    // Scattered, so that no two neighbours come one after the other.
    for (std::int64_t i = 0; i + 1 < kPixels; ++i) {
        EXPECT_TRUE(offer(pixel, (i * 7) % (kPixels - 1))) << i;
        EXPECT_TRUE(offer(pixel, (i * 7) % (kPixels - 1)));
    }
    EXPECT_FALSE(painter.hides_view());
    EXPECT_FALSE(offer(pixel, kPixels - 1));
    EXPECT_TRUE(painter.hides_view());
}

TEST(TileAlphaScan, ClearOpaqueOrMixed) {
    core::RgbaImage image = core::RgbaImage::filled(600, 40, {9, 8, 7, 255});
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 300; x < 600; ++x) image.set(x, y, {9, 8, 7, 0});
    }
    EXPECT_EQ(scan_tile_alpha(image, {0, 0, 300, 40}), TileAlpha::Opaque);
    EXPECT_EQ(scan_tile_alpha(image, {300, 0, 300, 40}), TileAlpha::Clear);
    EXPECT_EQ(scan_tile_alpha(image, {200, 0, 200, 40}), TileAlpha::Mixed);
    // One pixel is enough, in the last row.
    image.set(10, 39, {9, 8, 7, 254});
    EXPECT_EQ(scan_tile_alpha(image, {0, 0, 300, 40}), TileAlpha::Mixed);
    image.set(599, 39, {0, 0, 0, 1});
    EXPECT_EQ(scan_tile_alpha(image, {300, 0, 300, 40}), TileAlpha::Mixed);
}

TEST(TileColourScan, OneColourOnlyWhenEveryByteOfTheRectangleMatches) {
    // A flat 600 × 300 image (rows enough for the scan to split), one
    // pixel changed at a time: inside, on the rectangle's last pixel, in
    // alpha alone, or just outside it.
    struct Case {
        std::uint32_t x, y;
        core::Rgba8 colour;
        TileRect rect;
        bool flat;
    };
    const core::Rgba8 base{40, 160, 220, 128};
    const Case cases[] = {
        {0, 0, base, {0, 0, 600, 300}, true},
        {0, 0, {41, 160, 220, 128}, {0, 0, 600, 300}, false},
        {599, 299, {40, 160, 220, 129}, {0, 0, 600, 300}, false},
        {255, 299, {40, 160, 221, 128}, {0, 0, 256, 300}, false},
        {256, 150, {0, 0, 0, 0}, {0, 0, 256, 300}, true},
        {300, 200, {0, 0, 0, 0}, {256, 0, 344, 200}, true},
        {300, 199, {40, 161, 220, 128}, {256, 0, 344, 200}, false},
    };
    for (const Case& c : cases) {
        core::RgbaImage image = core::RgbaImage::filled(600, 300, base);
        image.set(c.x, c.y, c.colour);
        EXPECT_EQ(tile_of_one_colour(image, c.rect), c.flat) << c.x << "," << c.y << " in " << c.rect.x << ","
                                                             << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
    }
}

}  // namespace
}  // namespace kestro
