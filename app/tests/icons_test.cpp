#include "app/tests/null_frame.hpp"
#include "app/ui/icons.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "app/platform/window.hpp"
#include "app/ui/cursors.hpp"
#include "app/ui/svg_path.hpp"

namespace kestro {
namespace {

IconId id(std::size_t i) { return static_cast<IconId>(i); }

// Records every texture it is asked to create.
using CountingFrame = testing_support::NullFrame;

TEST(Icons, NamesAndTable) {
    EXPECT_EQ(kIconCount, 71u);
    EXPECT_EQ(icon_name(IconId::Move), "Move");
    EXPECT_EQ(icon_name(IconId::ZoomIn), "ZoomIn");
    EXPECT_EQ(static_cast<int>(IconId::Frame), 70);
    EXPECT_EQ(icon_name(IconId::Frame), "Frame");
    std::set<std::string_view> names;
    std::set<std::string_view> with_fill, without_stroke;
    for (std::size_t i = 0; i < kIconCount; ++i) {
        names.insert(icon_name(id(i)));
        const IconPaths p = icon_paths(id(i));
        if (!p.fill.empty()) with_fill.insert(icon_name(id(i)));
        if (p.stroke.empty()) without_stroke.insert(icon_name(id(i)));
        // Every path of the table is read to its end: a typo would
        // otherwise silently cut an icon short.
        for (std::string_view data : {p.stroke, p.fill}) {
            if (data.empty()) continue;
            const SvgPathParse r = parse_svg_path(data);
            EXPECT_TRUE(r.complete) << icon_name(id(i)) << ": " << data;
            ASSERT_TRUE(r.path) << icon_name(id(i));
            // Geometry plus half the heavier outline stays in the 20-unit box.
            const auto& b = r.path->bounds();
            const float half = kSmallIconStroke / 2.0f;
            EXPECT_GE(b.left - half, 0.0f) << icon_name(id(i));
            EXPECT_GE(b.top - half, 0.0f) << icon_name(id(i));
            EXPECT_LE(b.right + half, 20.0f) << icon_name(id(i));
            EXPECT_LE(b.bottom + half, 20.0f) << icon_name(id(i));
        }
    }
    EXPECT_EQ(names.size(), kIconCount);
    EXPECT_EQ(with_fill, (std::set<std::string_view>{"Mosaic", "Anchor", "Image", "Opacity", "Fill", "StrokeWidth", "More"}));
    EXPECT_EQ(without_stroke, (std::set<std::string_view>{"StrokeWidth", "More"}));
}

std::uint8_t alpha(const core::RgbaImage& img, std::uint32_t x, std::uint32_t y) { return img.get(x, y)[3]; }

TEST(Icons, EveryIconRasterisesAsAWhiteMaskInsideItsBox) {
    for (std::size_t i = 0; i < kIconCount; ++i) {
        for (std::uint32_t n : {16u, 48u}) {
            const auto img = rasterise_icon(id(i), n, n <= 16 ? kSmallIconStroke : kIconStroke);
            ASSERT_EQ(img.width, n);
            ASSERT_EQ(img.height, n);
            std::uint64_t coverage = 0;
            bool white = true, ring_clear = true;
            for (std::uint32_t y = 0; y < n; ++y) {
                for (std::uint32_t x = 0; x < n; ++x) {
                    const auto c = img.get(x, y);
                    coverage += c[3];
                    // Premultiplied white: each channel carries the coverage.
                    white = white && c[0] == c[3] && c[1] == c[3] && c[2] == c[3];
                    const bool edge = x == 0 || y == 0 || x == n - 1 || y == n - 1;
                    if (edge && c[3] != 0) ring_clear = false;
                }
            }
            EXPECT_GT(coverage, 255u * n / 2) << icon_name(id(i)) << " at " << n;
            EXPECT_TRUE(white) << icon_name(id(i));
            if (n == 48) {
                EXPECT_TRUE(ring_clear) << icon_name(id(i)) << " touches the edge";
            }
        }
    }
}

// Total coverage in pixels.
double area(const core::RgbaImage& img) {
    double sum = 0.0;
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) sum += img.get(x, y)[3] / 255.0;
    return sum;
}

TEST(Icons, OutlinesScaleWithTheIconAndFillsLieUnderThem) {
    // Line: 12·√2 units long with round caps; at 20 pixels a unit is a pixel.
    const double length = 12.0 * std::sqrt(2.0);
    for (float width : {kIconStroke, kSmallIconStroke}) {
        const double expected = length * width + std::numbers::pi * width * width / 4.0;
        EXPECT_NEAR(area(rasterise_icon(IconId::Line, 20, width)), expected, expected * 0.03) << width;
        // Twice the pixels, four times the area.
        EXPECT_NEAR(area(rasterise_icon(IconId::Line, 40, width)), 4.0 * expected, expected * 0.12) << width;
    }
    // Mosaic's filled middle square and Anchor's centre are solid; the
    // Opacity disc is filled on its right half only.
    EXPECT_EQ(alpha(rasterise_icon(IconId::Mosaic, 40, kIconStroke), 20, 20), 255);
    EXPECT_EQ(alpha(rasterise_icon(IconId::Anchor, 40, kIconStroke), 20, 20), 255);
    const auto opacity = rasterise_icon(IconId::Opacity, 40, kIconStroke);
    EXPECT_EQ(alpha(opacity, 28, 20), 255);
    EXPECT_EQ(alpha(opacity, 12, 20), 0);
    // More is three filled dots and nothing between them.
    const auto more = rasterise_icon(IconId::More, 40, kIconStroke);
    EXPECT_EQ(alpha(more, 8, 20), 255);
    EXPECT_EQ(alpha(more, 20, 20), 255);
    EXPECT_EQ(alpha(more, 14, 20), 0);
    // Dots drawn as "h.01" become round dots through the caps.
    const auto info = rasterise_icon(IconId::Info, 40, kIconStroke);
    EXPECT_GT(alpha(info, 20, 12), 200);
}

class IconPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
        ImGui::Begin("icons");
        dl = ImGui::GetWindowDrawList();
    }
    void TearDown() override {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }

    // The quad of the last image drawn with `texture`, and the commands
    // around it.
    struct Drawn {
        ImVec2 min, max;
        ImU32 colour = 0;
        bool bracketed = false;
    };
    Drawn find(std::uint64_t texture) const {
        Drawn d;
        const auto& cmds = dl->CmdBuffer;
        for (int i = 0; i < cmds.Size; ++i) {
            const ImDrawCmd& c = cmds[i];
            if (c.UserCallback || c.TextureId != reinterpret_cast<ImTextureID>(texture) || c.ElemCount == 0) continue;
            const ImDrawVert* v = dl->VtxBuffer.Data + c.VtxOffset + dl->IdxBuffer[static_cast<int>(c.IdxOffset)];
            d.min = v[0].pos;
            d.max = v[2].pos;
            d.colour = v[0].col;
            d.bracketed = i > 0 && cmds[i - 1].UserCallback && cmds[i - 1].UserCallback != ImDrawCallback_ResetRenderState &&
                          i + 1 < cmds.Size && cmds[i + 1].UserCallback == ImDrawCallback_ResetRenderState;
        }
        return d;
    }

    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
    ImDrawList* dl = nullptr;
    CountingFrame frame;
    IconCache cache;
};

TEST_F(IconPaintTest, PaintsACentredSquareOnWholePixelsBetweenBlendCallbacks) {
    // A 30 × 20 rectangle: a 20-point square centred across.
    paint_icon(dl, cache, frame, IconId::Eye, ImVec2(100.0f, 50.0f), ImVec2(130.0f, 70.0f), 1.0f, {10, 20, 30, 40});
    ASSERT_EQ(frame.uploads.size(), 1u);
    EXPECT_EQ(frame.uploads[0].width, 20u);
    EXPECT_FALSE(frame.nearest_flags[0]);
    const Drawn d = find(101);
    EXPECT_FLOAT_EQ(d.min.x, 105.0f);
    EXPECT_FLOAT_EQ(d.min.y, 50.0f);
    EXPECT_FLOAT_EQ(d.max.x, 125.0f);
    EXPECT_FLOAT_EQ(d.max.y, 70.0f);
    EXPECT_EQ(d.colour, IM_COL32(10, 20, 30, 40));  // the premultiplied tint as it stands
    EXPECT_TRUE(d.bracketed);

    // At 1.5 pixels per point an 18-point icon is 27 pixels, its corner on
    // a whole device pixel.
    paint_icon(dl, cache, frame, IconId::Eye, ImVec2(10.1f, 10.0f), ImVec2(28.1f, 28.0f), 1.5f, {255, 255, 255, 255});
    ASSERT_EQ(frame.uploads.size(), 2u);
    EXPECT_EQ(frame.uploads[1].width, 27u);
    const Drawn e = find(102);
    EXPECT_FLOAT_EQ(e.min.x * 1.5f, std::round(e.min.x * 1.5f));
    EXPECT_FLOAT_EQ((e.max.x - e.min.x) * 1.5f, 27.0f);

    // A tiny rectangle still gives one pixel.
    paint_icon(dl, cache, frame, IconId::Eye, ImVec2(0.0f, 0.0f), ImVec2(0.2f, 0.2f), 1.0f, {255, 255, 255, 255});
    ASSERT_EQ(frame.uploads.size(), 3u);
    EXPECT_EQ(frame.uploads[2].width, 1u);
}

TEST_F(IconPaintTest, SmallIconsGetTheHeavierOutline) {
    // 16 points at 1.0 and 32 points at 0.5 share a pixel size, not a look.
    paint_icon(dl, cache, frame, IconId::Line, ImVec2(0.0f, 0.0f), ImVec2(16.0f, 16.0f), 1.0f, {255, 255, 255, 255});
    paint_icon(dl, cache, frame, IconId::Line, ImVec2(0.0f, 0.0f), ImVec2(32.0f, 32.0f), 0.5f, {255, 255, 255, 255});
    ASSERT_EQ(frame.uploads.size(), 2u);
    EXPECT_GT(area(frame.uploads[0]), area(frame.uploads[1]) * 1.1);
    EXPECT_EQ(area(frame.uploads[0]), area(rasterise_icon(IconId::Line, 16, kSmallIconStroke)));
}

TEST_F(IconPaintTest, NothingIsRasterisedAfterTheFirstFrame) {
    auto draw_frame = [&] {
        for (std::size_t i = 0; i < kIconCount; ++i) {
            const float x = static_cast<float>(i) * 20.0f;
            paint_icon(dl, cache, frame, id(i), ImVec2(x, 0.0f), ImVec2(x + 18.0f, 18.0f), 1.0f, {255, 255, 255, 255});
            // Another tint and another place: the same texture.
            paint_icon(dl, cache, frame, id(i), ImVec2(x, 40.0f), ImVec2(x + 18.0f, 58.0f), 1.0f, {9, 9, 9, 9});
        }
        paint_app_icon(dl, cache, frame, ImVec2(0.0f, 100.0f), ImVec2(64.0f, 164.0f), 1.0f);
    };
    draw_frame();
    EXPECT_EQ(frame.uploads.size(), kIconCount + 1);
    EXPECT_EQ(cache.rasterisations, kIconCount + 1);
    const std::uint64_t first = icon_texture(cache, frame, IconId::Move, 18, false);
    draw_frame();
    draw_frame();
    EXPECT_EQ(frame.uploads.size(), kIconCount + 1);
    EXPECT_EQ(cache.rasterisations, kIconCount + 1);
    EXPECT_EQ(icon_texture(cache, frame, IconId::Move, 18, false), first);
    EXPECT_EQ(frame.freed, 0);
}

TEST_F(IconPaintTest, AppIconHasADetailedAndASimpleDesign) {
    paint_app_icon(dl, cache, frame, ImVec2(0.0f, 0.0f), ImVec2(64.0f, 64.0f), 1.0f);
    paint_app_icon(dl, cache, frame, ImVec2(0.0f, 0.0f), ImVec2(32.0f, 32.0f), 1.0f);
    paint_app_icon(dl, cache, frame, ImVec2(10.0f, 10.0f), ImVec2(42.0f, 80.0f), 1.0f);  // only the width counts
    ASSERT_EQ(frame.uploads.size(), 2u);
    const auto& detailed = frame.uploads[0];
    const auto& simple = frame.uploads[1];
    ASSERT_EQ(detailed.width, 64u);
    ASSERT_EQ(simple.width, 32u);
    // A body point clear of the marks: the gradient below its white sheen...
    const auto d = detailed.get(12, 51);  // (20, 80) in design units
    EXPECT_NEAR(d[0], 19, 3);
    EXPECT_NEAR(d[1], 100, 3);
    EXPECT_NEAR(d[2], 219, 3);
    EXPECT_EQ(d[3], 255);
    // ...and the flat tile.
    const auto s = simple.get(6, 26);
    EXPECT_EQ(s, (core::Rgba8{47, 134, 246, 255}));
    // The corners are transparent, the hard shadow premultiplied under the body's lower edge.
    EXPECT_EQ(detailed.get(0, 0)[3], 0);
    const auto shadow = detailed.get(32, 58);  // y = 90.6..91.9 units: shadow only
    EXPECT_GT(shadow[3], 0);
    EXPECT_LE(shadow[0], shadow[3]);
    EXPECT_LE(shadow[2], shadow[3]);
    // Untinted and bracketed like the icons.
    const Drawn drawn = find(101);
    EXPECT_EQ(drawn.colour, IM_COL32_WHITE);
    EXPECT_TRUE(drawn.bracketed);
}

TEST(HandCursors, HaloedOutlinesOnATransparentSquare) {
    for (HandCursor kind : {HandCursor::Open, HandCursor::Grabbing}) {
        auto image = hand_cursor_image(kind, 24);
        ASSERT_TRUE(image);
        int black = 0, white = 0;
        for (std::uint32_t y = 0; y < 24; ++y) {
            for (std::uint32_t x = 0; x < 24; ++x) {
                const auto p = image->pixel(x, y);
                if (p[3] == 255 && p[0] < 64) ++black;
                if (p[3] == 255 && p[0] > 192) ++white;
            }
        }
        EXPECT_GT(black, 20);
        EXPECT_GT(white, 20);
        EXPECT_EQ(image->pixel(0, 0)[3], 0);
        EXPECT_EQ(image->pixel(23, 0)[3], 0);
    }
    // The grabbing hand is its own drawing.
    auto open = hand_cursor_image(HandCursor::Open, 24);
    auto grab = hand_cursor_image(HandCursor::Grabbing, 24);
    EXPECT_NE(std::vector<std::uint8_t>(open->data(), open->data() + 24 * 96),
              std::vector<std::uint8_t>(grab->data(), grab->data() + 24 * 96));
}

// ---- on screen, through the real window loop and its OpenGL back end ------

class BlendProbe final : public WindowApp {
public:
    explicit BlendProbe(std::optional<core::RgbaImage>& shot) : shot_(shot) {}
    void raw_input_hook(FrameInput&) override {}
    void update(FrameContext& ctx) override {
        for (const auto& ev : ctx.input().events) {
            if (const auto* s = std::get_if<ScreenshotEvent>(&ev)) {
                shot_ = *s->image;
                ctx.close();
            }
        }
        ctx.begin_ui();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        dl->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(200.0f, 100.0f), IM_COL32(128, 128, 128, 255));
        // Half-opaque blue, premultiplied, over the mosaic's solid middle.
        paint_icon(dl, cache_, ctx, IconId::Mosaic, ImVec2(10.0f, 10.0f), ImVec2(50.0f, 50.0f), 1.0f, {0, 0, 128, 128});
        // Drawn after: the back end's straight-alpha blend is back.
        dl->AddRectFilled(ImVec2(60.0f, 10.0f), ImVec2(100.0f, 50.0f), IM_COL32(255, 0, 0, 128));
        if (++frames_ == 3) ctx.request_screenshot(0);
        if (frames_ > 30) ctx.close();
        ctx.request_repaint();
    }

private:
    std::optional<core::RgbaImage>& shot_;
    IconCache cache_;
    int frames_ = 0;
};

TEST(DesktopIcons, PremultipliedBlendAndTheBackEndsBlendAfterIt) {
    std::optional<core::RgbaImage> shot;
    WindowOptions options;
    options.title = "icons";
    options.app_id = "kestro-test";
    options.app_name = "kestro-test";
    options.width = 200;
    options.height = 100;
    const auto error = run_window_loop(options, GpuSetup{},
                                       [&](FrameContext&) { return std::make_unique<BlendProbe>(shot); });
    ASSERT_FALSE(error) << error->message;
    ASSERT_TRUE(shot);
    auto near = [](core::Rgba8 got, core::Rgba8 want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 2) return false;
        return true;
    };
    // Premultiplied: 128 + 128 × (1 − 0.5) in blue; straight would give 128.
    const core::Rgba8 icon = shot->get(30, 30);
    EXPECT_TRUE(near(icon, {64, 64, 192, 255})) << int(icon[0]) << "," << int(icon[1]) << "," << int(icon[2]);
    // Straight: 255 × 0.5 + 128 × 0.5 in red; premultiplied would clip at 255.
    const core::Rgba8 rect = shot->get(80, 30);
    EXPECT_TRUE(near(rect, {192, 64, 64, 255})) << int(rect[0]) << "," << int(rect[1]) << "," << int(rect[2]);
}

}  // namespace
}  // namespace kestro
