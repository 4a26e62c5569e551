/*
 * Checks blurring and framing on generated images. Blur results must equal, byte for byte, those
 * of a slow reference that averages each window directly, and a few hand-picked images cover the
 * edge cases. The frame tests call apply_frame and look at the sizes, offsets and pixels of the
 * pieces it returns, often starting from options with the decorations turned off. The last tests
 * run frame_as_layers on small documents and check that the same pieces replace the document's
 * layers, with fresh ids and a new canvas size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/document.hpp"
#include "core/effects.hpp"
#include "core/tests/test_images.hpp"

using namespace kestro::core;

namespace {

// The blur as its definition reads, one window sum at a time.
RgbaImage reference_blur(const RgbaImage& src, std::uint32_t radius) {
    // Radius 0 must skip the work below entirely: going through premultiplied values would round
    // translucent colours and wipe those under zero alpha.
    if (radius == 0 || src.empty()) return src;
    // The box radius on each side of a pixel: 12 / 1.7 rounds to 7, a window of 15 pixels.
    const std::int64_t r = std::max<std::int64_t>(1, std::llround(radius / 1.7f));
    const std::int64_t w = src.width, h = src.height;
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w * h * 4));
    for (std::int64_t i = 0; i < w * h; ++i) {
        const std::uint32_t a = src.data[i * 4 + 3];
        // Colours are averaged premultiplied, so a transparent pixel adds no colour to its
        // neighbours. Adding 127 rounds to nearest: 200 at alpha 128 is stored as 100.
        for (int c = 0; c < 3; ++c) px[i * 4 + c] = (src.data[i * 4 + c] * a + 127) / 255;
        px[i * 4 + 3] = a;
    }
    // Runs three box passes over each line in place. index(l, k) maps position k of line l to a
    // pixel, so the same code serves rows and columns.
    auto passes = [&](std::int64_t lines, std::int64_t n, auto index) {
        std::vector<std::uint32_t> line(static_cast<std::size_t>(n * 4)), out(line.size());
        for (std::int64_t l = 0; l < lines; ++l)
            for (int pass = 0; pass < 3; ++pass) {
                // Each pass works from a copy of its input, because averaging in place would feed
                // finished pixels into the windows that follow.
                for (std::int64_t k = 0; k < n; ++k)
                    for (int c = 0; c < 4; ++c) line[k * 4 + c] = px[index(l, k) * 4 + c];
                for (std::int64_t k = 0; k < n; ++k) {
                    // The window is cut off at the ends of the line and divided by the pixels it
                    // really holds. With r = 1 the first pixel averages two values, not three, so
                    // edges do not fade.
                    const std::int64_t lo = std::max<std::int64_t>(0, k - r), hi = std::min(n - 1, k + r);
                    const std::uint64_t m = hi - lo + 1;
                    for (int c = 0; c < 4; ++c) {
                        std::uint64_t sum = 0;
                        for (std::int64_t j = lo; j <= hi; ++j) sum += line[j * 4 + c];
                        out[k * 4 + c] = static_cast<std::uint32_t>((sum + m / 2) / m);
                    }
                }
                for (std::int64_t k = 0; k < n; ++k)
                    for (int c = 0; c < 4; ++c) px[index(l, k) * 4 + c] = out[k * 4 + c];
            }
    };
    // Rows first, then columns. Every pass rounds to whole numbers, so swapping the two could
    // change single bytes and break the exact comparison.
    passes(h, w, [&](std::int64_t y, std::int64_t x) { return y * w + x; });
    passes(w, h, [&](std::int64_t x, std::int64_t y) { return y * w + x; });
    RgbaImage out = RgbaImage::create(w, h);
    for (std::int64_t i = 0; i < w * h; ++i) {
        const std::uint32_t a = px[i * 4 + 3];
        // Back to straight alpha, rounded to nearest. Zero alpha would divide by zero, so such
        // pixels become zero in all channels.
        for (int c = 0; c < 3; ++c) out.data[i * 4 + c] = a == 0 ? 0 : std::min(255u, (px[i * 4 + c] * 255 + a / 2) / a);
        out.data[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = fixtures::random_image(w, h, seed);
    // Some fully transparent and some opaque pixels.
    for (std::size_t i = 3; i < img.data.size(); i += 28) img.data[i] = 0;
    // Runs second, so it wins where both patterns meet: pixel 21 is made transparent above and
    // opaque here.
    for (std::size_t i = 7; i < img.data.size(); i += 20) img.data[i] = 255;
    return img;
}

Document one_layer_doc(RgbaImage img) {
    Document doc;
    // The size is taken before the move below, which may leave img empty.
    doc.width = img.width;
    doc.height = img.height;
    insert_layer(doc, std::move(img), "Layer", 0, 0, LayerKind::raster());
    return doc;
}

FrameOpts bare() {
    FrameOpts o;
    o.padding = 0;
    o.radius = 0;
    o.border = 0;
    o.shadow = 0;
    // Default options carry a background, so it has to be removed explicitly.
    o.background.reset();
    return o;
}

}  // namespace

TEST(BlurImage, MatchesTheDefinition) {
    struct Case {
        std::uint32_t w, h, radius;
    };
    // Windows wider than the line, equal to it, and well inside it; radius
    // 1 and 2 share box radius 1; a one-pixel-wide image.
    for (const Case c : {Case{37, 23, 1}, Case{37, 23, 2}, Case{37, 23, 12}, Case{64, 9, 30}, Case{5, 40, 100},
                         Case{1, 50, 6}, Case{300, 7, 24}}) {
        const RgbaImage src = noise(c.w, c.h, c.w * 31 + c.radius);
        RgbaImage ours = src;
        blur_image(ours, c.radius);
        EXPECT_EQ(ours.data, reference_blur(src, c.radius).data) << c.w << "×" << c.h << " r" << c.radius;
    }
    RgbaImage r1 = noise(20, 20, 5), r2 = r1;
    blur_image(r1, 1);
    blur_image(r2, 2);
    EXPECT_EQ(r1.data, r2.data);
}

TEST(BlurImage, LeavesTrivialImagesAlone) {
    RgbaImage img = noise(16, 16, 3);
    const auto before = img.data;
    blur_image(img, 0);
    EXPECT_EQ(img.data, before);

    // Opaque colours survive premultiplying exactly, and a window of equal values averages to that
    // value even where the edge cuts it short.
    RgbaImage flat = RgbaImage::filled(30, 20, {12, 200, 77, 255});
    const auto flat_before = flat.data;
    blur_image(flat, 9);
    EXPECT_EQ(flat.data, flat_before);

    // Zero alpha premultiplies the red to zero, so the colour is lost and every byte ends as 0.
    RgbaImage clear = RgbaImage::filled(30, 20, {255, 10, 10, 0});
    blur_image(clear, 9);
    EXPECT_TRUE(std::all_of(clear.data.begin(), clear.data.end(), [](std::uint8_t b) { return b == 0; }));

    RgbaImage empty;
    blur_image(empty, 5);
    EXPECT_TRUE(empty.empty());

    // One column: only the vertical passes change anything.
    RgbaImage column = RgbaImage::create(1, 9);
    // Radius 2 gives box radius 1. By the reference arithmetic, row 3 gets alpha 85, 57 and 57
    // after the three passes; its premultiplied colour equals its alpha, so it stays pure white.
    column.set(0, 4, {255, 255, 255, 255});
    blur_image(column, 2);
    EXPECT_GT(column.get(0, 3)[3], 0);
    EXPECT_EQ(column.get(0, 3)[0], 255);
}

TEST(BlurImage, LongLinesDoNotOverflowTheSums) {
    // 17 million opaque white pixels: a window sum of 255 × 17e6 exceeds 32
    // bits, and a 32-bit sum would no longer give white back.
    RgbaImage line = RgbaImage::filled(17000000, 1, {255, 255, 255, 255});
    // The box radius is about 23.5 million, more than the line is long, so every window spans the
    // whole line.
    blur_image(line, 40000000);
    for (std::uint32_t x : {0u, 8500000u, 16999999u}) EXPECT_EQ(line.get(x, 0), (Rgba8{255, 255, 255, 255})) << x;
}

TEST(ApplyFrame, BareOptionsKeepTheImage) {
    RgbaImage src = RgbaImage::filled(6, 4, {10, 20, 30, 255});
    // Premultiplied at alpha 128, 200 is stored as 100 and returns as 100 × 255 / 128, rounded to
    // 199, while 100 and 50 survive the trip.
    src.set(1, 1, {200, 100, 50, 128});
    const FrameParts parts = apply_frame(src, bare());
    EXPECT_EQ(parts.width, 6u);
    EXPECT_EQ(parts.height, 4u);
    EXPECT_FALSE(parts.shadow);
    EXPECT_FALSE(parts.background);
    EXPECT_EQ(parts.image.get(0, 0), (Rgba8{10, 20, 30, 255}));
    // Translucent pixels come back through premultiplied 8-bit values.
    EXPECT_EQ(parts.image.get(1, 1), (Rgba8{199, 100, 50, 128}));
}

TEST(ApplyFrame, RoundCornersAndBorder) {
    const RgbaImage src = RgbaImage::filled(40, 20, {255, 255, 255, 255});
    FrameOpts o = bare();
    o.radius = 1000;  // clamps to fully round ends
    const FrameParts round = apply_frame(src, o);
    EXPECT_EQ(round.image.get(0, 0)[3], 0);
    // The round end touches the left side at mid-height, where smoothing may leave the pixel
    // slightly short of opaque.
    EXPECT_GT(round.image.get(0, 10)[3], 200);
    EXPECT_EQ(round.image.get(20, 0)[3], 255);
    EXPECT_EQ(round.image.get(20, 10), (Rgba8{255, 255, 255, 255}));

    o = bare();
    o.border = 2;
    o.border_color = {255, 0, 0, 255};
    const FrameParts bordered = apply_frame(src, o);
    // The border covers the image's own outer pixels: columns 0 and 1 turn red, and column 2 is
    // untouched.
    EXPECT_EQ(bordered.image.get(0, 5), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(bordered.image.get(1, 5), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(bordered.image.get(2, 5), (Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(bordered.image.get(39, 19), (Rgba8{255, 0, 0, 255}));  // miter corner

    o.border_color = {255, 0, 0, 0};  // invisible colour: no border at all
    EXPECT_EQ(apply_frame(src, o).image.data, src.data);
}

TEST(ApplyFrame, ShadowSizePlacementAndOpacity) {
    const RgbaImage src = RgbaImage::filled(100, 50, {0, 128, 255, 255});
    FrameOpts o;
    o.padding = 48;
    o.shadow = 24;
    o.shadow_opacity = 0.5f;
    const FrameParts p = apply_frame(src, o);
    ASSERT_TRUE(p.shadow);
    // 100 + 2 × 48 by 50 + 2 × 48. The shadow is as large as the frame but starts 8 px lower.
    EXPECT_EQ(p.shadow->width, 196u);
    EXPECT_EQ(p.shadow->height, 146u);
    EXPECT_EQ(p.shadow_x, 0);
    EXPECT_EQ(p.shadow_y, 8);
    EXPECT_EQ(p.image_x, 48);
    EXPECT_EQ(p.width, 196u);
    ASSERT_TRUE(p.background);
    EXPECT_EQ(p.background->get(195, 145), (Rgba8{236, 239, 244, 255}));
    EXPECT_EQ(p.shadow->get(0, 0)[3], 0);

    // Black at round(255 × 0.5) deep inside a large silhouette.
    FrameOpts big = o;
    big.radius = 0;
    const FrameParts wide = apply_frame(RgbaImage::filled(300, 300, {0, 128, 255, 255}), big);
    // The centre of the shadow, 300 + 2 × 48 = 396 px wide. Column 48 below is the silhouette's
    // left edge, where the blur mixes in empty pixels.
    EXPECT_EQ(wide.shadow->get(198, 198), (Rgba8{0, 0, 0, 128}));
    EXPECT_LT(wide.shadow->get(48, 198)[3], 128);

    // Opacity above 1 counts as 1, and 0 yields no shadow at all rather than a transparent one.
    o.shadow_opacity = 2.0f;
    const FrameParts two = apply_frame(src, o);
    o.shadow_opacity = 1.0f;
    EXPECT_EQ(two.shadow->data, apply_frame(src, o).shadow->data);

    o.shadow_opacity = 0.0f;
    EXPECT_FALSE(apply_frame(src, o).shadow);
}

TEST(ApplyFrame, OversizedFramesFailAsAWhole) {
    const RgbaImage src = RgbaImage::filled(4, 4, {1, 2, 3, 255});
    FrameOpts o = bare();
    // 4 + 2 × 0x7fffffff is 4294967298, which 32-bit arithmetic would wrap to a width of 2.
    o.padding = 0x7fffffff;
    EXPECT_THROW(apply_frame(src, o), ImageAllocError);
    o = bare();
    // The frame itself would stay 4×4 here; a shadow too large to allocate must still fail the
    // whole call.
    o.shadow = 1e9f;
    EXPECT_THROW(apply_frame(src, o), ImageAllocError);
}

TEST(FrameAsLayers, ReplacesTheLayersByThePieces) {
    Document doc = one_layer_doc(RgbaImage::filled(100, 50, {9, 9, 9, 255}));
    doc.groups.push_back(Group{doc.take_id(), "Group"});
    doc.layers[0].group = doc.groups[0].id;
    // Read after the group took its id, so this is the first id the new layers may use; they count
    // up from it, bottom layer first.
    const std::uint64_t next = doc.next_id;
    FrameOpts o;
    o.padding = 48;
    o.shadow = 24;
    frame_as_layers(doc, o);
    EXPECT_EQ(doc.width, 196u);
    EXPECT_EQ(doc.height, 146u);
    ASSERT_EQ(doc.layers.size(), 3u);
    const char* names[] = {"Background", "Shadow", "Image"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(doc.layers[i].name, names[i]);
        EXPECT_EQ(doc.layers[i].id, next + i);
        EXPECT_FALSE(doc.layers[i].group);
        EXPECT_TRUE(doc.layers[i].visible);
    }
    EXPECT_TRUE(doc.layers[1].kind.is_shape());
    EXPECT_TRUE(doc.layers[2].kind.is_raster());
    EXPECT_EQ(doc.layers[1].x, 0);
    EXPECT_EQ(doc.layers[1].y, 8);
    EXPECT_EQ(doc.layers[2].x, 48);
    EXPECT_EQ(doc.active, std::optional<std::size_t>(2));
    EXPECT_TRUE(doc.groups.empty());  // no group is left without members
}

TEST(FrameAsLayers, BareFrameAndHiddenLayers) {
    Document doc = one_layer_doc(RgbaImage::filled(8, 6, {50, 60, 70, 255}));
    frame_as_layers(doc, bare());
    ASSERT_EQ(doc.layers.size(), 1u);
    EXPECT_EQ(doc.layers[0].name, "Image");
    EXPECT_EQ(doc.width, 8u);
    EXPECT_EQ(doc.layers[0].image->get(7, 5), (Rgba8{50, 60, 70, 255}));

    Document hidden = one_layer_doc(RgbaImage::filled(8, 6, {50, 60, 70, 255}));
    // A hidden layer adds nothing to the framed picture, so the shadow layer still appears but has
    // no silhouette to cast.
    hidden.layers[0].visible = false;
    FrameOpts o = bare();
    o.shadow = 4;
    o.shadow_opacity = 1;
    frame_as_layers(hidden, o);
    ASSERT_EQ(hidden.layers.size(), 2u);
    const auto& shadow = *hidden.layers[0].image;
    EXPECT_TRUE(std::all_of(shadow.data.begin(), shadow.data.end(), [](std::uint8_t b) { return b == 0; }));

    // Without layers there is nothing to frame, and the canvas must keep its size.
    Document empty;
    empty.width = 10;
    empty.height = 10;
    frame_as_layers(empty, FrameOpts{});
    EXPECT_TRUE(empty.layers.empty());
    EXPECT_EQ(empty.width, 10u);
}
