/*
 * Checks the palette's decisions without drawing anything: which colour the swatch edits, how slot
 * size and gap shrink with the window height, and which key text the shapes entry shows. The first
 * and third tests cover two halves of one path, since a tool is turned into a SwatchColor and that
 * value then selects a field of ToolStyles. Each test builds its own inputs, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "app/panels/tool_palette.hpp"

namespace kestro {
namespace {

// The previous tool counts only while the eyedropper is active: StepBadge after Text still gives
// Badge, but Eyedropper after Text gives Text. The pen rule gives Highlighter in highlighter mode
// and Pen for both the pen and the eraser.
TEST(ToolPalette, SwatchFollowsToolThenPreviousToolThenPen) {
    struct Case {
        Tool tool;
        Tool previous;
        PenMode mode;
        SwatchColor want;
    };
    const Case cases[] = {
        {Tool::Text, Tool::Move, PenMode::Pen, SwatchColor::Text},
        // A colour pick started from the text tool still edits the text colour.
        {Tool::Eyedropper, Tool::Text, PenMode::Highlighter, SwatchColor::Text},
        {Tool::Arrow, Tool::Move, PenMode::Pen, SwatchColor::Shape},
        {Tool::Eyedropper, Tool::Ellipse, PenMode::Pen, SwatchColor::Shape},
        {Tool::StepBadge, Tool::Text, PenMode::Pen, SwatchColor::Badge},
        {Tool::Pen, Tool::Text, PenMode::Highlighter, SwatchColor::Highlighter},
        {Tool::Pen, Tool::Move, PenMode::Eraser, SwatchColor::Pen},
        // Tools without a colour fall back to the pen rule.
        {Tool::Move, Tool::Move, PenMode::Highlighter, SwatchColor::Highlighter},
        {Tool::Mosaic, Tool::Crop, PenMode::Pen, SwatchColor::Pen},
        {Tool::Eyedropper, Tool::Select, PenMode::Eraser, SwatchColor::Pen},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swatch_color_for(c.tool, c.previous, c.mode), c.want)
            << "tool " << int(c.tool) << " previous " << int(c.previous) << " mode " << int(c.mode);
    }
}

// Every slot stays above the swatch: the full column needs 470 points, the
// smallest window (480 less the top and status bars) leaves 404.
TEST(ToolPalette, ShortPalettesPackTheSlotsAboveTheSwatch) {
    const struct {
        float height;
        float side, gap;
    } cases[] = {{768, 36, 4}, {470, 36, 4}, {469, 36, 2}, {404, 31, 2}};
    for (const auto& c : cases) {
        const PaletteLayout l = palette_layout(c.height);
        // The comparison is exact, so the layout has to give whole numbers here.
        EXPECT_EQ(l.side, c.side) << c.height;
        EXPECT_EQ(l.gap, c.gap) << c.height;
        // At 470 the column is 360 + 36 + 18 = 414, and the 56 points around it fill the height
        // exactly. One point less drops the gap to 2 while the side stays 36. At 404 a side of 32
        // would need 408, so 31 is the largest whole side that fits, using 398.
        const float column = 10 * l.side + 9 * l.gap + 2 * (5 + l.gap);
        EXPECT_LE(10 + column + 8 + 26 + 12, c.height) << c.height;
    }
}

TEST(ToolPalette, SwatchEditsTheChosenStyle) {
    ToolStyles styles;
    // Each write goes through swatch_color into the styles themselves. Every colour is different,
    // so a swatch mapped to the wrong field shows up below.
    swatch_color(styles, SwatchColor::Text) = {1, 2, 3, 255};
    swatch_color(styles, SwatchColor::Shape) = {4, 5, 6, 255};
    swatch_color(styles, SwatchColor::Badge) = {7, 8, 9, 255};
    swatch_color(styles, SwatchColor::Pen) = {10, 11, 12, 255};
    swatch_color(styles, SwatchColor::Highlighter) = {13, 14, 15, 110};
    EXPECT_EQ(styles.text.color, (core::Rgba8{1, 2, 3, 255}));
    EXPECT_EQ(styles.shape.stroke_color, (core::Rgba8{4, 5, 6, 255}));
    EXPECT_EQ(styles.badge.color, (core::Rgba8{7, 8, 9, 255}));
    EXPECT_EQ(styles.pen.color, (core::Rgba8{10, 11, 12, 255}));
    EXPECT_EQ(styles.highlighter.color, (core::Rgba8{13, 14, 15, 110}));
}

TEST(ToolPalette, ShapesShortcutListsBoundShapeKeys) {
    Bindings bindings = default_keymap().bindings;
    EXPECT_EQ(shapes_shortcut_text(bindings), "U E L A");

    set_binding(bindings, tool_action(Tool::Ellipse), std::nullopt);
    set_binding(bindings, tool_action(Tool::Arrow), parse_combo("Cmd+Shift+A"));
    // An unbound shape leaves no gap or placeholder, the others keep their order, and a combo
    // parsed from Cmd is shown as Ctrl.
    EXPECT_EQ(shapes_shortcut_text(bindings), "U L Ctrl+Shift+A");

    for (const Tool t : {Tool::Rect, Tool::Line, Tool::Arrow}) set_binding(bindings, tool_action(t), std::nullopt);
    EXPECT_EQ(shapes_shortcut_text(bindings), "");
}

}  // namespace
}  // namespace kestro
