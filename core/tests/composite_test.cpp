/*
 * Checks the compositing code against a plain scalar version of the blend formulas, byte for byte.
 * ref_blend and ref_pixel form that reference; expect_formula compares it with composite_layer and
 * with the row functions at each lane width the processor can run. Once single layers are settled,
 * composite_document is compared with composite_layer applied layer by layer, and further tests
 * cover clipping, visibility, groups, opacity and allocation failure. Random input comes from
 * generators with fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/document.hpp"
#include "core/numeric.hpp"
#include "core/ops/blend_lanes.hpp"
#include "core/ops/composite.hpp"

using namespace kestro::core;

namespace {

// Takes the pixels by value and moves them into the layer's shared image. Opacity, visibility and
// group keep the defaults of Layer; tests change them afterwards.
Layer make_layer(RgbaImage img, std::int32_t x = 0, std::int32_t y = 0, BlendMode blend = BlendMode::Normal) {
    Layer l;
    l.image = share(std::move(img));
    l.x = x;
    l.y = y;
    l.blend = blend;
    return l;
}

Layer solid(std::uint32_t w, std::uint32_t h, Rgba8 c, std::int32_t x = 0, std::int32_t y = 0,
            BlendMode blend = BlendMode::Normal) {
    return make_layer(RgbaImage::filled(w, h, c), x, y, blend);
}

// Blends a single pixel through composite_layer itself. The opacity goes in as given, without
// effective_opacity, so values such as 1.7 or NaN reach the drawing code.
Rgba8 draw_one(Rgba8 src, Rgba8 dst, BlendMode mode, float opacity) {
    RgbaImage target = RgbaImage::filled(1, 1, dst);
    composite_layer(target, PixelRect{0, 0, 1, 1}, solid(1, 1, src, 0, 0, mode), opacity);
    return target.get(0, 0);
}

// Looks at colour bytes too: a pixel with alpha 0 but leftover colour does not count as zero.
bool all_zero(const RgbaImage& img) {
    for (auto b : img.data)
        if (b != 0) return false;
    return true;
}

// The blend formulas written out plainly, one pixel at a time, as the oracle
// for the optimised paths.
float ref_screen(float x, float y) { return x + y - x * y; }

// b is the backdrop and s the source, both in 0..1. Overlay is HardLight with the two swapped. In
// ColorDodge and ColorBurn the order of the tests decides the corner cases and prevents division
// by zero: a black backdrop stays black under ColorDodge even when s is 1, and a white one stays
// white under ColorBurn even when s is 0.
float ref_blend(BlendMode m, float b, float s) {
    switch (m) {
        case BlendMode::Normal: return s;
        case BlendMode::Multiply: return s * b;
        case BlendMode::Screen: return s + b - s * b;
        case BlendMode::Overlay: return b <= 0.5f ? 2.0f * b * s : ref_screen(s, 2.0f * b - 1.0f);
        case BlendMode::Darken: return std::min(b, s);
        case BlendMode::Lighten: return std::max(b, s);
        case BlendMode::ColorDodge: return b <= 0.0f ? 0.0f : s >= 1.0f ? 1.0f : std::min(1.0f, b / (1.0f - s));
        case BlendMode::ColorBurn:
            return b >= 1.0f ? 1.0f : s <= 0.0f ? 0.0f : 1.0f - std::min(1.0f, (1.0f - b) / s);
        case BlendMode::HardLight: return s <= 0.5f ? 2.0f * s * b : ref_screen(b, 2.0f * s - 1.0f);
        case BlendMode::SoftLight: {
            if (s <= 0.5f) return b - (1.0f - 2.0f * s) * b * (1.0f - b);
            // The two branches meet at b = 0.25, where both give 0.5. For b = 51/255 = 0.2 the
            // polynomial gives 0.448, so a white source yields 114.
            const float d = b <= 0.25f ? ((16.0f * b - 12.0f) * b + 4.0f) * b : std::sqrt(b);
            return b + (2.0f * s - 1.0f) * (d - b);
        }
        case BlendMode::Difference: return std::abs(b - s);
        case BlendMode::Exclusion: return s + b - 2.0f * b * s;
        case BlendMode::Add: return std::min(1.0f, s + b);
    }
    // Reached only by a value without a case above. A mode added to the enum needs its formula
    // here, or the reference yields black for it.
    return 0.0f;
}

// Source-over with colours not premultiplied by alpha. The result alpha is a = sa + da × (1 - sa),
// and the blended colour counts only as far as the backdrop is present (da); the rest of the
// source keeps its own colour. Red at alpha 128 over opaque blue: sa = 0.502, a = 1, red 255 ×
// 0.502 = 128, blue 255 × 0.498 = 127.
Rgba8 ref_pixel(Rgba8 src, Rgba8 dst, BlendMode m, float opacity) {
    const float sa = (src[3] / 255.0f) * opacity;
    // Written as a negated comparison so that NaN also returns here. The backdrop comes back byte
    // for byte, including any colour stored under alpha 0.
    if (!(sa > 0.0f)) return dst;
    const float da = dst[3] / 255.0f;
    const float a = (1.0f - sa) * da + sa;
    if (!(a > 0.0f)) return dst;
    Rgba8 out{};
    for (int c = 0; c < 3; ++c) {
        const float cs = src[c], cb = dst[c];
        float v;
        if (m == BlendMode::Normal) {
            // The general formula with the blend equal to cs, where the two source terms add up to
            // cs × sa. Skipping the detour through / 255 and × 255 avoids float error that could
            // tip a value lying near a half.
            v = (cs * sa + cb * da * (1.0f - sa)) / a;
        } else {
            const float bl = ref_blend(m, cb / 255.0f, cs / 255.0f);
            v = ((bl * 255.0f * da + cs * (1.0f - da)) * sa + cb * da * (1.0f - sa)) / a;
        }
        // std::round takes halves away from zero, and the lane code has to agree with that. The
        // clamp comes before the cast because converting an out-of-range float to an integer is
        // undefined.
        out[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    }
    out[3] = static_cast<std::uint8_t>(std::clamp(std::round(a * 255.0f), 0.0f, 255.0f));
    return out;
}

std::string px(Rgba8 c) {
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]) + ")";
}

// Random colours with alphas biased towards 0 and 255, so that runs and
// both special backdrops occur.
RgbaImage random_pixels(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
    auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xff); };
    // Of eight equally likely draws three give alpha 255, two give 0 and three a random byte,
    // which may itself be 0 or 255.
    auto alpha = [&] {
        const auto r = rng() % 8;
        return r < 3 ? std::uint8_t{255} : r < 5 ? std::uint8_t{0} : byte();
    };
    RgbaImage img = RgbaImage::create(w, h);
    // A braced list is evaluated from left to right, so the bytes are taken from the generator in
    // a fixed order and a seed gives the same image everywhere.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) img.set(x, y, {byte(), byte(), byte(), alpha()});
    return img;
}

// The list reaches below FLT_MIN, the smallest normal float: 1e-40 and 1e-44 are subnormal. Over a
// transparent backdrop such an opacity still replaces the colour although the alpha rounds to 0,
// so code that flushes subnormals to zero would give other bytes. With source alpha 1, 1e-44 / 255
// underflows to 0 and the pixel must stay unchanged.
const float kOpacities[] = {1.0f, 0.5f, 0.999f, 0.93f, 0.0037f, 1e-36f, FLT_MIN, 1e-40f, 1e-44f, 0.73f};

// Every pixel of `out` against the formula for src over dst; at most five
// failures reported.
void expect_formula(const RgbaImage& src, const RgbaImage& dst, const RgbaImage& out, BlendMode mode, float opacity,
                    const std::string& what) {
    // Both loops test the counter, so the fifth mismatch ends the whole scan and not just the
    // current row.
    int bad = 0;
    for (std::uint32_t y = 0; y < src.height && bad < 5; ++y)
        for (std::uint32_t x = 0; x < src.width && bad < 5; ++x) {
            const Rgba8 want = ref_pixel(src.get(x, y), dst.get(x, y), mode, opacity);
            if (out.get(x, y) != want) {
                ++bad;
                ADD_FAILURE() << what << " " << blend_mode_name(mode) << " opacity " << opacity << ": "
                              << px(src.get(x, y)) << " over " << px(dst.get(x, y)) << " gave " << px(out.get(x, y))
                              << ", formula " << px(want);
            }
        }
}

// The row functions of `mode` at every lane width this processor runs.
std::vector<std::pair<std::string, BlendRowFn>> row_fns(BlendMode mode) {
    // The 4-lane version is listed unconditionally, so callers have at least one function to test.
    std::vector<std::pair<std::string, BlendRowFn>> fns = {{"4 lanes", blend_row_fn<Lanes<4>>(mode)}};
    // Asked at run time, because executing AVX2 instructions on a processor without them would
    // kill the test process. A null pointer means there is no wide version to test for this mode.
    if (__builtin_cpu_supports("avx2") && wide_blend_row(mode) != nullptr) {
        fns.emplace_back("8 lanes", wide_blend_row(mode));
    }
    return fns;
}

}  // namespace

TEST(Composite, WorkedValues) {
    struct Case {
        BlendMode mode;
        Rgba8 src, dst;
        float opacity;
        Rgba8 want;
    };
    // ColorDodge, 128 over 100: 100 / (255 - 128) = 0.787, times 255 is 201. ColorBurn, 128 over
    // 200: 1 - 55 / 128 = 0.570, giving 145. HardLight, 200 over 100, takes the screen branch:
    // 0.392 + 0.569 - 0.392 × 0.569 = 0.738, giving 188. Multiply over a backdrop of alpha 0
    // returns the source, since there is nothing to multiply with.
    const Case cases[] = {
        {BlendMode::Normal, {255, 0, 0, 128}, {0, 0, 255, 255}, 1.0f, {128, 0, 127, 255}},
        {BlendMode::Normal, {255, 0, 0, 128}, {0, 0, 0, 0}, 1.0f, {255, 0, 0, 128}},
        {BlendMode::Normal, {255, 0, 0, 255}, {0, 0, 255, 255}, 0.5f, {128, 0, 128, 255}},
        {BlendMode::Multiply, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {100, 50, 25, 255}},
        {BlendMode::Screen, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {228, 178, 153, 255}},
        {BlendMode::Multiply, {128, 128, 128, 255}, {200, 100, 50, 0}, 1.0f, {128, 128, 128, 255}},
        {BlendMode::Difference, {255, 255, 255, 255}, {200, 100, 50, 255}, 1.0f, {55, 155, 205, 255}},
        {BlendMode::Add, {200, 200, 200, 255}, {100, 100, 100, 255}, 1.0f, {255, 255, 255, 255}},
        // Opaque over opaque gives B × 255 rounded; each branch of each mode.
        {BlendMode::Darken, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {128, 100, 50, 255}},
        {BlendMode::Lighten, {128, 128, 128, 255}, {200, 100, 50, 255}, 1.0f, {200, 128, 128, 255}},
        {BlendMode::Overlay, {100, 100, 100, 255}, {0, 255, 64, 255}, 1.0f, {0, 255, 50, 255}},
        {BlendMode::HardLight, {0, 255, 200, 255}, {100, 100, 100, 255}, 1.0f, {0, 255, 188, 255}},
        {BlendMode::ColorDodge, {0, 255, 128, 255}, {0, 100, 100, 255}, 1.0f, {0, 255, 201, 255}},
        {BlendMode::ColorBurn, {0, 255, 128, 255}, {255, 100, 200, 255}, 1.0f, {255, 100, 145, 255}},
        {BlendMode::SoftLight, {0, 255, 255, 255}, {128, 64, 51, 255}, 1.0f, {64, 128, 114, 255}},
        {BlendMode::Exclusion, {255, 0, 128, 255}, {200, 100, 50, 255}, 1.0f, {55, 100, 128, 255}},
        // Opacity is clamped again: 1.7 draws at 1, NaN and negatives draw nothing.
        {BlendMode::Normal, {255, 0, 0, 128}, {0, 0, 255, 255}, 1.7f, {128, 0, 127, 255}},
        {BlendMode::Normal, {255, 0, 0, 255}, {0, 0, 255, 255}, std::nanf(""), {0, 0, 255, 255}},
        {BlendMode::Screen, {255, 0, 0, 255}, {0, 0, 255, 255}, -1.0f, {0, 0, 255, 255}},
        // A transparent source pixel leaves the backdrop alone in every mode.
        {BlendMode::Difference, {255, 255, 255, 0}, {10, 20, 30, 40}, 1.0f, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(blend_mode_name(c.mode)) + " " + px(c.src) + " over " + px(c.dst));
        EXPECT_EQ(px(draw_one(c.src, c.dst, c.mode, c.opacity)), px(c.want));
    }
}

// Every shortcut (opaque runs copied, transparent pixels skipped, transparent
// backdrop, division by one) must give the bytes of the plain formula.
TEST(Composite, FastPathsMatchThePlainFormula) {
    std::mt19937 rng(1234);
    // 509 leaves a remainder for both widths: 127 steps of four and one pixel, or 63 steps of
    // eight and five. Seven rows also exercise the step from one row to the next.
    constexpr std::uint32_t w = 509, h = 7;
    for (int m = 0; m < kBlendModeCount; ++m) {
        const auto mode = static_cast<BlendMode>(m);
        for (float opacity : kOpacities) {
            const RgbaImage src = random_pixels(rng, w, h), dst = random_pixels(rng, w, h);
            // Drawing happens in place, and the formula needs the old backdrop, so dst stays
            // untouched.
            RgbaImage out = dst;
            composite_layer(out, PixelRect{0, 0, w, h}, make_layer(src, 0, 0, mode), opacity);
            expect_formula(src, dst, out, mode, opacity, "composite_layer");
        }
    }
}

// The row functions four pixels at a time, and eight where the processor
// has AVX2, on rows of every length up to two steps of eight and beyond.
TEST(Composite, EveryLaneWidthMatchesThePlainFormula) {
    std::mt19937 rng(99);
    for (int m = 0; m < kBlendModeCount; ++m) {
        const auto mode = static_cast<BlendMode>(m);
        const auto fns = row_fns(mode);
        for (float opacity : kOpacities) {
            // Lengths below a full step run only the code for leftover pixels, 4, 8, 12 and 16 end
            // on a step of four, and 5, 9 and 17 leave one pixel over. Errors at the end of a row
            // show up here and not only in wide images.
            for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 509u}) {
                const RgbaImage src = random_pixels(rng, n, 1), dst = random_pixels(rng, n, 1);
                for (const auto& [name, fn] : fns) {
                    // Each width starts from the same source and backdrop, so a failure under one
                    // name only points at that width.
                    RgbaImage out = dst;
                    fn(src.data.data(), out.data.data(), n, opacity);
                    expect_formula(src, dst, out, mode, opacity, name + " n=" + std::to_string(n));
                }
            }
        }
    }
}

// Every source alpha over every backdrop alpha, with colours from 0 to 255,
// in every mode and lane width. A row keeps one source alpha, so whole
// steps of clear and of opaque pixels occur at both widths.
TEST(Composite, EveryAlphaPairMatchesThePlainFormula) {
    RgbaImage src = RgbaImage::create(256, 256), dst = RgbaImage::create(256, 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            const auto b = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
            // Source alpha is the row and backdrop alpha the column, which gives all 65536 pairs
            // once. Row 0 is entirely clear and row 255 entirely opaque. In the backdrop, x × 7
            // wraps at 256, and as 7 is odd each green value still occurs once per row.
            src.set(x, y, {b(x), b(255 - y), b(x ^ y), b(y)});
            dst.set(x, y, {b(y), b(x * 7), b(255 - x), b(x)});
        }
    for (int m = 0; m < kBlendModeCount; ++m) {
        const auto mode = static_cast<BlendMode>(m);
        const auto fns = row_fns(mode);
        // At 0.73 the opaque row is no longer opaque when drawn, so it has to be blended instead
        // of copied.
        for (float opacity : {1.0f, 0.73f}) {
            for (const auto& [name, fn] : fns) {
                RgbaImage out = dst;
                for (std::uint32_t y = 0; y < 256; ++y) fn(src.row(y), out.row(y), 256, opacity);
                expect_formula(src, dst, out, mode, opacity, name);
            }
        }
    }
}

TEST(Composite, PlacementAndClipping) {
    // 3×2 layer with distinct pixels, placed at (-1, 1), composited into the
    // canvas rectangle (0, 1)-(2, 3) offset so clipping happens on every side.
    RgbaImage img = RgbaImage::create(3, 2);
    // Red holds 10 × column + row, so a value read from the result names its layer pixel: 21 is
    // column 2, row 1.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) img.set(x, y, {static_cast<std::uint8_t>(10 * x + y), 0, 0, 255});
    Document doc;
    doc.width = doc.height = 4;
    doc.layers.push_back(make_layer(img, -1, 1));
    // The rectangle covers canvas columns 0 to 2 and rows 2 to 3, the layer columns -1 to 1 and
    // rows 1 to 2. They share two pixels; the rest of the result must be transparent.
    const RgbaImage out = composite_document(doc, PixelRect{0, 2, 3, 2});
    ASSERT_EQ(out.width, 3u);
    ASSERT_EQ(out.height, 2u);
    // Result (i, j) = canvas (i, 2 + j) = layer (i + 1, 1 + j).
    EXPECT_EQ(px(out.get(0, 0)), px({11, 0, 0, 255}));
    EXPECT_EQ(px(out.get(1, 0)), px({21, 0, 0, 255}));
    EXPECT_EQ(px(out.get(2, 0)), px({0, 0, 0, 0}));
    EXPECT_EQ(px(out.get(0, 1)), px({0, 0, 0, 0}));

    // Edges beyond the 32-bit range: the intersection is taken in 64 bits.
    constexpr std::int32_t far = std::numeric_limits<std::int32_t>::max() - 8;
    // No canvas size is set: the rectangle passed in decides what is drawn. The layer's bottom
    // edge lies at max + 1, so a 32-bit sum would turn negative and the layer would seem to end
    // above its own top.
    Document edge;
    edge.layers.push_back(make_layer(img, far, std::numeric_limits<std::int32_t>::max() - 1));
    const RgbaImage e = composite_document(edge, PixelRect{far + 1, std::numeric_limits<std::int32_t>::max(), 4, 4});
    EXPECT_EQ(px(e.get(0, 0)), px({11, 0, 0, 255}));
    EXPECT_EQ(px(e.get(1, 0)), px({21, 0, 0, 255}));
    EXPECT_EQ(px(e.get(2, 0)), px({0, 0, 0, 0}));
    EXPECT_EQ(px(e.get(0, 1)), px({0, 0, 0, 0}));

    // A target smaller than the rectangle it claims to cover is not overrun.
    RgbaImage small = RgbaImage::create(2, 2);
    // The rectangle claims 8 × 8 and the layer fills it, but the target has only 2 × 2 pixels, so
    // its real size has to limit the writes as well.
    composite_layer(small, PixelRect{0, 0, 8, 8}, solid(8, 8, {1, 2, 3, 255}), 1.0f);
    EXPECT_EQ(px(small.get(1, 1)), px({1, 2, 3, 255}));
}

TEST(Composite, LayersThatAreNotDrawnChangeNothing) {
    Document doc;
    doc.width = 4;
    doc.height = 4;
    doc.groups.push_back(Group{7, "hidden", false, 1.0f, false});
    EXPECT_TRUE(all_zero(composite_document(doc, PixelRect{0, 0, 4, 4})));

    // Each of these six layers drops out for a different reason: it lies outside the rectangle, is
    // hidden, sits in a hidden group, has opacity 0 or NaN, or has no image.
    Layer outside = solid(2, 2, {255, 0, 0, 255}, 10, 10);
    Layer hidden = solid(4, 4, {255, 0, 0, 255});
    hidden.visible = false;
    Layer in_hidden_group = solid(4, 4, {255, 0, 0, 255});
    in_hidden_group.group = 7;
    Layer clear = solid(4, 4, {255, 0, 0, 255}, 0, 0, BlendMode::Multiply);
    clear.opacity = 0.0f;
    Layer nan = solid(4, 4, {255, 0, 0, 255});
    nan.opacity = std::nanf("");
    Layer empty;
    for (Layer* l : {&outside, &hidden, &in_hidden_group, &clear, &nan, &empty}) doc.layers.push_back(*l);
    const RgbaImage out = composite_document(doc, PixelRect{0, 0, 4, 4});
    EXPECT_EQ(out.width, 4u);
    EXPECT_EQ(out.height, 4u);
    EXPECT_TRUE(all_zero(out));
    // One of the layers uses Multiply, but at opacity 0. A blend mode that is not drawn does not
    // count.
    EXPECT_FALSE(has_blended_layer(doc));
}

TEST(Composite, EffectiveOpacityAndBlendedLayers) {
    Document doc;
    doc.groups.push_back(Group{1, "half", true, 0.5f, false});
    doc.groups.push_back(Group{2, "hidden", false, 1.0f, false});
    doc.groups.push_back(Group{3, "nan", true, std::nanf(""), false});
    struct Case {
        float opacity;
        std::optional<std::uint64_t> group;
        bool visible;
        float want;
    };
    // Layer and group opacity multiply, after clamping 1.7 to 1 and -0.2 to 0. A group id that
    // does not exist, such as 99, is treated as no group, so the layer keeps 0.6. NaN in either
    // the layer or its group gives 0.
    const Case cases[] = {
        {0.8f, 1, true, 0.8f * 0.5f}, {1.7f, std::nullopt, true, 1.0f}, {-0.2f, std::nullopt, true, 0.0f},
        {0.6f, 2, true, 0.0f},        {0.6f, 99, true, 0.6f},           {0.6f, 99, false, 0.0f},
        {0.6f, 3, true, 0.0f},        {std::nanf(""), 1, true, 0.0f},
    };
    for (const Case& c : cases) {
        Layer l;
        l.opacity = c.opacity;
        l.group = c.group;
        l.visible = c.visible;
        EXPECT_EQ(effective_opacity(doc, l), c.want) << c.opacity << " group " << c.group.value_or(0);
    }

    // Grouped layer at 0.8 × 0.5: drawn at 0.4.
    doc.layers.push_back(solid(1, 1, {0, 0, 255, 255}));
    doc.layers.push_back(solid(1, 1, {255, 0, 0, 255}));
    doc.layers.back().opacity = 0.8f;
    doc.layers.back().group = 1;
    // Halving a float is exact, so 0.8f × 0.5f is the very value 0.4f and the two pixels can be
    // compared byte for byte.
    EXPECT_EQ(px(composite_document(doc, PixelRect{0, 0, 1, 1}).get(0, 0)),
              px(draw_one({255, 0, 0, 255}, {0, 0, 255, 255}, BlendMode::Normal, 0.4f)));

    // Only a drawn non-Normal layer counts.
    EXPECT_FALSE(has_blended_layer(doc));
    Layer screen = solid(1, 1, {1, 1, 1, 255}, 0, 0, BlendMode::Screen);
    // Group 2 is hidden, so the Screen layer is not drawn. Moving it to the unknown group 99 below
    // makes it visible again and changes the answer.
    screen.group = 2;
    doc.layers.push_back(screen);
    EXPECT_FALSE(has_blended_layer(doc));
    doc.layers.back().group = 99;
    EXPECT_TRUE(has_blended_layer(doc));
}

TEST(Composite, StacksBottomToTop) {
    // The first layer in the list is the bottom one. The grey Multiply layer covers only the right
    // pixel, so the left one shows the same stack without it.
    Document doc;
    doc.layers.push_back(solid(2, 1, {0, 0, 255, 255}));
    doc.layers.push_back(solid(1, 1, {128, 128, 128, 255}, 1, 0, BlendMode::Multiply));
    doc.layers.push_back(solid(2, 1, {255, 0, 0, 128}));
    const RgbaImage out = composite_document(doc, PixelRect{0, 0, 2, 1});
    const Rgba8 left = draw_one({255, 0, 0, 128}, {0, 0, 255, 255}, BlendMode::Normal, 1.0f);
    const Rgba8 mid = draw_one({128, 128, 128, 255}, {0, 0, 255, 255}, BlendMode::Multiply, 1.0f);
    // Starting from mid, an 8-bit pixel, means the document must round to bytes after each layer;
    // carrying floats through the stack could end one step away.
    const Rgba8 right = draw_one({255, 0, 0, 128}, mid, BlendMode::Normal, 1.0f);
    EXPECT_EQ(px(out.get(0, 0)), px(left));
    EXPECT_EQ(px(out.get(1, 0)), px(right));
    // Guards the test itself: if both pixels were equal, a Multiply layer that was skipped or
    // misplaced would go unnoticed.
    EXPECT_NE(px(left), px(right));
}

TEST(Composite, UnallocatableResult) {
    Document doc;
    // About 2^64 pixels of four bytes: the byte count does not even fit in 64 bits, so the size
    // has to be checked before it is multiplied out. The try_ form returns an error where the
    // plain form throws.
    const PixelRect huge{0, 0, 0xffffffffu, 0xffffffffu};
    auto r = try_composite_document(doc, huge);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("too large"), std::string::npos);
    EXPECT_THROW((void)composite_document(doc, huge), ImageAllocError);
}

// The document is drawn in bands of rows; the bytes must be those of drawing
// each layer over the whole result in turn.
TEST(Composite, DocumentEqualsLayerByLayer) {
    std::mt19937 rng(77);
    Document doc;
    doc.width = 83;
    doc.height = 61;
    doc.groups.push_back(Group{5, "g", true, 0.7f, false});
    for (int i = 0; i < 9; ++i) {
        // Widths of 10 to 99 and heights of 5 to 74, with offsets from -20, let layers stick out
        // of the rectangle or begin in the middle of it.
        const std::uint32_t w = 10 + rng() % 90, h = 5 + rng() % 70;
        RgbaImage img = RgbaImage::create(w, h);
        for (auto& b : img.data) b = static_cast<std::uint8_t>(rng());
        for (std::size_t p = 3; p < img.data.size(); p += 4)
            if (rng() % 3 == 0) img.data[p] = 255;
        Layer l = make_layer(std::move(img), static_cast<std::int32_t>(rng() % 100) - 20,
                             static_cast<std::int32_t>(rng() % 80) - 20, static_cast<BlendMode>(i % kBlendModeCount));
        // Layers 0, 3 and 6 are drawn at full opacity. Layer 8 gets 1.1, which effective_opacity
        // clamps to 1, and layers 1 and 5 are scaled by the 0.7 of their group.
        l.opacity = i % 3 == 0 ? 1.0f : 0.3f + 0.1f * static_cast<float>(i);
        if (i % 4 == 1) l.group = 5;
        doc.layers.push_back(std::move(l));
    }
    // Starts left of the canvas and ends before its last column and row, so the bands work with
    // offsets that differ from the canvas origin.
    const PixelRect rect{-3, 4, 80, 50};
    const RgbaImage out = composite_document(doc, rect);
    RgbaImage want = RgbaImage::create(rect.width, rect.height);
    // Each layer is drawn over the whole rectangle before the next. Bands give the same bytes only
    // if they keep the order of the layers and shift each one by the right number of rows.
    for (const Layer& l : doc.layers) composite_layer(want, rect, l, effective_opacity(doc, l));
    EXPECT_EQ(out.data, want.data);
    // Two empty results would also be equal, so this makes sure that something was drawn.
    EXPECT_FALSE(all_zero(out));
}

// The bottom layer meets a transparent result: every colour and alpha,
// drawn first in Normal at full opacity, must give the formula's pixel.
TEST(Composite, FirstLayerOntoTransparentMatchesTheFormula) {
    RgbaImage img = RgbaImage::create(256, 256);
    for (std::uint32_t a = 0; a < 256; ++a)
        for (std::uint32_t c = 0; c < 256; ++c)
            img.set(c, a, {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                           static_cast<std::uint8_t>(c ^ a), static_cast<std::uint8_t>(a)});
    Document doc;
    doc.width = 256;
    doc.height = 256;
    doc.layers.push_back(make_layer(img, 0, 0, BlendMode::Normal));
    // A single transparent pixel: it changes no byte, but the document now has more than one
    // layer.
    doc.layers.push_back(make_layer(RgbaImage::create(1, 1), 0, 0, BlendMode::Normal));
    // Over a transparent backdrop the formula returns the source pixel unchanged, except in row 0:
    // there alpha is 0, and the result must be four zeros although the source still holds colour.
    // Copying the layer's bytes as they are would fail in that row.
    const RgbaImage out = composite_document(doc, PixelRect{0, 0, 256, 256});
    for (std::uint32_t a = 0; a < 256; ++a)
        for (std::uint32_t c = 0; c < 256; ++c)
            ASSERT_EQ(out.get(c, a), ref_pixel(img.get(c, a), {0, 0, 0, 0}, BlendMode::Normal, 1.0f)) << c << "," << a;
}

// A bottom layer over the whole width writes every pixel of its rows, its
// transparent ones as zeros, so what the result's memory held before never
// shows; rows and columns it does not cover are cleared.
TEST(Composite, TheBottomLayerLeavesNoOldBytesBehind) {
    std::mt19937 rng(5);
    // The bottom layer has six of the nine rows. Placed at 0 it leaves rows 6 to 8 uncovered,
    // placed at 3 it leaves rows 0 to 2, so clearing is tested on both sides.
    for (const std::int32_t top : {0, 3}) {
        Document doc;
        doc.width = 83;
        doc.height = 9;
        RgbaImage bottom = random_pixels(rng, 83, 6);
        // Makes the last column transparent. At 83 pixels a row, column 82 falls among the three
        // left over after ten steps of eight, so the zeros must also come from the code for the
        // remainder.
        for (std::uint32_t y = 0; y < 6; ++y) bottom.pixel(82, y)[3] = 0;
        doc.layers.push_back(make_layer(std::move(bottom), 0, top));
        // Covers all nine rows, so it also blends onto the rows the bottom layer misses. Multiply
        // depends on the backdrop, and old bytes left there would change its result too.
        Layer over = make_layer(random_pixels(rng, 40, 9), 20, 0, BlendMode::Multiply);
        over.opacity = 0.6f;
        doc.layers.push_back(std::move(over));
        const PixelRect rect{0, 0, 83, 9};
        // The target starts full of a visible colour instead of zeros, so each byte that the
        // drawing fails to write stays recognisable.
        RgbaImage out = RgbaImage::filled(83, 9, {0xab, 0xcd, 0xef, 0x55});
        composite_document_into(doc, rect, out);
        RgbaImage want = RgbaImage::create(83, 9);
        for (const Layer& l : doc.layers) composite_layer(want, rect, l, effective_opacity(doc, l));
        EXPECT_EQ(out.data, want.data) << "bottom layer at row " << top;
    }
}
