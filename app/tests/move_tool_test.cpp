#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/commands/transform.hpp"
#include "app/settings.hpp"
#include "app/tests/drawn_text.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/tool.hpp"
#include "app/tools/transform_box.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/palette.hpp"

namespace kestro {
namespace {

// A 100 × 50 box centred on (100, 100), seen at zoom 1 with the image origin
// at the screen origin.
const TransformBox kBox{100.0f, 100.0f, 100.0f, 50.0f, 0.0f};

TEST(TransformBoxTest, HitTestFindsEachPart) {
    struct Case {
        PointF p;
        TransformBox box;
        bool show;
        TransformHandle want;
    };
    const TransformBox turned{100.0f, 100.0f, 100.0f, 50.0f, 90.0f};
    const TransformBox small{100.0f, 100.0f, 20.0f, 20.0f, 0.0f};
    const Case cases[] = {
        {{50, 75}, kBox, true, TransformHandle::TopLeft},
        {{150, 75}, kBox, true, TransformHandle::TopRight},
        {{153, 128}, kBox, true, TransformHandle::BottomRight},
        {{100, 75}, kBox, true, TransformHandle::Top},
        {{100, 131}, kBox, true, TransformHandle::Bottom},
        {{45, 100}, kBox, true, TransformHandle::Left},
        {{100, 55}, kBox, true, TransformHandle::Rotate},   // the knob
        {{38, 63}, kBox, true, TransformHandle::Rotate},    // the zone beyond a corner
        {{100, 100}, kBox, true, TransformHandle::Inside},
        {{0, 0}, kBox, true, TransformHandle::Outside},
        // Turned a quarter: the top-left corner now lies at the upper right.
        {{125, 50}, turned, true, TransformHandle::TopLeft},
        {{125, 100}, turned, true, TransformHandle::Top},
        // A box under 24 points is moved from anywhere inside, corners too.
        {{91, 91}, small, true, TransformHandle::Inside},
        // Hidden box: no handles, no knob, no rotate zones.
        {{50, 75}, kBox, false, TransformHandle::Inside},
        {{100, 55}, kBox, false, TransformHandle::Outside},
        {{38, 63}, kBox, false, TransformHandle::Outside},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit_transform_handle(c.p, c.box, {0, 0}, 1.0f, c.show), c.want) << c.p.x << "," << c.p.y;
    }
    // Zoom 2 with the image origin moved: the same corner on screen.
    EXPECT_EQ(hit_transform_handle({110, 160}, kBox, {10, 10}, 2.0f, true), TransformHandle::TopLeft);
}

class MoveToolTest : public ::testing::Test {
protected:
    MoveToolTest() {
        doc().width = 200;
        doc().height = 200;
        add_layer(core::LayerKind::raster());
    }
    core::Document& doc() { return app.session.document; }
    void add_layer(core::LayerKind kind) {
        core::insert_layer(doc(), core::RgbaImage::filled(100, 50, {200, 10, 10, 255}), "a", 50, 75, kind);
        doc().active = doc().layers.size() - 1;
    }
    // One frame of the tool with the canvas area at the screen origin.
    void frame(const CanvasInput& in) {
        ToolFrame f{app, ctx, in, AreaRect{{0, 0}, {800, 600}}};
        kMoveTool.pointer(f);
        cursor = f.cursor;
    }
    void drag(PointF from, PointF to, bool shift = false, bool alt = false) {
        CanvasInput in;
        in.hovered = in.primary_down = in.drag_started = in.dragged = true;
        in.shift = shift;
        in.alt = alt;
        in.press_origin = from;
        in.pointer = to;
        frame(in);
        CanvasInput stop;
        stop.hovered = stop.drag_stopped = true;
        stop.shift = shift;
        stop.alt = alt;
        stop.pointer = to;
        frame(stop);
    }
    App app;
    testing_support::NullFrame ctx;
    CanvasCursor cursor = CanvasCursor::Default;
};

// A selected group's label on the canvas counts its layers: one layer in
// the singular, in English and in German.
TEST_F(MoveToolTest, AGroupOfOneLayerIsLabelledInTheSingular) {
    core::Group group;
    group.id = doc().take_id();
    group.name = "Group 1";
    doc().groups.push_back(group);
    doc().layers[0].group = group.id;
    doc().selected_group = group.id;
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    for (const Lang lang : {Lang::En, Lang::De}) {
        set_current_lang(lang);
        install_fonts(lang, false);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
        ImGui::Begin("##canvas");
        CanvasInput in;
        ToolFrame f{app, ctx, in, AreaRect{{0, 0}, {800, 600}}};
        f.dl = ImGui::GetWindowDrawList();
        f.palette = &palette_for(ThemeMode::Light, false);
        kMoveTool.overlay(f);
        const KitFont label = kit_font(FontFamily::SansMedium, 11.0f);
        const bool de = lang == Lang::De;
        EXPECT_TRUE(testing_support::draws_text(f.dl, label, de ? "Group 1 \xC2\xB7 1 Ebene" : "Group 1 \xC2\xB7 1 layer"));
        EXPECT_FALSE(testing_support::draws_text(f.dl, label, de ? "1 Ebenen" : "1 layers"));
        ImGui::End();
        ImGui::EndFrame();
    }
    set_current_lang(Lang::En);
    ImGui::DestroyContext();
}

// A turned text layer whose box is past the range of a float (a size no
// reader lets in, reached some other way) draws no box at all: its corners
// have no place on screen, and the toolkit must never see them.
TEST_F(MoveToolTest, ABoxPastTheRangeOfAFloatIsNotDrawn) {
    core::TextProps props;
    props.text = "Hi\nthere";
    props.size = 3e38f;
    props.rotation = 45.0f;
    add_layer(core::LayerKind::text(props));
    const auto box = layer_transform(app, *doc().active);
    ASSERT_TRUE(box.has_value());
    ASSERT_FALSE(std::isfinite(box->width));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    install_fonts(Lang::En, false);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
    ImGui::Begin("##canvas");
    CanvasInput in;
    in.hovered = true;
    in.pointer = PointF{400.0f, 300.0f};
    ToolFrame f{app, ctx, in, AreaRect{{0, 0}, {800, 600}}};
    f.dl = ImGui::GetWindowDrawList();
    f.palette = &palette_for(ThemeMode::Light, false);
    const int drawn_before = f.dl->VtxBuffer.Size;
    kMoveTool.pointer(f);
    kMoveTool.overlay(f);
    EXPECT_EQ(f.dl->VtxBuffer.Size, drawn_before);
    for (const ImDrawVert& v : f.dl->VtxBuffer) EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

TEST_F(MoveToolTest, HandleDragsResize) {
    struct Case {
        TransformHandle handle;
        float dx, dy;
        bool shift, alt;
        TransformBox want;
    };
    const Case cases[] = {
        // A corner keeps the aspect, growing to cover the drag.
        {TransformHandle::BottomRight, 20, 5, false, false, {110, 105, 120, 60, 0}},
        {TransformHandle::BottomRight, 20, 5, true, false, {110, 102.5f, 120, 55, 0}},
        // Alt grows both sides about the centre.
        {TransformHandle::Right, 10, 0, false, true, {100, 100, 120, 50, 0}},
        // Past the opposite edge: 1 pixel wide, the left edge kept.
        {TransformHandle::Right, -300, 0, false, false, {50.5f, 100, 1, 50, 0}},
        {TransformHandle::Top, 0, -10, false, false, {100, 95, 100, 60, 0}},
        {TransformHandle::Inside, 30, 30, false, false, kBox},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drag_box_handle(doc(), c.handle, kBox, c.dx, c.dy, c.shift, c.alt), c.want)
            << static_cast<int>(c.handle);
    }
    // A turned box moves its handle along its own axes.
    const TransformBox turned{100, 100, 100, 50, 90};
    const TransformBox out = drag_box_handle(doc(), TransformHandle::Right, turned, 0, 10, false, false);
    EXPECT_NEAR(out.width, 110.0f, 1e-4f);
    EXPECT_NEAR(out.cx, 100.0f, 1e-4f);
    EXPECT_NEAR(out.cy, 105.0f, 1e-4f);
    // A text layer keeps its aspect on every handle.
    core::TextProps props;
    doc().layers[0].kind = core::LayerKind::text(props);
    EXPECT_EQ(drag_box_handle(doc(), TransformHandle::Right, kBox, 20, 0, false, false),
              (TransformBox{110, 100, 120, 60, 0}));
}

TEST(TransformBoxTest, CursorsLabelsAndAngles) {
    struct CursorCase {
        TransformHandle handle;
        float rotation;
        CanvasCursor want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CursorCase cursors[] = {
        {TransformHandle::Right, 0, CanvasCursor::ResizeEW},
        {TransformHandle::BottomRight, 0, CanvasCursor::ResizeNWSE},
        {TransformHandle::Top, 0, CanvasCursor::ResizeNS},
        {TransformHandle::TopRight, 0, CanvasCursor::ResizeNESW},
        {TransformHandle::TopLeft, 0, CanvasCursor::ResizeNWSE},
        // Turned back: negative steps still land on 0-3.
        {TransformHandle::Right, -90, CanvasCursor::ResizeNS},
        {TransformHandle::Right, -45, CanvasCursor::ResizeNESW},
        {TransformHandle::Right, -1e30f, CanvasCursor::ResizeEW},
        {TransformHandle::Left, nan, CanvasCursor::ResizeEW},
        {TransformHandle::Rotate, 0, CanvasCursor::Move},
    };
    for (const CursorCase& c : cursors) {
        EXPECT_EQ(handle_cursor(c.handle, c.rotation), c.want) << static_cast<int>(c.handle) << " " << c.rotation;
    }
    EXPECT_EQ(size_rotation_label({0, 0, 100.4f, 50.6f, 0}), "100 × 51");
    EXPECT_EQ(size_rotation_label({0, 0, 100, 50, 30.5f}), "100 × 50 · 31°");
    EXPECT_EQ(size_rotation_label({0, 0, 100, 50, -360.0f}), "100 × 50");
    EXPECT_EQ(size_rotation_label({0, 0, 100, 50, 0.004f}), "100 × 50");

    EXPECT_NEAR(drag_angle({0, 0}, {10, 0}, {0, 10}, false), 90.0f, 1e-4f);
    const float a20 = 20.0f * std::numbers::pi_v<float> / 180.0f;
    EXPECT_FLOAT_EQ(drag_angle({0, 0}, {10, 0}, {10 * std::cos(a20), 10 * std::sin(a20)}, true), 15.0f);
    const float a190 = 190.0f * std::numbers::pi_v<float> / 180.0f;
    EXPECT_NEAR(drag_angle({0, 0}, {10, 0}, {10 * std::cos(a190), 10 * std::sin(a190)}, false), -170.0f, 1e-3f);
}

TEST_F(MoveToolTest, CornerDragAppliesOnceAtTheStop) {
    CanvasInput in;
    in.hovered = in.primary_down = in.drag_started = in.dragged = true;
    in.press_origin = {150, 125};
    in.pointer = {170, 130};
    frame(in);
    ASSERT_TRUE(std::holds_alternative<drag::ResizeBox>(app.tools.drag));
    EXPECT_EQ(doc().layers[0].width(), 100u);  // nothing changes while dragging
    EXPECT_EQ(cursor, CanvasCursor::ResizeNWSE);
    CanvasInput stop;
    stop.drag_stopped = true;
    stop.pointer = {170, 130};
    frame(stop);
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
    EXPECT_EQ(doc().layers[0].width(), 120u);
    EXPECT_EQ(doc().layers[0].height(), 60u);
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    EXPECT_EQ(app.status.text, "Resized to 120×60");
}

TEST_F(MoveToolTest, MoveDragIsOneStepAndCarriesTheRemainder) {
    CanvasInput start;
    start.hovered = start.primary_down = start.drag_started = start.dragged = true;
    start.press_origin = {100, 100};
    start.pointer = {100, 100};
    frame(start);
    ASSERT_TRUE(std::holds_alternative<drag::MoveLayer>(app.tools.drag));
    CanvasInput step;
    step.hovered = step.primary_down = step.dragged = true;
    step.drag_delta = {0.4f, 0.0f};
    int moved_frames = 0;
    for (int i = 0; i < 5; ++i) {
        const std::int32_t before = doc().layers[0].x;
        frame(step);
        moved_frames += doc().layers[0].x != before ? 1 : 0;
    }
    EXPECT_EQ(doc().layers[0].x, 52);
    EXPECT_EQ(moved_frames, 2);
    CanvasInput stop;
    stop.drag_stopped = true;
    frame(stop);
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    apply_undo(app);
    EXPECT_EQ(doc().layers[0].x, 50);
}

// A change of the document during a handle drag ends the drag there, and
// its release applies nothing: the box belonged to a layer that may be gone
// (a layer row's drag ends as well). Whatever the command, not only Delete.
TEST_F(MoveToolTest, ADocumentChangeDuringADragEndsIt) {
    const std::function<void()> changes[] = {
        [&] { run_action(app, ctx, Action{Tag::LayerDelete, 0}); },
        [&] { run_action(app, ctx, Action{Tag::LayerDup, 0}); },
        [&] { run_action(app, ctx, Action{Tag::FlipH, 0}); },
        [&] { nudge_selected(app, 1, 0, false); },
    };
    for (const auto& change : changes) {
        app = App{};
        doc().width = doc().height = 200;
        add_layer(core::LayerKind::raster());
        add_layer(core::LayerKind::raster());
        CanvasInput in;
        in.hovered = in.primary_down = in.drag_started = in.dragged = true;
        in.press_origin = {150, 125};  // the bottom-right handle
        in.pointer = {170, 130};
        frame(in);
        ASSERT_TRUE(std::holds_alternative<drag::ResizeBox>(app.tools.drag));
        app.dialogs.rows_drag.layer = 1;
        change();
        EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
        EXPECT_FALSE(app.dialogs.rows_drag.layer);
        EXPECT_TRUE(app.dialogs.rows_drag.spent);  // the press still held starts none again
        const std::uint64_t changed = doc_fingerprint(doc());
        const std::size_t steps = app.session.history.undo_count();
        in.drag_started = false;
        in.pointer = {190, 140};
        frame(in);
        CanvasInput stop;
        stop.drag_stopped = true;
        stop.pointer = {190, 140};
        frame(stop);
        EXPECT_EQ(doc_fingerprint(doc()), changed);
        EXPECT_EQ(app.session.history.undo_count(), steps);
        EXPECT_NE(app.status.text, "Resized to 160×80");
    }
}

TEST_F(MoveToolTest, PressesThatMoveInsteadOfResizing) {
    // The first frame of a drag brings the distance within the threshold.
    drag({10, 10}, {16, 10});  // empty canvas, the active layer still moves
    EXPECT_EQ(doc().layers[0].x, 56);
    app.settings.show_transform_box = false;
    drag({56, 75}, {46, 75});  // the top-left corner, with the box hidden
    EXPECT_EQ(doc().layers[0].x, 46);
    EXPECT_EQ(doc().layers[0].width(), 100u);
    EXPECT_EQ(app.session.history.undo_count(), 2u);

    // No layer to move: no empty undo step.
    doc().active.reset();
    drag({5, 5}, {15, 5});
    EXPECT_EQ(app.session.history.undo_count(), 2u);
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
}

TEST_F(MoveToolTest, RotateDrags) {
    // From the knob (straight above the centre) to the right: a quarter turn.
    drag({100, 55}, {145, 100});
    auto box = layer_transform(app, 0);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->rotation, 90.0f, 1e-3f);
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    apply_undo(app);

    // With Shift 20° becomes 15°.
    const float a = (-90.0f + 20.0f) * std::numbers::pi_v<float> / 180.0f;
    drag({100, 55}, {100 + 45 * std::cos(a), 100 + 45 * std::sin(a)}, true);
    box = layer_transform(app, 0);
    EXPECT_NEAR(box->rotation, 15.0f, 1e-3f);
    apply_undo(app);

    // Below 0.05° nothing happens.
    drag({100, 55}, {100.02f, 55});
    EXPECT_EQ(app.session.history.undo_count(), 0u);
    EXPECT_TRUE(app.session.history.can_redo());
}

TEST_F(MoveToolTest, ClicksPickLayersAndThePanelFreezesTheTool) {
    core::insert_layer(doc(), core::RgbaImage::filled(20, 20, {0, 0, 255, 255}), "b", 0, 0,
                       core::LayerKind::raster());
    doc().active = 0;
    CanvasInput click;
    click.hovered = click.clicked = true;
    click.pointer = {5, 5};
    frame(click);
    EXPECT_EQ(doc().active, 1u);
    EXPECT_EQ(cursor, CanvasCursor::Move);
    click.pointer = {190, 190};  // empty canvas keeps the active layer
    frame(click);
    EXPECT_EQ(doc().active, 1u);
    EXPECT_EQ(cursor, CanvasCursor::Default);

    app.tools.rotate_panel = RotatePanel{12.0f, true};
    drag({100, 100}, {120, 100});
    EXPECT_EQ(doc().layers[0].x, 50);
    EXPECT_FALSE(app.session.history.can_undo());
}

TEST_F(MoveToolTest, TransformCommandsRefuseAndSkip) {
    // Beyond what an image can hold: an error, nothing changed, no step.
    set_layer_box(app, 0, 0, 0, 60000, 60000);
    EXPECT_EQ(app.status.kind, StatusKind::Error);
    EXPECT_EQ(doc().layers[0].width(), 100u);
    EXPECT_FALSE(app.session.history.can_undo());
    // A whole turn is no turn.
    TransformBox box = *layer_transform(app, 0);
    box.rotation = 360.0f;
    apply_transform(app, 0, box);
    EXPECT_FALSE(app.session.history.can_undo());
    // Positions saturate instead of wrapping.
    for (int i = 0; i < 2; ++i) {
        move_selected_by(app, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min());
    }
    EXPECT_EQ(doc().layers[0].x, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(doc().layers[0].y, std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace kestro
