#include "app/ui/interface_fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ui/wide_glyphs.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

using Keys = std::vector<std::string>;

// Stand-in faces: the definitions only look at presence and identity.
core::FaceData fake(const std::uint8_t* tag) { return core::FaceData{"x", std::span(tag, 1), 0}; }

InterfaceFontFiles all_files() {
    static const std::uint8_t tags[9] = {};
    InterfaceFontFiles f;
    f.inter = fake(&tags[0]);
    f.inter_medium = fake(&tags[1]);
    f.inter_semibold = fake(&tags[2]);
    f.toolkit_sans = fake(&tags[3]);
    f.toolkit_mono = fake(&tags[4]);
    f.zh_hant = fake(&tags[5]);
    f.zh_hans = fake(&tags[6]);
    f.ja = fake(&tags[7]);
    f.system_ui = fake(&tags[8]);
    return f;
}

const Keys& family(const FontDefinitions& d, FontFamily f) { return d.families[static_cast<std::size_t>(f)]; }

TEST(UiFontDefinitions, FamiliesAreTheWeightThenTheSystemFontsThenTheToolkits) {
    const auto en = make_font_definitions(Lang::En, all_files(), true);
    EXPECT_EQ(family(en, FontFamily::Proportional), (Keys{"inter", "system-ui", "toolkit-sans"}));
    EXPECT_EQ(family(en, FontFamily::SansMedium), (Keys{"inter-medium", "system-ui", "toolkit-sans"}));
    EXPECT_EQ(family(en, FontFamily::SansSemibold), (Keys{"inter-semibold", "system-ui", "toolkit-sans"}));
    EXPECT_EQ(family(en, FontFamily::Monospace), (Keys{"inter", "system-ui", "toolkit-mono"}));
    EXPECT_EQ(family(en, FontFamily::MonoMedium), (Keys{"inter-medium", "system-ui", "toolkit-mono"}));

    struct Case {
        Lang lang;
        Keys system;
    };
    const Case cases[] = {
        {Lang::Ko, {"system-ui"}},           {Lang::Ja, {"system-ja", "system-ui"}},
        {Lang::ZhHans, {"system-zh", "system-ui"}}, {Lang::ZhHant, {"system-zh", "system-ui"}},
        {Lang::De, {"system-ui"}},           {Lang::Pt, {"system-ui"}},
    };
    for (const auto& c : cases) {
        const auto d = make_font_definitions(c.lang, all_files(), true);
        EXPECT_EQ(family(d, FontFamily::Proportional), build_font_fallback_list("inter", c.system, Keys{"toolkit-sans"}))
            << lang_name(c.lang);
    }
    // Each Chinese script gets its own font.
    const auto files = all_files();
    const auto hant = make_font_definitions(Lang::ZhHant, files, true);
    const auto zh = std::find_if(hant.sources.begin(), hant.sources.end(), [](const FontSource& s) { return s.key == "system-zh"; });
    ASSERT_NE(zh, hant.sources.end());
    EXPECT_EQ(zh->face.bytes.data(), files.zh_hant->bytes.data());
}

TEST(UiFontDefinitions, MissingFontsAreLeftOut) {
    auto files = all_files();
    files.zh_hant.reset();  // no Traditional Chinese font: no stand-in from the Simplified one
    const auto hant = make_font_definitions(Lang::ZhHant, files, true);
    EXPECT_EQ(family(hant, FontFamily::Proportional), (Keys{"inter", "system-ui", "toolkit-sans"}));
    for (const auto& s : hant.sources) EXPECT_NE(s.key, "system-zh");

    files.system_ui.reset();
    EXPECT_EQ(family(make_font_definitions(Lang::De, files, true), FontFamily::Monospace), (Keys{"inter", "toolkit-mono"}));

    // Japanese then German: the Japanese font leaves every family.
    const auto ja = make_font_definitions(Lang::Ja, all_files(), true);
    const auto de = make_font_definitions(Lang::De, all_files(), true);
    EXPECT_EQ(family(ja, FontFamily::SansSemibold)[1], "system-ja");
    for (const auto& keys : de.families) EXPECT_EQ(std::count(keys.begin(), keys.end(), "system-ja"), 0);
    EXPECT_FALSE(ja == de);
}

TEST(UiFontDefinitions, WithoutSystemFontsEveryFamilyIsStillBound) {
    const auto d = make_font_definitions(Lang::Ja, all_files(), false);
    EXPECT_EQ(family(d, FontFamily::SansMedium), (Keys{"inter-medium", "toolkit-sans"}));
    EXPECT_EQ(family(d, FontFamily::MonoMedium), (Keys{"inter-medium", "toolkit-mono"}));
    for (const auto& s : d.sources) EXPECT_FALSE(s.key.starts_with("system-")) << s.key;
}

// ---- the atlas, with the fonts of this system -----------------------------------

class UiFontAtlas : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ImGui::CreateContext(); }
    static void TearDownTestSuite() { ImGui::DestroyContext(); }
};

TEST_F(UiFontAtlas, EveryCharacterOfEachLanguageHasAGlyphInEveryStyle) {
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const Lang lang = static_cast<Lang>(l);
        install_fonts(lang, true);
        const AtlasStats stats = atlas_stats();
        std::printf("atlas %s: %d x %d, %zu glyphs, %.1f ms\n", std::string(lang_name(lang)).c_str(), stats.width,
                    stats.height, stats.glyphs, stats.build_ms);
        std::vector<std::string_view> texts;
        for (const auto& row : translation_table()) texts.push_back(row.cells[l]);
        for (std::size_t n = 0; n < kLangCount; ++n) texts.push_back(lang_native_name(static_cast<Lang>(n)));
        for (std::size_t s = 0; s < kTextStyleCount; ++s) {
            const ImFont* font = style_font(static_cast<TextStyle>(s));
            ASSERT_NE(font, nullptr);
            std::size_t missing = 0;
            for (std::string_view text : texts) {
                for (const char32_t c : core::decode_utf8_lossy(text)) {
                    if (c < 0x20 || c > 0xFFFF) continue;
                    if (font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
                        if (++missing <= 5) {
                            ADD_FAILURE() << lang_name(lang) << " " << text_style_font(static_cast<TextStyle>(s)).name
                                          << ": no glyph for U+" << std::hex << static_cast<std::uint32_t>(c) << " in \""
                                          << text << "\"";
                        }
                    }
                }
            }
            EXPECT_EQ(missing, 0u) << lang_name(lang);
        }
    }
}

TEST_F(UiFontAtlas, BakesAtDevicePixelsAndKeepsTheSizesInPoints) {
    install_fonts(Lang::En, false);
    rebuild_fonts_if_needed();
    const auto measure = [] {
        ImFont* body = style_font(TextStyle::Body);
        const ImFontGlyph* h = body->FindGlyphNoFallback('H');
        return std::tuple{body->FontSize, body->FontSize * body->Scale, h != nullptr ? h->Y1 - h->Y0 : 0.0f,
                          body->CalcTextSizeA(body->FontSize * body->Scale, FLT_MAX, 0.0f, "Layer properties").x};
    };
    const auto [px1, pt1, h1, w1] = measure();
    const std::size_t builds = atlas_stats().builds;
    set_font_pixels_per_point(2.0f);
    EXPECT_TRUE(fonts_pending());
    EXPECT_TRUE(rebuild_fonts_if_needed());
    const auto [px2, pt2, h2, w2] = measure();
    EXPECT_EQ(atlas_stats().builds, builds + 1);
    EXPECT_NEAR(px2, 2.0f * px1, 1.0f);  // the glyphs are drawn at twice the pixels
    EXPECT_NEAR(h2, 2.0f * h1, 1.0f);
    EXPECT_NEAR(pt2, pt1, 0.5f);  // and laid out at the same points
    EXPECT_NEAR(w2, w1, w1 * 0.05f);
    set_font_pixels_per_point(2.0f);
    EXPECT_FALSE(fonts_pending());
    set_font_pixels_per_point(std::nanf(""));  // unusable: back to 1
    EXPECT_TRUE(rebuild_fonts_if_needed());
    EXPECT_EQ(std::get<0>(measure()), px1);
}

TEST_F(UiFontAtlas, BakesOnlyWhatIsNeededAndSharesTheFallbackGlyphs) {
    install_fonts(Lang::En, true);
    ImFont* body = style_font(TextStyle::Body);
    ImFont* medium = family_font(FontFamily::SansMedium, 13.0f);
    // No Chinese text is shown in English beyond the native language names.
    EXPECT_EQ(body->FindGlyphNoFallback(0x6F22), nullptr);  // 漢
    const auto* jian_body = body->FindGlyphNoFallback(0x7B80);  // 简, from "简体中文"
    const auto* jian_medium = medium->FindGlyphNoFallback(0x7B80);
    ASSERT_NE(jian_body, nullptr);
    ASSERT_NE(jian_medium, nullptr);
    // One bake of the fallback font per size, shared by the families.
    EXPECT_EQ(jian_body->U0, jian_medium->U0);
    EXPECT_EQ(jian_body->V0, jian_medium->V0);
    // The interface typeface's own weights are baked per family.
    EXPECT_NE(body->FindGlyphNoFallback('A')->U0, medium->FindGlyphNoFallback('A')->U0);
    // The ideograph sits on the Latin baseline: its bottom is near that of a
    // descender-free Latin letter.
    EXPECT_NEAR(jian_body->Y1, body->FindGlyphNoFallback('H')->Y1, 3.0f);
}

TEST_F(UiFontAtlas, NewCharactersOnScreenAreBakedBeforeTheNextFrame) {
    install_fonts(Lang::En, true);
    EXPECT_FALSE(rebuild_fonts_if_needed());
    note_text("plain ascii and “quotes” … from the table");
    EXPECT_FALSE(rebuild_fonts_if_needed());
    const std::size_t builds = atlas_stats().builds;
    note_text("漢字レイヤー.png");
    EXPECT_TRUE(rebuild_fonts_if_needed());
    EXPECT_EQ(atlas_stats().builds, builds + 1);
    EXPECT_NE(style_font(TextStyle::Body)->FindGlyphNoFallback(0x6F22), nullptr);
    EXPECT_NE(style_font(TextStyle::EmptyTitle)->FindGlyphNoFallback(0x30EC), nullptr);  // レ
    EXPECT_FALSE(rebuild_fonts_if_needed());
    // Characters no font has, and ones beyond 16 bits, do not rebuild every frame.
    note_text("\xF0\x9F\x98\x80 \xEE\x80\x80");
    rebuild_fonts_if_needed();
    note_text("\xF0\x9F\x98\x80 \xEE\x80\x80");
    EXPECT_FALSE(rebuild_fonts_if_needed());
    // A language change keeps what was noted.
    install_fonts(Lang::De, true);
    EXPECT_NE(style_font(TextStyle::Body)->FindGlyphNoFallback(0x6F22), nullptr);
}

TEST_F(UiFontAtlas, CharactersAboveSixteenBitsAreBakedUnderFreePrivateUseCodePoints) {
    install_fonts(Lang::En, true);
    // An emoji, a CJK Extension B ideograph, and a Private Use character
    // of the user's own that the mapping must leave alone.
    const std::string emoji = "A\xF0\x9F\x98\x80" "B";  // A😀B
    const std::string ideograph = "\xF0\xA0\xAE\xB7";   // 𠮷 U+20BB7
    const std::string own = "\xEF\xA3\xBF";              // U+F8FF
    note_text(emoji + ideograph + own);
    EXPECT_TRUE(rebuild_fonts_if_needed());

    std::string buffer;
    const std::u32string spelt = core::decode_utf8_lossy(atlas_text(emoji + ideograph + own, buffer));
    ASSERT_EQ(spelt.size(), 5u);
    EXPECT_EQ(spelt[0], U'A');
    EXPECT_EQ(spelt[2], U'B');
    EXPECT_EQ(spelt[4], U'\xF8FF');
    const char32_t face_code = spelt[1], ideograph_code = spelt[3];
    for (const char32_t c : {face_code, ideograph_code}) {
        EXPECT_GE(c, 0xE000u);
        EXPECT_LE(c, 0xF8FFu);
        EXPECT_NE(c, U'\xF8FF');
    }
    EXPECT_NE(face_code, ideograph_code);

    int tex_w = 0, tex_h = 0;
    unsigned char* alpha = nullptr;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&alpha, &tex_w, &tex_h);
    ASSERT_NE(alpha, nullptr);
    for (std::size_t s = 0; s < kTextStyleCount; ++s) {
        const ImFont* font = style_font(static_cast<TextStyle>(s));
        const ImFontGlyph* h = font->FindGlyphNoFallback('H');
        for (const char32_t c : {face_code, ideograph_code}) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            ASSERT_NE(g, nullptr) << text_style_font(static_cast<TextStyle>(s)).name;
            EXPECT_GT(g->AdvanceX, 0.0f);
            // On the Latin baseline, and its pixels are in the texture.
            EXPECT_NEAR(g->Y1, h->Y1, font->FontSize * 0.25f);
            std::uint64_t ink = 0;
            for (int y = static_cast<int>(g->V0 * tex_h); y < static_cast<int>(g->V1 * tex_h); ++y) {
                for (int x = static_cast<int>(g->U0 * tex_w); x < static_cast<int>(g->U1 * tex_w); ++x) {
                    ink += alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(tex_w) + static_cast<std::size_t>(x)];
                }
            }
            EXPECT_GT(ink, 0u) << text_style_font(static_cast<TextStyle>(s)).name;
        }
    }
    // Text without such characters is handed back as it is; measuring and
    // drawing agree on the mapped text.
    const std::string plain = "Layer 1";
    EXPECT_EQ(atlas_text(plain, buffer).data(), plain.data());
    // The mapping survives a rebuild for another language.
    install_fonts(Lang::De, true);
    EXPECT_EQ(core::decode_utf8_lossy(atlas_text(emoji, buffer))[1], face_code);
    EXPECT_NE(style_font(TextStyle::Body)->FindGlyphNoFallback(static_cast<ImWchar>(face_code)), nullptr);
}

TEST_F(UiFontAtlas, InsideAFrameTheRebuildWaits) {
    install_fonts(Lang::En, true);
    const std::size_t builds = atlas_stats().builds;
    ImGui::GetIO().Fonts->Locked = true;  // as between NewFrame and Render
    install_fonts(Lang::Ko, true);
    EXPECT_EQ(atlas_stats().builds, builds);
    ImGui::GetIO().Fonts->Locked = false;
    EXPECT_TRUE(rebuild_fonts_if_needed());
    EXPECT_NE(style_font(TextStyle::Body)->FindGlyphNoFallback(0xD30C), nullptr);  // 파 of "파일"
}

// The atlas built on a worker before any context exists holds the very
// glyphs the context would bake itself, and a context made around it takes
// it as it is: no second bake, the body text style as the default font.
TEST_F(UiFontAtlas, FontsBuiltAheadAreTheContextsOwnBake) {
    struct Baked {
        int width = 0, height = 0;
        std::vector<unsigned char> alpha;
        bool operator==(const Baked&) const = default;
    };
    const auto baked = [](ImFontAtlas& atlas) {
        Baked b;
        unsigned char* pixels = nullptr;
        atlas.GetTexDataAsAlpha8(&pixels, &b.width, &b.height);
        b.alpha.assign(pixels, pixels + static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height));
        return b;
    };
    struct Case {
        Lang lang;
        float pixels_per_point;
    };
    for (const Case c : {Case{Lang::En, 1.0f}, Case{Lang::Ja, 1.5f}}) {
        SCOPED_TRACE(lang_name(c.lang));
        set_font_pixels_per_point(c.pixels_per_point);
        install_fonts(c.lang, true);
        rebuild_fonts_if_needed();
        const Baked own = baked(*ImGui::GetIO().Fonts);

        ImGuiContext* outer = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(nullptr);
        FontsAhead ahead(c.lang, true, c.pixels_per_point);
        ImFontAtlas* atlas = ahead.take();
        ASSERT_NE(atlas, nullptr);
        const std::size_t builds = atlas_stats().builds;
        ImGuiContext* shared = ImGui::CreateContext(atlas);
        install_fonts(c.lang, true);
        EXPECT_EQ(atlas_stats().builds, builds);
        EXPECT_FALSE(fonts_pending());
        EXPECT_EQ(ImGui::GetIO().Fonts, atlas);
        EXPECT_EQ(ImGui::GetIO().FontDefault, style_font(TextStyle::Body));
        EXPECT_EQ(style_font(TextStyle::Body)->ContainerAtlas, atlas);
        EXPECT_TRUE(baked(*atlas) == own);
        ImGui::DestroyContext(shared);
        ImGui::SetCurrentContext(outer);
    }
    set_font_pixels_per_point(1.0f);
}

// Malformed UTF-8 (a file name in another encoding) reaches the toolkit
// with each bad part as one U+FFFD: the toolkit itself would take the
// characters after a bad lead byte with it.
TEST(AtlasText, MalformedUtf8ShowsOneReplacementForEachBadPartOnly) {
    const struct {
        std::string text;
        std::u32string shown;
    } cases[] = {
        {"caf\xE9.png", U"caf\uFFFD.png"},
        {"a\xE2\x82" "b", U"a\uFFFD" "b"},
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"x\xFF\xFEy", U"x\uFFFD\uFFFDy"},
    };
    for (const auto& c : cases) {
        std::string buffer;
        const std::string_view given = atlas_text(c.text, buffer);
        // Decoded as the toolkit decodes what it draws.
        std::u32string drawn;
        for (const char* p = given.data(); p < given.data() + given.size();) {
            unsigned int ch = 0;
            p += ImTextCharFromUtf8(&ch, p, given.data() + given.size());
            drawn.push_back(ch);
        }
        EXPECT_EQ(drawn, c.shown) << c.text;
    }
}

}  // namespace
}  // namespace kestro
