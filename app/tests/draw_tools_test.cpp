/*
 * Drives the drawing tools with made-up pointer input and checks the layers, undo steps and status
 * texts they leave in the document. The Canvas helper turns a drag or click into the frames the
 * window would deliver and passes each to the tool's pointer handler; what must last between
 * frames lives in the app's tool state. The geometry helpers behind the tools are also tested
 * alone, with tables of points. Two last parts draw a long stroke into a real ImGui draw list and
 * open a file during a color preview.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <tuple>
#include <vector>

#include "app/app.hpp"
#include "app/canvas/painting.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/effects.hpp"
#include "app/commands/file.hpp"
#include "app/tests/null_frame.hpp"
#include "app/tools/draw_geometry.hpp"
#include "app/tools/previews.hpp"
#include "app/tools/tool.hpp"
#include "core/formats/export.hpp"

namespace kestro {
namespace {

// Neighbouring pixels differ, so a mosaic or blur visibly changes them, and every pixel is opaque,
// so erasing shows in the alpha. The products wrap at 256 through the casts, which does no harm to
// a test pattern.
core::RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = core::RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                           static_cast<std::uint8_t>((x * y) & 255), 255});
    return img;
}

// The size is compared as well, since a 2 × 3 and a 3 × 2 image could hold the same bytes.
bool same_pixels(const core::RgbaImage& a, const core::RgbaImage& b) {
    return a.width == b.width && a.height == b.height && a.data == b.data;
}

// A 200 × 100 document with one raster layer, shown at `zoom` from the
// area's corner, and the pointer driven frame by frame.
struct Canvas {
    App app;
    testing_support::NullFrame ctx;
    // The area starts at the screen's origin, so a screen point is the image point times the zoom:
    // (40, 40) at zoom 4 is (10, 10).
    AreaRect area{{0.0f, 0.0f}, {800.0f, 600.0f}};

    explicit Canvas(float zoom = 1.0f) {
        core::Document& d = app.session.document;
        d.width = 200;
        d.height = 100;
        // Inserted directly into the document and not through a command, so the undo count starts
        // at 0 and a test can expect exactly 1 after one gesture.
        core::insert_layer(d, gradient(200, 100), "Background", 0, 0, core::LayerKind::raster());
        d.active = 0;
        app.view.zoom = zoom;
    }
    core::Document& doc() { return app.session.document; }
    std::size_t undo() const { return app.session.history.undo_count(); }

    // Delivers one frame to the tool and returns the cursor it asked for. ToolFrame is built anew
    // for each call, so a gesture continues from one call to the next only through app.tools.
    CanvasCursor run(Tool tool, const CanvasInput& input) {
        app.tools.tool = tool;
        ToolFrame frame{app, ctx, input, area};
        tool_handlers(tool).pointer(frame);
        return frame.cursor;
    }
    // A drag in screen points: the press, the moves, then the release. As
    // in the window, the drag starts only at the first move, past the
    // press point.
    void drag(Tool tool, const std::vector<PointF>& path, bool shift = false) {
        CanvasInput in;
        in.hovered = in.primary_down = in.drag_started = in.dragged = true;
        in.shift = shift;
        // The pointer has already moved on to the second point here, so a tool that began at the
        // pointer and not at press_origin would lose the true start.
        in.press_origin = path.front();
        in.pointer = path.size() > 1 ? path[1] : path.front();
        run(tool, in);
        // Starts at 2, because the first frame already used points 0 and 1. A path of two points
        // therefore has no move frames.
        for (std::size_t i = 2; i < path.size(); ++i) {
            CanvasInput move;
            move.hovered = move.primary_down = move.dragged = true;
            move.shift = shift;
            move.pointer = path[i];
            run(tool, move);
        }
        CanvasInput stop;
        // The button is already up in this frame; the tool has to finish the gesture from
        // drag_stopped and the last pointer position.
        stop.hovered = stop.drag_stopped = true;
        stop.shift = shift;
        stop.pointer = path.back();
        run(tool, stop);
    }
    // A click is a single frame without any drag flag, so tools have to handle it apart from a
    // drag.
    void click(Tool tool, PointF at) {
        CanvasInput in;
        in.hovered = in.clicked = true;
        in.pointer = at;
        run(tool, in);
    }
};

TEST(PenTool, DropsPointsCloserThanOneAndAHalfScreenPoints) {
    // At zoom 4 a move of 0.25 pixel is 1 point: every second frame adds one.
    Canvas c(4.0f);
    CanvasInput in;
    in.hovered = in.primary_down = in.drag_started = true;
    in.pointer = in.press_origin = PointF{40.0f, 40.0f};
    EXPECT_EQ(c.run(Tool::Pen, in), CanvasCursor::Crosshair);
    ASSERT_TRUE(std::holds_alternative<drag::Stroke>(c.app.tools.drag));
    for (int frame = 1; frame <= 8; ++frame) {
        CanvasInput move;
        move.hovered = move.primary_down = move.dragged = true;
        move.pointer = PointF{40.0f + static_cast<float>(frame), 40.0f};
        c.run(Tool::Pen, move);
    }
    // The distance counts from the last point kept, not from the last pointer position. Frame 1 is
    // 1 point away and is dropped, frame 2 is 2 points away and is kept, and so on to x = 48,
    // which is 12 in the image. Measured from frame to frame, each move would be too short and the
    // stroke would never grow.
    const std::vector<PointF> expected{{10.0f, 10.0f}, {10.5f, 10.0f}, {11.0f, 10.0f}, {11.5f, 10.0f}, {12.0f, 10.0f}};
    EXPECT_EQ(c.app.tools.stroke_points, expected);
    EXPECT_EQ(c.doc().layers.size(), 1u);  // nothing is committed before the release
}

TEST(PenTool, ReleaseCommitsOneShapeLayerAndOneUndoStep) {
    Canvas c;
    c.drag(Tool::Pen, {{20.0f, 20.0f}, {40.0f, 30.0f}, {60.0f, 25.0f}});
    ASSERT_EQ(c.doc().layers.size(), 2u);
    EXPECT_EQ(c.doc().layers[1].name, "Pen");
    EXPECT_TRUE(c.doc().layers[1].kind.is_shape());
    // The three frames of the gesture together make one undo step.
    EXPECT_EQ(c.undo(), 1u);
    EXPECT_TRUE(c.app.tools.stroke_points.empty());
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(c.app.tools.drag));
}

TEST(PenTool, ShiftCommitsOnlyTheFirstAndLastPoint) {
    EXPECT_EQ(stroke_to_commit({{10, 10}, {30, 40}, {50, 30}}, true), (std::vector<PointF>{{10, 10}, {50, 30}}));
    EXPECT_EQ(stroke_to_commit({{10, 10}, {30, 40}}, false), (std::vector<PointF>{{10, 10}, {30, 40}}));
    // Shift picks the first and last point, which must not be attempted on an empty stroke.
    EXPECT_TRUE(stroke_to_commit({}, true).empty());

    // The committed layer is the straight line's, not the curve's.
    Canvas curved;
    curved.drag(Tool::Pen, {{10.0f, 10.0f}, {30.0f, 80.0f}, {50.0f, 30.0f}}, true);
    Canvas straight;
    const PointF line[] = {{10.0f, 10.0f}, {50.0f, 30.0f}};
    // Commits the two end points directly, giving the layer that the Shift drag above has to
    // match.
    commit_stroke(straight.app, line);
    ASSERT_EQ(curved.doc().layers.size(), 2u);
    ASSERT_EQ(straight.doc().layers.size(), 2u);
    const core::Layer& a = curved.doc().layers[1];
    const core::Layer& b = straight.doc().layers[1];
    // Position and pixels are both compared: a leftover middle point at y = 80 would stretch the
    // stroke far below the line's end at y = 30.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_TRUE(same_pixels(*a.image, *b.image));
}

TEST(PenTool, ClickMakesADotAndEraserModeErases) {
    Canvas c;
    c.click(Tool::Pen, {100.0f, 50.0f});
    ASSERT_EQ(c.doc().layers.size(), 2u);
    EXPECT_EQ(c.doc().layers[1].name, "Pen");
    const core::Span64 dot = c.doc().layers[1].span();
    // The span is half open, so right and bottom lie just outside the layer.
    EXPECT_TRUE(dot.left <= 100 && 100 < dot.right && dot.top <= 50 && 50 < dot.bottom);

    Canvas e;
    e.app.tools.styles.pen_mode = PenMode::Eraser;
    e.drag(Tool::Pen, {{20.0f, 50.0f}, {180.0f, 50.0f}});
    // The eraser changes the existing layer and adds none.
    ASSERT_EQ(e.doc().layers.size(), 1u);
    // Index 3 is alpha: the pixel on the path is fully cleared, while the one 45 rows above it
    // stays opaque.
    EXPECT_EQ(e.doc().layers[0].image->get(100, 50)[3], 0);
    EXPECT_EQ(e.doc().layers[0].image->get(100, 5)[3], 255);
    EXPECT_EQ(e.undo(), 1u);
}

TEST(PenTool, LeavingTheToolDropsTheUnfinishedStroke) {
    Canvas c;
    CanvasInput in;
    in.hovered = in.primary_down = in.drag_started = true;
    in.pointer = PointF{20.0f, 20.0f};
    c.run(Tool::Pen, in);
    ASSERT_FALSE(c.app.tools.stroke_points.empty());
    // Switching tools in the middle of a drag must clear both the points and the drag state, or
    // the next release would commit a stroke the user had left.
    kPenTool.deactivate(c.app);
    EXPECT_TRUE(c.app.tools.stroke_points.empty());
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(c.app.tools.drag));
    // A release after that commits nothing.
    CanvasInput stop;
    stop.drag_stopped = true;
    stop.pointer = PointF{60.0f, 60.0f};
    c.run(Tool::Pen, stop);
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_EQ(c.undo(), 0u);
}

TEST(ShapeTool, ShiftConstrainsTheEnd) {
    struct Case {
        core::ShapeKind kind;
        PointF d;
        PointF expected;
    };
    // The length of the drag (100, 30), about 104.4. Snapping a line turns it but keeps its
    // length.
    const float len = std::sqrt(10900.0f);
    // Lines and arrows snap to the nearest of directions such as 0°, 45° and 90°. Rectangles and
    // ellipses become square with the longer side, each axis keeping its own sign: (40, -10) gives
    // (40, -40).
    const Case cases[] = {
        {core::ShapeKind::Line, {100.0f, 30.0f}, {len, 0.0f}},  // 16.7° snaps to 0°
        {core::ShapeKind::Arrow, {30.0f, 30.0f}, {30.0f, 30.0f}},
        {core::ShapeKind::Line, {-10.0f, -60.0f}, {0.0f, -std::sqrt(3700.0f)}},
        {core::ShapeKind::Rect, {40.0f, -10.0f}, {40.0f, -40.0f}},
        {core::ShapeKind::Ellipse, {-5.0f, 20.0f}, {-20.0f, 20.0f}},
        {core::ShapeKind::Rect, {0.0f, -10.0f}, {10.0f, -10.0f}},  // zero counts as positive
    };
    // A start away from the origin shows up any mix of absolute positions and offsets.
    const PointF start{10.0f, 20.0f};
    for (const Case& k : cases) {
        const PointF end = constrain_shape_end(k.kind, start, {start.x + k.d.x, start.y + k.d.y}, true);
        EXPECT_NEAR(end.x - start.x, k.expected.x, 1e-3f) << core::shape_kind_name(k.kind) << " " << k.d.x;
        EXPECT_NEAR(end.y - start.y, k.expected.y, 1e-3f) << core::shape_kind_name(k.kind) << " " << k.d.x;
    }
    // Without Shift the end point comes back unchanged.
    EXPECT_EQ(constrain_shape_end(core::ShapeKind::Rect, start, {50.0f, 27.0f}, false), (PointF{50.0f, 27.0f}));
}

TEST(ShapeTool, DragAddsANamedShapeLayerWithItsStatus) {
    const Tool tools[] = {Tool::Rect, Tool::Ellipse, Tool::Line, Tool::Arrow};
    for (const Tool tool : tools) {
        Canvas c;
        c.drag(tool, {{20.0f, 20.0f}, {50.0f, 40.0f}, {90.0f, 70.0f}});
        ASSERT_EQ(c.doc().layers.size(), 2u) << tool_label(tool);
        const core::Layer& layer = c.doc().layers[1];
        EXPECT_EQ(layer.name, tool_label(tool));
        EXPECT_TRUE(layer.kind.is_shape());
        EXPECT_EQ(c.undo(), 1u);
        EXPECT_EQ(c.app.status.text, std::string(tool_label(tool)) + " layer added");
        // The layer is the one the shape rasteriser makes for that drag.
        const auto placed = core::rasterize_shape(shape_kind_of(tool), 20.0f, 20.0f, 90.0f, 70.0f,
                                                  shape_params(c.app.tools.styles.shape));
        ASSERT_TRUE(placed);
        EXPECT_TRUE(same_pixels(*layer.image, placed->image));
        EXPECT_EQ(layer.x, placed->x);
        EXPECT_TRUE(std::holds_alternative<drag::Idle>(c.app.tools.drag));
    }
}

TEST(ShapeTool, DragShorterThanAPixelAddsNothing) {
    Canvas c(4.0f);
    c.drag(Tool::Rect, {{40.0f, 40.0f}, {42.0f, 42.0f}});  // 0.7 image pixel
    // The length is measured in image pixels: 2 screen points at zoom 4 are 0.5 pixel on each
    // axis.
    EXPECT_EQ(c.doc().layers.size(), 1u);
    EXPECT_EQ(c.undo(), 0u);
    EXPECT_TRUE(c.app.status.text.empty());
}

TEST(MosaicTool, AreaOfTheDrag) {
    struct Case {
        PointF start, end;
        core::PixelRect expected;
    };
    const float huge = std::numeric_limits<float>::max();
    // Both corners are rounded first and then subtracted: 10.4 and 50.5 become 10 and 51, a width
    // of 41. The corners are put in order, and a side is at least 1. In the last case they stop at
    // the ends of the 32-bit signed range, whose distance, 2^32 - 1, just fits the unsigned width.
    const Case cases[] = {
        {{10.4f, 20.6f}, {50.5f, 40.0f}, {10, 21, 41, 19}},
        {{50.0f, 40.0f}, {10.0f, 20.0f}, {10, 20, 40, 20}},  // right to left
        {{7.2f, 7.2f}, {7.2f, 7.2f}, {7, 7, 1, 1}},          // no motion: 1 × 1
        {{-huge, 0.0f}, {huge, 5.0f}, {std::numeric_limits<std::int32_t>::min(), 0, 0xFFFFFFFFu, 5}},
    };
    for (const Case& k : cases) EXPECT_EQ(effect_rect(k.start, k.end), k.expected);
}

TEST(MosaicTool, DragPixelatesOrBlursTheLayerUnderIt) {
    for (const EffectMode mode : {EffectMode::Mosaic, EffectMode::Blur}) {
        Canvas c;
        c.app.tools.styles.effect.mode = mode;
        // Holding the shared image keeps the old pixels for comparison after the layer has
        // received new ones.
        const core::SharedImage before = c.doc().layers[0].image;
        // Dragged up and to the left, so the area runs from (20, 20) to (80, 60) only once the
        // corners are put in order.
        c.drag(Tool::Mosaic, {{80.0f, 60.0f}, {40.0f, 30.0f}, {20.0f, 20.0f}});
        const core::RgbaImage& after = *c.doc().layers[0].image;
        EXPECT_NE(after.get(30, 30), before->get(30, 30));
        EXPECT_EQ(after.get(100, 80), before->get(100, 80));  // outside the area
        EXPECT_EQ(c.undo(), 1u);
        EXPECT_EQ(c.app.status.text, mode == EffectMode::Blur ? "Blur applied to \"Background\""
                                                              : "Mosaic applied to \"Background\"");
        EXPECT_TRUE(std::holds_alternative<drag::Idle>(c.app.tools.drag));
    }
}

TEST(StepBadgeTool, ClickPlacesTheNextBadgeAtThePointer) {
    Canvas c(2.0f);
    // The badge is centred on the click: with a width of 40, image point (50, 30) puts its corner
    // at (30, 10).
    c.click(Tool::StepBadge, {100.0f, 60.0f});  // image (50, 30)
    ASSERT_EQ(c.doc().layers.size(), 2u);
    const core::Layer& badge = c.doc().layers[1];
    EXPECT_EQ(badge.name, "Step 1");
    EXPECT_EQ(badge.width(), 40u);
    EXPECT_EQ(badge.x, 30);
    EXPECT_EQ(badge.y, 10);
    // The number moves on only when a badge is placed, so the next click makes step 2.
    EXPECT_EQ(c.app.tools.styles.badge.next, 2u);
    // Hovering alone places nothing.
    CanvasInput hover;
    hover.hovered = true;
    hover.pointer = PointF{10.0f, 10.0f};
    EXPECT_EQ(c.run(Tool::StepBadge, hover), CanvasCursor::Crosshair);
    EXPECT_EQ(c.doc().layers.size(), 2u);
}

// What a drawing tool draws on the straighten preview lands where it was
// drawn: a gesture at the screen points where the turned view shows two
// image points leaves the document as the same gesture at those points
// without the preview.
TEST(DrawingTools, DrawOnTheTurnedPreviewWhereTheyShow) {
    const PointF from{40.5f, 30.5f}, to{120.5f, 70.5f};
    for (const Tool tool : {Tool::Rect, Tool::Line, Tool::Pen, Tool::Mosaic, Tool::StepBadge}) {
        SCOPED_TRACE(static_cast<int>(tool));
        Canvas plain, turned;
        // Turns the view by 30° while the document itself stays as it is.
        turned.app.tools.rotate_panel = RotatePanel{30.0f, true};
        // Gives the screen point where the turned view shows an image point. The tool has to undo
        // the same turn to get back to that image point.
        const auto shown = [&](PointF p) {
            return straighten_preview_turn(turned.app, turned.area, image_to_screen(turned.app.view, turned.area, p));
        };
        if (tool == Tool::StepBadge) {
            plain.click(tool, from);
            turned.click(tool, shown(from));
        } else {
            plain.drag(tool, {from, to});
            turned.drag(tool, {shown(from), shown(to)});
        }
        // Also covers Mosaic, which changes the layer in place, so both documents keep a single
        // layer.
        ASSERT_EQ(turned.doc().layers.size(), plain.doc().layers.size());
        const core::Layer& want = plain.doc().layers.back();
        const core::Layer& got = turned.doc().layers.back();
        EXPECT_EQ(std::make_tuple(got.x, got.y, got.width(), got.height()),
                  std::make_tuple(want.x, want.y, want.width(), want.height()));
        // For Mosaic the last layer is the whole background, whose place and size don't change, so
        // only the pixels tell whether the effect hit the right area.
        if (tool == Tool::Mosaic) EXPECT_TRUE(same_pixels(*got.image, *want.image));
    }
}

TEST(StrokePreview, PiecesStayWithinTheIndexRangeAndJoin) {
    for (const std::size_t count : {0u, 1u, 2u, 8000u, 8001u, 20000u}) {
        const auto pieces = polyline_pieces(count);
        // Fewer than two points make no line, and count - 1 below would wrap for zero.
        if (count < 2) {
            EXPECT_TRUE(pieces.empty());
            continue;
        }
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().first, 0u);
        EXPECT_EQ(pieces.back().second, count - 1);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Both indices belong to the piece, hence the + 1.
            EXPECT_LE(pieces[i].second - pieces[i].first + 1, kMaxPreviewPoints);
            if (i > 0) {
                // Each piece starts on the point where the one before ended; starting one point
                // later would leave a gap in the line.
                EXPECT_EQ(pieces[i].first, pieces[i - 1].second);
            }
        }
    }
}

// A long stroke's preview in a real draw list: every vertex is reachable
// through the 16-bit indices of its command.
TEST(StrokePreview, LongStrokeKeepsEveryVertexAddressable) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800.0f, 600.0f);
    io.DeltaTime = 1.0f / 60.0f;
    // Allows ImGui to begin a new draw command with its own vertex offset when 16-bit indices run
    // out. Without it, one window's list can't address more than 65536 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    // The draw list belongs to the current window, so a window must be open before it is fetched.
    ImGui::Begin("canvas");
    ImDrawList* dl = ImGui::GetWindowDrawList();

    Canvas c;
    c.app.tools.drag = drag::Stroke{};
    for (int i = 0; i < 40000; ++i) {
        // Written straight into the stroke, past the pen's spacing rule, so all 40000 points
        // count. The x value jumps back every 200 points, which keeps the line from collapsing
        // into a single spot.
        c.app.tools.stroke_points.push_back(PointF{static_cast<float>(i % 200), static_cast<float>(i / 300)});
    }
    CanvasInput in;
    ToolFrame frame{c.app, c.ctx, in, c.area, dl};
    kPenTool.overlay(frame);

    std::vector<bool> used(static_cast<std::size_t>(dl->VtxBuffer.Size), false);
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            // An index counts from its command's vertex offset, not from the start of the buffer.
            const std::size_t v = cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)];
            ASSERT_LT(v, used.size());
            used[v] = true;
        }
    }
    // Shows that the stroke really went past the 16-bit range; with fewer vertices the next check
    // would prove little.
    EXPECT_GT(used.size(), 65536u);
    // An index that wrapped around would point to an early vertex and leave the intended one
    // unused.
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

// Opening a file while the Adjust colors dialog previews into a layer
// first ends the preview: the snapshot and the document hold the real
// pixels, never the previewed ones.
TEST(AdjustPreview, OpeningAFileCancelsItFirst) {
    Canvas c;
    core::Layer& layer = c.doc().layers[0];
    // Holds the real pixels while the layer gets the previewed ones below.
    const core::SharedImage real = layer.image;
    AdjustDialog dialog;
    dialog.layer_id = layer.id;
    dialog.kind = layer.kind;
    // Cancelling the preview puts this image back into the layer, so it must be the one from
    // before the change.
    dialog.kept = real;
    dialog.values.brightness = 50.0f;
    c.app.dialogs.adjust_state = dialog;
    // Sets up by hand what a running preview leaves in the document: a layer whose pixels are not
    // its own.
    core::set_layer_image(layer, core::RgbaImage::filled(200, 100, {1, 2, 3, 255}));  // the preview

    const auto dir = std::filesystem::temp_directory_path() / ("kestro_draw_tools_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Set before the file is opened, so the recent file entry lands in the temporary folder and
    // not in the user's settings.
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);  // opening remembers a recent file
    ASSERT_TRUE(core::save_encoded(dir / "blue.png", core::RgbaImage::filled(10, 10, {0, 0, 255, 255}),
                                   core::ExportFormat::png())
                    .ok());
    open_path(c.app, dir / "blue.png");
    // Removed before the checks, so a failed ASSERT below leaves no folder behind.
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(c.app.dialogs.adjust_state);
    ASSERT_EQ(c.doc().layers.size(), 2u);
    // The opened picture becomes a second layer, and the first one has its own pixels again.
    EXPECT_TRUE(same_pixels(*c.doc().layers[0].image, *real));
    // Undo brings back the snapshot taken when the file was opened. A snapshot taken before the
    // preview ended would return the previewed pixels here.
    apply_undo(c.app);
    ASSERT_EQ(c.doc().layers.size(), 1u);
    EXPECT_TRUE(same_pixels(*c.doc().layers[0].image, *real));
}

}  // namespace
}  // namespace kestro
