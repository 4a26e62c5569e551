/*
 * Runs the annotation commands (strokes, step badges, magnifier, spotlight, blur and mosaic,
 * picked colours) on small documents and reads back layers, status line and undo count. Doc builds
 * the starting layers directly, without touching the history, so the undo count shows only what
 * the commands pushed. Expected pixels come from the core stroke and blur routines or from plain
 * fill colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/app.hpp"
#include "app/commands/annotate.hpp"
#include "app/commands/effects.hpp"
#include "core/effects.hpp"
#include "core/strokes.hpp"

namespace kestro {
namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// A document of w × h with the given layers (ids from 1, the last active).
struct Doc {
    App app;
    explicit Doc(std::uint32_t w, std::uint32_t h) {
        app.session.document.width = w;
        app.session.document.height = h;
    }
    // The reference points into the layer list, so the next add() may leave it dangling; finish
    // with it before adding another layer.
    core::Layer& add(core::RgbaImage image, std::string name, std::int32_t x = 0, std::int32_t y = 0,
                     core::LayerKind kind = core::LayerKind::raster()) {
        core::Document& d = app.session.document;
        core::Layer layer;
        layer.id = d.take_id();
        layer.name = std::move(name);
        layer.image = core::share(std::move(image));
        layer.kind = std::move(kind);
        layer.x = x;
        layer.y = y;
        d.layers.push_back(std::move(layer));
        d.active = d.layers.size() - 1;
        return d.layers.back();
    }
    core::Document& doc() { return app.session.document; }
    std::size_t undo() const { return app.session.history.undo_count(); }
};

// Neighbouring pixels differ, so a blur or a wrong offset shows. The casts wrap at 256: at x = 37
// the red value is 259 - 256 = 3.
core::RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    core::RgbaImage img = core::RgbaImage::create(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set(x, y, {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                           static_cast<std::uint8_t>((x * y) & 255), 255});
    return img;
}

TEST(Eraser, LowersAlphaByCoverageAndTurnsTextIntoImage) {
    // Coverage 128 takes about half: 255 - 128 = 127 is left. Full coverage leaves 0, and none
    // leaves the alpha as it was.
    EXPECT_EQ(erased_alpha(255, 128), 127);
    EXPECT_EQ(erased_alpha(255, 255), 0);
    EXPECT_EQ(erased_alpha(200, 0), 200);

    Doc t(60, 40);
    core::TextProps props;
    props.text = "Hi";
    t.add(core::RgbaImage::filled(40, 20, {10, 20, 30, 200}), "Hi", 10, 5, core::LayerKind::text(props));
    t.app.tools.styles.pen_mode = PenMode::Eraser;
    t.app.tools.styles.eraser_width = 6.0f;
    const std::vector<PointF> points{{5.0f, 12.0f}, {30.0f, 14.0f}};
    commit_stroke(t.app, points);

    // Opaque white makes the mask's alpha equal to the stroke's coverage; points and width must be
    // those given to commit_stroke.
    const auto mask = core::rasterize_stroke({{5.0f, 12.0f}, {30.0f, 14.0f}}, 6.0f, {255, 255, 255, 255});
    ASSERT_TRUE(mask);
    const core::Layer& layer = t.doc().layers[0];
    EXPECT_TRUE(layer.kind.is_raster());
    EXPECT_EQ(t.undo(), 1u);
    EXPECT_EQ(t.app.status.kind, StatusKind::Notice);
    EXPECT_EQ(t.app.status.text, "Erasing turned the text into an image layer (undo to get the text back)");
    int partial = 0;
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            // Goes from layer pixel to canvas to mask pixel. Signed 64-bit arithmetic lets the
            // result go below zero: layer row 0 is canvas row 5, above the stroke, and unsigned
            // values would wrap to a huge index.
            const std::int64_t mx = std::int64_t{10} + x - mask->x, my = std::int64_t{5} + y - mask->y;
            std::uint8_t m = 0;
            if (mx >= 0 && my >= 0 && mx < mask->image.width && my < mask->image.height)
                m = mask->image.get(static_cast<std::uint32_t>(mx), static_cast<std::uint32_t>(my))[3];
            if (m > 0 && m < 255) ++partial;
            const core::Rgba8 want{10, 20, 30, m > 0 ? erased_alpha(200, m) : std::uint8_t{200}};
            ASSERT_EQ(layer.image->get(x, y), want) << x << "," << y;
        }
    }
    // Makes sure the soft edge was met, or the loop would have checked only full and zero
    // coverage.
    EXPECT_GT(partial, 0);

    apply_undo(t.app);
    ASSERT_TRUE(t.doc().layers[0].kind.is_text());
    EXPECT_EQ(t.doc().layers[0].kind.text_props()->text, "Hi");
    // Layer pixel (0, 7) is canvas (10, 12), which the stroke covered, so 200 shows that undo
    // brought back the pixels as well as the text.
    EXPECT_EQ(t.doc().layers[0].image->get(0, 7)[3], 200);
}

TEST(Eraser, RefusalsChangeNothing) {
    struct Case {
        std::optional<Selection> selection;
        bool active;
        float x;
        const char* status;
    };
    // In the third row the selection is away from the stroke; in the fourth it holds the stroke
    // but lies beyond the 50-pixel layer. Both report the selection, not a stroke that misses the
    // layer.
    const Case cases[] = {
        {std::nullopt, false, 10.0f, "Select a layer to erase from"},
        {std::nullopt, true, 200.0f, "The stroke misses the active layer"},
        {Selection{100, 100, 10, 10}, true, 10.0f, "Nothing to erase inside the selection"},
        {Selection{150, 0, 100, 100}, true, 200.0f, "Nothing to erase inside the selection"},
    };
    for (const Case& c : cases) {
        Doc t(300, 100);
        t.add(core::RgbaImage::filled(50, 50, {1, 2, 3, 255}), "A");
        if (!c.active) t.doc().active.reset();
        t.app.tools.selection = c.selection;
        t.app.tools.styles.pen_mode = PenMode::Eraser;
        const std::vector<PointF> points{{c.x, 10.0f}, {c.x + 5.0f, 20.0f}};
        // Keeps the image handle, so the comparison below fails even if the image was replaced by
        // an equal copy.
        const auto before = t.doc().layers[0].image;
        commit_stroke(t.app, points);
        EXPECT_EQ(t.app.status.text, c.status);
        EXPECT_EQ(t.app.status.kind, StatusKind::Notice);
        EXPECT_EQ(t.undo(), 0u);
        EXPECT_EQ(t.doc().layers[0].image, before);
    }
}

TEST(Strokes, PenAndHighlighterAddShapeLayers) {
    Doc t(200, 100);
    t.add(core::RgbaImage::filled(200, 100, {255, 255, 255, 255}), "Background");
    const std::vector<PointF> points{{20.0f, 20.0f}, {80.0f, 40.0f}};
    commit_stroke(t.app, points);
    t.app.tools.styles.pen_mode = PenMode::Highlighter;
    commit_stroke(t.app, points);
    commit_stroke(t.app, std::vector<PointF>{});
    ASSERT_EQ(t.doc().layers.size(), 3u);
    EXPECT_EQ(t.undo(), 2u);
    const core::Layer& pen = t.doc().layers[1];
    const core::Layer& high = t.doc().layers[2];
    EXPECT_EQ(pen.name, "Pen");
    EXPECT_EQ(high.name, "Highlight");
    EXPECT_TRUE(pen.kind.is_shape());
    EXPECT_TRUE(high.kind.is_shape());
    // Just large enough: the width's half plus the rasteriser's padding.
    EXPECT_LE(pen.width(), 60u + 4u + 6u);
    EXPECT_EQ(*t.doc().active, 2u);
    // (50, 30) is the midpoint of both strokes; it stays white because they are drawn on layers of
    // their own.
    EXPECT_EQ(t.doc().layers[0].image->get(50, 30), (core::Rgba8{255, 255, 255, 255}));
}

TEST(StepBadge, SizeFontAndNumbering) {
    // The side is the diameter plus 4: 36 gives 40, and 2 is raised to 8 and gives 12. A size that
    // is too large or not a number gives 0, which place_step_badge reports as a failure.
    EXPECT_EQ(badge_side(36.0f), 40u);
    EXPECT_EQ(badge_side(2.0f), 12u);  // diameter at least 8
    EXPECT_EQ(badge_side(1.0e9f), 0u);
    EXPECT_EQ(badge_side(std::nanf("")), 0u);
    struct FontCase {
        std::uint32_t number;
        float factor;
    };
    // One digit takes 0.58 of the size, two take 0.5 and more take 0.4; the cases sit on both
    // sides of each change.
    for (const FontCase c : {FontCase{9, 0.58f}, {10, 0.5f}, {99, 0.5f}, {100, 0.4f}, {kMaxU32, 0.4f}}) {
        EXPECT_FLOAT_EQ(badge_font_size(40.0f, c.number), 40.0f * c.factor) << c.number;
    }
    EXPECT_EQ(next_badge_number(1), 2u);
    EXPECT_EQ(next_badge_number(kMaxU32), kMaxU32);

    Doc t(200, 100);
    t.add(core::RgbaImage::filled(200, 100, {255, 255, 255, 255}), "Background");
    t.app.tools.styles.badge.next = kMaxU32;
    place_step_badge(t.app, 100.4f, 50.6f);
    ASSERT_EQ(t.doc().layers.size(), 2u);
    const core::Layer& badge = t.doc().layers[1];
    EXPECT_EQ(badge.name, "Step 4294967295");
    EXPECT_TRUE(badge.kind.is_shape());
    EXPECT_EQ(badge.width(), 40u);
    EXPECT_EQ(badge.height(), 40u);
    // The badge is centred on the point and then rounded: 100.4 - 20 = 80.4 gives 80, and 50.6 -
    // 20 = 30.6 gives 31.
    EXPECT_EQ(badge.x, 80);
    EXPECT_EQ(badge.y, 31);
    EXPECT_EQ(badge.image->get(20, 3), (core::Rgba8{255, 60, 60, 255}));  // inside the disc, above the digits
    EXPECT_EQ(badge.image->get(0, 0)[3], 0);
    EXPECT_EQ(t.app.status.text, "Step 4294967295 placed");
    EXPECT_EQ(t.app.tools.styles.badge.next, kMaxU32);
    place_step_badge(t.app, 10.0f, 10.0f);
    EXPECT_EQ(t.doc().layers.back().name, "Step 4294967295");
}

TEST(StepBadge, TooLargeFailsWithoutChange) {
    Doc t(200, 100);
    t.add(core::RgbaImage::filled(200, 100, {255, 255, 255, 255}), "Background");
    // badge_side gives 0 for this size; the failure must come before the layer, the undo step and
    // the counter, which stays at 1.
    t.app.tools.styles.badge.size = 1.0e9f;
    place_step_badge(t.app, 10.0f, 10.0f);
    EXPECT_EQ(t.app.status.kind, StatusKind::Error);
    EXPECT_EQ(t.app.status.text, "Badge render failed: badge too large");
    EXPECT_EQ(t.doc().layers.size(), 1u);
    EXPECT_EQ(t.undo(), 0u);
    EXPECT_EQ(t.app.tools.styles.badge.next, 1u);
}

TEST(Magnifier, Placement) {
    struct Case {
        std::int64_t x0, y0, x1, y1;
        std::uint64_t g, w, h;
        CalloutPosition want;
    };
    // The callout of side g goes 16 pixels right of the area, centred on it vertically: x = 200 +
    // 16 = 216, y = 125 - 100 = 25. In the second row 816 + 200 passes 1000, so it moves left to
    // 700 - 16 - 200 = 484. In the third neither side has room. In the fourth 475 - 50 = 425 would
    // end at 525, so y becomes 500 - 100 = 400. In the last y is held at 0.
    const Case cases[] = {
        {100, 100, 200, 150, 200, 1000, 500, {216, 25}},  // room on the right
        {700, 100, 800, 150, 200, 1000, 500, {484, 25}},  // near the right edge: left of the area
        {50, 10, 150, 60, 200, 300, 500, {0, 0}},         // narrow canvas: centred on the area
        {30, 450, 80, 500, 100, 1000, 500, {96, 400}},    // clamped to the bottom
        {30, 0, 80, 40, 100, 1000, 60, {96, 0}},          // taller than the canvas
    };
    for (const Case& c : cases) {
        EXPECT_EQ(magnifier_position(c.x0, c.y0, c.x1, c.y1, c.g, c.w, c.h), c.want) << c.x0 << "," << c.y0;
    }
}

TEST(Magnifier, AddsRoundCalloutOnTopOutsideGroups) {
    Doc t(400, 200);
    t.doc().groups.push_back(core::Group{50, "G"});
    t.add(core::RgbaImage::filled(400, 200, {0, 128, 255, 255}), "Bottom").group = 50;
    t.add(core::RgbaImage::filled(10, 10, {9, 9, 9, 255}), "Top", 390, 190).group = 50;
    // The bottom layer is made active, and it is in a group, so the test shows that the callout
    // goes to the top of the stack and joins no group.
    t.doc().active = 0;
    t.app.tools.selection = Selection{10, 20, 100, 50};
    magnify_selection(t.app);
    ASSERT_EQ(t.doc().layers.size(), 3u);
    const core::Layer& m = t.doc().layers[2];
    EXPECT_EQ(m.name, "Magnifier");
    EXPECT_TRUE(m.kind.is_raster());
    EXPECT_FALSE(m.group.has_value());
    EXPECT_EQ(m.width(), 200u);
    EXPECT_EQ(m.height(), 200u);
    // The side is twice the longer selection edge, 2 × 100. x is 110 + 16 = 126, and y would be 45
    // - 100, so it is held at 0.
    EXPECT_EQ(m.x, 126);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(*t.doc().active, 2u);
    EXPECT_EQ(m.image->get(100, 100), (core::Rgba8{0, 128, 255, 255}));
    EXPECT_EQ(m.image->get(2, 2)[3], 0);  // outside the circle
    EXPECT_FALSE(t.app.tools.selection.has_value());
    EXPECT_EQ(t.app.status.text, "Magnifier added");
    apply_undo(t.app);
    EXPECT_EQ(t.doc().layers.size(), 2u);
}

TEST(Magnifier, OversizedCalloutIsRefused) {
    Doc t(60000, 10);
    t.add(core::RgbaImage::filled(4, 4, {1, 1, 1, 255}), "A");
    // The callout would have to be 2 × 60000 pixels wide, so it is refused with an error and the
    // selection stays.
    t.app.tools.selection = Selection{0, 0, 60000, 10};
    magnify_selection(t.app);
    EXPECT_EQ(t.app.status.kind, StatusKind::Error);
    EXPECT_EQ(t.doc().layers.size(), 1u);
    EXPECT_EQ(t.undo(), 0u);
    EXPECT_TRUE(t.app.tools.selection.has_value());

    t.app.tools.selection = Selection{-50, -50, 40, 40};  // off the canvas
    t.app.status = {};
    magnify_selection(t.app);
    EXPECT_TRUE(t.app.status.text.empty());
    EXPECT_EQ(t.undo(), 0u);
}

TEST(Spotlight, CornerRadius) {
    // The three values fit 8% of the shorter side, held between 2 and 24: 0.8 becomes 2, 32
    // becomes 24, and 8 stays.
    EXPECT_FLOAT_EQ(spotlight_corner_radius(10, 10), 2.0f);
    EXPECT_FLOAT_EQ(spotlight_corner_radius(1000, 400), 24.0f);
    EXPECT_FLOAT_EQ(spotlight_corner_radius(100, 200), 8.0f);
}

TEST(Spotlight, SitsAboveTheBottomAndKeepsGroupsContiguous) {
    Doc t(100, 80);
    t.doc().groups.push_back(core::Group{50, "G"});
    t.add(core::RgbaImage::filled(100, 80, {200, 200, 200, 255}), "Bottom").group = 50;
    // Free sits between two members of group 50, so the members start out apart and the command
    // has to bring them together besides placing its own layer.
    t.add(core::RgbaImage::filled(10, 10, {9, 9, 9, 255}), "Free", 0, 0);
    t.add(core::RgbaImage::filled(10, 10, {9, 9, 9, 255}), "Top", 0, 0).group = 50;
    t.app.tools.selection = Selection{20, 20, 40, 30};
    spotlight_selection(t.app);
    const auto& layers = t.doc().layers;
    ASSERT_EQ(layers.size(), 4u);
    ASSERT_TRUE(t.doc().active);
    const core::Layer& s = layers[*t.doc().active];
    EXPECT_EQ(s.name, "Spotlight");
    EXPECT_FALSE(s.group.has_value());
    EXPECT_EQ(s.width(), 100u);
    EXPECT_EQ(s.image->get(5, 5), (core::Rgba8{0, 0, 0, 140}));
    EXPECT_EQ(s.image->get(40, 35)[3], 0);
    // The group's members stay next to each other.
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].group == std::optional<std::uint64_t>(50)) members.push_back(i);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1], members[0] + 1);
    EXPECT_EQ(t.app.status.text, "Spotlight added");
    apply_undo(t.app);
    EXPECT_EQ(t.doc().layers.size(), 3u);

    Doc plain(100, 80);
    for (const char* name : {"A", "B", "C"}) plain.add(core::RgbaImage::filled(4, 4, {1, 1, 1, 255}), name);
    plain.app.tools.selection = Selection{0, 0, 10, 10};
    spotlight_selection(plain.app);
    ASSERT_EQ(plain.doc().layers.size(), 4u);
    EXPECT_EQ(plain.doc().layers[1].name, "Spotlight");
    EXPECT_EQ(*plain.doc().active, 1u);
}

TEST(Spotlight, CanvasWiderThanOneRasterSurface) {
    Doc t(40000, 8);
    t.add(core::RgbaImage::filled(4, 4, {1, 1, 1, 255}), "A");
    t.app.tools.selection = Selection{39000, 0, 500, 8};
    spotlight_selection(t.app);
    const core::Layer& s = t.doc().layers[*t.doc().active];
    ASSERT_EQ(s.name, "Spotlight");
    EXPECT_EQ(s.width(), 40000u);
    // Column 39999 is the last and 39250 lies inside the selection, so the far end of the layer is
    // both painted and cut out at the right place.
    EXPECT_EQ(s.image->get(39999, 4), (core::Rgba8{0, 0, 0, 140}));
    EXPECT_EQ(s.image->get(39250, 4)[3], 0);
}

TEST(AreaEffects, BlurUsesSurroundingsButChangesOnlyTheArea) {
    Doc t(100, 100);
    t.add(gradient(100, 100), "Photo");
    const core::RgbaImage before = *t.doc().layers[0].image;
    blur_or_mosaic(t.app, core::PixelRect{45, 45, 10, 10}, true);
    EXPECT_EQ(t.app.status.text, "Blur applied to \"Photo\"");
    EXPECT_EQ(t.undo(), 1u);

    // Radius 12: the piece reaches 24 pixels around the area.
    core::RgbaImage piece = core::RgbaImage::create(58, 58);
    // 58 is 24 + 10 + 24, and the piece starts at 45 - 24 = 21, hence the 21 in each conversion.
    for (std::uint32_t y = 0; y < 58; ++y)
        for (std::uint32_t x = 0; x < 58; ++x) piece.set(x, y, before.get(21 + x, 21 + y));
    core::blur_image(piece, 12);
    const core::RgbaImage& after = *t.doc().layers[0].image;
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const bool inside = x >= 45 && x < 55 && y >= 45 && y < 55;
            ASSERT_EQ(after.get(x, y), inside ? piece.get(x - 21, y - 21) : before.get(x, y)) << x << "," << y;
        }
    }
}

TEST(AreaEffects, HugeRadiusIsBoundedAndGrowsIn64Bits) {
    // The limit is twice the longer side: 100 × 50 allows 200, and 12 is under the 20 allowed for
    // 10 × 10. In the third case the limit is 2 × 4294967295; in 32 bits it would wrap to
    // 4294967294 and cut the radius.
    EXPECT_EQ(bounded_blur_radius(12, 10, 10), 12u);
    EXPECT_EQ(bounded_blur_radius(kMaxU32, 100, 50), 200u);
    EXPECT_EQ(bounded_blur_radius(kMaxU32, kMaxU32, 1), kMaxU32);

    Doc huge(100, 100);
    huge.add(gradient(100, 100), "Photo");
    huge.app.tools.styles.effect.radius = kMaxU32;
    blur_or_mosaic(huge.app, core::PixelRect{0, 0, 10, 10}, true);
    Doc bounded(100, 100);
    bounded.add(gradient(100, 100), "Photo");
    bounded.app.tools.styles.effect.radius = 200;
    blur_or_mosaic(bounded.app, core::PixelRect{0, 0, 10, 10}, true);
    EXPECT_EQ(huge.doc().layers[0].image->data, bounded.doc().layers[0].image->data);
    // Rules out that the two results agree only because neither was blurred.
    EXPECT_NE(huge.doc().layers[0].image->get(0, 0), gradient(100, 100).get(0, 0));

    // An area at the far end of the coordinate range meets no layer.
    blur_or_mosaic(huge.app, core::PixelRect{std::numeric_limits<std::int32_t>::max() - 5, 0, kMaxU32, 10}, true);
    EXPECT_EQ(huge.app.status.text, "No image layer under that area");
    EXPECT_EQ(huge.undo(), 1u);
}

TEST(AreaEffects, TargetLayerChoice) {
    core::TextProps props;
    props.text = "T";
    struct Case {
        bool raster_visible;
        bool group_hidden;
        const char* picked;
    };
    // The visible image layer is preferred although the text layer lies above it; the text is
    // taken when the image or its group is hidden.
    for (const Case c : {Case{true, false, "Photo"}, Case{false, false, "Label"}, Case{true, true, "Label"}}) {
        Doc t(100, 100);
        t.doc().groups.push_back(core::Group{50, "G", !c.group_hidden});
        core::Layer& photo = t.add(gradient(100, 100), "Photo");
        photo.visible = c.raster_visible;
        photo.group = 50;
        t.add(core::RgbaImage::filled(50, 50, {0, 0, 0, 255}), "Label", 0, 0, core::LayerKind::text(props));
        t.app.tools.styles.effect.block = 8;
        blur_or_mosaic(t.app, core::PixelRect{0, 0, 30, 30}, false);
        EXPECT_EQ(t.app.status.text, std::string("Mosaic applied to \"") + c.picked + "\"");
        const core::Layer& label = t.doc().layers[1];
        EXPECT_EQ(label.kind.is_text(), std::string(c.picked) == "Photo");
    }

    Doc none(100, 100);
    none.add(gradient(10, 10), "Photo", 80, 80);
    blur_or_mosaic(none.app, core::PixelRect{0, 0, 30, 30}, false);
    EXPECT_EQ(none.app.status.text, "No image layer under that area");
    // The layer is missed as before, but the selection is now off the area too, and that is the
    // reason reported.
    none.app.tools.selection = Selection{50, 50, 10, 10};
    blur_or_mosaic(none.app, core::PixelRect{0, 0, 30, 30}, false);
    EXPECT_EQ(none.app.status.text, "That area is outside the selection");
    EXPECT_EQ(none.undo(), 0u);
}

TEST(PickedColor, GoesToTheToolsColours) {
    App app;
    // The tools take the colour as opaque, whatever its alpha, while picked_color keeps the 40.
    // The highlighter is left alone in this mode.
    apply_picked_color(app, {18, 52, 86, 40}, Tool::Move);
    const core::Rgba8 want{18, 52, 86, 255};
    const ToolStyles& s = app.tools.styles;
    EXPECT_EQ(s.text.color, want);
    EXPECT_EQ(s.pen.color, want);
    EXPECT_EQ(s.shape.stroke_color, want);
    EXPECT_EQ(s.badge.color, want);
    EXPECT_EQ(s.highlighter.color, (core::Rgba8{255, 221, 0, 110}));
    EXPECT_EQ(app.tools.picked_color, std::optional<core::Rgba8>(core::Rgba8{18, 52, 86, 40}));
    EXPECT_EQ(app.status.kind, StatusKind::Success);
    EXPECT_TRUE(app.status.text.starts_with("Picked #123456 for all tool colors")) << app.status.text;

    App high;
    // With the pen in highlighter mode the colour goes to the highlighter alone, which keeps its
    // see-through alpha of 110.
    high.tools.styles.pen_mode = PenMode::Highlighter;
    apply_picked_color(high, {0xAB, 0xCD, 0xEF, 255}, Tool::Pen);
    EXPECT_EQ(high.tools.styles.highlighter.color, (core::Rgba8{0xAB, 0xCD, 0xEF, 110}));
    EXPECT_EQ(high.tools.styles.pen.color, (core::Rgba8{255, 60, 60, 255}));
    EXPECT_TRUE(high.status.text.starts_with("Picked #ABCDEF for highlighter color")) << high.status.text;
}

}  // namespace
}  // namespace kestro
