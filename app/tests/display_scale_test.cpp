/*
 * Checks how the display scale is chosen from text settings and how the first window is placed on
 * the screen. Single values are parsed strictly, the X resource text is searched for its DPI
 * entry, and choose_display_scale combines the sources by priority and limits the result. Each
 * test runs a table of cases, and a failed check prints its input.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "app/platform/display_scale.hpp"
#include "app/platform/window.hpp"

namespace kestro {
namespace {

// Blanks around the number and a leading plus are accepted. Exponents, hex, a decimal comma and
// trailing letters reject the whole text, so half a number is not used.
TEST(DisplayScale, ValuesParseOnlyWhenWholeFiniteAndPositive) {
    struct Case {
        std::string_view text;
        std::optional<float> value;
    } cases[] = {
        {"2", 2.0f},      {"1.5", 1.5f},  {" 1.25\t", 1.25f}, {"+3", 3.0f},  {"144", 144.0f},
        {"", {}},         {"  ", {}},     {"2x", {}},         {"0", {}},     {"-1", {}},
        {"nan", {}},      {"inf", {}},    {"1e3", {}},        {"1,5", {}},   {"0x2", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_scale_value(c.text), c.value) << "'" << c.text << "'";
    }
}

TEST(DisplayScale, XftDpiIsReadAsTheResourceManagerMatchesIt) {
    // The scale is the DPI divided by 96: 144 gives 1.5 and 120 gives 1.25.
    struct Case {
        std::string resources;
        std::optional<float> scale;
    } cases[] = {
        {"Xft.dpi:\t192\n", 2.0f},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
        {"*dpi: 120\n", 1.25f},  // a looser binding still applies
        {"Xft.dpi:\t96.0\n", 1.0f},
        {"Xft.dpi:\tlots\n", {}},
        {"Xft.dpi:\t0\n", {}},
        {"Xft.hinting:\t1\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xft_dpi_scale(c.resources), c.scale) << c.resources;
    }
}

TEST(DisplayScale, SourcesInOrderWithInvalidOnesSkippedAndTheResultClamped) {
    const std::string xft = "Xft.dpi:\t144\n";
    // The kestro value wins outright. Next come the two GDK values multiplied together, as 2 ×
    // 0.75 = 1.5, where one may stand alone; Xft.dpi is used last, and 1 if nothing is valid. The
    // result is kept within 0.5 and 4, so 3 × 2 ends at 4.
    struct Case {
        std::optional<std::string_view> kestro, gdk, gdk_dpi;
        std::optional<std::string> resources;
        float scale;
    } cases[] = {
        {{}, {}, {}, {}, 1.0f},
        {{}, {}, {}, xft, 1.5f},
        {{}, "2", {}, xft, 2.0f},
        {{}, "2", "0.75", xft, 1.5f},
        {{}, {}, "1.25", xft, 1.25f},
        {{}, "1.5", {}, xft, 1.5f},      // GDK_SCALE must be whole: Xft.dpi decides
        {{}, "zero", "x", xft, 1.5f},
        {"1.75", "2", {}, xft, 1.75f},
        {"bad", "2", {}, xft, 2.0f},
        {"nan", {}, {}, {}, 1.0f},
        {"100", {}, {}, {}, 4.0f},
        {"0.1", {}, {}, {}, 0.5f},
        {{}, "3", "2", {}, 4.0f},
        {{}, {}, {}, "Xft.dpi:\t9600\n", 4.0f},
    };
    for (const Case& c : cases) {
        const ScaleSources s{c.kestro, c.gdk, c.gdk_dpi, c.resources};
        EXPECT_FLOAT_EQ(choose_display_scale(s), c.scale)
            << c.kestro.value_or("-") << " " << c.gdk.value_or("-") << " " << c.gdk_dpi.value_or("-");
    }
}

// The window starts inside the work area whatever size it asks for: cut to
// the area and centred in it, the area's own origin included.
TEST(WindowPlace, FitsTheWorkArea) {
    // Too large a side is cut to the area, then the rest is halved and added to the area's origin:
    // (1600 - 1280) / 2 = 160, and 30 + (970 - 700) / 2 = 165 below the panel.
    const struct {
        int w, h;
        WindowPlace area, want;
    } cases[] = {
        {2560, 1640, {0, 0, 1600, 1000}, {0, 0, 1600, 1000}},      // twice 1280 × 820 on 1600 × 1000
        {1280, 820, {0, 0, 1600, 1000}, {160, 90, 1280, 820}},      // fits: centred
        {2000, 700, {0, 30, 1600, 970}, {0, 165, 1600, 700}},       // a panel along the top
        {1280, 820, {1920, 0, 1024, 768}, {1920, 0, 1024, 768}},    // a second, smaller screen
        {0, -5, {0, 0, 800, 600}, {399, 299, 1, 1}},                // nonsense sizes stay drawable
    };
    for (const auto& c : cases) {
        const WindowPlace got = place_in_work_area(c.w, c.h, c.area);
        EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height), std::tie(c.want.x, c.want.y, c.want.width, c.want.height))
            << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace kestro
