#include "app/ui/widgets.hpp"
#include "app/ui/covered_shadow.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <tuple>
#include <vector>

#include "app/platform/input.hpp"
#include "app/platform/window.hpp"
#include "app/tests/dialog_frames.hpp"
#include "app/tests/null_frame.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/palette.hpp"
#include "app/ui/tooltip.hpp"
#include "core/unicode.hpp"

namespace kestro {
namespace {

using namespace std::chrono_literals;

TEST(WidgetColours, LerpAndScaleRoundHalvesUpAndClamp) {
    const core::Rgba8 accent{26, 115, 232, 255};
    EXPECT_EQ(lerp_colour(accent, {0, 0, 0, 255}, 0.07f), (core::Rgba8{24, 107, 216, 255}));
    EXPECT_EQ(lerp_colour(accent, {0, 0, 0, 255}, 0.15f), (core::Rgba8{22, 98, 197, 255}));
    EXPECT_EQ(scale_colour(accent, 0.4f), (core::Rgba8{10, 46, 93, 102}));
    EXPECT_EQ(scale_colour({1, 3, 5, 255}, 0.5f), (core::Rgba8{1, 2, 3, 128}));
    EXPECT_EQ(scale_colour({200, 200, 200, 200}, 2.0f), (core::Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(lerp_colour({10, 10, 10, 10}, {0, 0, 0, 0}, 2.0f), (core::Rgba8{0, 0, 0, 0}));
}

// A dialog's 50-point blur rises in 50 even steps, none of them a visible
// band, to the shadow's own opacity in the middle.
TEST(WidgetColours, SoftShadowsRiseInEvenSteps) {
    EXPECT_EQ(shadow_steps(50.0f), 50);
    EXPECT_EQ(shadow_steps(0.6f), 2);
    for (const float alpha : {0.08f, 0.25f, 0.6f}) {
        const auto alphas = shadow_layer_alphas(alpha, 50);
        float reached = 0.0f;
        for (int k = 1; k <= 50; ++k) {
            const float before = reached;
            reached = 1.0f - (1.0f - reached) * (1.0f - static_cast<float>(alphas[k - 1]) / 255.0f);
            EXPECT_NEAR(reached, alpha * static_cast<float>(k) / 50.0f, 1.0f / 255.0f) << alpha << " layer " << k;
            EXPECT_LE(reached - before, 2.5f / 255.0f + alpha / 50.0f) << alpha << " layer " << k;
        }
    }
}

TEST(WidgetText, ElisionCutsAtCodePointsAndNeverOverflows) {
    // Every code point, "…" included, is 10 wide.
    auto measure = [](std::string_view s) { return 10.0f * static_cast<float>(core::decode_utf8_lossy(s).size()); };
    const std::string astral = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x80" "c";
    struct Case {
        std::string text;
        float width;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"abcdef", 60.0f, "abcdef"},
        {"abcdef", 59.0f, "abcd\xE2\x80\xA6"},
        {"abcdef", 45.0f, "abc\xE2\x80\xA6"},
        {"abcdef", 10.0f, "\xE2\x80\xA6"},
        {"abcdef", 9.0f, ""},
        {astral, 35.0f, "a\xF0\x9F\x98\x80\xE2\x80\xA6"},
        {astral, 29.0f, "a\xE2\x80\xA6"},
        {"", 0.0f, ""},
    };
    for (const Case& c : cases) {
        const std::string got = elide_to_width(c.text, c.width, measure);
        EXPECT_EQ(got, c.expected) << c.text << " @ " << c.width;
        EXPECT_LE(measure(got), std::max(c.width, 0.0f));
        EXPECT_TRUE(core::valid_utf8(got));
    }
}

TEST(WidgetValues, OpacityPercentRoundTrips) {
    EXPECT_EQ(opacity_percent(128), 50u);
    EXPECT_EQ(opacity_percent(255), 100u);
    EXPECT_EQ(opacity_percent(0), 0u);
    EXPECT_EQ(alpha_from_percent(100), 255);
    EXPECT_EQ(alpha_from_percent(5), 13);
    EXPECT_EQ(alpha_from_percent(50), 128);
    EXPECT_EQ(alpha_from_percent(400), 255);
}

TEST(WidgetValues, SegmentWidthsAndSliderPresses) {
    EXPECT_FLOAT_EQ(segment_width(30.0f, 3, 0.0f, false), 50.0f);
    EXPECT_FLOAT_EQ(segment_width(10.0f, 3, 0.0f, false), 44.0f);
    EXPECT_FLOAT_EQ(segment_width(30.0f, 3, 304.0f, true), 100.0f);
    EXPECT_FLOAT_EQ(segment_width(30.0f, 3, 50.0f, true), 50.0f);
    EXPECT_FLOAT_EQ(segment_width(60.0f, 2, 100.0f, true), 60.0f);

    // A long label in a filled row (German "Beibehalten" among the resize
    // modes) widens its segment from the others' spare room; labels that fit,
    // or that cannot all fit, keep equal widths.
    using V = std::vector<float>;
    const struct {
        float equal;
        V labels;
        float available;
        V want;
    } rows[] = {
        {70.0f, {66.0f, 58.0f, 45.0f, 36.0f}, 284.0f, {84.75f, 76.75f, 63.75f, 54.75f}},
        {70.0f, {60.0f, 58.0f, 45.0f, 36.0f}, 284.0f, {70.0f, 70.0f, 70.0f, 70.0f}},
        {70.0f, {90.0f, 80.0f, 70.0f, 36.0f}, 284.0f, {70.0f, 70.0f, 70.0f, 70.0f}},
    };
    for (const auto& row : rows) {
        const V got = fill_segment_widths(row.equal, row.labels, row.available);
        ASSERT_EQ(got.size(), row.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], row.want[i]) << i;
    }

    EXPECT_FLOAT_EQ(slider_value_at(-50.0f, 10.0f, 110.0f, 2.0f, 12.0f), 2.0f);
    EXPECT_FLOAT_EQ(slider_value_at(10.0f, 10.0f, 110.0f, 2.0f, 12.0f), 2.0f);
    EXPECT_FLOAT_EQ(slider_value_at(60.0f, 10.0f, 110.0f, 2.0f, 12.0f), 7.0f);
    EXPECT_FLOAT_EQ(slider_value_at(500.0f, 10.0f, 110.0f, 2.0f, 12.0f), 12.0f);
}

TEST(Tooltip, HoverDelayWaitsAndRestartsWhenThePointerLeaves) {
    HoverDelay delay(500ms);
    const auto t0 = HoverDelay::Clock::now();
    auto s = delay.hovered(7, 10, t0);
    EXPECT_FALSE(s.show);
    EXPECT_EQ(s.wake_in, 500ms);
    s = delay.hovered(7, 11, t0 + 300ms);
    EXPECT_FALSE(s.show);
    EXPECT_EQ(s.wake_in, 200ms);
    EXPECT_TRUE(delay.hovered(7, 12, t0 + 500ms).show);
    EXPECT_TRUE(delay.hovered(7, 12, t0 + 510ms).show);  // asked twice in a frame
    // A frame without the hover, or another widget, starts the wait again.
    EXPECT_FALSE(delay.hovered(7, 14, t0 + 600ms).show);
    EXPECT_TRUE(delay.hovered(7, 15, t0 + 1100ms).show);
    EXPECT_FALSE(delay.hovered(8, 16, t0 + 1200ms).show);
}

// A dismissed hover shows nothing and asks for no wake until the pointer
// leaves the widget or moves to another.
TEST(Tooltip, ADismissedHoverStaysHiddenUntilItEnds) {
    HoverDelay delay(500ms);
    const auto t0 = HoverDelay::Clock::now();
    delay.hovered(7, 10, t0);
    ASSERT_TRUE(delay.hovered(7, 11, t0 + 600ms).show);
    delay.dismiss();
    for (long long frame = 12; frame < 15; ++frame) {
        const auto s = delay.hovered(7, frame, t0 + std::chrono::seconds(frame));
        EXPECT_FALSE(s.show);
        EXPECT_TRUE(s.dismissed);
    }
    EXPECT_FALSE(delay.hovered(8, 15, t0 + 20s).dismissed);  // another widget waits anew
    EXPECT_TRUE(delay.hovered(8, 16, t0 + 21s).show);
    delay.dismiss();
    EXPECT_FALSE(delay.hovered(8, 18, t0 + 22s).dismissed);  // a frame without the hover ends it
}

TEST(Tooltip, ChipTextShowsTheCommandModifierAsCtrlOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Cmd+S", "Ctrl+S"},          {"Ctrl+Ctrl+Shift+S", "Ctrl+Shift+S"}, {"Cmd+Ctrl+Z", "Ctrl+Z"},
        {"Shift+F5", "Shift+F5"},     {"Cmd++", "Ctrl++"},                   {"Ctrl+Alt++", "Ctrl+Alt++"},
        {"V", "V"},                   {"+", "+"},                            {"Cmd+Alt+Shift+W", "Ctrl+Alt+Shift+W"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shortcut_chip_text(in), out) << in;
}

// A window-less frame context: events in, repaint requests out.
using FakeFrame = testing_support::NullFrame;

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // A frame's test window, which the fields are drawn in.
    static void begin_window() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
        ImGui::Begin("test");
    }
    static void end_window() {
        ImGui::End();
        ImGui::EndFrame();
    }

    // One frame with `events`, drawing the field; what it reported.
    Response frame(std::vector<InputEvent> events, bool focus_request = false) {
        ctx.frame.events = std::move(events);
        begin_window();
        const Response r = text_field("name", text, 200.0f, "Name", focus_request, ctx, dark_palette);
        end_window();
        return r;
    }

    // A press at (x, y), then `typed` in the next frame.
    void press_and_type(float x, float y, const std::string& typed) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = true;
        frame({});
        io.MouseDown[0] = false;
        frame({TextEvent{typed}});
    }

    FakeFrame ctx;
    std::string text;
};

TEST_F(TextFieldTest, TypedAstralTextStaysExactAndEventsAreTaken) {
    frame({}, true);
    EXPECT_TRUE(kit_text_field_focused());
    Response r = frame({TextEvent{"A"}, TextEvent{"\xF0\x9F\x98\x80"}, TextEvent{"B"}, KeyEvent{Key::Left, false}});
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(ctx.frame.events.size(), 1u);  // the release is not the field's
    r = frame({KeyEvent{Key::End}, TextEvent{"C"}});
    EXPECT_EQ(text, "A\xF0\x9F\x98\x80" "BC");
    EXPECT_TRUE(ctx.frame.events.empty());
    EXPECT_TRUE(ctx.wake.has_value());  // the caret blinks on a timer

    // The composition is drawn, not typed, until it is committed.
    r = frame({TextEditingEvent{"\xE3\x81\x8B", 1}});
    EXPECT_FALSE(r.changed);
    EXPECT_TRUE(kit_text_field_composing());
    EXPECT_EQ(text, "A\xF0\x9F\x98\x80" "BC");
    r = frame({TextEvent{"\xE5\x8A\xA0"}});
    EXPECT_EQ(text, "A\xF0\x9F\x98\x80" "BC\xE5\x8A\xA0");

    r = frame({KeyEvent{Key::Enter}, TextEvent{"ignored"}});
    EXPECT_TRUE(r.submitted);
    EXPECT_TRUE(r.lost_focus);
    EXPECT_FALSE(r.focused);
    EXPECT_EQ(ctx.frame.events.size(), 1u);  // after the focus ended, text is not the field's
    frame({});
    EXPECT_FALSE(kit_text_field_focused());
}

TEST_F(TextFieldTest, FocusRequestSelectsAllAndEscapeCancels) {
    text = "old name";
    frame({}, true);
    Response r = frame({TextEvent{"new"}});
    EXPECT_EQ(text, "new");
    r = frame({KeyEvent{Key::Escape}});
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(kit_text_field_focused());
    // Unfocused, the field leaves every event alone.
    r = frame({TextEvent{"x"}, KeyEvent{Key::Backspace}});
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(ctx.frame.events.size(), 2u);
    EXPECT_EQ(text, "new");
}

TEST_F(TextFieldTest, PressPlacesTheCaretByCodePoint) {
    text = "\xF0\x9F\x98\x80" "bc";
    const Response idle = frame({});
    const float cy = (idle.min.y + idle.max.y) * 0.5f;
    for (const auto& [x, typed, expected] :
         std::vector<std::tuple<float, std::string, std::string>>{{idle.min.x + 8.0f, "X", "X\xF0\x9F\x98\x80" "bc"},
                                                                  {idle.max.x - 9.0f, "Y", "X\xF0\x9F\x98\x80" "bcY"}}) {
        press_and_type(x, cy, typed);
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(kit_text_field_focused());
    }
}

// Caret places follow the glyphs drawn for characters above U+FFFF: a press
// at the end of ten emoji and a "b" puts the caret after the "b", and one at
// the end of the emoji puts it between them (each emoji measured as the
// toolkit's 16-bit replacement would put it a point off, ten points in all).
TEST_F(TextFieldTest, CaretPlacesMeasureWideCharactersAsDrawn) {
    install_fonts(Lang::En, true);
    std::string emoji;
    for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";
    note_text(emoji);
    rebuild_fonts_if_needed();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const KitFont font = kit_font(FontFamily::Proportional, 13.0f);
    text = emoji + "b";
    const Response idle = frame({});
    const float left = idle.min.x + 8.0f, cy = (idle.min.y + idle.max.y) * 0.5f;
    for (const auto& [x, typed, expected] : std::vector<std::tuple<float, std::string, std::string>>{
             {left + text_width(font, emoji + "b") - 0.5f, "X", emoji + "bX"},
             {left + text_width(font, emoji) - 0.5f, "Y", emoji + "YbX"}}) {
        press_and_type(x, cy, typed);
        EXPECT_EQ(text, expected);
    }
}

TEST_F(TextFieldTest, PressOutsideEndsTheFocus) {
    frame({}, true);
    ImGui::GetIO().MousePos = ImVec2(300.0f, 120.0f);
    ImGui::GetIO().MouseDown[0] = true;
    const Response r = frame({});
    EXPECT_TRUE(r.lost_focus);
    ImGui::GetIO().MouseDown[0] = false;
    frame({});
    EXPECT_FALSE(kit_text_field_focused());
}

// A drag of 4 points in 1-point steps changes an integer field by 1 and a
// float field by 4: the points before the toolkit's drag threshold count.
TEST_F(TextFieldTest, NumberFieldDragsCountEveryPoint) {
    ImGuiIO& io = ImGui::GetIO();
    std::int32_t whole = 10;
    float angle = 10.0f;
    const auto drag = [&](float y) {
        const auto draw = [&] {
            begin_window();
            ImGui::SetCursorScreenPos(ImVec2(20.0f, 20.0f));
            letter_int_field("whole", "X", whole, 100.0f, -1000, 1000, dark_palette);
            ImGui::SetCursorScreenPos(ImVec2(20.0f, 60.0f));
            chip_number_field("angle", "", angle, 100.0f, -180.0f, 180.0f, dark_palette);
            end_window();
        };
        io.MousePos = ImVec2(70.0f, y);
        draw();
        io.MouseDown[0] = true;
        draw();
        for (int i = 1; i <= 4; ++i) {
            io.MousePos = ImVec2(70.0f + static_cast<float>(i), y);
            draw();
        }
        io.MouseDown[0] = false;
        draw();
    };
    drag(32.0f);
    EXPECT_EQ(whole, 11);
    drag(72.0f);
    EXPECT_FLOAT_EQ(angle, 14.0f);
}

// A drag ended half way (the document changed under it) changes nothing
// more while the button stays down, and the next press drags again; an end
// taken back before the field is drawn again leaves the drag going.
TEST_F(TextFieldTest, AnEndedNumberDragHoldsUntilTheNextPress) {
    ImGuiIO& io = ImGui::GetIO();
    struct Case {
        bool continued;
        std::int32_t after_release;
    };
    for (const Case c : {Case{false, 11}, Case{true, 12}}) {
        std::int32_t whole = 10;
        Response r;
        const auto draw = [&] {
            begin_window();
            ImGui::SetCursorScreenPos(ImVec2(20.0f, 20.0f));
            r = letter_int_field("whole", "X", whole, 100.0f, -1000, 1000, dark_palette);
            end_window();
        };
        const auto drag = [&](int from, int to) {
            for (int i = from; i <= to; ++i) {
                io.MousePos = ImVec2(70.0f + static_cast<float>(i), 32.0f);
                draw();
            }
        };
        io.MousePos = ImVec2(70.0f, 32.0f);
        draw();
        io.MouseDown[0] = true;
        draw();
        drag(1, 4);
        ASSERT_EQ(whole, 11);
        end_number_field_drag();
        if (c.continued) continue_number_field_drag();
        drag(5, 8);
        EXPECT_EQ(r.held, c.continued);
        io.MouseDown[0] = false;
        draw();
        EXPECT_EQ(whole, c.after_release) << c.continued;
        io.MouseDown[0] = true;
        draw();
        drag(9, 12);
        io.MouseDown[0] = false;
        draw();
        EXPECT_EQ(whole, c.after_release + 1) << c.continued;
    }
}

// A typed value takes effect once, when the field is left, and never one
// keystroke at a time; Escape leaves the value as it was. Every kind of
// number field, left by Enter, by a press elsewhere and by Escape.
TEST_F(TextFieldTest, TypedNumbersTakeEffectWhenTheFieldIsLeft) {
    ImGuiIO& io = ImGui::GetIO();
    install_imgui_key_map();
    enum class Leave { Enter, PressElsewhere, Escape };
    struct Case {
        int kind;  // 0: signed, 1: unsigned, 2: float
        Leave leave;
        const char* typed;
        double expected;
    };
    const std::vector<Case> cases = {
        {0, Leave::Enter, "270", 270.0},        {1, Leave::Enter, "50", 50.0},
        {2, Leave::Enter, "-12.5", -12.5},      {0, Leave::PressElsewhere, "-40", -40.0},
        {1, Leave::PressElsewhere, "7", 7.0},   {2, Leave::PressElsewhere, "99", 99.0},
        {0, Leave::Escape, "55", 10.0},         {1, Leave::Escape, "55", 10.0},
        {2, Leave::Escape, "55", 10.0},
    };
    for (const Case& c : cases) {
        std::int32_t whole = 10;
        std::uint32_t count = 10;
        float angle = 10.0f;
        const auto value = [&]() -> double {
            return c.kind == 0 ? whole : c.kind == 1 ? static_cast<double>(count) : angle;
        };
        int changes = 0;
        const auto draw = [&] {
            begin_window();
            ImGui::SetCursorScreenPos(ImVec2(20.0f, 20.0f));
            Response r;
            if (c.kind == 0) r = letter_int_field("whole", "X", whole, 100.0f, -1000, 1000, dark_palette);
            if (c.kind == 1) r = chip_number_field("count", "N", count, 100.0f, 1, 1000, dark_palette);
            if (c.kind == 2) r = chip_number_field("angle", "", angle, 100.0f, -180.0f, 180.0f, dark_palette);
            changes += r.changed ? 1 : 0;
            end_window();
        };
        const auto click = [&](ImVec2 at) {
            io.MousePos = at;
            io.MouseDown[0] = true;
            draw();
            io.MouseDown[0] = false;
            draw();
        };
        const auto press_key = [&](Key key) {
            io.KeysDown[static_cast<std::size_t>(key)] = true;
            draw();
            io.KeysDown[static_cast<std::size_t>(key)] = false;
            draw();
        };
        const std::string where = std::string(c.typed) + " kind " + std::to_string(c.kind) + " leave " +
                                  std::to_string(static_cast<int>(c.leave));
        draw();
        click(ImVec2(70.0f, 32.0f));
        for (const char* k = c.typed; *k != '\0'; ++k) {
            io.AddInputCharacter(static_cast<unsigned>(*k));
            draw();
            EXPECT_EQ(value(), 10.0) << where;
        }
        EXPECT_EQ(changes, 0) << where;
        switch (c.leave) {
            case Leave::Enter: press_key(Key::Enter); break;
            case Leave::PressElsewhere: click(ImVec2(300.0f, 150.0f)); break;
            case Leave::Escape: press_key(Key::Escape); break;
        }
        draw();
        EXPECT_DOUBLE_EQ(value(), c.expected) << where;
        EXPECT_EQ(changes, c.leave == Leave::Escape ? 0 : 1) << where;
    }
}

// A popup's shadow reaches past the popup, over the window under it,
// without taking that window's pointer.
using PopupShadow = testing_support::DialogFrames;

TEST_F(PopupShadow, PaintedJustBehindThePopupAndPastItsEdges) {
    ImGuiIO& io = ImGui::GetIO();
    const Elevation& e = dark_palette.popup_elevation;
    // Just right of the popup, inside its shadow.
    io.MousePos = ImVec2(305.0f, 200.0f);
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
        ImGui::Begin("under", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(100.0f, 100.0f));
        ImGui::SetNextWindowSize(ImVec2(200.0f, 150.0f));
        ImGui::Begin("##popup", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        paint_window_shadow(e);
        ImGui::End();
        ImGui::EndFrame();
    }
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* under = ImGui::FindWindowByName("under");
    ImGuiWindow* popup = ImGui::FindWindowByName("##popup");
    ImGuiWindow* shadow = ImGui::FindWindowByName("##popup_shadow");
    ASSERT_NE(shadow, nullptr);
    const auto order = [&](const ImGuiWindow* win) { return std::find(g.Windows.begin(), g.Windows.end(), win); };
    EXPECT_EQ(order(shadow) + 1, order(popup));
    EXPECT_LT(order(under), order(shadow));
    EXPECT_EQ(g.HoveredWindow, under);

    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : shadow->DrawList->VtxBuffer) {
        lo = ImMin(lo, v.pos);
        hi = ImMax(hi, v.pos);
    }
    EXPECT_LT(lo.x, 100.0f);
    EXPECT_GT(hi.y, 250.0f + static_cast<float>(e.shadow_offset_y));
    for (const ImDrawCmd& cmd : shadow->DrawList->CmdBuffer) {
        if (cmd.ElemCount == 0) continue;
        EXPECT_LE(cmd.ClipRect.x, lo.x);
        EXPECT_GE(cmd.ClipRect.w, hi.y);
    }
}

// Fills around a surface that covers a rectangle leave out its whole
// pixels band by band, every fill in order within a band: one draw command
// a band however many fills (a software renderer pays for every command).
TEST_F(PopupShadow, CoveredFillsLeaveOutTheSurfaceOneCommandABand) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f));
    ImGui::Begin("under", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const unsigned first = static_cast<unsigned>(dl->IdxBuffer.Size);
    const CoveredFill ground{ImVec2(0.0f, 0.0f), ImVec2(800.0f, 600.0f), IM_COL32(222, 222, 227, 255)};
    const Elevation& e = light_palette.dialog_elevation;
    ASSERT_GE(shadow_steps(e.shadow_blur), 20);
    paint_elevation_shadow(dl, ImVec2(100.0f, 100.0f), ImVec2(300.0f, 250.0f), 8.0f, e, ImVec2(108.4f, 108.4f),
                           ImVec2(291.6f, 241.6f), &ground);
    std::vector<const ImDrawCmd*> drawn;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
        if (cmd.ElemCount > 0 && cmd.IdxOffset >= first) drawn.push_back(&cmd);
    }
    EXPECT_EQ(drawn.size(), 4u);
    for (const ImDrawCmd* cmd : drawn) {
        // Nothing reaches the whole pixels 109..291 × 109..241.
        const ImVec4 r = cmd->ClipRect;
        EXPECT_TRUE(r.z <= 109.0f || r.x >= 291.0f || r.w <= 109.0f || r.y >= 241.0f)
            << r.x << "," << r.y << " " << r.z << "," << r.w;
        // The ground comes first in every band.
        EXPECT_EQ(dl->VtxBuffer[static_cast<int>(cmd->VtxOffset + dl->IdxBuffer[static_cast<int>(cmd->IdxOffset)])].col,
                  ground.colour);
    }
    ImGui::End();
    ImGui::EndFrame();
}

}  // namespace
}  // namespace kestro
