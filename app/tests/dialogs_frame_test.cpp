/*
 * Checks how the frame options are scaled for the preview, how the framed output size is computed,
 * and how long the preview's texture lives. The plain tests call the helper functions directly.
 * The fixture tests open the dialog on a 1000 × 500 document, run whole frames and read the
 * uploads and freed counters of the fake frame context. Those counters are compared with values
 * saved earlier in the same test, because other parts of the dialog upload too.
 */
#include <gtest/gtest.h>

#include "app/actions/dispatcher.hpp"
#include "app/commands/file.hpp"
#include "app/dialogs/frame.hpp"
#include "app/tests/dialog_frames.hpp"

namespace kestro {
namespace {

TEST(FrameDialog, PreviewOptionsFollowTheScale) {
    core::FrameOpts o;
    o.padding = 3;
    o.radius = 10.0f;
    o.shadow = 20.0f;
    o.border = 1.0f;
    const core::FrameOpts half = preview_frame_opts(o, 0.5f);
    EXPECT_EQ(half.padding, 2u);  // 1.5 rounds away from zero
    EXPECT_FLOAT_EQ(half.radius, 5.0f);
    EXPECT_FLOAT_EQ(half.shadow, 10.0f);
    EXPECT_FLOAT_EQ(half.border, 0.5f);
    EXPECT_FLOAT_EQ(preview_frame_opts(o, 0.3f).border, 0.5f);  // a thin border still shows
    // The lower limit of 0.5 applies only to a border that exists: 1 × 0.3 gives 0.3 and is
    // raised, while 0 stays 0.
    o.border = 0.0f;
    EXPECT_FLOAT_EQ(preview_frame_opts(o, 0.3f).border, 0.0f);
    EXPECT_EQ(preview_frame_opts(o, 0.3f).background, o.background);
}

TEST(FrameDialog, OutputSizeDoesNotWrap) {
    EXPECT_EQ(framed_size(1000, 500, 48), (std::pair<std::uint64_t, std::uint64_t>{1096, 596}));
    // Padding counts on both sides: 10 + 2 × 300 = 610.
    EXPECT_EQ(framed_size(10, 10, 300), (std::pair<std::uint64_t, std::uint64_t>{610, 610}));
    // The largest width plus twice the largest padding needs 34 bits, so a 32-bit sum would wrap.
    EXPECT_EQ(framed_size(UINT32_MAX, 1, UINT32_MAX).first, 3 * std::uint64_t{UINT32_MAX});
}

// The preview is drawn with the premultiplied blend, so a half-transparent
// pixel must reach the texture premultiplied, not as the straight composite.
TEST(FrameDialog, PreviewIsUploadedPremultiplied) {
    testing_support::NullFrame ctx;
    FrameDialog d;
    d.preview = core::share(core::RgbaImage::filled(4, 3, {200, 100, 50, 128}));
    // With no padding the upload keeps the source's 4 × 3 size.
    d.opts = core::FrameOpts{0, 0.0f, 0.0f, {}, 0.0f, 0.0f, std::nullopt};
    refresh_frame_preview(d, ctx);
    ASSERT_EQ(ctx.uploads.size(), 1u);
    const core::RgbaImage& up = ctx.uploads.front();
    ASSERT_EQ(up.width, 4u);
    ASSERT_EQ(up.height, 3u);
    for (std::uint32_t y = 0; y < up.height; ++y) {
        for (std::uint32_t x = 0; x < up.width; ++x) {
            const std::uint8_t* px = up.pixel(x, y);
            // Each colour is scaled by alpha: 200 × 128 / 255 = 100.4, stored as 100, while alpha
            // itself stays 128.
            ASSERT_EQ((core::Rgba8{px[0], px[1], px[2], px[3]}), (core::Rgba8{100, 50, 25, 128})) << x << "," << y;
        }
    }
}

class FrameDialogFrames : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        core::Document& doc = app.session.document;
        doc.width = 1000;
        doc.height = 500;
        core::insert_layer(doc, core::RgbaImage::filled(1000, 500, {200, 30, 30, 255}), "shot", 0, 0,
                           core::LayerKind::raster());
        open_frame_dialog(app, app.settings.frame);
    }
};

TEST_F(FrameDialogFrames, PreviewIsRemadeOnlyOnChangeAndFreedOnClose) {
    FrameDialog* d = &*app.dialogs.frame_state;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->preview->width, 300u);
    frame();
    frame();
    d = &*app.dialogs.frame_state;
    ASSERT_EQ(d->preview_textures.size(), 1u);
    // 300 × 150 with padding round(0.3 × 48) = 14.
    EXPECT_EQ(d->preview_width, 328u);
    EXPECT_EQ(d->preview_height, 178u);
    const std::size_t uploads = ctx.uploads.size();  // the title icon's too
    const int freed = ctx.freed;
    d->opts.padding = 100;
    // The second frame sees unchanged options and must reuse the texture made by the first.
    frame();
    frame();
    EXPECT_EQ(ctx.uploads.size(), uploads + 1);
    EXPECT_EQ(ctx.freed, freed + 1);
    // 300 + 2 × round(0.3 × 100) = 360.
    EXPECT_EQ(ctx.uploads.back().width, 360u);

    frame({press(Key::Enter)});  // Enter does nothing here
    ASSERT_TRUE(app.dialogs.frame_state);
    frame({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.frame_state);
    EXPECT_EQ(ctx.freed, freed + 2);
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_EQ(app.settings.frame, core::FrameOpts{});  // cancelling saves nothing
}

// Another dialog opening beside it keeps its preview; a new frame dialog
// replacing it, or a new document closing it, must not leave its texture
// behind.
TEST_F(FrameDialogFrames, PreviewIsFreedWhenTheDialogIsReplacedOrClosed) {
    frame();
    const int freed = ctx.freed;
    ASSERT_EQ(app.dialogs.frame_state->preview_textures.size(), 1u);
    open_about_dialog(app);
    frame();
    EXPECT_EQ(ctx.freed, freed);
    open_frame_dialog(app, app.settings.frame);
    frame();
    EXPECT_EQ(ctx.freed, freed + 1);
    frame();
    EXPECT_EQ(ctx.freed, freed + 1);  // once only
    ASSERT_EQ(app.dialogs.frame_state->preview_textures.size(), 1u);
    // Replacing the document closes the dialog without a key press, so the next frame has to free
    // the texture.
    replace_document(app, core::Document{});
    frame();
    EXPECT_EQ(ctx.freed, freed + 2);
}

}  // namespace
}  // namespace kestro
