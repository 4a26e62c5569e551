#include <gtest/gtest.h>

#include "app/commands/effects.hpp"
#include "app/dialogs/adjust.hpp"
#include "app/history.hpp"
#include "app/tests/dialog_frames.hpp"

namespace kestro {
namespace {

TEST(AdjustDialog, SignedValues) {
    const std::pair<float, const char*> cases[] = {{25.0f, "+25"}, {-10.0f, "-10"}, {0.0f, "+0"}, {-0.4f, "+0"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(signed_value(v), text) << v;
}

class AdjustDialogFrames : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        core::Document& doc = app.session.document;
        doc.width = 40;
        doc.height = 20;
        core::insert_layer(doc, core::RgbaImage::filled(20, 20, {100, 120, 140, 255}), "photo", 10, 0,
                           core::LayerKind::raster());
        doc.active = 0;
        original = doc.layers[0].image;
    }
    const core::Layer& layer() { return app.session.document.layers[0]; }
    AdjustDialog* dialog() { return app.dialogs.adjust_state ? &*app.dialogs.adjust_state : nullptr; }
    core::SharedImage original;
};

TEST_F(AdjustDialogFrames, PreviewInsideTheSelectionAndCancelRestoresExactly) {
    app.tools.selection = Selection{0, 0, 15, 20};  // meets the layer's left 5 columns
    open_adjust_dialog(app);
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(dialog()->region.has_value());
    EXPECT_EQ(dialog()->region->width, 5u);
    dialog()->values.brightness = 40.0f;
    frame();
    EXPECT_NE(layer().image, original);
    EXPECT_NE(layer().image->get(0, 0), (core::Rgba8{100, 120, 140, 255}));
    EXPECT_EQ(layer().image->get(10, 10), (core::Rgba8{100, 120, 140, 255}));
    EXPECT_EQ(original->get(0, 0), (core::Rgba8{100, 120, 140, 255}));  // never written in place
    const std::uint64_t shown = layer().image->serial();
    frame();
    EXPECT_EQ(layer().image->serial(), shown);  // unchanged values: no new preview

    // Back to zero shows the kept pixels themselves.
    dialog()->values.brightness = 0.0f;
    frame();
    EXPECT_EQ(layer().image, original);

    dialog()->values.invert = true;
    frame();
    frame({press(Key::Enter)});  // Enter does nothing here
    ASSERT_NE(dialog(), nullptr);
    frame({press(Key::Escape)});
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(layer().image, original);
    EXPECT_FALSE(app.session.history.can_undo());
}

TEST_F(AdjustDialogFrames, ApplyIsOneUndoStepAndTextLayersComeBackWhole) {
    core::Document& doc = app.session.document;
    doc.layers[0].kind = core::LayerKind::text(core::TextProps{});
    open_adjust_dialog(app);
    dialog()->values = core::Adjustments{0.0f, 0.0f, 0.0f, 0.0f, true};
    frame();
    EXPECT_TRUE(layer().kind.is_text());  // only the pixels preview
    frame();
    apply_adjustment(app, true);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(layer().kind.is_raster());
    EXPECT_EQ(layer().image->get(0, 0), (core::Rgba8{155, 135, 115, 255}));
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    apply_undo(app);
    EXPECT_EQ(layer().image, original);
    EXPECT_TRUE(layer().kind.is_text());
}

TEST_F(AdjustDialogFrames, ClosesSilentlyWhenTheLayerGoes) {
    open_adjust_dialog(app);
    dialog()->values.contrast = 30.0f;
    app.session.document.layers.clear();
    app.session.document.active.reset();
    frame();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(app.status.text.empty());
}

// Undo and redo from the top bar stay usable while the dialog is open: the
// preview is dropped first, so neither the undone nor the redone document
// keeps preview pixels.
TEST_F(AdjustDialogFrames, UndoAndRedoDropTheLivePreview) {
    core::Document& doc = app.session.document;
    push_undo(app);
    core::set_layer_image(doc.layers[0], core::share(core::RgbaImage::filled(20, 20, {10, 20, 30, 255})));
    const core::SharedImage edited = doc.layers[0].image;
    open_adjust_dialog(app);
    dialog()->values.invert = true;
    frame();
    ASSERT_NE(layer().image, edited);

    apply_undo(app);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(layer().image, original);
    apply_redo(app);
    EXPECT_EQ(layer().image, edited);
    EXPECT_FALSE(app.session.history.can_redo());
}

}  // namespace
}  // namespace kestro
