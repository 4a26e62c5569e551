/*
 * Checks the arithmetic and labels behind the size dialogs, the size estimate text and the unsaved
 * changes prompt, without drawing any user interface. A test fills in a dialog state, changes a
 * field as a user would, calls the matching edit function and reads the other fields. The edit
 * functions keep the sides consistent and inside the limit, so they must run after the field has
 * changed.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/dialogs/canvas_size.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/image_size.hpp"

namespace kestro {
namespace {

// The aspect is taken once from the opening size and isn't updated by later edits. The height must
// not be zero.
ResizeDialog opened(std::uint32_t w, std::uint32_t h) {
    ResizeDialog d;
    d.width = w;
    d.height = h;
    d.aspect = static_cast<float>(w) / static_cast<float>(h);
    return d;
}

TEST(ImageSizeDialog, KeptAspectFollowsTheEditedSide) {
    ResizeDialog d = opened(1920, 1080);
    d.width = 960;
    width_edited(d);
    // 960 × 1080 / 1920 = 540.
    EXPECT_EQ(d.height, 540u);
    d.keep_aspect = false;
    d.width = 500;
    width_edited(d);
    EXPECT_EQ(d.height, 540u);
    d.keep_aspect = true;
    d.height = 1;
    height_edited(d);
    EXPECT_EQ(d.width, 2u);  // round(1.777…)
}

TEST(ImageSizeDialog, PercentRoundsHalfAwayAndShowsTheSamePercentAgain) {
    ResizeDialog d = opened(1001, 1001);
    // 50 % of 1001 is 500.5, which becomes 501. Going back, 501 / 1001 is 50.05 %, shown as 50
    // again.
    width_percent_edited(d, 50, 1001);
    EXPECT_EQ(d.width, 501u);
    EXPECT_EQ(d.height, 501u);
    EXPECT_EQ(percent_of(d.width, 1001), 50u);
}

TEST(ImageSizeDialog, ComputedSidesStopAtTheFieldLimit) {
    // 1000 % of a 20000 side, and a kept aspect of 100:1 from a short side.
    ResizeDialog d = opened(20000, 10000);
    // 200000 is cut to the limit first, and the height then follows the cut width: 32768 / 2 =
    // 16384.
    width_percent_edited(d, 1000, 20000);
    EXPECT_EQ(d.width, kMaxDialogSide);
    EXPECT_EQ(d.height, 16384u);
    height_percent_edited(d, 1000, 10000);
    EXPECT_EQ(d.height, kMaxDialogSide);
    EXPECT_EQ(d.width, kMaxDialogSide);

    ResizeDialog wide = opened(10000, 100);
    wide.height = 30000;
    // 30000 × 100 gives 3000000, far above the limit.
    height_edited(wide);
    EXPECT_EQ(wide.width, kMaxDialogSide);
    ResizeDialog preset = opened(30000, 20000);
    apply_resize_preset(preset, 200, 30000, 20000);
    EXPECT_EQ(preset.width, kMaxDialogSide);
    EXPECT_EQ(preset.height, kMaxDialogSide);
    // A side is at least 1, so an image can't shrink to nothing.
    EXPECT_EQ(dialog_side(0.2), 1u);
    // The limit has to apply before the conversion to an integer, because converting a double this
    // large is undefined.
    EXPECT_EQ(dialog_side(1e30), kMaxDialogSide);
}

TEST(ImageSizeDialog, PresetsAndPixelShare) {
    ResizeDialog d = opened(800, 600);
    // The unchanged size matches no preset.
    EXPECT_EQ(resize_preset_index(d, 800, 600), std::nullopt);
    EXPECT_EQ(pixel_share_percent(d, 800, 600), 100u);
    d.width = 400;
    d.height = 300;  // typed by hand
    EXPECT_EQ(resize_preset_index(d, 800, 600), std::optional<std::size_t>(1));
    EXPECT_EQ(pixel_share_percent(d, 800, 600), 25u);
    d.keep_aspect = false;
    // A preset sets both sides itself, even with the aspect lock off.
    apply_resize_preset(d, 200, 800, 600);
    EXPECT_EQ(d.width, 1600u);
    EXPECT_EQ(d.height, 1200u);
    EXPECT_EQ(resize_preset_index(d, 800, 600), std::optional<std::size_t>(3));
    // No canvas: the share still has a divisor.
    EXPECT_EQ(pixel_share_percent(d, 0, 0), 192000000u);
}

TEST(CanvasSizeDialog, BorderChipsCentreAndStopAtTheLimit) {
    CanvasSizeDialog d;
    d.width = 800;
    d.height = 600;
    d.anchor = core::Anchor{0.0f, 1.0f};
    // Each call adds 20 on all four sides, so two calls turn 800 into 880, and the anchor moves
    // back to the centre.
    add_canvas_border(d, 20);
    add_canvas_border(d, 20);
    EXPECT_EQ(d.width, 880u);
    EXPECT_EQ(d.height, 680u);
    EXPECT_EQ(d.anchor, (core::Anchor{0.5f, 0.5f}));
    EXPECT_EQ(canvas_change_text(d, 800, 600), "+80 , +80");

    d.width = kMaxDialogSide - 50;
    d.height = kMaxDialogSide;
    add_canvas_border(d, 100);
    EXPECT_EQ(d.width, kMaxDialogSide);
    EXPECT_EQ(d.height, kMaxDialogSide);
}

TEST(CanvasSizeDialog, ChangeIsSignedWithoutWrapping) {
    struct Case {
        std::uint32_t w, h, canvas_w, canvas_h;
        const char* text;
    };
    // Differences can reach almost 2^32 in either direction, so they need a signed 64-bit type.
    const Case cases[] = {
        {700, 600, 800, 600, "-100 , +0"},
        {1, 32768, 4000000000u, 1, "-3999999999 , +32767"},
        {4294967295u, 0, 0, 4294967295u, "+4294967295 , -4294967295"},
    };
    for (const Case& c : cases) {
        CanvasSizeDialog d;
        d.width = c.w;
        d.height = c.h;
        EXPECT_EQ(canvas_change_text(d, c.canvas_w, c.canvas_h), c.text);
    }
}

TEST(CanvasSizeDialog, AnchorLabels) {
    EXPECT_EQ(anchor_label(0.5f, 0.5f), "centre");
    EXPECT_EQ(anchor_label(1.0f, 0.0f), "top right");
    EXPECT_EQ(anchor_label(0.0f, 0.5f), "left");
    EXPECT_EQ(anchor_label(0.5f, 1.0f), "bottom");
    // Both values are nearer to 0.5 than to an edge.
    EXPECT_EQ(anchor_label(0.74f, 0.26f), "centre");
    // A value far outside 0 to 1 gives the centre label, although the other one says top; NaN
    // below counts as left.
    EXPECT_EQ(anchor_label(7.0f, 0.0f), "centre");
    EXPECT_EQ(anchor_label(std::numeric_limits<float>::quiet_NaN(), 0.0f), "top left");
}

TEST(AboutDialog, SizeText) {
    EXPECT_EQ(format_estimate(0), "1 KB");
    EXPECT_EQ(format_estimate(1499), "1 KB");
    EXPECT_EQ(format_estimate(1500), "2 KB");
    // The unit is chosen before rounding, so just under a million bytes reads 1000 KB and not 1.0
    // MB.
    EXPECT_EQ(format_estimate(999999), "1000 KB");
    EXPECT_EQ(format_estimate(15300000), "15.3 MB");
}

TEST(UnsavedPrompt, EnterOverridesAClickAndEscapeOverridesBoth) {
    using A = PromptAnswer;
    // The arguments are the clicked answer, Enter and Escape, in that order.
    EXPECT_EQ(prompt_answer(std::nullopt, false, false), std::nullopt);
    EXPECT_EQ(prompt_answer(A::DontSave, false, false), A::DontSave);
    EXPECT_EQ(prompt_answer(A::DontSave, true, false), A::Save);
    EXPECT_EQ(prompt_answer(A::Save, true, true), A::Cancel);
}

}  // namespace
}  // namespace kestro
