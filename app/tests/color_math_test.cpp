// The toolkit's ImVec2 arithmetic.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "app/tests/null_frame.hpp"
#include "app/ui/color_math.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "app/platform/window.hpp"
#include "app/ui/color_picker.hpp"
#include "app/ui/palette.hpp"

namespace kestro {
namespace {

using core::Rgba8;

TEST(ColorMath, HsvOfKnownColours) {
    // Hue is a fraction of a full turn. (255, 136, 0) gives 136 / 255 / 6 = 8 / 90, and (255, 0,
    // 1) gives -1 / 1530, to which a turn is added. Greys have no hue and black has no saturation
    // either; both are reported as 0 instead of dividing by zero.
    struct Case {
        Rgba8 rgb;
        float hue, saturation, value;
    };
    const Case cases[] = {
        {{255, 0, 0, 255}, 0.0f, 1.0f, 1.0f},
        {{255, 0, 1, 255}, 1.0f - 1.0f / 1530.0f, 1.0f, 1.0f},  // just below a full turn, not negative
        {{0, 255, 0, 255}, 1.0f / 3.0f, 1.0f, 1.0f},
        {{0, 0, 255, 255}, 2.0f / 3.0f, 1.0f, 1.0f},
        {{255, 136, 0, 255}, 8.0f / 90.0f, 1.0f, 1.0f},
        {{128, 128, 128, 255}, 0.0f, 0.0f, 128.0f / 255.0f},
        {{0, 0, 0, 255}, 0.0f, 0.0f, 0.0f},
        {{255, 255, 255, 255}, 0.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const Hsv hsv = rgb_to_hsv(c.rgb);
        EXPECT_NEAR(hsv.hue, c.hue, 1e-6f) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        EXPECT_NEAR(hsv.saturation, c.saturation, 1e-6f);
        EXPECT_NEAR(hsv.value, c.value, 1e-6f);
    }
}

TEST(ColorMath, RgbSurvivesHsvRoundTrip) {
    // Every grey, the hue edges and a coarse lattice of the cube.
    for (int v = 0; v < 256; ++v) {
        // A grey has saturation 0, so the value alone must bring back the exact byte. The alpha is
        // not part of Hsv and is passed along separately.
        const Rgba8 grey{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 77};
        const Hsv hsv = rgb_to_hsv(grey);
        EXPECT_EQ(hsv_to_rgba(hsv.hue, hsv.saturation, hsv.value, 77), grey);
    }
    // The steps 15, 17 and 5 divide 255, so both ends of each channel are included: 18 * 16 * 52 =
    // 14976 colours. The match must be exact, because an error of one would change a stored colour
    // merely by converting it there and back.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 5) {
                const Rgba8 c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 200};
                const Hsv hsv = rgb_to_hsv(c);
                ASSERT_EQ(hsv_to_rgba(hsv.hue, hsv.saturation, hsv.value, 200), c) << r << "," << g << "," << b;
            }
        }
    }
}

TEST(ColorMath, HsvToRgbaWrapsAndClamps) {
    // Hue wraps, while saturation and value are clamped. The last row also shows rounding to the
    // nearest byte: value 0.5 gives 127.5, so 128; the lowest channel 0.5 * 0.5 * 255 = 63.75
    // gives 64; blue, halfway through the last sixth, is 0.5 * 0.75 * 255 = 95.6, so 96.
    struct Case {
        float h, s, v;
        Rgba8 want;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, {255, 0, 0, 9}},
        {1.0f, 1.0f, 1.0f, {255, 0, 0, 9}},         // a full turn
        {0.9999f, 1.0f, 1.0f, {255, 0, 0, 9}},      // the hue bar's right end
        {-1e-9f, 1.0f, 1.0f, {255, 0, 0, 9}},       // wraps up to 1: still red
        {-0.5f, 1.0f, 1.0f, {0, 255, 255, 9}},
        {1.0f / 6.0f, 1.0f, 1.0f, {255, 255, 0, 9}},
        {0.5f, 2.0f, -1.0f, {0, 0, 0, 9}},          // value clamped to 0
        {0.5f, -3.0f, 1.0f, {255, 255, 255, 9}},    // saturation clamped to 0
        {5.5f / 6.0f, 0.5f, 0.5f, {128, 64, 96, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hsv_to_rgba(c.h, c.s, c.v, 9), c.want) << c.h << " " << c.s << " " << c.v;
    }
    // For a NaN hue only the alpha is fixed; the test leaves the colour bytes open.
    const Rgba8 nan = hsv_to_rgba(std::nanf(""), 1.0f, 1.0f, 255);
    EXPECT_EQ(nan[3], 255);
}

TEST(ColorMath, HexTextIsUpperCase) {
    // The digits leave the alpha out, even when it is 0. The label adds it only when the colour is
    // not opaque, as the next two lines show. Small bytes keep their leading zero: 12 is 0C.
    EXPECT_EQ(hex_digits({255, 171, 12, 0}), "FFAB0C");
    EXPECT_EQ(hex_label({255, 60, 60, 255}), "#FF3C3C");
    EXPECT_EQ(hex_label({255, 221, 0, 110}), "#FFDD006E");
    EXPECT_EQ(hex_label({0, 0, 0, 0}), "#00000000");
}

TEST(ColorMath, ParsesHexText) {
    // Text without alpha digits takes this value, so the result shows whether the alpha was typed
    // (80 is 128) or kept.
    const std::uint8_t kept = 77;
    struct Case {
        const char* text;
        std::optional<Rgba8> want;
    };
    // Three digits are doubled, f80 to ff8800; four or seven are refused. Several leading # signs
    // and outer spaces are dropped, but a space after the # is not. Signs and 0x must fail,
    // although number parsers often accept them. The literals are split because a \x escape would
    // otherwise swallow the hex digits after it.
    const Case cases[] = {
        {"#FF8800", Rgba8{255, 136, 0, kept}},
        {"ff8800", Rgba8{255, 136, 0, kept}},
        {"  ##Ff8800\t", Rgba8{255, 136, 0, kept}},
        {"ff880080", Rgba8{255, 136, 0, 128}},
        {"#f80", Rgba8{255, 136, 0, kept}},
        {"\xC2\xA0" "abc\xE3\x80\x80", Rgba8{170, 187, 204, kept}},  // no-break and ideographic spaces trimmed
        {"", std::nullopt},
        {"#", std::nullopt},
        {"ff88", std::nullopt},
        {"ff88001", std::nullopt},
        {"ff8z00", std::nullopt},
        {"# ff8800", std::nullopt},
        {"ff\xC3\xA9" "800", std::nullopt},  // a non-ASCII letter
        {"\xFF\xFE" "abcd", std::nullopt},   // not UTF-8
        {"+f8", std::nullopt},
        {"0x0f80", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text, kept), c.want) << c.text;
}

TEST(ColorMath, RecentColoursAreNewestFirstWithoutDuplicates) {
    std::vector<Rgba8> recent;
    // Nine pushes into a list of eight leave 9 down to 2.
    for (std::uint8_t i = 1; i <= 9; ++i) push_recent_color(recent, {i, 0, 0, 255});
    ASSERT_EQ(recent.size(), kRecentColorCount);
    EXPECT_EQ(recent.front(), (Rgba8{9, 0, 0, 255}));
    EXPECT_EQ(recent.back(), (Rgba8{2, 0, 0, 255}));  // the first one dropped
    // The colour is already in the middle of the list: it moves to the front, and nothing drops
    // off the end.
    push_recent_color(recent, {5, 0, 0, 255});
    EXPECT_EQ(recent.size(), kRecentColorCount);
    EXPECT_EQ(recent[0], (Rgba8{5, 0, 0, 255}));
    EXPECT_EQ(std::count(recent.begin(), recent.end(), Rgba8{5, 0, 0, 255}), 1);
    push_recent_color(recent, {5, 0, 0, 254});  // differs in alpha: a colour of its own
    EXPECT_EQ(recent[1], (Rgba8{5, 0, 0, 255}));
}

// ---- the button and its popup, driven through a headless toolkit ----------

using StubFrame = testing_support::NullFrame;

// A slot in io.KeysDown, tied to Escape through io.KeyMap in SetUp. Its only condition is to
// differ from slot 8, which a test uses for the A key.
constexpr int kEscapeKey = 7;

// Runs color_button in a toolkit context with no window or renderer. A test sets mouse or keys in
// ImGuiIO and calls frame, which draws the buttons and passes the shared state on; the effects are
// read from the colours, from state and from the toolkit's window list. Popup targets are offsets
// from content_origin, so a change of the popup's layout means changing those offsets too.
class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a settings file no window position is read or left behind between runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The call is made for its side effect: it builds the font atlas, without which NewFrame
        // asserts when no renderer has done so. The pixels belong to the atlas and are not freed
        // here.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        button_pos = ImVec2(20.0f, 20.0f);
    }
    void TearDown() override {
        ImGui::DestroyContext(context_);
        // The destroyed context must not stay current, so the one from before SetUp, possibly
        // null, is put back.
        ImGui::SetCurrentContext(previous_);
    }

    // One frame with the buttons drawn at button_pos, one below the other;
    // returns whether each changed its colour.
    std::vector<bool> frame(std::vector<Rgba8*> colors, bool show_alpha = false) {
        ImGuiIO& io = ImGui::GetIO();
        // The toolkit needs a positive time step from the second frame on.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        // The host covers the whole display. If a click could raise it, it would cover the popup
        // and take the mouse from it.
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        std::vector<bool> changed;
        for (std::size_t i = 0; i < colors.size(); ++i) {
            ImGui::SetCursorScreenPos(ImVec2(button_pos.x, button_pos.y + 40.0f * static_cast<float>(i)));
            // The buttons share one label, so the pushed index is what gives them different ids,
            // and state.open_id tells by id whose popup is open.
            ImGui::PushID(static_cast<int>(i));
            changed.push_back(color_button("##color", *colors[i], show_alpha, 24.0f, dark_palette, ctx, state));
            ImGui::PopID();
        }
        ImGui::End();
        ImGui::Render();
        return changed;
    }

    // Moves to `from`, presses, drags to `to`, releases there; true when
    // some frame changed colour 0.
    bool drag(ImVec2 from, ImVec2 to, std::vector<Rgba8*> colors, bool show_alpha = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        bool changed = frame(colors, show_alpha)[0];
        io.MouseDown[0] = true;
        changed |= frame(colors, show_alpha)[0];
        io.MousePos = to;
        changed |= frame(colors, show_alpha)[0];
        io.MouseDown[0] = false;
        changed |= frame(colors, show_alpha)[0];
        return changed;
    }
    bool click(ImVec2 at, std::vector<Rgba8*> colors, bool show_alpha = false) {
        return drag(at, at, colors, show_alpha);
    }

    // Half of the 24-point square, plus the 40-point spacing that frame uses; the two must agree.
    ImVec2 button_centre(int i = 0) const { return ImVec2(button_pos.x + 12.0f, button_pos.y + 12.0f + 40.0f * i); }

    // The open popup (not the shadow window behind it), or null.
    static ImGuiWindow* popup_window() {
        // The toolkit keeps closed windows in this list, so Active is what tells a popup of the
        // latest frame from one shown earlier.
        for (ImGuiWindow* w : GImGui->Windows) {
            const std::string name = w->Name;
            if (w->Active && name.starts_with("##color_popup_") && !name.ends_with("_shadow")) return w;
        }
        return nullptr;
    }
    // Top-left of the open popup's content.
    ImVec2 content_origin() const {
        if (const ImGuiWindow* w = popup_window()) return w->Pos + ImVec2(12.0f, 12.0f);
        // Records the failure and returns a harmless point, as an ASSERT cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << "no popup shown";
        return ImVec2(0.0f, 0.0f);
    }

    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
    StubFrame ctx;
    // One state serves all buttons of a frame, so at most one popup is open, and the recent
    // colours are shared.
    ColorPickerState state;
    ImVec2 button_pos;
};

TEST_F(PickerTest, EditsWithoutOpacityBarKeepTheStoredAlpha) {
    Rgba8 highlighter{255, 221, 0, 110};
    click(button_centre(), {&highlighter});
    ASSERT_NE(state.open_id, 0u);
    const ImVec2 sv = content_origin();
    // Drag the value down to black, then up to the top-right corner.
    const ImVec2 inside(sv.x + 100.0f, sv.y + 70.0f);
    // The release lies far below the square, so the value is clamped to 0. The alpha of 110 must
    // survive, since no opacity bar is shown to change it.
    EXPECT_TRUE(drag(inside, ImVec2(sv.x + 10.0f, sv.y + 400.0f), {&highlighter}));
    EXPECT_EQ(highlighter, (Rgba8{0, 0, 0, 110}));
    EXPECT_EQ(state.value, 0.0f);
    // Clamped to full saturation and value. Black by itself converts to hue 0, so yellow can only
    // return if the picker keeps the hue in its state instead of reading it from the colour.
    drag(inside, ImVec2(sv.x + 400.0f, sv.y - 100.0f), {&highlighter});
    // The hue survived black: yellow again, not red.
    EXPECT_EQ(highlighter, (Rgba8{255, 221, 0, 110}));
    // A preset swatch (opaque) changes the colour but not its alpha.
    const ImVec2 presets(sv.x + 9.0f, sv.y + 184.0f + 26.0f + 12.0f + 9.0f);
    // The third swatch of the row: swatches are 18 wide, ten to a content width of 224, which
    // leaves 44 / 9 between neighbours.
    click(ImVec2(presets.x + 2.0f * (18.0f + 44.0f / 9.0f), presets.y), {&highlighter});
    EXPECT_EQ(highlighter, (Rgba8{242, 69, 61, 110}));
}

TEST_F(PickerTest, OpacityBarAndPresetsSetAlpha) {
    Rgba8 fill{0, 122, 255, 40};
    click(button_centre(), {&fill}, true);
    const ImVec2 o = content_origin();
    // Halfway along the 224-point bar: 0.5 * 255 = 127.5, rounded to 128. The bar lies below the
    // colour square (148), a gap, the hue bar and another gap, 12 each.
    click(ImVec2(o.x + 112.0f, o.y + 148.0f + 12.0f + 12.0f + 12.0f + 6.0f), {&fill}, true);
    EXPECT_EQ(fill, (Rgba8{0, 122, 255, 128}));
    // The opacity bar and its gap push the lower rows down by 24, from 184 to 208.
    const float preset_y = o.y + 208.0f + 26.0f + 12.0f + 9.0f;
    click(ImVec2(o.x + 9.0f, preset_y), {&fill}, true);
    // With the opacity bar shown, a preset sets the alpha as well, unlike in the test above.
    EXPECT_EQ(fill, (Rgba8{255, 255, 255, 255}));
}

TEST_F(PickerTest, HueBarRightEndStaysRed) {
    Rgba8 c{0, 255, 0, 255};
    click(button_centre(), {&c});
    const ImVec2 o = content_origin();
    const float bar_y = o.y + 148.0f + 12.0f + 6.0f;
    drag(ImVec2(o.x + 100.0f, bar_y), ImVec2(o.x + 400.0f, bar_y), {&c});  // past the end: clamped
    // The state holds the bar's end while the colour is plain red, whose own hue would be 0.
    // Reading the hue back from the colour would move it to the other end of the bar.
    EXPECT_FLOAT_EQ(state.hue, 0.9999f);
    EXPECT_EQ(c, (Rgba8{255, 0, 0, 255}));
}

TEST_F(PickerTest, TypedHexIsReadAndShownInLowerCase) {
    Rgba8 c{10, 20, 30, 99};
    click(button_centre(), {&c});
    // The field shows six digits without # and without the alpha, which is 99 here.
    EXPECT_STREQ(state.hex.data(), "0a141e");
    const ImVec2 o = content_origin();
    const ImVec2 field(o.x + 80.0f, o.y + 184.0f + 13.0f);
    click(field, {&c});
    ASSERT_TRUE(state.hex_focused);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;  // select all, then type over it
    // The text field looks up A through this map for Ctrl+A; SetUp maps only Escape.
    io.KeyMap[ImGuiKey_A] = 8;
    io.KeysDown[8] = true;
    frame({&c});
    io.KeysDown[8] = false;
    // Ctrl has to be up before the text arrives, because the field ignores typed characters while
    // it is held.
    io.KeyCtrl = false;
    frame({&c});
    io.AddInputCharactersUTF8("#f80");
    frame({&c});
    EXPECT_EQ(c, (Rgba8{255, 136, 0, 99}));
    EXPECT_STREQ(state.hex.data(), "#f80");  // kept as typed while focused
    // Focus leaves the field: a click on the popup between its rows.
    click(ImVec2(o.x + 20.0f, o.y + 184.0f + 26.0f + 6.0f), {&c});
    EXPECT_FALSE(state.hex_focused);
    // Once unfocused, the field is written anew from the colour: the short #f80 becomes six
    // lower-case digits.
    frame({&c});
    EXPECT_STREQ(state.hex.data(), "ff8800");
}

TEST_F(PickerTest, ClosingPushesTheEditedColourToRecentColours) {
    Rgba8 a{1, 2, 3, 255}, b{200, 100, 50, 255};
    // Opening and closing without a change leaves the recent colours alone.
    click(button_centre(0), {&a, &b});
    // A point clear of both the popup and the buttons; the click there closes the popup.
    click(ImVec2(700.0f, 500.0f), {&a, &b});
    EXPECT_EQ(state.open_id, 0u);
    EXPECT_TRUE(state.recent_colors.empty());

    click(button_centre(0), {&a, &b});
    const ImVec2 o = content_origin();
    click(ImVec2(o.x + 9.0f, o.y + 184.0f + 26.0f + 12.0f + 9.0f), {&a, &b});  // white preset
    EXPECT_EQ(a, (Rgba8{255, 255, 255, 255}));
    EXPECT_TRUE(state.recent_colors.empty());  // only once the popup closes
    // Button 1 lies under the popup of button 0, so move it clear first.
    button_pos = ImVec2(500.0f, 20.0f);
    // The press is outside the popup but on the button that opened it, so it must close the popup
    // without opening it again.
    click(button_centre(0), {&a, &b});  // a press on its own square closes it
    EXPECT_EQ(state.open_id, 0u);
    ASSERT_EQ(state.recent_colors.size(), 1u);
    EXPECT_EQ(state.recent_colors[0], a);

    click(button_centre(1), {&a, &b});
    const ImVec2 o1 = content_origin();
    // The second preset, one swatch and one gap to the right of the first.
    click(ImVec2(o1.x + 9.0f + 18.0f + 44.0f / 9.0f, o1.y + 184.0f + 26.0f + 12.0f + 9.0f), {&a, &b});
    ImGui::GetIO().KeysDown[kEscapeKey] = true;
    frame({&a, &b});
    ImGui::GetIO().KeysDown[kEscapeKey] = false;
    EXPECT_EQ(state.open_id, 0u);
    ASSERT_EQ(state.recent_colors.size(), 2u);
    EXPECT_EQ(state.recent_colors[0], (Rgba8{29, 29, 31, 255}));  // the picker closed last leads
    EXPECT_EQ(state.recent_colors[1], (Rgba8{255, 255, 255, 255}));
}

TEST_F(PickerTest, OpenRequestOpensTheFirstButtonOfTheNextFrameOnly) {
    Rgba8 a{1, 2, 3, 255}, b{4, 5, 6, 255};
    frame({&a, &b});
    // Kept as a baseline, since the counter has been running since the first frame; only the
    // increase shows that opening asks for a repaint.
    const int repaints = ctx.repaints;
    state.request_open();
    // Both buttons are drawn while the request is pending. The first one takes it and clears it,
    // so the second does not open as well.
    frame({&a, &b});
    EXPECT_NE(state.open_id, 0u);
    EXPECT_FALSE(state.open_requested);
    EXPECT_GT(ctx.repaints, repaints);
    EXPECT_TRUE(state.popup_recently_open(ImGui::GetFrameCount()));
    // It is button 0's popup: a click on button 0 closes it.
    click(button_centre(0), {&a, &b});
    EXPECT_EQ(state.open_id, 0u);
    // Shown last in the frame before the closing one.
    EXPECT_TRUE(state.popup_recently_open(ImGui::GetFrameCount()));
    // The popup counts as recently open in the last frame that showed it and in the one after, and
    // no longer.
    EXPECT_FALSE(state.popup_recently_open(ImGui::GetFrameCount() + 1));
    EXPECT_EQ(a, (Rgba8{1, 2, 3, 255}));
}

TEST_F(PickerTest, PopupHasItsShadowJustBehind) {
    Rgba8 c{1, 2, 3, 255};
    click(button_centre(), {&c});
    frame({&c});
    ImGuiWindow* popup = popup_window();
    ASSERT_NE(popup, nullptr);
    // The shadow is a window of its own, found by the popup's name with a suffix. The lookup also
    // finds windows no longer shown, hence the check of Active.
    ImGuiWindow* shadow = ImGui::FindWindowByName((std::string(popup->Name) + "_shadow").c_str());
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->Active);
    const auto& order = GImGui->Windows;
    // The list runs from back to front, so the popup one place after its shadow means that nothing
    // can come between them.
    EXPECT_EQ(std::find(order.begin(), order.end(), shadow) + 1, std::find(order.begin(), order.end(), popup));
}

TEST_F(PickerTest, EyedropperButtonRequestsAndCloses) {
    Rgba8 c{1, 2, 3, 255};
    click(button_centre(), {&c});
    const ImVec2 o = content_origin();
    // The button is in the row of the hex field, which is 26 high, so 13 is its middle.
    click(ImVec2(o.x + 172.0f + 6.0f + 14.0f, o.y + 184.0f + 13.0f), {&c});
    EXPECT_EQ(state.open_id, 0u);
    // Taking the request also clears it, so one click starts the eyedropper once.
    EXPECT_TRUE(state.take_eyedropper_request());
    EXPECT_FALSE(state.take_eyedropper_request());
}

TEST_F(PickerTest, PopupFlipsInsideTheWindowEdges) {
    Rgba8 c{1, 2, 3, 255};
    button_pos = ImVec2(770.0f, 570.0f);
    click(button_centre(), {&c});
    // Taking off the 12 points of padding gives the popup's own corner.
    const ImVec2 o = content_origin() - ImVec2(12.0f, 12.0f);
    // Starting at 770, a popup 248 wide would pass the right edge at 800, so it is moved left to
    // keep 8 points free. Below the button it would end at 570 + 24 + 4 + 280 = 878, past 600, so
    // it goes above with the same gap of 4.
    EXPECT_FLOAT_EQ(o.x, 800.0f - 8.0f - 248.0f);
    EXPECT_FLOAT_EQ(o.y, 570.0f - 4.0f - 280.0f);
    // The popup is still open and must follow its button; with room on both sides it returns to
    // the usual place, left-aligned and 4 points below.
    button_pos = ImVec2(10.0f, 20.0f);
    frame({&c});
    frame({&c});
    const ImVec2 below = content_origin() - ImVec2(12.0f, 12.0f);
    EXPECT_FLOAT_EQ(below.x, 10.0f);
    EXPECT_FLOAT_EQ(below.y, 20.0f + 24.0f + 4.0f);
}

}  // namespace
}  // namespace kestro
