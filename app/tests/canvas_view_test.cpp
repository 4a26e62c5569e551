/*
 * Checks the arithmetic and the texts behind the canvas by comparing returned values, without
 * drawing. A view is changed in two ways: requests left in fields of CanvasView wait until
 * apply_view_requests carries them out with the area and the image size of that frame, while
 * zoom_about and apply_wheel act at once. image_to_screen and screen_to_image then show where the
 * image lies. The later tests take plain inputs: tile levels, sides and grids, the document
 * fingerprint, paint alpha, grid steps and dashes, and the wording of the drop overlay, which is
 * also fed from a parsed URI list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/app.hpp"
#include "app/canvas/overlays.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/tiles.hpp"
#include "app/canvas/view.hpp"
#include "app/history.hpp"
#include "app/platform/xdnd.hpp"
#include "core/document.hpp"

namespace kestro {
namespace {

// Takes a position and a size, while AreaRect holds two corners. Most tests give the area an
// origin away from zero, so a conversion that forgets the area's corner gives wrong numbers.
AreaRect area_of(float x, float y, float w, float h) { return {{x, y}, {x + w, y + h}}; }

// The margin is 24 points on each side. First row: (1048 - 48) / 4000 and (798 - 48) / 3000 are
// both 0.25. Second row: 1952 is clamped to zoom 64, and the pan is (2000 - 64) / 2 = 968. Third
// row: 40 - 48 is negative, so the zoom ends at the 0.02 floor; the image is then 2 points wide
// and still centred, at (40 - 2) / 2 = 19.
TEST(CanvasView, FitCentresWithMarginAndClamps) {
    struct Case {
        float area_w, area_h;
        std::uint32_t w, h;
        float zoom, pan_x, pan_y;
    } cases[] = {
        {1048, 798, 4000, 3000, 0.25f, 24.0f, 24.0f},
        {2000, 2000, 1, 1, 64.0f, 968.0f, 968.0f},
        {40, 500, 100, 100, 0.02f, 19.0f, 249.0f},  // narrower than the margin
    };
    for (const Case& c : cases) {
        CanvasView view;
        view.fit_requested = true;
        apply_view_requests(view, area_of(52, 92, c.area_w, c.area_h), c.w, c.h);
        // The request is used up by the call; the view must not depend on the caller to clear it.
        EXPECT_FALSE(view.fit_requested);
        EXPECT_FLOAT_EQ(view.zoom, c.zoom);
        // The pan counts from the area's corner, so the 52 and 92 of the area do not appear in the
        // expected values.
        EXPECT_FLOAT_EQ(view.pan.x, c.pan_x);
        EXPECT_FLOAT_EQ(view.pan.y, c.pan_y);
    }
}

TEST(CanvasView, ZoomAboutAnchorKeepsTheImagePointAndRoundTrips) {
    const AreaRect area = area_of(52, 92, 968, 704);
    CanvasView view;
    view.zoom = 0.7f;
    view.pan = {14.0f, -40.0f};
    const PointF anchor{400.0f, 300.0f};
    const PointF before = screen_to_image(view, area, anchor);
    zoom_about(view, area, anchor, 5.0f);
    // What is drawn under the anchor moves by less than half a device pixel.
    const PointF after = screen_to_image(view, area, anchor);
    // The tolerance is in image pixels: half a device pixel at zoom 5 covers 0.1 of one. It is
    // needed because the drawn origin is rounded to device pixels.
    EXPECT_NEAR(before.x, after.x, 0.5f / 5.0f);
    EXPECT_NEAR(before.y, after.y, 0.5f / 5.0f);
    // The points include some outside the image, such as (-10, 4000): neither conversion may clamp
    // to the image's bounds.
    for (PointF p : {PointF{0, 0}, PointF{123.25f, 77.5f}, PointF{-10, 4000}}) {
        const PointF back = screen_to_image(view, area, image_to_screen(view, area, p));
        EXPECT_NEAR(back.x, p.x, 1e-3f);
        EXPECT_NEAR(back.y, p.y, 1e-3f);
    }
    // A target beyond the range is clamped to 64 rather than refused.
    zoom_about(view, area, anchor, 1000.0f);
    EXPECT_FLOAT_EQ(view.zoom, 64.0f);
}

// Zooming far out (to the 2 % floor) and back in about the centre, one step
// a frame, keeps the image centre under the view centre all the way: the
// rounding of the drawn origin to device pixels (50 image pixels at 2 %)
// is never kept in the pan.
TEST(CanvasView, ZoomingOutAndBackInKeepsTheAnchor) {
    const AreaRect area = area_of(52, 92, 1048, 798);
    for (const float ppp : {1.0f, 1.5f, 2.0f}) {
        CanvasView view;
        view.pixels_per_point = ppp;
        view.fit_requested = true;
        apply_view_requests(view, area, 100, 100);
        // Fitting puts image point (50, 50) under the area's centre, so at scale z the image
        // corner belongs 50 * z to the left of and above it. The check compares against this exact
        // place in each frame, so an error that adds up over the steps is caught.
        const PointF centre = area.centre();
        const auto check = [&](int step) {
            // Drawn at most half a device pixel off.
            const float z = screen_zoom(view);
            const PointF corner = image_to_screen(view, area, {0.0f, 0.0f});
            EXPECT_NEAR(corner.x, centre.x - 50.0f * z, 0.5f / ppp + 1e-3f) << ppp << " step " << step;
            EXPECT_NEAR(corner.y, centre.y - 50.0f * z, 0.5f / ppp + 1e-3f) << ppp << " step " << step;
        };
        // At scale 1 the fit gives 750 / 100 = 7.5, and 27 steps of 1.25 reach the floor; at scale
        // 2 it gives 15, which takes 30. The 40 steps out therefore run into the floor at each
        // scale, and the steps left over must not shift the image.
        for (const auto [step, count] : {std::pair{-1, 40}, std::pair{1, 30}}) {
            for (int i = 0; i < count; ++i) {
                view.zoom_steps = step;
                apply_view_requests(view, area, 100, 100);
                check(step * i);
            }
        }
        // The way back starts from exactly the floor: 0.02 * 1.25^30 is about 16.16, still below
        // the limit of 64. Steps spent at the floor are not remembered, or the result would be
        // smaller.
        EXPECT_NEAR(view.zoom, kMinZoom * std::pow(1.25f, 30.0f), 1e-3f) << ppp;
    }
}

TEST(CanvasView, RequestsApplyInOrderAndSteps) {
    const AreaRect area = area_of(0, 0, 800, 600);
    CanvasView view;
    view.zoom = 3.0f;
    view.pending_zoom = 1.0f;
    view.zoom_steps = 1;
    // The absolute zoom goes first and the step multiplies it: 1.0 * 1.25 = 1.25. In the other
    // order the step would be lost, as 3.75 would be overwritten by 1.0.
    apply_view_requests(view, area, 100, 100);
    EXPECT_FLOAT_EQ(view.zoom, 1.25f);
    EXPECT_FALSE(view.pending_zoom);
    EXPECT_EQ(view.zoom_steps, 0);
    // The forty steps would take 1.25 down to about 0.00017 without the floor.
    for (int i = 0; i < 40; ++i) {
        view.zoom_steps = -1;
        apply_view_requests(view, area, 100, 100);
    }
    EXPECT_FLOAT_EQ(view.zoom, 0.02f);
}

TEST(CanvasView, WheelLineStepsZoomAboutThePointerAndPointsPan) {
    const AreaRect area = area_of(10, 10, 800, 600);
    CanvasView view;
    const PointF pointer{300.0f, 200.0f};
    const PointF under = screen_to_image(view, area, pointer);
    // One line down divides the zoom by 1.15, and the image point under the pointer stays there.
    apply_wheel(view, area, pointer, WheelStep{0.0f, -1.0f, WheelUnit::Lines});
    EXPECT_NEAR(view.zoom, 1.0f / 1.15f, 1e-6f);
    // Drawn at most half a pixel off.
    const PointF still = screen_to_image(view, area, pointer);
    // Half a screen pixel is 0.5 / zoom image pixels, here 0.575, as the zoom is now below 1.
    EXPECT_NEAR(still.x, under.x, 0.5f / view.zoom);
    EXPECT_NEAR(still.y, under.y, 0.5f / view.zoom);
    // Read only after the zoom, because zooming about the pointer moves the pan as well.
    const PointF pan = view.pan;
    apply_wheel(view, area, pointer, WheelStep{3.0f, -2.0f, WheelUnit::Points});
    EXPECT_FLOAT_EQ(view.pan.x, pan.x + 3.0f);
    // A page pans by the height of the area, 600 points, and adds to the -2 of the step before.
    apply_wheel(view, area, pointer, WheelStep{0.0f, 1.0f, WheelUnit::Pages});
    EXPECT_FLOAT_EQ(view.pan.y, pan.y - 2.0f + 600.0f);
}

TEST(CanvasView, ZoomCountsDevicePixelsAtEveryScale) {
    // 100 % puts one image pixel on one device pixel: half a point at 2×.
    const AreaRect area = area_of(52, 92.5f, 1048, 798);
    CanvasView view;
    view.pixels_per_point = 2.0f;
    view.pan = {10.0f, 20.0f};
    // Points per image pixel are the zoom divided by pixels_per_point: 1 / 2. The zoom itself
    // stays 1.
    EXPECT_FLOAT_EQ(screen_zoom(view), 0.5f);
    const PointF p = image_to_screen(view, area, {100.0f, 40.0f});
    EXPECT_FLOAT_EQ(p.x, 52.0f + 10.0f + 50.0f);
    EXPECT_FLOAT_EQ(p.y, 92.5f + 20.0f + 20.0f);
    const PointF back = screen_to_image(view, area, p);
    EXPECT_FLOAT_EQ(back.x, 100.0f);
    EXPECT_FLOAT_EQ(back.y, 40.0f);
    // Fit still leaves 24 points each side: 0.25 points per pixel is 0.5 device pixels.
    view.fit_requested = true;
    apply_view_requests(view, area, 4000, 3000);
    EXPECT_FLOAT_EQ(view.zoom, 0.5f);
    EXPECT_FLOAT_EQ(view.pan.x, 24.0f);
    EXPECT_FLOAT_EQ(view.pan.y, 24.0f);

    // The image origin lands on whole device pixels, wherever the area lies.
    struct Case {
        float ppp, area_x, pan_x, snapped_pan_x;
    } cases[] = {
        {1.0f, 52.0f, 13.5f, 14.0f},
        {1.0f, 52.0f, 13.25f, 13.0f},
        {2.0f, 52.0f, 13.3f, 13.5f},
        {1.5f, 53.0f, 10.0f, 10.0f + 1.0f / 3.0f},  // 94.5 device pixels go to 95
    };
    for (const Case& c : cases) {
        CanvasView v;
        v.pixels_per_point = c.ppp;
        v.pan = {c.pan_x, 0.0f};
        const AreaRect a = area_of(c.area_x, 0.0f, 400.0f, 300.0f);
        const PointF origin = image_to_screen(v, a, {0.0f, 0.0f});
        EXPECT_NEAR(origin.x * c.ppp, std::round(origin.x * c.ppp), 1e-3f) << c.ppp;
        EXPECT_NEAR(origin.x - c.area_x, c.snapped_pan_x, 1e-4f) << c.ppp;
        // Both directions must use the same rounded origin. With the exact pan on the way back,
        // the first case would be off by half an image pixel.
        const PointF back = screen_to_image(v, a, image_to_screen(v, a, {7.0f, 3.0f}));
        EXPECT_NEAR(back.x, 7.0f, 1e-4f) << c.ppp;
        EXPECT_FLOAT_EQ(v.pan.x, c.pan_x) << c.ppp;  // the pan stays exact
    }
}

// A fitted view is fitted again when the window (or the interface scale)
// changes its canvas area, frame after frame; once the user zooms or pans,
// the area changes nothing.
TEST(CanvasView, AFittedViewStaysFittedAsTheAreaChanges) {
    const auto frame = [](CanvasView& v, const AreaRect& a) { apply_view_requests(v, a, 4000, 3000); };
    CanvasView view;
    view.fit_requested = true;
    frame(view, area_of(52, 92, 1048, 798));
    // A second frame with the same area and no new request must leave the fit as it is.
    frame(view, area_of(52, 92, 1048, 798));
    EXPECT_FLOAT_EQ(view.zoom, 0.25f);
    // Width decides: 2000 / 4000 = 0.5, against 1500.5 / 3000 for the height. The image is 1500
    // points high, which leaves (1548.5 - 1500) / 2 = 24.25 above it before rounding.
    frame(view, area_of(52, 92, 2048, 1548.5f));
    EXPECT_FLOAT_EQ(view.zoom, 0.5f);
    EXPECT_FLOAT_EQ(view.pan.x, 24.0f);
    EXPECT_NEAR(view.pan.y, 24.25f, 0.5f);
    // The area is unchanged here; the new scale alone has to trigger the fit. 0.5 points per image
    // pixel are now one device pixel.
    view.pixels_per_point = 2.0f;
    frame(view, area_of(52, 92, 2048, 1548.5f));
    EXPECT_FLOAT_EQ(view.zoom, 1.0f);

    for (const bool zoomed : {true, false}) {
        CanvasView moved;
        moved.fit_requested = true;
        frame(moved, area_of(0, 0, 1048, 798));
        if (zoomed) {
            zoom_about(moved, area_of(0, 0, 1048, 798), {100.0f, 100.0f}, 0.4f);
        } else {
            apply_wheel(moved, area_of(0, 0, 1048, 798), {}, WheelStep{5.0f, 0.0f, WheelUnit::Points});
        }
        // This frame still has the old area, so the view must already have stopped following it
        // before the resize comes.
        frame(moved, area_of(0, 0, 1048, 798));
        const CanvasView before = moved;
        // Fitting again would give (400 - 48) / 3000, about 0.117, so a view that still follows
        // the area fails clearly.
        frame(moved, area_of(0, 0, 600, 400));
        EXPECT_FLOAT_EQ(moved.zoom, before.zoom) << zoomed;
        EXPECT_FLOAT_EQ(moved.pan.x, before.pan.x) << zoomed;
    }
}

// The level a tile starts at: one below the finest a view samples, and
// only where the tile's sides halve exactly down to it.
TEST(CanvasTiles, BaseLevelFollowsTheZoomAndTheTileSides) {
    // The wanted level is the whole part of log2(1 / texel_pixels), less one: 0.1 gives 3 - 1 = 2.
    // The sides limit it: 6000 is 375 * 16, so 0.01 stops at 4 instead of 5, and an odd 257 allows
    // no halving. Zero, negative and NaN sizes fall back to level 0.
    struct Case {
        float texel_pixels;
        std::uint32_t w, h, base;
    } cases[] = {
        {1.0f, 8192, 8192, 0},   {0.3f, 8192, 8192, 0},  {0.25f, 8192, 8192, 1}, {0.1f, 8192, 8192, 2},
        {0.05f, 8192, 8192, 3},  {0.02f, 8192, 8192, 4}, {1e-6f, 256, 256, 8},    {0.05f, 6000, 4000, 3},
        {0.01f, 6000, 4000, 4},  {0.001f, 3616, 8192, 5}, {0.05f, 257, 256, 0},    {0.05f, 300, 256, 2},
        {0.0f, 8192, 8192, 0},   {-1.0f, 8192, 8192, 0}, {std::nanf(""), 8192, 8192, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tile_base_level(c.texel_pixels, c.w, c.h), c.base) << c.texel_pixels << " " << c.w << "x" << c.h;
    }
}

TEST(CanvasTiles, MaxTexParsingAndSideRule) {
    // A number that parses is raised to at least 256 and cut to what the GPU allows. Text that
    // does not parse counts as unset and gives 8192, again cut to the GPU. One leading plus is
    // accepted; spaces, a minus, a unit or a value beyond 32 bits are not.
    struct Case {
        std::optional<std::string_view> env;
        std::uint32_t gpu;
        std::uint32_t side;
    } cases[] = {
        {"4096", 16384, 4096}, {"100", 16384, 256},     {"0", 16384, 256},       {"+512", 16384, 512},
        {" 512", 16384, 8192}, {"512px", 16384, 8192},  {"-512", 16384, 8192},   {"4294967296", 16384, 8192},
        {"4294967295", 16384, 16384}, {"", 16384, 8192}, {std::nullopt, 2048, 2048}, {std::nullopt, 16384, 8192},
        {"++5", 16384, 8192},
        // Never above what the renderer can make.
        {std::nullopt, 512, 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tile_side(parse_max_tex(c.env), c.gpu), c.side) << (c.env ? *c.env : "(unset)") << " " << c.gpu;
    }
}

TEST(CanvasTiles, GridCoversTheImageOnce) {
    // The last column and row get the remainder: 10000 - 2 * 4096 = 1808 and 5000 - 4096 = 904.
    // Comparing vectors also fixes the order, row by row from the top left.
    const auto tiles = tile_grid(10000, 5000, 4096);
    const std::vector<TileRect> want{{0, 0, 4096, 4096},    {4096, 0, 4096, 4096},    {8192, 0, 1808, 4096},
                                     {0, 4096, 4096, 904}, {4096, 4096, 4096, 904}, {8192, 4096, 1808, 904}};
    EXPECT_EQ(tiles, want);
    EXPECT_EQ(tile_grid(1, 1, 256), (std::vector<TileRect>{{0, 0, 1, 1}}));
    // One side of zero is enough for an empty grid; no tile of zero width is made.
    EXPECT_TRUE(tile_grid(0, 7, 256).empty());
}

// Each call makes new image objects. As the fingerprint goes by the image object, the tests
// compare clones of one document, not the results of two calls.
core::Document two_layer_doc() {
    core::Document doc;
    doc.width = 8;
    doc.height = 6;
    core::insert_layer(doc, core::RgbaImage::filled(4, 4, {255, 0, 0, 255}), "a", 0, 0, core::LayerKind::raster());
    core::insert_layer(doc, core::RgbaImage::filled(2, 2, {0, 0, 255, 255}), "b", 1, 1, core::LayerKind::raster());
    return doc;
}

TEST(DocFingerprint, FollowsWhatDecidesTheComposite) {
    const core::Document doc = two_layer_doc();
    const std::uint64_t base = doc_fingerprint(doc);
    // Holds only because a clone keeps the identity of its images; the last case of this test
    // replaces one and gets another value.
    EXPECT_EQ(doc_fingerprint(core::clone_document(doc)), base);

    core::Document moved = core::clone_document(doc);
    moved.layers[1].x += 1;
    EXPECT_NE(doc_fingerprint(moved), base);

    // Neither the name nor the active layer changes the composed picture, so neither may change
    // the fingerprint.
    core::Document renamed = core::clone_document(doc);
    renamed.layers[1].name = "other";
    renamed.active = 0;
    EXPECT_EQ(doc_fingerprint(renamed), base);

    core::Document blended = core::clone_document(doc);
    blended.layers[1].blend = core::BlendMode::Multiply;
    EXPECT_NE(doc_fingerprint(blended), base);

    core::Document faded = core::clone_document(doc);
    faded.layers[1].opacity = 0.5f;
    EXPECT_NE(doc_fingerprint(faded), base);

    // The same pixels in another image object are another image.
    core::Document copied = core::clone_document(doc);
    core::set_layer_image(copied.layers[0], core::RgbaImage(*doc.layers[0].image));
    EXPECT_NE(doc_fingerprint(copied), base);
}

TEST(DocFingerprint, IsSipHash13WithZeroKeys) {
    // Expected values from an independent SipHash-1-3 (CPython's bytes hash
    // with PYTHONHASHSEED=0) over the same little-endian fields.
    core::Document empty;
    empty.width = 3;
    empty.height = 4;
    EXPECT_EQ(doc_fingerprint(empty), 12451062887452323001ull);

    core::Document doc;
    doc.width = 2;
    doc.height = 1;
    // Built field by field instead of through insert_layer, so the id is fixed and the hash can be
    // a constant. The negative y makes the encoding of signed fields part of the expected value.
    core::Layer layer;
    layer.id = 7;
    layer.x = 5;
    layer.y = -6;
    layer.opacity = 0.5f;
    layer.blend = core::BlendMode::Screen;
    layer.group = 9;
    doc.layers.push_back(layer);
    doc.groups.push_back(core::Group{9, "g", false, 0.25f, true});
    // Adding, dropping, reordering or resizing a hashed field changes this number, so it then has
    // to be computed anew by independent means.
    EXPECT_EQ(doc_fingerprint(doc), 15850408668801805351ull);
}

TEST(CanvasPainting, PaintAlphaGridStepAndDashes) {
    core::Document doc = two_layer_doc();
    doc.groups.push_back(core::Group{50, "g", true, 0.5f, false});
    doc.layers[0].group = 50;
    doc.layers[0].opacity = 0.5f;
    const core::GroupIndex groups(doc);
    // Layer and group opacity multiply: 0.5 * 0.5 * 255 = 63.75, rounded to 64.
    EXPECT_EQ(layer_paint_alpha(groups, doc.layers[0]), std::optional<std::uint8_t>(64));
    // The index was built before this change and must still see it, so it may not keep its own
    // copy of the visibility.
    doc.groups[0].visible = false;
    EXPECT_FALSE(layer_paint_alpha(groups, doc.layers[0]));
    doc.layers[0].group = 99;  // a group that no longer exists
    EXPECT_EQ(layer_paint_alpha(groups, doc.layers[0]), std::optional<std::uint8_t>(128));
    // Full transparency gives no alpha at all, like a hidden group, rather than an alpha of 0.
    doc.layers[1].opacity = 0.0f;
    EXPECT_FALSE(layer_paint_alpha(groups, doc.layers[1]));

    // The step grows as the zoom falls, to keep the lines apart: 1 * 12 and 2 * 6 are both 12, and
    // 1000 * 0.02 is 20.
    EXPECT_EQ(grid_step(12.0f), 1.0f);
    EXPECT_EQ(grid_step(6.0f), 2.0f);
    EXPECT_EQ(grid_step(0.02f), 1000.0f);

    // A 10000-pixel selection at zoom 64: dashes only within the view.
    const AreaRect clip = area_of(0, 0, 1000, 800);
    const float side = 10000.0f * 64.0f;
    // All four edges run outside the clip, although the outline encloses it, so no dash is left.
    const std::vector<PointF> outline{{-50, -50}, {side, -50}, {side, side}, {-50, side}, {-50, -50}};
    EXPECT_TRUE(visible_dashes(outline, clip, 4.0f, 8.0f, 2.0f).empty());
    // Only the top and left edges enter the view. Without the clip there would be about 320,000
    // dashes, 4 * 639990 / 8.
    const std::vector<PointF> near{{10, 10}, {side, 10}, {side, side}, {10, side}, {10, 10}};
    const auto dashes = visible_dashes(near, clip, 4.0f, 8.0f, 2.0f);
    EXPECT_GT(dashes.size(), 200u);
    EXPECT_LT(dashes.size(), 260u);  // (990 + 790) / 8 points of visible outline
    // Dashes are 4 long and repeat after 8; the offset of 2 moves the first one from 10..14 to
    // 12..16.
    EXPECT_FLOAT_EQ(dashes.front().first.x, 12.0f);
    EXPECT_FLOAT_EQ(dashes.front().second.x, 16.0f);
}

TEST(CanvasOverlays, DropOverlayTexts) {
    // The entry without a path still counts as a file in the texts.
    const DraggedFile three[] = {{"/a/x.png"}, {"/a/y.png"}, {std::nullopt}};
    auto t = drop_overlay_texts(true, false, three);
    EXPECT_EQ(t.title, "Drop to add as layer");
    EXPECT_EQ(t.subtitle, "3 files · hold Alt to open instead");
    t = drop_overlay_texts(true, true, three);
    EXPECT_EQ(t.title, "Drop to open");
    EXPECT_EQ(t.subtitle, "3 files");
    const DraggedFile one[] = {{"/photos/cat.jpg"}};
    // A single file is shown by its name without the folder. The Alt hint appears only where Alt
    // would change the outcome, so not while Alt is held or when the drop opens anyway.
    EXPECT_EQ(drop_overlay_texts(true, false, one).subtitle, "cat.jpg · hold Alt to open instead");
    const DraggedFile nameless[] = {{std::nullopt}};
    EXPECT_EQ(drop_overlay_texts(false, false, nameless).subtitle, "file");
    EXPECT_EQ(drop_overlay_texts(false, false, nameless).title, "Drop to open");
}

// What a file manager offers while dragging: CRLF lines, percent-encoded
// paths, comments, and entries that are not local files.
TEST(CanvasOverlays, DraggedFilesFromUriList) {
    const auto files = dragged_files_from_uri_list(
        "# from the file manager\r\nfile:///home/me/My%20Shots/a%C3%A9.png\r\n\r\nhttps://example.com/b.png\r\n"
        "file:///tmp/c.jpg");
    // The comment and the blank line give no entry, while the web address gives one without a
    // path, so the count matches what is dragged. The last line counts without a line end.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, std::optional<std::string>("/home/me/My Shots/a\u00e9.png"));
    EXPECT_EQ(files[1].path, std::nullopt);
    EXPECT_EQ(files[2].path, std::optional<std::string>("/tmp/c.jpg"));
    EXPECT_EQ(drop_overlay_texts(true, false, files).subtitle, "3 files · hold Alt to open instead");
    EXPECT_TRUE(dragged_files_from_uri_list("\r\n# nothing\r\n").empty());
}

}  // namespace
}  // namespace kestro
