#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands/text.hpp"
#include "app/history.hpp"

namespace kestro {
namespace {

core::Document doc_with(std::uint32_t side, int layers) {
    core::Document d;
    d.width = side;
    d.height = side;
    for (int i = 0; i < layers; ++i) {
        core::insert_layer(d, core::RgbaImage::filled(side, side, {1, 2, 3, 255}), "L", 0, 0, core::LayerKind::raster());
    }
    return d;
}

// Replaces layer 0's pixels with new ones, as every pixel edit does.
void repaint(core::Document& d, std::uint8_t v) {
    core::set_layer_image(d.layers[0], core::RgbaImage::filled(d.width, d.height, {v, v, v, 255}));
}

TEST(History, StepsAndRedo) {
    History h;
    core::Document live = doc_with(4, 1);
    for (int i = 0; i < 65; ++i) {
        h.push(core::clone_document(live), live);
        live.layers[0].x = i + 1;
    }
    EXPECT_EQ(h.undo_count(), 64u);  // the state before the first push is gone
    EXPECT_TRUE(h.modified());
    ASSERT_TRUE(h.undo(live));
    EXPECT_EQ(live.layers[0].x, 64);
    ASSERT_TRUE(h.redo(live));
    EXPECT_EQ(live.layers[0].x, 65);
    ASSERT_TRUE(h.undo(live));
    h.push(core::clone_document(live), live);
    EXPECT_FALSE(h.can_redo());  // a new step forgets what was undone
    h.clear();
    EXPECT_FALSE(h.undo(live));
    EXPECT_FALSE(h.modified());
}

TEST(History, ByteBudgetDropsOldestSteps) {
    // Each step pins one distinct 100×100 image (40000 bytes); the budget
    // holds three of them.
    History h(3 * 40000);
    core::Document live = doc_with(100, 1);
    for (int i = 0; i < 10; ++i) {
        repaint(live, static_cast<std::uint8_t>(i));
        h.push(core::clone_document(live), live);
        EXPECT_LE(h.held_bytes(live), 3u * 40000u);
    }
    EXPECT_EQ(h.undo_count(), 4u);  // three old images and the step that shares the live one
    // Steps that share the live images hold nothing of their own.
    History shared(40000);
    for (int i = 0; i < 10; ++i) {
        shared.push(core::clone_document(live), live);
        live.layers[0].x = i;
    }
    EXPECT_EQ(shared.undo_count(), 10u);
    EXPECT_EQ(shared.held_bytes(live), 0u);
}

// Steps the budget drops are told once in the status line; the step limit
// and pushes within the budget tell nothing.
TEST(UndoCommands, StepsDroppedForMemoryAreTold) {
    App app;
    app.session.history = History(3 * 40000);
    app.session.document = doc_with(100, 1);
    for (int i = 0; i < 3; ++i) {
        push_undo(app);
        repaint(app.session.document, static_cast<std::uint8_t>(i));
        note_history_budget(app);
    }
    EXPECT_TRUE(app.status.text.empty());
    push_undo(app);
    repaint(app.session.document, 9);
    push_undo(app);
    note_history_budget(app);
    EXPECT_EQ(app.status.text, "Oldest undo steps dropped to stay within memory");
    EXPECT_EQ(app.status.kind, StatusKind::Notice);
    app.status = {};
    note_history_budget(app);
    EXPECT_TRUE(app.status.text.empty());
}

TEST(History, AGestureIsOneStep) {
    History h;
    core::Document live = doc_with(4, 1);
    for (int i = 0; i < 30; ++i) {
        h.push_coalesced(core::clone_document(live), live, 7);
        live.layers[0].x += 1;
    }
    EXPECT_EQ(h.undo_count(), 1u);
    h.push_coalesced(core::clone_document(live), live, 8);  // another target
    EXPECT_EQ(h.undo_count(), 2u);
    ASSERT_TRUE(h.undo(live));
    h.push_coalesced(core::clone_document(live), live, 8);  // an undo ends the gesture
    EXPECT_EQ(h.undo_count(), 2u);
    ASSERT_TRUE(h.undo(live));
    ASSERT_TRUE(h.undo(live));
    EXPECT_EQ(live.layers[0].x, 0);
}

TEST(UndoCommands, UndoAndRedoRestoreAndPost) {
    App app;
    app.session.document = doc_with(10, 1);
    apply_undo(app);  // nothing to undo: nothing posted
    EXPECT_TRUE(app.status.text.empty());
    push_undo(app);
    app.session.document.layers[0].x = 5;
    apply_undo(app);
    EXPECT_EQ(app.session.document.layers[0].x, 0);
    EXPECT_EQ(app.status.text, "Undo");
    EXPECT_TRUE(app.session.history.modified());
    apply_redo(app);
    EXPECT_EQ(app.session.document.layers[0].x, 5);
    EXPECT_EQ(app.status.text, "Redo");
}

TEST(UndoCommands, AnEmptyNewTextLayerRollsBackWithoutTrace) {
    App app;
    app.session.document = doc_with(10, 1);
    push_undo(app);  // the step that created the text layer
    core::TextProps props;
    props.text = "";
    core::insert_layer(app.session.document, core::RgbaImage::create(1, 1), "Text", 0, 0, core::LayerKind::text(props));
    app.tools.text_edit.layer = app.session.document.layers.back().id;
    app.tools.text_edit.created = true;
    app.tools.text_edit.undo_pushed = true;
    apply_undo(app);
    EXPECT_EQ(app.session.document.layers.size(), 1u);
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_FALSE(app.session.history.can_redo());
    EXPECT_TRUE(app.status.text.empty());
}

}  // namespace
}  // namespace kestro
