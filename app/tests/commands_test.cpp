/*
 * Runs the app's document commands directly on an App and checks what they leave in the document,
 * undo history, status, dialogs and caches. A test sizes the canvas and inserts layers straight
 * into the document, which records no undo step, so the history counts reflect the commands alone.
 * Expected positions and ids follow from that small setup. The last two tests chain commands
 * instead: a text layer is turned, flipped or resized with the image and then drawn again from its
 * properties, which shows whether the properties kept up with the pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/app.hpp"
#include "app/actions/dispatcher.hpp"
#include "app/commands/file.hpp"
#include "app/commands/image.hpp"
#include "app/commands/layer.hpp"
#include "app/commands/text.hpp"
#include "app/commands/transform.hpp"
#include "core/ops/composite.hpp"

namespace kestro {
namespace {

class CommandsTest : public ::testing::Test {
protected:
    core::Document& doc() { return app.session.document; }
    // Layers land in call order, so the first one added is layers[0] at the bottom of the stack.
    // The tests index layers on that basis.
    std::uint64_t add(const char* name, std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                      core::Rgba8 color = {200, 10, 10, 255}) {
        return core::insert_layer(doc(), core::RgbaImage::filled(w, h, color), name, x, y, core::LayerKind::raster());
    }
    // Changes the document size only. Layers keep their place and may hang over the edge, which
    // the trim test needs.
    void canvas(std::uint32_t w, std::uint32_t h) {
        doc().width = w;
        doc().height = h;
    }
    // Membership is stored on the layer as the group's id, so the layers must be added before this
    // is called. The indexes are not range checked. Taking the id from the document's own counter
    // keeps it distinct from layer ids and advances next_id, so tests that predict ids read
    // next_id afterwards.
    std::uint64_t group_of(std::initializer_list<std::size_t> indexes, const char* name) {
        core::Group g;
        g.id = doc().take_id();
        g.name = name;
        doc().groups.push_back(g);
        for (std::size_t i : indexes) doc().layers[i].group = g.id;
        return g.id;
    }
    App app;
};

// With no layers the commands must stop before they record anything; otherwise undo would offer a
// step that changes nothing.
TEST_F(CommandsTest, NothingHappensWithoutLayers) {
    rotate_document_cw(app, "r");
    flatten_image(app, "f");
    new_empty_layer(app, 10, 10, "n");
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_TRUE(app.status.text.empty());
}

TEST_F(CommandsTest, RotateHalfTurnMovesLayersAndPixels) {
    canvas(100, 50);
    add("a", 10, 10, 5, 5);
    // The image is copied, changed and installed through set_layer_image, not edited through the
    // layer's shared pointer. The green corner pixel shows which way the pixels were turned.
    core::RgbaImage img = *doc().layers[0].image;
    img.set(0, 0, {0, 255, 0, 255});
    core::set_layer_image(doc().layers[0], std::move(img));
    rotate_document_180(app, "Rotated 180°");
    const core::Layer& l = doc().layers[0];
    // A half turn mirrors the layer's far edge: x is 100 - 5 - 10 = 85 and y is 50 - 5 - 10 = 35.
    // Inside the 10×10 image, pixel (0, 0) moves to (9, 9).
    EXPECT_EQ(l.x, 85);
    EXPECT_EQ(l.y, 35);
    EXPECT_EQ(l.image->get(9, 9), (core::Rgba8{0, 255, 0, 255}));
    EXPECT_TRUE(app.view.fit_requested);
    // Turning the document, its layers and their pixels is one user action, so it must cost one
    // undo step.
    EXPECT_EQ(app.session.history.undo_count(), 1u);
}

TEST_F(CommandsTest, RefusedAllocationLeavesDocumentAndHistory) {
    canvas(100, 100);
    add("a", 100, 100, 0, 0);
    // 60000×60000 is 3.6 billion pixels, about 14.4 GB at four bytes each. The refusal has to come
    // before the document or the history is touched, or a half-done resize would remain.
    resize_canvas_centred(app, 60000, 60000, std::nullopt, "canvas");
    EXPECT_EQ(doc().width, 100u);
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_EQ(app.status.kind, StatusKind::Error);
    const float huge[] = {60000.0f, 60000.0f};
    // The scripted resize takes its own route to the same size and must refuse it just as cleanly.
    qa_resize(app, huge);
    EXPECT_EQ(doc().width, 100u);
    EXPECT_FALSE(app.session.history.can_undo());
}

TEST_F(CommandsTest, TrimLayerToCanvas) {
    canvas(100, 100);
    // The layer covers x -10 to 40 and y 90 to 140. Cut to the 100×100 canvas, that leaves x 0 to
    // 40 and y 90 to 100, hence 40×10 at (0, 90).
    add("a", 50, 50, -10, 90);
    trim_layer_to_canvas(app, "t");
    EXPECT_EQ(doc().layers[0].width(), 40u);
    EXPECT_EQ(doc().layers[0].height(), 10u);
    EXPECT_EQ(doc().layers[0].x, 0);
    EXPECT_EQ(doc().layers[0].y, 90);
    doc().layers[0].x = std::numeric_limits<std::int32_t>::max();  // far outside, no overflow
    trim_layer_to_canvas(app, "t");
    // Nothing overlaps the canvas any more, so the layer shrinks to one pixel of width at x 0
    // instead of getting an empty image.
    EXPECT_EQ(doc().layers[0].width(), 1u);
    EXPECT_EQ(doc().layers[0].x, 0);
}

TEST_F(CommandsTest, DuplicateGroupIdsAndPlacement) {
    canvas(50, 50);
    add("bottom", 5, 5, 0, 0);
    add("s1", 5, 5, 0, 0);
    add("s2", 5, 5, 0, 0);
    const std::uint64_t g = group_of({1, 2}, "Shapes");
    // Read after the setup, so this is the first id the command can hand out. The copied group
    // takes it, its two layers take the next two in stack order, and the counter ends three
    // higher.
    const std::uint64_t next = doc().next_id;
    duplicate_group(app, g, "Group duplicated");
    ASSERT_EQ(doc().layers.size(), 5u);
    ASSERT_EQ(doc().groups.size(), 2u);
    EXPECT_EQ(doc().groups[1].id, next);
    EXPECT_EQ(doc().groups[1].name, "Shapes copy");
    EXPECT_EQ(doc().layers[3].id, next + 1);
    EXPECT_EQ(doc().layers[4].id, next + 2);
    EXPECT_EQ(doc().next_id, next + 3);
    // The copies sit above the originals at indexes 3 and 4; the upper one becomes active and the
    // new group, not the source, is selected.
    EXPECT_EQ(doc().active, std::optional<std::size_t>(4));
    EXPECT_EQ(doc().selected_group, std::optional<std::uint64_t>(next));
}

TEST_F(CommandsTest, MergingAHiddenGroupKeepsItHidden) {
    canvas(20, 20);
    add("base", 20, 20, 0, 0, {0, 0, 255, 255});
    add("m", 4, 4, 2, 2, {255, 0, 0, 255});
    const std::uint64_t g = group_of({1}, "G");
    // Only the group is hidden; its layer stays visible. The group is gone after the merge, so its
    // hidden state has to pass to the merged layer or the red square would suddenly appear.
    doc().groups[0].visible = false;
    const std::uint64_t first_id = doc().layers[1].id;
    merge_group(app, g, "Group merged");
    ASSERT_EQ(doc().layers.size(), 2u);
    const core::Layer& merged = doc().layers[1];
    EXPECT_EQ(merged.id, first_id);
    EXPECT_FALSE(merged.visible);
    // This is the merged image's own corner. The square lay at (2, 2), so an image spanning the
    // canvas would be transparent here.
    EXPECT_EQ(merged.image->get(0, 0), (core::Rgba8{255, 0, 0, 255}));  // its content, not a transparent layer
    EXPECT_TRUE(doc().groups.empty());
}

TEST_F(CommandsTest, MoveToEndWalksThroughGroups) {
    canvas(10, 10);
    add("x", 1, 1, 0, 0);
    add("g1", 1, 1, 0, 0);
    add("g2", 1, 1, 0, 0);
    add("top", 1, 1, 0, 0);
    group_of({1, 2}, "G");
    // Layer 0 has to pass both members of G and the layer above them. Ending with no group shows
    // it was not taken into G on the way.
    move_to_end(app, std::nullopt, 0, true, "Brought to front");
    EXPECT_EQ(doc().layers.back().name, "x");
    EXPECT_FALSE(doc().layers.back().group);
}

TEST_F(CommandsTest, FlattenLeavesOneBackground) {
    canvas(10, 10);
    add("a", 10, 10, 0, 0, {10, 20, 30, 255});
    add("b", 5, 5, 0, 0, {40, 50, 60, 255});
    group_of({1}, "G");
    const std::uint64_t next = doc().next_id;
    flatten_image(app, "Flattened");
    ASSERT_EQ(doc().layers.size(), 1u);
    EXPECT_EQ(doc().layers[0].name, "Background");
    // The flattened layer gets a new id and does not reuse one from the layers it replaces.
    EXPECT_EQ(doc().layers[0].id, next);
    EXPECT_TRUE(doc().groups.empty());
    // The 5×5 layer covers this corner, so its colour must win over the larger layer below.
    EXPECT_EQ(doc().layers[0].image->get(0, 0), (core::Rgba8{40, 50, 60, 255}));
}

TEST_F(CommandsTest, OpacityFromAScriptStaysValid) {
    canvas(10, 10);
    add("a", 1, 1, 0, 0);
    qa_set_opacity(app, 1.5f);
    EXPECT_EQ(doc().layers[0].opacity, 1.0f);
    // NaN fails every ordered comparison, so a plain clamp can let it through. The opacity must
    // still read 1.0 afterwards.
    qa_set_opacity(app, std::nanf(""));
    EXPECT_EQ(doc().layers[0].opacity, 1.0f);
    qa_set_opacity(app, -2.0f);
    EXPECT_EQ(doc().layers[0].opacity, 0.0f);
}

TEST_F(CommandsTest, CropMovesTheSelectionWithTheLayers) {
    canvas(100, 100);
    add("a", 100, 100, 0, 0);
    app.tools.selection = Selection{30, 30, 20, 20};
    // CropState starts with the edges x0, y0, x1, y1, while Selection holds a position and a size.
    // Cropping 20 to 80 gives a side of 60 and moves the selection from 30 to 30 - 20 = 10 with
    // its size unchanged.
    app.tools.crop = CropState{20.0f, 20.0f, 80.0f, 80.0f, {}};
    ASSERT_TRUE(apply_crop(app));
    EXPECT_EQ(doc().width, 60u);
    EXPECT_EQ(app.tools.selection, (Selection{10, 10, 20, 20}));
    EXPECT_EQ(app.status.text, "Cropped to 60×60");
}

TEST_F(CommandsTest, EachNudgeIsAStepExceptAHeldKeysRepeats) {
    canvas(10, 10);
    add("a", 1, 1, 0, 0);
    nudge_selected(app, 1, 0, false);
    for (int i = 0; i < 11; ++i) nudge_selected(app, 1, 0, true);
    // One press and eleven repeats move the layer 1 + 11 = 12 pixels, but the repeats join the
    // press's undo step.
    EXPECT_EQ(doc().layers[0].x, 12);
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    nudge_selected(app, 1, 0, false);
    nudge_selected(app, 0, 1, false);
    EXPECT_EQ(app.session.history.undo_count(), 3u);
    apply_undo(app);
    // Undo takes back only the last nudge, the vertical one, so x keeps the 13 reached by the
    // nudge before it.
    EXPECT_EQ(doc().layers[0].y, 0);
    EXPECT_EQ(doc().layers[0].x, 13);
    // One below the largest value, a nudge of 10 must stop at the limit, since signed overflow is
    // undefined.
    doc().layers[0].x = std::numeric_limits<std::int32_t>::max() - 1;
    nudge_selected(app, 10, 0, false);
    EXPECT_EQ(doc().layers[0].x, std::numeric_limits<std::int32_t>::max());
}

// A dialog whose values were read from the document does not outlive it;
// the others stay open.
TEST_F(CommandsTest, ANewDocumentClosesTheDialogsOfTheOldOne) {
    canvas(40, 20);
    add("a", 40, 20, 0, 0);
    open_resize_dialog(app);
    open_canvas_size_dialog(app);
    open_export_dialog(app);
    replace_document(app, core::Document{});
    EXPECT_FALSE(app.dialogs.resize_state);
    EXPECT_FALSE(app.dialogs.canvas_size_state);
    EXPECT_TRUE(app.dialogs.export_state);  // it reads the document afresh each frame

    open_about_dialog(app);
    // Discarding is a second way for the document to go. The about box holds no values from it and
    // so survives.
    discard_document(app);
    EXPECT_TRUE(app.dialogs.about_open);
}

// The layer thumbnails and the opacity field's drag go with the document:
// a new one starts its layer ids and gestures afresh.
TEST_F(CommandsTest, ANewDocumentDropsTheOldOnesThumbnailsAndGestures) {
    canvas(40, 20);
    add("a", 40, 20, 0, 0);
    // Entries are keyed by the image's serial, and 77 stands for a texture. Erasing the entry
    // alone would lose track of that texture, so its id has to turn up in released_textures.
    app.caches.thumbnails.entries[doc().layers[0].image->serial()] = Thumbnail{77, 40, 20, nullptr};
    app.dialogs.field_drags.opacity_pushed = true;
    replace_document(app, core::Document{});
    EXPECT_TRUE(app.caches.thumbnails.entries.empty());
    EXPECT_NE(std::find(app.caches.released_textures.begin(), app.caches.released_textures.end(), 77u),
              app.caches.released_textures.end());
    EXPECT_FALSE(app.dialogs.field_drags.opacity_pushed);
}


TEST_F(CommandsTest, TextLayersKeepWhatTheImageCommandsDidThroughTheNextRestyle) {
    // A restyle draws the layer again from its properties; after each
    // whole-image command, a restyle and its reverse must give back the
    // pixels the command left.
    struct Command {
        const char* name;
        void (*run)(App&);
    };
    // Lambdas without captures convert to the plain function pointer in Command. The two resize
    // targets are half and double the 200×150 canvas set below.
    const Command commands[] = {
        {"rotate cw", [](App& a) { rotate_document_cw(a, "r"); }},
        {"rotate ccw", [](App& a) { rotate_document_ccw(a, "r"); }},
        {"rotate 180", [](App& a) { rotate_document_180(a, "r"); }},
        {"flip h", [](App& a) { flip_document_h(a, "f"); }},
        {"flip v", [](App& a) { flip_document_v(a, "f"); }},
        {"resize 50%", [](App& a) { qa_resize(a, std::vector<float>{100.0f, 75.0f}); }},
        {"resize 200%", [](App& a) { qa_resize(a, std::vector<float>{400.0f, 300.0f}); }},
    };
    struct Restyle {
        const char* name;
        void (*change)(core::TextProps&);
    };
    const Restyle restyles[] = {
        {"size", [](core::TextProps& t) { t.size += 6.0f; }},
        {"bold", [](core::TextProps& t) { t.bold = !t.bold; }},
        {"colour", [](core::TextProps& t) { t.color = {0, 120, 255, 255}; }},
        {"outline", [](core::TextProps& t) { t.outline = 3.0f; }},
        {"box", [](core::TextProps& t) { t.background = core::Rgba8{255, 255, 0, 255}; }},
        {"font", [](core::TextProps& t) { t.font_family = "DejaVu Sans Mono"; }},
    };
    for (const Command& command : commands) {
        for (const Restyle& restyle : restyles) {
            App fresh;
            // Each of the 42 pairs starts from a new App, so neither the style nor the document of
            // one pair reaches the next.
            app = std::move(fresh);
            canvas(200, 150);
            add("Background", 200, 150, 0, 0);
            app.tools.styles.text.text = "Hello";
            app.tools.styles.text.size = 40.0f;
            ASSERT_TRUE(add_text_layer(app, 50.0f, 60.0f, false));
            command.run(app);
            const core::Layer& layer = *doc().active_layer();
            ASSERT_TRUE(layer.kind.is_text()) << command.name;
            // Keeping this reference holds the old image for the comparison below. The position is
            // copied by value because layer refers to the live layer, which the restyles change.
            const core::SharedImage shown = layer.image;
            const std::int32_t x = layer.x, y = layer.y;
            // Saved after the command has run, so putting it back reverses the restyle alone.
            const core::TextProps kept = app.tools.styles.text;
            restyle.change(app.tools.styles.text);
            apply_text_style(app);
            app.tools.styles.text = kept;
            apply_text_style(app);
            const core::Layer& after = *doc().active_layer();
            // Without this check, a restyle that did nothing would leave the same image and pass
            // the comparisons below.
            ASSERT_NE(after.image, shown) << command.name << ", " << restyle.name << ": not drawn again";
            EXPECT_EQ(after.x, x) << command.name << ", " << restyle.name;
            EXPECT_EQ(after.y, y) << command.name << ", " << restyle.name;
            // Width and height are compared as well as the data, because a 20×10 and a 10×20 image
            // hold equally many bytes.
            EXPECT_TRUE(after.image->width == shown->width && after.image->height == shown->height &&
                        after.image->data == shown->data)
                << command.name << ", " << restyle.name << ": " << after.image->width << "x" << after.image->height
                << " against " << shown->width << "x" << shown->height;
        }
    }
}


TEST_F(CommandsTest, ATextLayerTurnedWithTheImageShowsAndKeepsItsTurnInTheTransformBox) {
    canvas(200, 150);
    add("Background", 200, 150, 0, 0);
    app.tools.styles.text.text = "Hello";
    app.tools.styles.text.size = 40.0f;
    ASSERT_TRUE(add_text_layer(app, 50.0f, 60.0f, false));
    // Measured before the turn, because the transform box must go on reporting the upright size
    // next to its rotation, not the swapped extent of the turned pixels.
    const std::uint32_t upright_w = doc().layers[1].width(), upright_h = doc().layers[1].height();
    rotate_document_cw(app, "r");
    // The inspector's size and rotation are the transform box's.
    const auto box = layer_transform(app, 1).value();
    EXPECT_FLOAT_EQ(box.rotation, 90.0f);
    EXPECT_FLOAT_EQ(box.width, static_cast<float>(upright_w));
    EXPECT_FLOAT_EQ(box.height, static_cast<float>(upright_h));
    // Scaling by the box draws the text larger, still turned.
    set_layer_box(app, 1, box.cx - box.width * 0.75f, box.cy - box.height * 0.75f, box.cx + box.width * 0.75f,
                  box.cy + box.height * 0.75f);
    const core::Layer& layer = doc().layers[1];
    EXPECT_FLOAT_EQ(layer.kind.text_props()->rotation, 90.0f);
    // The box grew by 0.75 of its size to each side of the centre, 1.5 times in total, so the font
    // size goes from 40 to 60.
    EXPECT_FLOAT_EQ(layer.kind.text_props()->size, 60.0f);
    EXPECT_GT(layer.height(), layer.width());
    // Turned by 90 degrees, the text's length runs down the layer. A few pixels of tolerance are
    // needed because the glyphs are drawn anew at the larger size, not stretched.
    EXPECT_NEAR(static_cast<double>(layer.height()), upright_w * 1.5, 3.0);
}

}  // namespace
}  // namespace kestro
