/*
 * Tests cropping from plain geometry up to the interactive tool. The geometry tests pass
 * rectangles and points to pure functions, and a separate test compares the content rectangle scan
 * with a slower reference. The tool tests build one frame of pointer input at a time, hand it to
 * kCropTool and read the outcome from app.tools.crop; a drag stays open until a frame reports that
 * it stopped. They also follow the content rectangle that snapping uses: a worker finds it, and a
 * cache keeps it under the document's fingerprint.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/transform.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/crop_geometry.hpp"
#include "app/tools/tool.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"

namespace kestro {
namespace {

TEST(CropGeometryTest, HandleDrags) {
    struct Case {
        const char* what;
        // The result is worked out from the rectangle at the press and the pointer's whole way
        // since then, not from the previous frame, so clamping in one frame does not build up in
        // the next.
        CropRect at_press;
        PointF press;
        CropHandle handle;
        PointF p;
        // Width over height. Empty means the sides move freely.
        std::optional<float> ratio;
        CropRect bounds;
        CropRect want;
    };
    const CropRect b100{0, 0, 100, 100};
    const float r169 = 16.0f / 9.0f;
    // With a ratio, the limiting side decides. The 16:9 rectangle from (50, 50) has 50 pixels of
    // width left, so its height is 50 × 9 / 16 = 28.125 and it ends at 78.125. Pulling the top
    // edge to 100 asks for a height of 300 and thus a width of 533; the canvas allows 100, so the
    // height drops to 56.25, measured up from the fixed bottom at 400. The square's right edge
    // gives 60×60, centred on the old middle at y 30.
    const Case cases[] = {
        {"top-left past bottom-right swaps", {10, 10, 50, 50}, {10, 10}, CropHandle::TopLeft, {70, 80}, {}, b100,
         {50, 50, 70, 80}},
        {"never narrower than 1", {10, 10, 50, 50}, {50, 30}, CropHandle::Right, {10, 30}, {}, b100, {10, 10, 11, 50}},
        {"1 wide at the far edge", {10, 10, 100, 50}, {10, 30}, CropHandle::Left, {100, 30}, {}, b100,
         {99, 10, 100, 50}},
        {"move is shifted back inside", {10, 10, 50, 50}, {20, 20}, CropHandle::MoveRect, {-100, 25}, {}, b100,
         {0, 15, 40, 55}},
        {"new rectangle", {0, 0, 100, 100}, {60, 70}, CropHandle::NewRect, {20, 30}, {}, b100, {20, 30, 60, 70}},
        {"16:9 new rectangle stops at the edge", {0, 0, 100, 100}, {50, 50}, CropHandle::NewRect, {100, 100}, r169,
         b100, {50, 50, 100, 78.125f}},
        {"16:9 top edge wider than the canvas", {20, 200, 80, 400}, {50, 200}, CropHandle::Top, {50, 100}, r169,
         {0, 0, 100, 400}, {0, 400 - 56.25f, 100, 400}},
        {"square right edge", {10, 10, 50, 50}, {50, 30}, CropHandle::Right, {70, 30}, 1.0f, b100, {10, 0, 70, 60}},
        {"square corner covers the drag", {10, 10, 50, 50}, {50, 50}, CropHandle::BottomRight, {60, 90}, 1.0f, b100,
         {10, 10, 90, 90}},
        {"ratio leaves a move alone", {10, 10, 50, 50}, {20, 20}, CropHandle::MoveRect, {30, 20}, r169, b100,
         {20, 10, 60, 50}},
    };
    for (const Case& c : cases) {
        const CropRect r = drag_rect_handle(c.at_press, c.press, c.handle, c.p, c.ratio, c.bounds);
        EXPECT_NEAR(r.x0, c.want.x0, 1e-3f) << c.what;
        EXPECT_NEAR(r.y0, c.want.y0, 1e-3f) << c.what;
        EXPECT_NEAR(r.x1, c.want.x1, 1e-3f) << c.what;
        EXPECT_NEAR(r.y1, c.want.y1, 1e-3f) << c.what;
    }
}

TEST(CropGeometryTest, HitTestAndSnapping) {
    const PointF a{100, 100}, b{300, 200};
    // The rectangle spans (100, 100) to (300, 200). Points a little outside it still grab a corner
    // or an edge, 5 and 7 points away here.
    EXPECT_EQ(hit_crop_handle({105, 95}, a, b), CropHandle::TopLeft);
    EXPECT_EQ(hit_crop_handle({200, 207}, a, b), CropHandle::Bottom);
    EXPECT_EQ(hit_crop_handle({300, 150}, a, b), CropHandle::Right);
    // Away from the handles, the inside moves the rectangle and the outside begins a new one.
    EXPECT_EQ(hit_crop_handle({150, 150}, a, b), CropHandle::MoveRect);
    EXPECT_EQ(hit_crop_handle({50, 50}, a, b), CropHandle::NewRect);

    // Zoom 2: 8 points are 4 image pixels.
    const SnapLines lines{{0, 100, 44, 36}, {0, 100}};
    const CropRect r{10, 10, 37, 50};
    SnapResult s = snap_rect(r, CropHandle::Right, lines, 4.0f);
    // 37 is 1 pixel from 36 and 7 from 44, so only 36 is within the reach of 4.
    EXPECT_EQ(s.rect.x1, 36.0f);
    EXPECT_EQ(s.guide_x, 36.0f);
    EXPECT_FALSE(s.guide_y);
    s = snap_rect({10, 10, 31, 50}, CropHandle::Right, lines, 4.0f);  // 5 pixels off: no snap
    EXPECT_EQ(s.rect.x1, 31.0f);
    EXPECT_FALSE(s.guide_x);
    s = snap_rect({10, 10, 40, 50}, CropHandle::Right, lines, 4.0f);  // a tie: the earlier line
    EXPECT_EQ(s.rect.x1, 44.0f);
    s = snap_rect({10, 10, 40, 50}, CropHandle::Left, lines, 4.0f);  // the left edge only
    // The right edge at 40 could snap, but the left handle may move only the left edge, and 10 is
    // too far from the line at 0.
    EXPECT_EQ(s.rect, (CropRect{10, 10, 40, 50}));
    // A move shifts by the smaller of its edges' shifts, keeping the size.
    s = snap_rect({3, 20, 33, 60}, CropHandle::MoveRect, lines, 4.0f);
    // Both edges are 3 pixels from a line, 3 to 0 and 33 to 36. The left edge's shift is taken and
    // applied to both sides, which keeps the width of 30.
    EXPECT_EQ(s.rect, (CropRect{0, 20, 30, 60}));
    EXPECT_EQ(s.guide_x, 0.0f);
    // A rectangle snapped to under a pixel keeps its edges but shows no guide.
    s = snap_rect({35, 10, 35.5f, 50}, CropHandle::NewRect, lines, 4.0f);
    // 35 and 35.5 both reach the line at 36, which would leave no width.
    EXPECT_EQ(s.rect.x0, 36.0f);
    EXPECT_FALSE(s.guide_x);
}

TEST(CropGeometryTest, RatioRectangles) {
    using core::BatchCrop;
    // The full width of 1600 gives a height of 900, and the remaining 700 is split evenly: 350
    // above and 350 below.
    EXPECT_EQ(ratio_rect(BatchCrop{BatchCrop::Ratio{16, 9}}, 1600, 1600), (CropRect{0, 350, 1600, 1250}));
    // A target size counts only by its proportion here: 100 to 200 at the full height of 1000
    // makes a width of 500, centred at 250 to 750.
    EXPECT_EQ(ratio_rect(BatchCrop{BatchCrop::Size{100, 200}}, 1000, 1000), (CropRect{250, 0, 750, 1000}));
    EXPECT_EQ(ratio_rect(BatchCrop{}, 300, 200), (CropRect{0, 0, 300, 200}));
    // A zero on either side has no usable ratio, so the result is empty instead of a division by
    // zero or a flat rectangle.
    EXPECT_FALSE(ratio_rect(BatchCrop{BatchCrop::Ratio{0, 9}}, 100, 100));
    EXPECT_FALSE(ratio_rect(BatchCrop{BatchCrop::Size{100, 0}}, 100, 100));
    EXPECT_FALSE(target_ratio(BatchCrop{BatchCrop::Ratio{16, 0}}));
}

class CropToolTest : public ::testing::Test {
protected:
    // The lower layer is fully transparent, so the visible content is the green one alone: x 30 to
    // 80 and y 20 to 60. Crop is chosen last, once the document has its size, because the crop
    // rectangle starts out covering the canvas.
    CropToolTest() {
        doc().width = 200;
        doc().height = 100;
        core::insert_layer(doc(), core::RgbaImage::filled(200, 100, {0, 0, 0, 0}), "bg", 0, 0,
                           core::LayerKind::raster());
        core::insert_layer(doc(), core::RgbaImage::filled(50, 40, {0, 200, 0, 255}), "a", 30, 20,
                           core::LayerKind::raster());
        doc().active = 1;
        set_tool(app, Tool::Crop);
    }
    core::Document& doc() { return app.session.document; }
    void frame(const CanvasInput& in) {
        ToolFrame f{app, ctx, in, AreaRect{{0, 0}, {800, 600}}};
        kCropTool.pointer(f);
        // Copied out because the frame object ends with this call.
        cursor = f.cursor;
    }
    // Folds the press, the start of the drag and its first movement into one frame. The handle is
    // picked at the first point and the rectangle follows to the second, both in image pixels. The
    // drag stays open, so call stop() before starting another.
    void press_and_drag(PointF from, PointF to) {
        CanvasInput in;
        in.hovered = in.primary_down = in.drag_started = in.dragged = true;
        in.press_origin = from;
        in.pointer = to;
        frame(in);
    }
    void stop() {
        CanvasInput in;
        in.drag_stopped = true;
        frame(in);
    }
    App app;
    testing_support::NullFrame ctx;
    CanvasCursor cursor = CanvasCursor::Default;
};

TEST_F(CropToolTest, SnapLinesInTheirOrder) {
    app.settings.show_grid = true;
    app.view.zoom = 0.5f;  // grid step 25
    // The clone lies exactly over its source, so if hidden layers counted, 30 and 80 would be
    // listed once more.
    doc().layers.push_back(core::clone_layer(doc().layers[1]));
    doc().layers.back().visible = false;  // hidden layers give no lines
    const SnapLines lines = snap_lines(app, {0, 0, 200, 100});
    // The canvas and the lower layer each give 0 and 200; the green layer and the content
    // rectangle each give 30 and 80. Repeats are kept, and the grid comes last with only the lines
    // inside the canvas. The order matters because a tie in snapping goes to the earlier line.
    EXPECT_EQ(lines.xs, (std::vector<float>{0, 200, 30, 80, 0, 200, 30, 80, 25, 50, 75, 100, 125, 150, 175}));
    EXPECT_EQ(lines.ys, (std::vector<float>{0, 100, 20, 60, 0, 100, 20, 60, 25, 50, 75}));
    // Gathering the lines also fills the content cache, marked with the document it was computed
    // for.
    EXPECT_EQ(app.caches.crop_content.fingerprint, doc_fingerprint(doc()));
}

// The strip scan must find exactly what trim_border finds on the whole
// composite, whatever decides the composite's pixels.
TEST(CropContentTest, StripsAgreeWithTrimBorderOfTheWholeComposite) {
    using core::RgbaImage;
    const auto check = [](const core::Document& d, const std::string& what) {
        // The reference composites the full canvas before trimming, which is slow but leaves no
        // strip boundaries to get wrong.
        const auto whole = core::trim_border(core::composite_document(d, {0, 0, d.width, d.height}), 0);
        EXPECT_EQ(composite_content_rect(d), whole) << what;
    };
    const auto canvas = [](std::uint32_t w, std::uint32_t h) {
        core::Document d;
        d.width = w;
        d.height = h;
        return d;
    };
    {
        core::Document d = canvas(900, 700);  // one dot far from every edge: the longest scan
        RgbaImage dot = RgbaImage::filled(1, 1, {9, 9, 9, 1});
        core::insert_layer(d, std::move(dot), "dot", 611, 389, core::LayerKind::raster());
        check(d, "a dot in a large empty canvas");
        d.layers[0].opacity = 0.2f;  // alpha 1 × 0.2 rounds to nothing
        check(d, "a dot made invisible by opacity rounding");
        check(canvas(40, 30), "no layers");
    }
    {
        core::Document d = canvas(600, 520);  // an opaque border colour is the reference
        core::insert_layer(d, RgbaImage::filled(600, 520, {200, 10, 10, 255}), "bg", 0, 0, core::LayerKind::raster());
        core::insert_layer(d, RgbaImage::filled(30, 300, {200, 10, 11, 255}), "bar", 277, 9, core::LayerKind::raster());
        check(d, "a bar one level off the border colour");
        // Multiplying takes the bar's red from 200 to about 157 (200 × 200 / 255), so the scan has
        // to look at blended pixels, not at the layer's own.
        d.layers[1].blend = core::BlendMode::Multiply;
        check(d, "the bar multiplied");
        d.layers[1].visible = false;
        check(d, "the bar hidden");
    }
    // The standard fixes this generator's sequence, and the modulo avoids library distributions,
    // whose results may differ between implementations. Adding or removing a pick changes the
    // random documents that follow.
    std::mt19937 rng(20261216);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int n = 0; n < 40; ++n) {
        core::Document d = canvas(1 + pick(640), 1 + pick(560));
        const std::uint32_t count = pick(5);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Layers can be up to 39 pixels larger than the canvas and are placed from 40 before
            // its origin to 39 past its far edge, so some overhang it and some miss it.
            const std::uint32_t w = 1 + pick(d.width + 40), h = 1 + pick(d.height + 40);
            RgbaImage img = RgbaImage::filled(w, h, {0, 0, 0, 0});
            // Style 0 scatters one to six dots, style 1 fills the layer with an opaque colour, and
            // style 2 puts one very faint pixel in each row, with alpha 0 to 3.
            const std::uint32_t style = pick(3);
            for (std::uint32_t k = 0, dots = style == 0 ? 1 + pick(6) : 0; k < dots; ++k) {
                img.set(pick(w), pick(h), {static_cast<std::uint8_t>(pick(256)), 40, 90,
                                           static_cast<std::uint8_t>(1 + pick(255))});
            }
            if (style == 1) img = RgbaImage::filled(w, h, {static_cast<std::uint8_t>(pick(256)), 70, 20, 255});
            if (style == 2) {
                for (std::uint32_t y = 0; y < h; ++y) img.set(pick(w), y, {1, 2, 3, static_cast<std::uint8_t>(pick(4))});
            }
            core::insert_layer(d, std::move(img), "l", static_cast<std::int32_t>(pick(d.width + 80)) - 40,
                               static_cast<std::int32_t>(pick(d.height + 80)) - 40, core::LayerKind::raster());
            core::Layer& l = d.layers.back();
            // The small values sit where rounding decides: 0.003 × 255 is about 0.77, while a
            // faint pixel at that opacity vanishes.
            const float opacities[] = {1.0f, 0.5f, 0.003f, 0.0f};
            l.opacity = opacities[pick(4)];
            // The cast yields 0 to 12, so BlendMode needs a valid value for each of these numbers.
            l.blend = static_cast<core::BlendMode>(pick(13));
            l.visible = pick(5) != 0;
        }
        // The group is sometimes hidden or nearly transparent, which must affect the scan just as
        // it affects the composite. Its members are neighbours in the stack.
        if (count >= 2) {  // the top two layers grouped
            core::Group g{d.take_id(), "g", pick(3) != 0, pick(2) != 0 ? 1.0f : 0.004f, false};
            d.groups.push_back(g);
            d.layers[count - 1].group = d.layers[count - 2].group = g.id;
        }
        check(d, "random document " + std::to_string(n));
    }
}

TEST_F(CropToolTest, DragSnapsToALayerEdgeUnlessATargetIsSet) {
    ASSERT_TRUE(app.tools.crop);
    // The right edge dragged from 200 to 83, 3 pixels from the layer's edge.
    press_and_drag({200, 50}, {83, 50});
    EXPECT_EQ(cursor, CanvasCursor::ResizeEW);
    EXPECT_EQ(app.tools.crop->x1, 80.0f);
    EXPECT_EQ(app.tools.crop->guide_x, 80.0f);
    stop();
    EXPECT_FALSE(app.tools.crop->handle);
    // The snap lines belong to one drag. Dropping them on release makes the next drag gather them
    // from the document as it is then.
    EXPECT_FALSE(app.tools.crop->lines);

    set_crop_ratio(app, core::BatchCrop{core::BatchCrop::Ratio{1, 1}});
    // Setting a ratio replaces the dragged rectangle with the largest centred one; a square on
    // 200×100 is 100 wide, from 50 to 150.
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{50, 0, 150, 100}));
    press_and_drag({100, 50}, {73, 50});  // a move towards the layer edge
    // The move of -27 puts the left edge at 23, just 7 pixels short of the layer's edge at 30, and
    // it must stay there: a target turns snapping off.
    EXPECT_EQ(app.tools.crop->x0, 23.0f);
    EXPECT_FALSE(app.tools.crop->guide_x);
    stop();
    // A zero side is refused; the rectangle and the target stay.
    set_crop_ratio(app, core::BatchCrop{core::BatchCrop::Ratio{0, 9}});
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{23, 0, 123, 100}));
    EXPECT_EQ(app.tools.crop->target, (core::BatchCrop{core::BatchCrop::Ratio{1, 1}}));
}

// Snapping never takes the rectangle below one pixel: an edge dragged onto
// the opposite one, or a new rectangle spanned between two lines' reach.
TEST_F(CropToolTest, SnappingNeverCollapsesTheRectangle) {
    app.settings.snap = true;
    // In the first case the edge at 0.5 is already held at 1 by the minimum width, and snapping to
    // 0 would undo that. In the second the span from 30.5 to 31 is widened to 31.5, and both edges
    // would otherwise be drawn to 30.
    const struct {
        CropRect start;
        PointF from, to;
        CropRect want;
    } cases[] = {
        // The right edge onto the left edge's line.
        {{0, 0, 200, 100}, {200, 50}, {0.5f, 50}, {0, 0, 1, 100}},
        // A new rectangle with both corners near one layer corner.
        {{100, 50, 200, 100}, {30.5f, 20.5f}, {31, 21}, {30.5f, 20.5f, 31.5f, 21.5f}},
    };
    for (const auto& k : cases) {
        app.tools.crop->set_rect(k.start);
        press_and_drag(k.from, k.to);
        const CropRect r = app.tools.crop->rect();
        EXPECT_EQ(r, k.want) << k.to.x;
        EXPECT_GE(r.x1 - r.x0, 1.0f);
        EXPECT_GE(r.y1 - r.y0, 1.0f);
        EXPECT_FALSE(app.tools.crop->guide_x);
        // Closes the drag so that the next case's press picks its own handle.
        stop();
    }
}

TEST_F(CropToolTest, DoubleClickAppliesAndAMissingStateIsMadeFirst) {
    press_and_drag({0, 0}, {40, 30});  // the top-left handle
    stop();
    // The corner lands 10 pixels from the layer's edges at 30 and 20 and is not pulled to them.
    // What remains is 200 - 40 = 160 by 100 - 30 = 70, the size the double click applies.
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{40, 30, 200, 100}));
    CanvasInput dbl;
    dbl.hovered = dbl.clicked = dbl.double_clicked = true;
    dbl.pointer = {100, 60};
    frame(dbl);
    EXPECT_FALSE(app.tools.crop);
    EXPECT_EQ(doc().width, 160u);
    EXPECT_EQ(doc().height, 70u);
    EXPECT_EQ(app.tools.tool, Tool::Move);
    EXPECT_EQ(app.status.text, "Cropped to 160×70");

    // Setting the field directly skips set_tool, so Crop is current without a crop state. The next
    // frame, even a mere hover, has to make one covering the new canvas.
    app.tools.tool = Tool::Crop;
    CanvasInput hover;
    hover.hovered = true;
    hover.pointer = {10, 10};
    frame(hover);
    ASSERT_TRUE(app.tools.crop);
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{0, 0, 160, 70}));
}

TEST_F(CropToolTest, ContentRectangleIsFoundAheadKeptAcrossCropsAndFollowsTheDocument) {
    app.settings.snap = true;
    const ContentRectCache& cache = app.caches.crop_content;
    CanvasInput hover;
    hover.hovered = true;
    hover.pointer = {150, 90};
    frame(hover);  // the worker starts before any press
    // The worker may still be running or may have finished already, so either state is accepted.
    EXPECT_TRUE(cache.job || cache.fingerprint);
    press_and_drag({10, 10}, {12, 12});  // a new rectangle; waits for the worker
    EXPECT_FALSE(cache.job);
    EXPECT_EQ(cache.fingerprint, doc_fingerprint(doc()));
    // PixelRect holds a position and a size, so this is the green layer: 50×40 at (30, 20).
    EXPECT_EQ(cache.rect, (core::PixelRect{30, 20, 50, 40}));
    stop();

    // A second crop session of the same document finds it cached.
    set_tool(app, Tool::Move);
    set_tool(app, Tool::Crop);
    frame(hover);
    // No job means the stored fingerprint still matched, so returning to Crop did not start the
    // scan again.
    EXPECT_FALSE(cache.job);

    // A change while Crop is current is picked up, never the stale answer.
    doc().layers[1].x = 100;
    frame(hover);
    press_and_drag({10, 10}, {12, 12});
    EXPECT_EQ(cache.fingerprint, doc_fingerprint(doc()));
    EXPECT_EQ(cache.rect, (core::PixelRect{100, 20, 50, 40}));
}

}  // namespace
}  // namespace kestro
