#include <gtest/gtest.h>

#include <cstring>

#include "app/commands/effects.hpp"
#include "app/canvas/adjust_preview.hpp"
#include "app/dialogs/adjust.hpp"
#include "app/history.hpp"
#include "app/tests/dialog_frames.hpp"
#include "core/adjust.hpp"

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

// The canvas previews what it shows of the layer, adjusted; the layer keeps
// its pixels until Apply.
TEST_F(AdjustDialogFrames, PreviewInsideTheSelectionAndCancelRestoresExactly) {
    app.tools.selection = Selection{0, 0, 15, 20};  // meets the layer's left 5 columns
    open_adjust_dialog(app);
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(dialog()->region.has_value());
    EXPECT_EQ(dialog()->region->width, 5u);
    dialog()->values.brightness = 40.0f;
    frame();
    EXPECT_EQ(layer().image, original);
    auto& cache = app.caches.adjust_preview;
    ASSERT_TRUE(cache.request.has_value());
    EXPECT_EQ(cache.request->values.brightness, 40.0f);
    take_adjust_preview(cache);
    // At zoom 1 with the whole canvas in view: the layer at full resolution.
    const CanvasRect view{0, 0, 40, 20};
    auto shown = adjust_preview_image(cache, *cache.current, 10, 0, view, 1.0f);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->rect, (CanvasRect{10, 0, 30, 20}));
    EXPECT_EQ(shown->scale, 1u);
    core::RgbaImage full = *original;
    core::apply_adjustments(full, dialog()->values, dialog()->region);
    ASSERT_EQ(shown->image->width, full.width);
    ASSERT_EQ(shown->image->height, full.height);
    EXPECT_EQ(std::memcmp(shown->image->row(0), full.row(0), full.stride() * full.height), 0);
    EXPECT_EQ(shown->image->get(10, 10), (core::Rgba8{100, 120, 140, 255}));
    EXPECT_EQ(original->get(0, 0), (core::Rgba8{100, 120, 140, 255}));  // never written in place
    const core::RgbaImage* made = shown->image;
    EXPECT_EQ(adjust_preview_image(cache, *cache.current, 10, 0, view, 1.0f)->image, made);  // nothing new

    // Back to zero shows the kept pixels themselves.
    dialog()->values.brightness = 0.0f;
    frame();
    EXPECT_FALSE(cache.request.has_value());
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

// Zoomed out, the visible part is reduced in blocks before it is
// adjusted: 4 × 4 blocks at zoom 0.25, the last ones cut at the view's edge.
TEST(AdjustPreview, ReducesThePartInViewToTheZoom) {
    EXPECT_EQ(preview_scale(1.0f), 1u);
    EXPECT_EQ(preview_scale(0.7f), 1u);
    EXPECT_EQ(preview_scale(0.5f), 2u);
    EXPECT_EQ(preview_scale(0.25f), 4u);
    core::RgbaImage source = core::RgbaImage::filled(10, 6, {0, 0, 0, 0});
    for (std::uint32_t y = 0; y < 6; ++y) {
        for (std::uint32_t x = 0; x < 10; ++x) source.set(x, y, {static_cast<std::uint8_t>(x * 20), 0, 0, 255});
    }
    // A transparent pixel lends no colour to its block.
    source.set(8, 0, {255, 255, 255, 0});
    AdjustPreviewCache cache;
    const AdjustPreviewRequest request{1, core::share(source), std::nullopt, core::Adjustments{0, 0, 0, 0, true}};
    // The layer at canvas (3, 0); the view from canvas x 5 to 12.
    const auto shown = adjust_preview_image(cache, request, 3, 0, CanvasRect{5, 0, 12, 6}, 0.25f);
    ASSERT_TRUE(shown.has_value());
    // Layer columns 0..9 in view from 2 on: blocks from 0 (on the grid), to 9.
    EXPECT_EQ(shown->rect, (CanvasRect{3, 0, 12, 6}));
    EXPECT_EQ(shown->scale, 4u);
    ASSERT_EQ(shown->image->width, 3u);
    ASSERT_EQ(shown->image->height, 2u);
    // Columns 0..3 average 30, 4..7 110; inverted.
    EXPECT_EQ(shown->image->get(0, 0), (core::Rgba8{225, 255, 255, 255}));
    EXPECT_EQ(shown->image->get(1, 1), (core::Rgba8{145, 255, 255, 255}));
    // Column 8 alone (the view ends at 9), its clear pixel in row 0 lends
    // no colour: 160, and alpha (0 + 3 × 255) / 4.
    EXPECT_EQ(shown->image->get(2, 0), (core::Rgba8{95, 255, 255, 191}));
    // Out of view: nothing to make.
    EXPECT_FALSE(adjust_preview_image(cache, request, 3, 0, CanvasRect{20, 0, 30, 6}, 0.25f));
}

TEST_F(AdjustDialogFrames, BlendedDocumentsPreviewInTheLayer) {
    core::Document& doc = app.session.document;
    core::insert_layer(doc, core::RgbaImage::filled(5, 5, {10, 10, 10, 255}), "top", 0, 0, core::LayerKind::raster());
    doc.layers[1].blend = core::BlendMode::Multiply;
    doc.active = 0;
    open_adjust_dialog(app);
    dialog()->values.invert = true;
    frame();
    EXPECT_FALSE(app.caches.adjust_preview.request.has_value());
    EXPECT_EQ(layer().image->get(0, 0), (core::Rgba8{155, 135, 115, 255}));
    apply_adjustment(app, false);
    EXPECT_EQ(layer().image, original);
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
    ASSERT_TRUE(app.caches.adjust_preview.request.has_value());
    EXPECT_EQ(app.caches.adjust_preview.request->source, edited);

    apply_undo(app);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(layer().image, original);
    apply_redo(app);
    EXPECT_EQ(layer().image, edited);
    EXPECT_FALSE(app.session.history.can_redo());
}

}  // namespace
}  // namespace kestro
