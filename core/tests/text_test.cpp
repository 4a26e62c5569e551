/*
 * Checks text layout and drawing with one known font, from metrics, line splitting and kerning to
 * finished pixels and caret lookup. Expected sizes come from the font's own units, and expected
 * pixels from the outline of a single upright glyph whose straight edges make coverage easy to
 * compute. Other tests need no expected picture and compare two renders that must agree, such as
 * one thread against several. The last test depends on the order of its renders, because each one
 * leaves pieces behind that the next may reuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <tbb/task_arena.h>

#include "core/font_face.hpp"
#include "core/fonts.hpp"
#include "core/tests/font_test_env.hpp"
#include "core/text.hpp"

using namespace kestro::core;

namespace {

// DejaVu Sans: ascender 1901, descender -483, no extra line gap, a `kern`
// table, and an "I" that is one upright rectangle.
const FaceData& dejavu() {
    // The static runs this block once, on the first call, and later calls return the same face.
    // The test fonts must be set up before the lookup. Another family as the result aborts at
    // once, because the numbers in these tests hold for this font only.
    static const FaceData face = [] {
        testing_fonts::use_test_fonts();
        auto f = resolve_font(std::string("DejaVu Sans"));
        if (!f || f->family != "DejaVu Sans") std::abort();
        return *f;
    }();
    return face;
}

ParsedFace parsed_dejavu() { return std::move(ParsedFace::parse(dejavu()).value()); }

TextProps props_of(std::string text, float size) {
    TextProps p;
    p.text = std::move(text);
    p.size = size;
    p.color = {255, 0, 0, 255};
    p.font_family = "DejaVu Sans";
    return p;
}

// Since this returns a value it cannot use ASSERT. A failed render is recorded and an empty image
// returned, so the calling test carries on with that.
RgbaImage render(const TextProps& p) {
    auto r = rasterize_text(p, dejavu());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? std::move(r).value() : RgbaImage();
}

// The outline box of one "I" drawn with its pen at (0, baseline 0).
PathBounds stem_of_i(float size) {
    // The bounds are in pixels relative to the pen and the baseline, with y growing downwards, so
    // a point above the baseline is negative. Tests add the pen position and baseline of their own
    // text to find the stem in an image, and must pass the same size as that text.
    const ParsedFace face = parsed_dejavu();
    PathBuilder pb;
    line_glyph_path(pb, face, size, size, "I", 0.0f, 0.0f);
    return pb.finish().value().bounds();
}

bool all_transparent(const RgbaImage& img) {
    // Starting at byte 3 and stepping by 4 reads only the alphas; colour bytes are ignored. An
    // image without pixels counts as transparent.
    for (std::size_t i = 3; i < img.data.size(); i += 4) {
        if (img.data[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST(TextMetrics, FollowTheSizeStyleAndFace) {
    const ParsedFace face = parsed_dejavu();
    // 1901 + 483 = 2384 units make up the height. With no gap, the line height below equals the
    // font size.
    ASSERT_EQ(face.units_height(), 2384.0f);
    ASSERT_EQ(face.line_gap(), 0.0f);
    // The pad is 2 plus the bold extra, the outline and, with a background, 0.3 of the size. The
    // first row gives 14.4 + 2 + 1.68 + 3 = 21.08. At size 10 the bold extra of 0.35 rises to 0.6
    // and the background's 3 to 4. Sizes below 1 and NaN become 1, and a negative or NaN outline
    // becomes 0.
    struct Case {
        float size;
        bool bold;
        float outline;
        bool background;
        float font_size, bold_extra, outline_width, pad;
    } cases[] = {
        {48, true, 3, true, 48, 0.035f * 48, 3, 0.3f * 48 + 2 + 0.035f * 48 + 3},
        {48, false, 0, false, 48, 0, 0, 2},
        {10, true, 0, true, 10, 0.6f, 0, 4 + 2 + 0.6f},  // both floors
        {0, false, 0, false, 1, 0, 0, 2},
        {-5, false, -2, false, 1, 0, 0, 2},
        {NAN, false, NAN, false, 1, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TextProps p = props_of("x", c.size);
        p.bold = c.bold;
        p.outline = c.outline;
        if (c.background) p.background = Rgba8{0, 0, 0, 255};
        const TextMetrics m = text_metrics(p, face);
        EXPECT_EQ(m.font_size, c.font_size);
        // Exact equality holds because the expected side does the same float operations in the
        // same order. The bold extra and the pad may round differently and get a tolerance.
        EXPECT_EQ(m.scale, c.font_size / 2384.0f);
        EXPECT_EQ(m.line_height, c.font_size);
        EXPECT_EQ(m.baseline, 1901.0f * (c.font_size / 2384.0f));
        EXPECT_FLOAT_EQ(m.bold_extra, c.bold_extra);
        EXPECT_EQ(m.outline_width, c.outline_width);
        EXPECT_FLOAT_EQ(m.pad, c.pad);
    }
}

TEST(TextLines, SplitAtLineFeedsOnly) {
    // A line feed separates lines and does not end them, so n feeds give n + 1 lines and even
    // empty text has one. A carriage return stays in its line as an ordinary character.
    struct Case {
        const char* text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {""}},
        {"a\n", {"a", ""}},
        {"a\r\nb", {"a\r", "b"}},
        {"\n\n", {"", "", ""}},
        {"one line", {"one line"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(TextMeasure, SumsAdvancesAndPairKerning) {
    const ParsedFace face = parsed_dejavu();
    const std::uint32_t a = face.glyph_index(U'A');
    const std::uint32_t v = face.glyph_index(U'V');
    ASSERT_LT(face.kerning(a, v), 0.0f);  // "AV" is kerned tighter
    const float scale = 48.0f / 2384.0f;
    // The sum is compared exactly, so the terms must be added in this order, with the kerning
    // between the two advances.
    EXPECT_EQ(measure_line(face, 48.0f, "AV"),
              face.advance(a) * scale + face.kerning(a, v) * scale + face.advance(v) * scale);
    EXPECT_EQ(measure_line(face, 48.0f, ""), 0.0f);
    // A character the face lacks counts as glyph 0.
    EXPECT_EQ(face.glyph_index(U'\U0010FFFD'), 0u);
    // Without this, a measure of 0 for an unknown character could pass the next check.
    EXPECT_GT(face.advance(0), 0.0f);
    // These four bytes are U+10FFFD in UTF-8. They must count as one character, not as four.
    EXPECT_EQ(measure_line(face, 48.0f, "\xF4\x8F\xBF\xBD"), face.advance(0) * scale);
}

TEST(TextRaster, EmptyTextGetsAMinimalBox) {
    const RgbaImage plain = render(props_of("", 20));
    EXPECT_EQ(plain.width, 10u);   // ceil(0.3 × 20 + 4)
    EXPECT_EQ(plain.height, 24u);  // ceil(line height 20 + 4)
    EXPECT_TRUE(all_transparent(plain));

    TextProps boxed = props_of("", 20);
    boxed.background = Rgba8{10, 20, 30, 255};
    const RgbaImage box = render(boxed);
    EXPECT_EQ(box.width, 22u);   // ceil(2 × (6 + 2) + 6)
    EXPECT_EQ(box.height, 36u);  // ceil(20 + 2 × 8)
    EXPECT_EQ(box.get(11, 18), (Rgba8{10, 20, 30, 255}));
    EXPECT_EQ(box.get(0, 18), (Rgba8{10, 20, 30, 255}));  // the straight edge reaches the border
    EXPECT_LT(box.get(0, 0)[3], 100);                     // a rounded corner (radius 4)

    // "a\n" has a second, empty line.
    EXPECT_EQ(render(props_of("a\n", 20)).height, 44u);
    EXPECT_EQ(render(props_of("a", 20)).height, 24u);
}

TEST(TextRaster, SizesBelowOneRenderAtOne) {
    const RgbaImage one = render(props_of("Hi", 1));
    // These sizes meet the same clamp to 1 as in the metrics, so even the bytes must match.
    for (float size : {0.0f, -4.0f}) {
        const RgbaImage img = render(props_of("Hi", size));
        EXPECT_EQ(img.width, one.width);
        EXPECT_EQ(img.height, one.height);
        EXPECT_EQ(img.data, one.data);
    }
}

TEST(TextRaster, GlyphInteriorIsExactAndEdgesAreAntiAliased) {
    const float size = 100.0f;
    const PathBounds stem = stem_of_i(size);
    const float pen = 2.0f;                              // pad, left aligned
    const float baseline = 2.0f + 1901.0f * (size / 2384.0f);
    const RgbaImage img = render(props_of("I", size));
    const float left = pen + stem.left;
    const float right = pen + stem.right;
    // A row through the middle of the stem keeps its top and bottom edges out of the result,
    // leaving coverage to depend on x alone.
    const auto y = static_cast<std::uint32_t>(baseline + (stem.top + stem.bottom) / 2.0f);
    for (std::uint32_t x = 0; x < img.width; ++x) {
        const float x0 = static_cast<float>(x);
        // This is the overlap of the pixel's span with the stem. If the stem began at 11.8, pixel
        // 11 would be covered by 0.2 and have an alpha near 51; without overlap the difference is
        // negative and becomes 0.
        const float covered = std::fmax(0.0f, std::fmin(x0 + 1.0f, right) - std::fmax(x0, left));
        const Rgba8 px = img.get(x, y);
        SCOPED_TRACE(x);
        if (covered >= 1.0f) {
            EXPECT_EQ(px, (Rgba8{255, 0, 0, 255}));
        } else if (covered <= 0.0f) {
            EXPECT_EQ(px[3], 0);
        } else {
            EXPECT_NEAR(px[3], covered * 255.0f, 3.0f);
            // An edge pixel keeps its full red and only the alpha falls, because colours are not
            // multiplied by alpha.
            EXPECT_NEAR(px[0], 255, 1);
        }
    }
    // Above the glyph and below the baseline: nothing.
    EXPECT_EQ(img.get(static_cast<std::uint32_t>((left + right) / 2), 1)[3], 0);
    EXPECT_EQ(img.get(static_cast<std::uint32_t>((left + right) / 2), img.height - 2)[3], 0);
}

TEST(TextRaster, BoldAndOutlineStrokeAroundTheGlyph) {
    const float size = 100.0f;
    const PathBounds stem = stem_of_i(size);
    TextProps p = props_of("I", size);
    p.bold = true;  // bold_extra 3.5
    p.outline = 3.0f;
    p.outline_color = {0, 0, 255, 255};
    const float pad = 2.0f + 3.5f + 3.0f;
    const RgbaImage img = render(p);
    const float left = pad + stem.left;
    const auto y = static_cast<std::uint32_t>(pad + 1901.0f * (size / 2384.0f) + (stem.top + stem.bottom) / 2.0f);
    // Reads the pixel holding the point dx from the stem's left edge, negative being outside. That
    // pixel may start up to 1 px further left, and the offsets allow for it: at -2.5 it starts no
    // further out than -3.5, the bold edge, and at -5.5 no further than -6.5, the outline's edge.
    // At -7.5 it ends at or before -6.5, so it is empty.
    auto at = [&](float dx) { return img.get(static_cast<std::uint32_t>(std::floor(left + dx)), y); };
    EXPECT_EQ(at(1.5f), (Rgba8{255, 0, 0, 255}));   // the glyph
    EXPECT_EQ(at(-2.5f), (Rgba8{255, 0, 0, 255}));  // the bold stroke, 3.5 px out
    EXPECT_EQ(at(-5.5f), (Rgba8{0, 0, 255, 255}));  // the outline, 3 px beyond the bold edge
    EXPECT_EQ(at(-7.5f)[3], 0);

    // A transparent outline colour draws nothing but still pads the box.
    TextProps hidden = props_of("I", size);
    hidden.outline = 3.0f;
    hidden.outline_color = {0, 0, 255, 0};
    const RgbaImage padded = render(hidden);
    const RgbaImage plain = render(props_of("I", size));
    // An outline of 3 pads both sides, hence 6. The sizes are asserted because the memcmp below
    // relies on them to stay inside the rows.
    ASSERT_EQ(padded.width, plain.width + 6);
    ASSERT_EQ(padded.height, plain.height + 6);
    for (std::uint32_t yy = 0; yy < plain.height; ++yy) {
        // The glyph moves by exactly 3 whole pixels, so its antialiasing is unchanged and each
        // plain row must reappear byte for byte at that offset.
        ASSERT_EQ(std::memcmp(padded.pixel(3, yy + 3), plain.row(yy), plain.stride()), 0) << yy;
    }
}

TEST(TextRaster, RotationNormalisesAndTurnsTheBox) {
    const TextProps flat = props_of("Rot", 30);
    const RgbaImage base = render(flat);
    auto layout_of = [](const TextProps& p) { return std::move(layout_text_caret(p).value()); };
    // Two of these are whole turns and 0.005 is close enough to 0 to count as none, so the bytes
    // must equal the unrotated ones.
    for (float deg : {360.0f, -720.0f, 0.005f}) {
        SCOPED_TRACE(deg);
        TextProps p = flat;
        p.rotation = deg;
        const RgbaImage img = render(p);
        EXPECT_EQ(img.width, base.width);
        EXPECT_EQ(img.data, base.data);
        const TextLayout l = layout_of(p);
        EXPECT_EQ(l.angle, 0.0f);
        EXPECT_EQ(l.rotated_width, l.box_width);
    }
    TextProps turned = flat;
    turned.rotation = 90.0f;
    const RgbaImage img = render(turned);
    // A computed cosine of 90 degrees is not exactly 0, and rounding the turned box up could then
    // add a pixel. The sides must swap exactly.
    EXPECT_EQ(img.width, base.height);
    EXPECT_EQ(img.height, base.width);
    const TextLayout l = layout_of(turned);
    EXPECT_EQ(l.angle, 90.0f);
    // box_width keeps the size before the turn, while the rotated sizes are those of the delivered
    // image.
    EXPECT_EQ(l.box_width, static_cast<float>(base.width));
    EXPECT_EQ(l.rotated_width, static_cast<float>(img.width));
    EXPECT_EQ(l.rotated_height, static_cast<float>(img.height));
}

TEST(TextRaster, MissingCharactersDrawGlyphZero) {
    EXPECT_FALSE(all_transparent(render(props_of("\xF4\x8F\xBF\xBD", 40))));
}

TEST(TextRaster, WideTextBeyondTheRasteriserSurfaceLimitIsDrawnWhole) {
    const float size = 100.0f;
    const std::string text(1400, 'I');
    TextProps p = props_of(text, size);
    const RgbaImage img = render(p);
    // Keeps the text past the limit this test is about; a narrower image would prove nothing.
    ASSERT_GT(img.width, 32767u);
    const TextLayout l = layout_text_caret(p).value();
    const PathBounds stem = stem_of_i(size);
    const auto y = static_cast<std::uint32_t>(2.0f + 1901.0f * (size / 2384.0f) + (stem.top + stem.bottom) / 2.0f);
    for (std::size_t k : {std::size_t{0}, std::size_t{700}, std::size_t{1399}}) {
        // xs[k] is the caret position before glyph k, so adding the middle of the stem lands in
        // solid colour. The first, middle and last glyphs are probed to show that no stretch is
        // lost or shifted.
        const float x = l.lines[0].xs[k] + (stem.left + stem.right) / 2.0f;
        EXPECT_EQ(img.get(static_cast<std::uint32_t>(x), y), (Rgba8{255, 0, 0, 255})) << k;
    }
}

TEST(TextRaster, RenderUsesTheFamilyOrTheChain) {
    TextProps p = props_of("Chain", 24);
    const RgbaImage direct = render(p);
    // A known name, an unknown name and no name must all end at the same face, so each gives the
    // bytes of the direct render.
    for (std::optional<std::string> family : {std::optional<std::string>("DejaVu Sans"),
                                              std::optional<std::string>("No Such Family"),
                                              std::optional<std::string>()}) {
        p.font_family = family;
        auto img = render_text_layer(p);
        ASSERT_TRUE(img.ok());
        EXPECT_EQ(img->data, direct.data);
    }
}

TEST(TextRaster, FailuresAreReportedNotCrashed) {
    // Bytes that are no font.
    static const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    EXPECT_EQ(rasterize_text(props_of("x", 10), FaceData{"Junk", junk, 0}).error().display(), "InvalidFont");

    // A face whose ascender equals its descender.
    std::vector<std::uint8_t> flat(dejavu().bytes.begin(), dejavu().bytes.end());
    // The table count is a big-endian number at bytes 4 and 5. The table records follow the
    // 12-byte header, 16 bytes each, with the tag first and the table's offset at byte 8.
    const std::uint16_t tables = static_cast<std::uint16_t>(flat[4] << 8 | flat[5]);
    bool patched = false;
    for (std::size_t t = 0; t < tables; ++t) {
        const std::uint8_t* rec = flat.data() + 12 + t * 16;
        if (std::memcmp(rec, "hhea", 4) != 0) continue;
        // Each byte is widened before its shift, so a high first byte cannot overflow an int.
        const std::size_t off = std::size_t{rec[8]} << 24 | std::size_t{rec[9]} << 16 | std::size_t{rec[10]} << 8 | rec[11];
        // ascender and descender both 100
        flat[off + 4] = 0, flat[off + 5] = 100, flat[off + 6] = 0, flat[off + 7] = 100;
        patched = true;
    }
    // Equal ascender and descender give a height of 0, by which the scale would be divided.
    // Without the patch the face would still be good and there would be no error to read below.
    ASSERT_TRUE(patched);
    EXPECT_EQ(rasterize_text(props_of("x", 10), FaceData{"Flat", flat, 0}).error().display(), "InvalidFont");

    // The rows fail for different reasons but must report the same error. 2^29 is 536,870,912, so
    // a line height of 1e9 is too much even for empty text. Infinity is not turned into 1 as NaN
    // is, and has to be refused here.
    struct Case {
        const char* text;
        float size;
    } too_large[] = {
        {"", 1e9f},         // height past 2^29
        {"WWWW", 2e8f},     // width past 2^29
        {"WWWW", 60000.0f}, // sides fine, bytes past the allocation cap
        {"x", INFINITY},
    };
    for (const Case& c : too_large) {
        SCOPED_TRACE(c.size);
        auto r = rasterize_text(props_of(c.text, c.size), dejavu());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), "text too large");
    }
}

TEST(TextCaret, LayoutMatchesTheRenderedLines) {
    const ParsedFace face = parsed_dejavu();
    TextProps p = props_of("I\nIIII", 40);
    // The factor is the share of the spare width placed left of a line. The second line is the
    // widest and has none to spare, so it starts at the pad of 2 in each alignment.
    for (auto [align, f] : {std::pair{TextAlign::Left, 0.0f}, {TextAlign::Center, 0.5f}, {TextAlign::Right, 1.0f}}) {
        p.align = align;
        const TextLayout l = layout_text_caret(p).value();
        const float w0 = measure_line(face, 40.0f, "I");
        const float w1 = measure_line(face, 40.0f, "IIII");
        ASSERT_EQ(l.lines.size(), 2u);
        // Centred within the widest line, not within the rounded-up box.
        EXPECT_EQ(l.lines[0].xs.front(), 2.0f + (w1 - w0) * f);
        EXPECT_EQ(l.lines[1].xs.front(), 2.0f);
        // A line of n characters has n + 1 caret positions, one before each character and one at
        // the end.
        EXPECT_EQ(l.lines[0].xs.size(), 2u);
        EXPECT_EQ(l.lines[1].xs.size(), 5u);
        EXPECT_FLOAT_EQ(l.lines[1].xs.back(), 2.0f + w1);
        EXPECT_EQ(l.lines[1].top, 2.0f + 40.0f);
        EXPECT_EQ(l.line_height, 40.0f);
        EXPECT_EQ(l.box_width, std::ceil(4.0f + w1));
        EXPECT_EQ(l.box_height, std::ceil(2 * 40.0f + 4.0f));
        const RgbaImage img = render(p);
        EXPECT_EQ(static_cast<float>(img.width), l.box_width);
        EXPECT_EQ(static_cast<float>(img.height), l.box_height);
    }
}

TEST(TextCaret, HitTestAndIndexLookup) {
    const TextLayout l = layout_text_caret(props_of("ab\ncd", 20)).value();
    const auto& lines = l.lines;
    ASSERT_EQ(lines.size(), 2u);
    const float line2 = lines[1].top + 1.0f;
    // The line feed counts as a character: the first line holds indexes 0 to 2 and the second 3 to
    // 5. The height picks the line and then the nearest caret in it wins, so points outside the
    // text still give an index.
    struct Hit {
        float x, y;
        std::size_t index;
    } hits[] = {
        {-50, -50, 0},                      // above every line: the first line
        {-50, line2, 3},                    // left of line 2: after "ab" and the line feed
        {1e6f, 1e6f, 5},                    // below the last line's top: the last line
        {lines[0].xs[1] + 0.1f, 5, 1},
        {lines[1].xs[2] - 0.1f, line2, 5},
    };
    for (const Hit& h : hits) EXPECT_EQ(caret_index_at(lines, h.x, h.y), h.index) << h.x << "," << h.y;

    // The earliest position wins a tie.
    const LineCaret tie[] = {{0.0f, {0.0f, 10.0f}}};
    EXPECT_EQ(caret_index_at(tie, 5.0f, 0.0f), 0u);

    // The way back from an index to a line and an x. Index 5 is 2 past the second line's start at
    // 3, hence xs[2].
    struct Pos {
        std::size_t index, line;
        float x;
    } positions[] = {
        {0, 0, lines[0].xs[0]},
        {2, 0, lines[0].xs[2]},  // the line feed: the end of the line before it
        {3, 1, lines[1].xs[0]},
        {5, 1, lines[1].xs[2]},
        {99, 1, lines[1].xs[2]},  // past the end
    };
    for (const Pos& p : positions) {
        EXPECT_EQ(caret_position(lines, p.index), (std::pair{p.line, p.x})) << p.index;
    }
}

TEST(TextRaster, ManyLinesDrawnInBandsMatchLineForLine) {
    // Identical lines 40 px apart: every inner line must look like the
    // others, wherever the row bands of the drawing fall.
    std::string text;
    // The last line gets no feed, since that would add an empty thirteenth line.
    for (int i = 0; i < 12; ++i) text += std::string(60, 'I') + (i < 11 ? "\n" : "");
    TextProps p = props_of(text, 40);
    p.bold = true;
    p.outline = 2.0f;
    p.outline_color = {0, 0, 255, 255};
    p.background = Rgba8{255, 255, 0, 255};
    const RgbaImage img = render(p);
    // 4u << 16 is 262,144 pixels.
    ASSERT_GT(std::uint64_t{img.width} * img.height, 4u << 16);  // several bands
    // pad 12 + 2 + 1.4 + 2 = 17.4: line 1 starts at 57.4
    const std::uint32_t first = 57;
    int worst = 0;
    for (std::uint32_t k = 2; k <= 10; ++k) {
        for (std::uint32_t r = 0; r < 40; ++r) {
            const std::uint8_t* a = img.row(first + r);
            const std::uint8_t* b = img.row(first + 40 * (k - 1) + r);
            for (std::size_t i = 0; i < img.stride(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
        }
    }
    EXPECT_LE(worst, 2);
}

TEST(TextRaster, BandCountLeavesThePixelsAsTheyAre) {
    // The pieces the text is drawn in are the same on every machine: the
    // worker count must not show. One tall line (piece seams inside a
    // glyph) and several styled lines.
    TextProps tall = props_of("Wg", 300);
    TextProps styled = props_of("Quick brown\nfox jumps\nover the lazy dog", 64);
    styled.bold = true;
    styled.outline = 3.0f;
    styled.outline_color = {0, 0, 255, 255};
    styled.background = Rgba8{255, 255, 0, 200};
    styled.align = TextAlign::Center;
    for (const TextProps& p : {tall, styled}) {
        RgbaImage one;
        // The arena limits how many threads the parallel work started inside it may use, so this
        // gives a single-threaded reference.
        tbb::task_arena(1).execute([&] { one = render(p); });
        for (int workers : {3, 8}) {
            RgbaImage many;
            tbb::task_arena(workers).execute([&] { many = render(p); });
            ASSERT_EQ(many.width, one.width);
            ASSERT_EQ(many.height, one.height);
            // A plain boolean keeps a mismatch from printing both byte arrays.
            EXPECT_TRUE(many.data == one.data) << p.text << " with " << workers << " workers";
        }
    }
}

TEST(TextRaster, AnEditedLongLineMatchesTheSameLineDrawnAfresh) {
    // The renderer keeps the pieces of its last image and redraws only those
    // whose glyphs changed; whatever came before, the pixels must be those
    // of a render from scratch.
    std::string line;
    const std::string words = "Sphinx of black quartz, judge my vow. ";
    for (std::size_t i = 0; i < 700; ++i) line += words[i % words.size()];
    TextProps base = props_of(line, 24);
    base.bold = true;
    base.outline = 2.0f;
    base.outline_color = {0, 0, 255, 255};
    // base is captured by reference, so calls made after the background is set below include it.
    auto edited = [&](std::string text) {
        TextProps p = base;
        p.text = std::move(text);
        return p;
    };
    // The order matters: the green render replaces whatever was kept, so the second one has to
    // draw each piece anew.
    auto fresh = [&](const TextProps& p) {
        TextProps other = p;
        other.color = {0, 255, 0, 255};  // another paint: nothing kept applies
        render(other);
        return render(p);
    };
    // The edits differ in what they move. Appending leaves the earlier glyphs in place, replacing
    // the 'f' at 350 with a wider 'W' shifts those after it right, and erasing the space at 500
    // shifts them left. Cutting to 40 characters shrinks the image.
    std::string middle = line;
    middle[350] = 'W';
    std::string shorter = line;
    shorter.erase(500, 1);
    for (const TextProps& next : {edited(line + "x"), edited(middle), edited(shorter), edited(line.substr(0, 40))}) {
        // This must come directly before the render of the edited text, so that the kept pieces
        // are those of the base line. fresh overwrites them and therefore runs last.
        render(base);
        const RgbaImage after_base = render(next);
        const RgbaImage expected = fresh(next);
        ASSERT_EQ(after_base.width, expected.width);
        ASSERT_EQ(after_base.height, expected.height);
        EXPECT_TRUE(after_base.data == expected.data) << next.text.size();
    }
    // A background spans the whole image: a longer line changes every piece.
    base.background = Rgba8{255, 255, 0, 255};
    render(base);
    const RgbaImage boxed = render(edited(line + "x"));
    TextProps boxed_props = edited(line + "x");
    EXPECT_TRUE(boxed.data == fresh(boxed_props).data);
}
