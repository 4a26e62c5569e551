#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/canvas/context_menu.hpp"
#include "app/canvas/hit_test.hpp"
#include "app/canvas/loupe.hpp"
#include "app/canvas/painting.hpp"
#include "app/canvas/pointer.hpp"
#include "app/tests/null_frame.hpp"
#include "app/workers.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

// A 100 × 80 canvas shown at zoom 2 in an area whose corner is (10, 20),
// so image point (x, y) sits at screen (10 + 2x, 20 + 2y).
class CanvasPointerTest : public ::testing::Test {
protected:
    CanvasPointerTest() {
        doc().width = 100;
        doc().height = 80;
        app.view.zoom = 2.0f;
    }
    core::Document& doc() { return app.session.document; }
    std::uint64_t add(const char* name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                      core::Rgba8 color = {200, 10, 10, 255}) {
        return core::insert_layer(doc(), core::RgbaImage::filled(w, h, color), name, x, y, core::LayerKind::raster());
    }
    static PointF screen(float x, float y) { return {10.0f + 2.0f * x, 20.0f + 2.0f * y}; }
    PointerRoute frame(const CanvasInput& in) {
        ToolFrame f{app, ctx, in, area};
        const PointerRoute route = run_pointer_phase(f);
        cursor = f.cursor;
        return route;
    }
    // One frame of a primary drag: its start (pressed where it starts), a
    // move, or its stop.
    CanvasInput drag_input(PointF image, bool start, bool stop, bool shift = false) {
        CanvasInput in;
        in.hovered = true;
        in.pointer = screen(image.x, image.y);
        if (start) in.press_origin = *in.pointer;
        in.drag_started = start;
        in.dragged = !stop;
        in.drag_stopped = stop;
        in.primary_down = !stop;
        in.shift = shift;
        return in;
    }
    CanvasInput click_at(PointF image) {
        CanvasInput in;
        in.hovered = true;
        in.pointer = screen(image.x, image.y);
        in.clicked = true;
        return in;
    }

    App app;
    testing_support::NullFrame ctx;
    AreaRect area{{10.0f, 20.0f}, {410.0f, 320.0f}};
    CanvasCursor cursor = CanvasCursor::Default;
};

TEST_F(CanvasPointerTest, SelectDragBuildsRoundedClampedSelection) {
    set_tool(app, Tool::Select);
    frame(drag_input({10.4f, 5.6f}, true, false));
    ASSERT_TRUE(std::holds_alternative<drag::SelectRect>(app.tools.drag));
    EXPECT_EQ(cursor, CanvasCursor::Crosshair);
    EXPECT_FALSE(app.tools.selection);  // nothing spans a pixel yet
    frame(drag_input({150.0f, -30.0f}, false, false));  // past the canvas: clamped
    EXPECT_EQ(app.tools.selection, (Selection{10, 0, 90, 6}));
    frame(drag_input({150.0f, -30.0f}, false, true));
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
    EXPECT_EQ(app.tools.selection, (Selection{10, 0, 90, 6}));  // stays after the drag

    frame(click_at({50.0f, 50.0f}));
    EXPECT_FALSE(app.tools.selection);  // a click clears it
}

// The drag is known only once the pointer passed the threshold; the
// rectangle still starts where the button went down.
TEST_F(CanvasPointerTest, SelectDragStartsAtThePress) {
    set_tool(app, Tool::Select);
    CanvasInput start = drag_input({53.0f, 51.5f}, true, false);
    start.press_origin = screen(50.0f, 50.0f);
    frame(start);
    frame(drag_input({100.0f, 75.0f}, false, false));
    EXPECT_EQ(app.tools.selection, (Selection{50, 50, 50, 25}));
}

TEST_F(CanvasPointerTest, SelectDragEndingWhereItBeganLeavesNoSelection) {
    set_tool(app, Tool::Select);
    app.tools.selection = Selection{1, 1, 5, 5};
    frame(drag_input({20.0f, 20.0f}, true, false));
    frame(drag_input({20.3f, 40.0f}, false, false));  // less than a pixel across
    frame(drag_input({20.3f, 40.0f}, false, true));
    EXPECT_FALSE(app.tools.selection);
}

TEST_F(CanvasPointerTest, ShiftSelectionStaysSquareInsideTheCanvas) {
    set_tool(app, Tool::Select);
    struct Case {
        PointF start, end;
        Selection want;
    };
    const Case cases[] = {
        {{90.0f, 70.0f}, {500.0f, 500.0f}, {90, 70, 10, 10}},  // towards the bottom-right corner
        {{30.0f, 30.0f}, {-200.0f, 40.0f}, {20, 30, 10, 10}},  // leftwards, the smaller side is y
        {{30.0f, 30.0f}, {30.0f, 0.0f}, {}},                   // zero width: no selection
    };
    for (const Case& c : cases) {
        app.tools.selection.reset();
        frame(drag_input(c.start, true, false, true));
        frame(drag_input(c.end, false, false, true));
        if (c.want.width == 0) {
            EXPECT_FALSE(app.tools.selection);
        } else {
            EXPECT_EQ(app.tools.selection, c.want);
        }
        frame(drag_input(c.end, false, true, true));
    }
}

// Switching tools hands the left tool's gesture to its deactivate: the
// drag returns to idle, a stroke in progress is dropped, the selection and
// the crop of another tool are not the Select tool's to keep or drop.
TEST_F(CanvasPointerTest, SwitchingToolsEndsTheLeftToolsGesture) {
    add("a", 100, 80, 0, 0);
    set_tool(app, Tool::Select);
    frame(drag_input({10.0f, 10.0f}, true, false));
    frame(drag_input({30.0f, 30.0f}, false, false));
    set_tool(app, Tool::Pen);
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
    EXPECT_EQ(app.tools.selection, (Selection{10, 10, 20, 20}));
    app.tools.drag = drag::Stroke{};
    app.tools.stroke_points = {{1.0f, 1.0f}, {2.0f, 2.0f}};
    set_tool(app, Tool::Crop);
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
    EXPECT_TRUE(app.tools.stroke_points.empty());
    ASSERT_TRUE(app.tools.crop);
    set_tool(app, Tool::Select);
    EXPECT_FALSE(app.tools.crop);
}

TEST_F(CanvasPointerTest, SpacePansUnlessAWidgetHasFocus) {
    set_tool(app, Tool::Select);
    CanvasInput in = drag_input({10.0f, 10.0f}, true, false);
    in.space = true;
    in.press_origin = {in.pointer->x - 5.0f, in.pointer->y + 3.0f};
    in.widget_focus = true;
    EXPECT_EQ(frame(in), PointerRoute::Tool);
    EXPECT_EQ(app.view.pan, PointF{});
    EXPECT_TRUE(std::holds_alternative<drag::SelectRect>(app.tools.drag));  // the tool got the drag

    app.tools.drag = drag::Idle{};
    in.widget_focus = false;
    EXPECT_EQ(frame(in), PointerRoute::Pan);
    EXPECT_EQ(app.view.pan, (PointF{5.0f, -3.0f}));
    EXPECT_EQ(cursor, CanvasCursor::Grabbing);
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));  // the tool ignored it

    in.dragged = in.drag_started = false;
    frame(in);
    EXPECT_EQ(cursor, CanvasCursor::OpenHand);
}

TEST_F(CanvasPointerTest, MiddleDragPansInEveryToolWithoutChangingTheDrag) {
    for (Tool tool : {Tool::Move, Tool::Select, Tool::Pen, Tool::Crop, Tool::Mosaic}) {
        set_tool(app, tool);
        app.view.pan = {};
        CanvasInput in = drag_input({10.0f, 10.0f}, true, false);
        in.primary_down = false;
        in.middle_down = true;
        in.press_origin = {in.pointer->x - 4.0f, in.pointer->y - 2.0f};
        const CanvasDrag before = app.tools.drag;
        EXPECT_EQ(frame(in), PointerRoute::Pan);
        EXPECT_EQ(app.view.pan, (PointF{4.0f, 2.0f}));
        EXPECT_EQ(app.tools.drag, before);
    }
}

// The frame a pan drag passes the drag threshold brings the whole way from
// the press, not only that frame's move, so the grabbed point stays under
// the pointer; later frames add their moves.
TEST_F(CanvasPointerTest, PanKeepsTheGrabbedPointUnderThePointer) {
    struct Way {
        const char* name;
        Tool tool;
        bool space, middle;
    };
    for (const Way& way : {Way{"pan tool", Tool::Pan, false, false}, Way{"space", Tool::Select, true, false},
                           Way{"middle", Tool::Move, false, true}}) {
        SCOPED_TRACE(way.name);
        set_tool(app, way.tool);
        app.view.pan = {};
        CanvasInput in = drag_input({10.0f, 10.0f}, true, false);
        in.press_origin = {in.pointer->x - 6.0f, in.pointer->y - 4.0f};
        in.drag_delta = {3.0f, 2.0f};  // the move of this frame alone
        in.space = way.space;
        in.middle_down = way.middle;
        in.primary_down = !way.middle;
        EXPECT_EQ(frame(in), PointerRoute::Pan);
        EXPECT_EQ(app.view.pan, (PointF{6.0f, 4.0f}));
        in.drag_started = false;
        in.pointer = PointF{in.pointer->x + 3.0f, in.pointer->y + 2.0f};
        frame(in);
        EXPECT_EQ(app.view.pan, (PointF{9.0f, 6.0f}));
    }
}

TEST_F(CanvasPointerTest, AltClickPicksForTheToolWhichStays) {
    add("red", 100, 80, 0, 0, {10, 200, 30, 255});
    set_tool(app, Tool::Pen);
    CanvasInput in = click_at({5.0f, 5.0f});
    in.alt = true;
    EXPECT_EQ(frame(in), PointerRoute::Pick);
    EXPECT_EQ(app.tools.tool, Tool::Pen);
    EXPECT_EQ(app.tools.picked_color, (core::Rgba8{10, 200, 30, 255}));
    EXPECT_EQ(cursor, CanvasCursor::Crosshair);

    // Alt during the tool's own drag, with pan mode on, or with tools that
    // do not pick changes nothing of the routing.
    app.tools.drag = drag::Stroke{};
    EXPECT_EQ(frame(in), PointerRoute::Tool);
    app.tools.drag = drag::Idle{};
    in.space = true;
    EXPECT_EQ(frame(in), PointerRoute::Pan);
    in.space = false;
    for (Tool tool : {Tool::Mosaic, Tool::Crop, Tool::Move}) {
        set_tool(app, tool);
        EXPECT_EQ(pointer_route(app, in), PointerRoute::Tool);
    }
}

TEST_F(CanvasPointerTest, EyedropperPicksAndReturnsToThePreviousTool) {
    add("blue", 100, 80, 0, 0, {0, 0, 250, 255});
    set_tool(app, Tool::Rect);
    set_tool(app, Tool::Eyedropper);
    frame(click_at({200.0f, 5.0f}));  // off the canvas: no pick, no switch
    EXPECT_EQ(app.tools.tool, Tool::Eyedropper);
    EXPECT_FALSE(app.tools.picked_color);
    frame(click_at({50.0f, 5.0f}));
    EXPECT_EQ(app.tools.tool, Tool::Rect);
    EXPECT_EQ(app.tools.picked_color, (core::Rgba8{0, 0, 250, 255}));
}

TEST_F(CanvasPointerTest, LayerAtSkipsFaintHiddenAndTransparentLayers) {
    const std::uint64_t bottom = add("bottom", 100, 80, 0, 0);
    add("faint", 10, 10, 0, 0, {0, 0, 0, 8});
    add("clear", 10, 10, 0, 0);
    doc().layers[2].opacity = 0.0f;
    add("grouped", 10, 10, 0, 0);
    add("far", 10, 10, std::numeric_limits<std::int32_t>::max() - 5, 0);
    core::Group g;
    g.id = doc().take_id();
    g.visible = false;
    doc().groups.push_back(g);
    doc().layers[3].group = g.id;
    struct Case {
        float x, y;
        std::optional<std::size_t> want;
    };
    const Case cases[] = {
        {5.0f, 5.0f, 0},      // faint (alpha 8), opacity 0 and the hidden group are passed over
        {-0.5f, 5.0f, {}},    // left of every layer
        {99.9f, 79.9f, 0},
        {100.0f, 5.0f, {}},
        {std::numeric_limits<float>::quiet_NaN(), 5.0f, 0},  // NaN counts as 0
        {3.0e9f, 5.0f, 4},    // saturates onto the far layer's last column, no overflow
        {-3.0e9f, 5.0f, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(layer_at(doc(), c.x, c.y), c.want) << c.x << "," << c.y;

    doc().groups[0].visible = true;
    EXPECT_EQ(layer_at(doc(), 5.0f, 5.0f), 3u);
    doc().layers[3].group = 9999;  // a missing group counts as none
    EXPECT_EQ(layer_at(doc(), 5.0f, 5.0f), 3u);
    doc().layers[3].visible = false;
    EXPECT_EQ(opaque_layer_at(doc(), 5.0f, 5.0f), std::vector<std::uint64_t>{bottom});
    doc().layers[2].opacity = 0.5f;
    EXPECT_EQ(opaque_layer_at(doc(), 5.0f, 5.0f), (std::vector<std::uint64_t>{doc().layers[2].id, bottom}));
}

TEST_F(CanvasPointerTest, SelectionSidesClampToTheSigned32BitRange) {
    constexpr std::int64_t big = std::int64_t{1} << 40;
    constexpr auto max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(clamped_selection(3, 4, 0, -5), (Selection{3, 4, 1, 1}));
    EXPECT_EQ(clamped_selection(-big, big, big, 7), (Selection{std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max(), max, 7}));
}

TEST_F(CanvasPointerTest, SecondaryClickActivatesTheTopmostLayerUnderIt) {
    add("a", 100, 80, 0, 0);
    add("b", 20, 20, 0, 0);
    add("c", 20, 20, 50, 50);
    doc().active = 2;
    doc().selected_group = 77;
    CanvasInput in;
    in.hovered = true;
    in.secondary_clicked = true;
    in.pointer = screen(5.0f, 5.0f);
    EXPECT_TRUE(note_layers_here(app, in, area));
    EXPECT_EQ(app.tools.layers_here, (std::vector<std::uint64_t>{doc().layers[1].id, doc().layers[0].id}));
    EXPECT_EQ(doc().active, 1u);
    EXPECT_FALSE(doc().selected_group);

    in.pointer = screen(-20.0f, 5.0f);  // off every layer: the list empties, nothing changes
    EXPECT_TRUE(note_layers_here(app, in, area));
    EXPECT_TRUE(app.tools.layers_here.empty());
    EXPECT_EQ(doc().active, 1u);
    in.secondary_clicked = false;
    EXPECT_FALSE(note_layers_here(app, in, area));
}

TEST(Loupe, FlipsNearTheFarEdges) {
    const AreaRect area{{0.0f, 0.0f}, {500.0f, 400.0f}};
    EXPECT_EQ(loupe_origin({100.0f, 100.0f}, area), (PointF{116.0f, 116.0f}));
    EXPECT_EQ(loupe_origin({420.0f, 100.0f}, area), (PointF{344.0f, 116.0f}));
    EXPECT_EQ(loupe_origin({490.0f, 390.0f}, area), (PointF{414.0f, 314.0f}));
}

// Drawing the layers above a Move drag one by one over the composite of
// those below gives the full composite when they use Normal blending.
TEST_F(CanvasPointerTest, MoveDragSplitMatchesTheFullComposite) {
    add("photo", 100, 80, 0, 0, {120, 180, 60, 255});
    add("multiply", 60, 50, 10, 10, {200, 100, 250, 200});
    doc().layers[1].blend = core::BlendMode::Multiply;
    add("moving", 30, 30, 40, 20, {10, 20, 240, 140});
    add("above", 20, 40, 50, 30, {250, 250, 0, 90});
    doc().layers[3].opacity = 0.6f;
    doc().active = 2;
    EXPECT_FALSE(moving_layer_range(app));
    app.tools.drag = drag::MoveLayer{};
    ASSERT_EQ(moving_layer_range(app), std::make_pair(std::size_t{2}, std::size_t{3}));

    const core::PixelRect all{0, 0, 100, 80};
    const core::RgbaImage below = core::composite_document(layer_slice(doc(), 0, 2), all);
    core::Document split;
    split.width = 100;
    split.height = 80;
    core::insert_layer(split, below, "below", 0, 0, core::LayerKind::raster());
    for (std::size_t i = 2; i < doc().layers.size(); ++i) split.layers.push_back(doc().layers[i]);
    EXPECT_EQ(core::composite_document(split, all).data, core::composite_document(doc(), all).data);
}

// A canvas too large for its composite (possible from a file) is drawn
// layer by layer: the composite is refused once with an error, not retried
// every frame, and made again once the document changes. So large a
// canvas is left to a worker, whatever its layers.
TEST_F(CanvasPointerTest, UnallocatableCompositeIsReportedOnceAndRetriedAfterAChange) {
    add("a", 10, 10, 0, 0);
    add("b", 10, 10, 5, 5);
    doc().layers[1].blend = core::BlendMode::Screen;
    doc().width = 60000;
    doc().height = 60000;
    EXPECT_EQ(cached_composite(app, doc()), nullptr);
    EXPECT_TRUE(composite_pending(app.caches.composite));
    while (busy_workers() != 0) std::this_thread::yield();
    EXPECT_EQ(cached_composite(app, doc()), nullptr);
    EXPECT_FALSE(composite_pending(app.caches.composite));
    EXPECT_NE(app.status.text.find("Not enough memory to show the blend modes"), std::string::npos);
    app.status = StatusMessage{};
    EXPECT_EQ(cached_composite(app, doc()), nullptr);
    EXPECT_TRUE(app.status.text.empty());
    doc().width = 20;
    doc().height = 20;
    const core::RgbaImage* composite = cached_composite(app, doc());
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->width, 20u);
    EXPECT_EQ(cached_composite(app, doc()), composite);  // kept while nothing changes
}

}  // namespace
}  // namespace kestro
