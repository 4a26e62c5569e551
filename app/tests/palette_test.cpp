/*
 * Checks the two built-in palettes and their way into an ImGui style. Palette colours are
 * premultiplied, while ImGui multiplies by alpha itself when it blends, so the tests cover the
 * stored form, the conversion back to straight alpha and the style that results. One helper copies
 * the colours out of a palette record as a block, another turns ImGui's float colours into bytes,
 * so that both sides compare as whole values.
 */
#include "app/ui/palette.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "app/settings.hpp"
#include "app/ui/theme.hpp"

namespace kestro {
namespace {

// Index 44 is the 45th colour, so this ties the count in colours() to the record's layout. A
// colour inserted ahead of red breaks the build until both numbers follow.
static_assert(offsetof(Palette, red) == 44 * sizeof(core::Rgba8), "the 45 colours lead the record");

std::array<core::Rgba8, 45> colours(const Palette& p) {
    std::array<core::Rgba8, 45> out;
    std::memcpy(out.data(), &p, sizeof out);
    return out;
}

core::Rgba8 bytes(const ImVec4& v) {
    // Rounds because a byte that went through a float may return as 19.999998, which a bare cast
    // would cut to 19.
    auto b = [](float f) { return static_cast<std::uint8_t>(std::round(f * 255.0f)); };
    return {b(v.x), b(v.y), b(v.z), b(v.w)};
}

TEST(Palette, ColoursArePremultiplied) {
    for (const Palette* p : {&dark_palette, &light_palette}) {
        for (const core::Rgba8& c : colours(*p)) {
            // A premultiplied channel is at most its alpha: with alpha 15, even white is stored as
            // 15.
            EXPECT_LE(c[0], c[3]);
            EXPECT_LE(c[1], c[3]);
            EXPECT_LE(c[2], c[3]);
        }
    }
    EXPECT_FALSE(dark_palette.is_light);
    EXPECT_TRUE(light_palette.is_light);
    // The dark selected segment has only its shadow.
    EXPECT_EQ(dark_palette.segment_elevation.stroke_width, 0.0f);
    EXPECT_EQ(light_palette.segment_elevation.stroke_width, 0.5f);
}

TEST(Palette, ThemeModeChoosesThePalette) {
    struct Case {
        ThemeMode mode;
        bool system_dark;
        const Palette* expected;
    };
    const Case cases[] = {
        {ThemeMode::Dark, false, &dark_palette},  {ThemeMode::Dark, true, &dark_palette},
        {ThemeMode::Light, true, &light_palette}, {ThemeMode::Light, false, &light_palette},
        {ThemeMode::System, true, &dark_palette}, {ThemeMode::System, false, &light_palette},
    };
    // Compares addresses, so palette_for has to hand out the shared palette itself and not a copy.
    // The system flag matters for ThemeMode::System alone.
    for (const auto& c : cases) EXPECT_EQ(&palette_for(c.mode, c.system_dark), c.expected);
}

TEST(Palette, UnpremultipliesForTheToolkit) {
    struct Case {
        core::Rgba8 in, out;
    };
    // Each channel becomes c × 255 / alpha, rounded: 7 at alpha 64 gives 27.9, so 28. A zero alpha
    // gives zeros instead of a division by zero, and 9 at alpha 8 would be 287 and stops at 255.
    const Case cases[] = {
        {{0, 0, 0, 15}, {0, 0, 0, 15}},          {{20, 20, 20, 20}, {255, 255, 255, 20}},
        {{7, 29, 58, 64}, {28, 116, 231, 64}},   {{242, 242, 245, 255}, {242, 242, 245, 255}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},            {{9, 0, 0, 8}, {255, 0, 0, 8}},  // out of range saturates
        {{89, 89, 89, 89}, {255, 255, 255, 89}},
    };
    for (const auto& c : cases) EXPECT_EQ(unpremultiply(c.in), c.out);
    // (0, 0, 0, 15) over white darkens by about 6 %, it is no black fill.
    const core::Rgba8 s = unpremultiply(light_palette.hover_overlay);
    // Straight-alpha blending over white: 0 × 15 / 255 + 255 × (1 - 15 / 255) = 240.
    const float over_white = static_cast<float>(s[0]) * s[3] / 255.0f + 255.0f * (1.0f - s[3] / 255.0f);
    EXPECT_NEAR(over_white, 240.0f, 0.5f);
}

TEST(Palette, AppliedStyleStartsFromTheMatchingBaseAndTakesThePalette) {
    for (const Palette* p : {&dark_palette, &light_palette}) {
        ImGuiStyle base;
        if (p->is_light) {
            ImGui::StyleColorsLight(&base);
        } else {
            ImGui::StyleColorsDark(&base);
        }
        ImGuiStyle style;
        // Leftovers of an earlier theme must not survive.
        style.Colors[ImGuiCol_PlotLines] = ImVec4(0.1f, 0.2f, 0.3f, 0.4f);
        // Alpha is no colour; its return to 1 below shows that apply_palette resets more than the
        // colour table.
        style.Alpha = 0.5f;
        apply_palette(*p, style);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_Text]), p->text);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_WindowBg]), p->popup_bg);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_FrameBg]), p->field_bg);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_Border]), p->field_border);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_Separator]), p->panel_edge);
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_ButtonActive]), p->well_fill);
        // ImGui applies alpha once more, so translucent entries are unpremultiplied first, or they
        // would come out too dark.
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_ButtonHovered]), unpremultiply(p->hover_overlay));
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_TextSelectedBg]), unpremultiply(p->accent_soft));
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_ModalWindowDimBg]), unpremultiply(p->scrim));
        // Untouched colours are the base style's.
        EXPECT_EQ(bytes(style.Colors[ImGuiCol_PlotLines]), bytes(base.Colors[ImGuiCol_PlotLines]));
        EXPECT_EQ(style.Alpha, 1.0f);
        EXPECT_EQ(style.WindowRounding, 10.0f);
        EXPECT_EQ(style.FrameRounding, 6.0f);
        EXPECT_EQ(style.ItemSpacing.x, 8.0f);
        EXPECT_EQ(style.ItemSpacing.y, 6.0f);
        EXPECT_EQ(style.WindowPadding.x, 16.0f);
        EXPECT_EQ(style.ScrollbarSize, 6.0f);
        EXPECT_EQ(style.IndentSpacing, 12.0f);
    }
}

TEST(Palette, ThemeLabelsAreTranslated) {
    const Lang saved = current_lang();
    set_current_lang(Lang::De);
    EXPECT_EQ(theme_label(ThemeMode::System), "Systemeinstellung verwenden");
    set_current_lang(Lang::En);
    EXPECT_EQ(theme_label(ThemeMode::Dark), "Dark");
    EXPECT_EQ(theme_label(ThemeMode::Light), "Light");
    EXPECT_EQ(theme_label(ThemeMode::System), "Use system setting");
    set_current_lang(saved);
}

}  // namespace
}  // namespace kestro
