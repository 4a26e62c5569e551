/*
 * Checks the options bar of the drawing tools in two ways: by calling its helper functions
 * directly with numbers, and by drawing the real bar in ImGui without a screen. The fixture gives
 * a test its own App, and a temporary settings directory stands in for the user's. Tests that draw
 * call start_ui first and then frame, which feeds input events to the keyboard step before the
 * panel is built, so shortcuts and text fields compete as they do in use. Results are read back
 * from the App state, or from ImGui's own window records and vertices.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keyboard.hpp"
#include "app/app.hpp"
#include "app/commands/file.hpp"
#include "app/commands/transform.hpp"
#include "app/panels/crop_options.hpp"
#include "app/panels/font_picker.hpp"
#include "app/panels/rotate_panel.hpp"
#include "app/panels/text_options.hpp"
#include "app/panels/tool_options.hpp"
#include "app/tests/null_frame.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/case_fold.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "core/ops/geometry.hpp"

namespace kestro {
namespace {

using Crop = core::BatchCrop;

// Short forms for the two kinds of crop target used below: a size fixes the pixel dimensions, a
// ratio just the proportion. A default Crop{} stands for a free crop.
Crop size(std::uint32_t w, std::uint32_t h) { return Crop{Crop::Size{w, h}}; }
Crop ratio(std::uint32_t w, std::uint32_t h) { return Crop{Crop::Ratio{w, h}}; }

// Holds the state shared by a test's steps. The UI is not started here, so the tests of plain
// functions run without any ImGui context.
class ToolOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory, and the remove_all after it clears what a crashed run with the same id may
        // have left.
        home_ = std::filesystem::temp_directory_path() / ("kestro_tool_options_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        // The app member is already constructed when SetUp runs, so the variable takes effect for
        // settings calls made from the test body onwards.
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // Tests that never call start_ui have no context, hence the check. The context is global
        // to ImGui, so it has to go here or the next test would inherit its windows.
        if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
        std::filesystem::remove_all(home_);
    }
    // Writes the document directly instead of going through a command, so no undo step appears.
    // Tests rely on that when they expect can_undo to be false or undo_count to be 1.
    void canvas(std::uint32_t w, std::uint32_t h) {
        core::Document& d = app.session.document;
        d.width = w;
        d.height = h;
        core::insert_layer(d, core::RgbaImage::filled(w, h, {200, 10, 10, 255}), "L", 0, 0, core::LayerKind::raster());
    }
    // Sets up as much of ImGui as NewFrame needs without a platform or renderer backend. Call it
    // once per test and before the first frame.
    void start_ui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without this ImGui would write window positions to an ini file in the working directory
        // and load them in later runs, which would make layouts depend on earlier tests.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 820.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // The pixels are not used. Asking for them builds the font atlas, which NewFrame requires
        // and a renderer backend would normally trigger.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    // One frame of the bar with these events, after the keyboard step.
    void frame(std::vector<InputEvent> events = {}, float bar_width = 960.0f) {
        ctx.frame.events = std::move(events);
        // Runs after the events are stored, because it reads them from ctx, and before NewFrame,
        // so the widgets see the input that the keyboard step has already dealt with.
        keyboard_step(app, ctx, keyboard_owners(app));
        ImGui::NewFrame();
        // The bar starts 52 points from the left, which is why tests that imitate a window of a
        // given width pass that width minus 52 as bar_width.
        ImGui::SetNextWindowPos(ImVec2(52.0f, 52.0f));
        ImGui::SetNextWindowSize(ImVec2(bar_width, 40.0f));
        ImGui::Begin("##options_bar", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);
        options_panel(app, ctx);
        ImGui::End();
        // EndFrame is enough because nothing is rendered. The windows and their draw lists stay
        // readable until the next NewFrame, and the tests inspect them there.
        ImGui::EndFrame();
    }

    std::filesystem::path home_;
    testing_support::NullFrame ctx;
    App app;
};

// 450 lies above the ink limit, so it comes back as 300 for the pen and the highlighter, while the
// eraser keeps the full 450. The mode is set first because both the store and the read go by it.
TEST_F(ToolOptionsTest, PenWidthIsCappedOnlyForInk) {
    ToolStyles& s = app.tools.styles;
    for (const auto& [mode, want] : {std::pair{PenMode::Pen, 300.0f}, std::pair{PenMode::Highlighter, 300.0f},
                                     std::pair{PenMode::Eraser, 450.0f}}) {
        s.pen_mode = mode;
        store_pen_width(s, 450.0f);
        EXPECT_EQ(current_stroke_width(s), want);
    }
}

TEST_F(ToolOptionsTest, SelectionFieldsStayInsideTheCanvas) {
    // The arguments are x, y, width and height, then the canvas size. The position is kept and the
    // size gives way: from x 99 on a canvas 100 wide just one column is left, so 50 becomes 1.
    EXPECT_EQ(selection_from_fields(99, 0, 50, 40, 100, 80), (Selection{99, 0, 1, 40}));
    EXPECT_EQ(selection_from_fields(10, 70, 50, 40, 100, 80), (Selection{10, 70, 50, 10}));
    // A size of zero is raised to one pixel, so the fields cannot produce an empty selection.
    EXPECT_EQ(selection_from_fields(0, 0, 0, 0, 100, 80), (Selection{0, 0, 1, 1}));
}

TEST_F(ToolOptionsTest, UseForTab) {
    EXPECT_EQ(use_for_tab(Tool::Text), 0u);
    EXPECT_EQ(use_for_tab(Tool::Move), 1u);
    EXPECT_EQ(use_for_tab(Tool::Ellipse), 2u);
    EXPECT_EQ(use_for_tab(Tool::StepBadge), 3u);
}

TEST_F(ToolOptionsTest, ArrowheadSwapsLineAndArrowAndDropsGestures) {
    app.tools.tool = Tool::Line;
    // Plants a crop, a half-drawn stroke and a shape drag, so that the checks below show the
    // toggle clearing all three and not merely finding them empty.
    app.tools.crop = CropState{};
    app.tools.stroke_points = {{1, 2}};
    app.tools.drag = drag::ShapeDrag{};
    toggle_arrowhead(app);
    EXPECT_EQ(app.tools.tool, Tool::Arrow);
    EXPECT_EQ(app.tools.styles.shape.last_shape_tool, Tool::Arrow);
    EXPECT_FALSE(app.tools.crop.has_value());
    EXPECT_TRUE(app.tools.stroke_points.empty());
    EXPECT_TRUE(std::holds_alternative<drag::Idle>(app.tools.drag));
    toggle_arrowhead(app);
    EXPECT_EQ(app.tools.tool, Tool::Line);
}

// The size shown ahead of a rotation has to equal what rotating really yields, so the prediction
// is compared with rotate_document itself for several angles, with and without cropping.
TEST_F(ToolOptionsTest, RotatedSizeMatchesTheDocumentRotation) {
    EXPECT_EQ(core::rotated_canvas_size(1000, 800, 90.0f, false), std::make_pair(800u, 1000u));
    // A near-zero angle with cropping must keep the full 1000 by 800. Plain rounding down of the
    // slightly smaller inner rectangle would lose a pixel.
    EXPECT_EQ(core::rotated_canvas_size(1000, 800, 0.001f, true), std::make_pair(1000u, 800u));
    for (const float angle : {12.5f, -30.0f, 170.0f}) {
        for (const bool crop : {false, true}) {
            // A fresh document for each combination, because rotate_document changes the size in
            // place and a second turn would start from the wrong canvas.
            core::Document d;
            d.width = 1000;
            d.height = 800;
            core::insert_layer(d, core::RgbaImage::filled(1000, 800, {1, 2, 3, 255}), "L", 0, 0,
                               core::LayerKind::raster());
            core::rotate_document(d, angle, crop);
            EXPECT_EQ(core::rotated_canvas_size(1000, 800, angle, crop), std::make_pair(d.width, d.height))
                << angle << " " << crop;
        }
    }
}

TEST_F(ToolOptionsTest, StepsSnapToTenthsAndWrap) {
    // The result lands on a tenth: 0.04 + 0.1 is 0.14 and gives 0.1, and 0.04 - 1 is -0.96 and
    // gives -1.
    EXPECT_FLOAT_EQ(step_angle(0.04f, 0.1f), 0.1f);
    EXPECT_FLOAT_EQ(step_angle(0.04f, -1.0f), -1.0f);
    // 179.5 + 1 is 180.5, which wraps to -179.5. Exactly 180 is still in range and stays positive,
    // as the last check shows.
    EXPECT_FLOAT_EQ(step_angle(179.5f, 1.0f), -179.5f);
    EXPECT_FLOAT_EQ(step_angle(-179.5f, -1.0f), 179.5f);
    EXPECT_FLOAT_EQ(step_angle(179.0f, 1.0f), 180.0f);
}

TEST_F(ToolOptionsTest, ApplyRotatesOnceAndAWholeTurnDoesNothing) {
    canvas(1000, 800);
    // A whole turn leaves the picture as it was, so applying it closes the panel but adds no undo
    // step and no status text.
    app.tools.rotate_panel = RotatePanel{360.0f, true};
    apply_rotate_panel(app);
    EXPECT_FALSE(app.tools.rotate_panel.has_value());
    EXPECT_FALSE(app.session.history.can_undo());
    EXPECT_TRUE(app.status.text.empty());

    // The selection is set so that its removal can be seen: its coordinates belong to the canvas
    // before the turn.
    app.tools.selection = Selection{0, 0, 10, 10};
    app.tools.rotate_panel = RotatePanel{12.5f, false};
    apply_rotate_panel(app);
    EXPECT_FALSE(app.tools.rotate_panel.has_value());
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    EXPECT_EQ(app.status.text, "Rotated 12.5°");
    EXPECT_FALSE(app.tools.selection.has_value());
    EXPECT_EQ(std::make_pair(app.session.document.width, app.session.document.height),
              core::rotated_canvas_size(1000, 800, 12.5f, false));
}

// The changed flag names the field the user edited, and with a locked ratio the other side is
// worked out from it. CropFields holds x, y, width and height, whereas CropRect holds the left,
// top, right and bottom edges.
TEST_F(ToolOptionsTest, CropFieldsKeepTheRatioWhenClamped) {
    CropFields f{0, 0, 1500, 0};
    f.w_changed = true;
    // 1500 wide gives 844 high; both shrink so 1920:1080 still holds.
    const CropRect r = crop_rect_from_fields(f, size(1920, 1080), 1000, 1000);
    // At the full width of 1000 the 16:9 height is 562.5, which comes out as 563.
    EXPECT_EQ(r, (CropRect{0.0f, 0.0f, 1000.0f, 563.0f}));
    CropFields tall{0, 0, 0, 2000};
    tall.h_changed = true;
    // 2000 high at 1:2 asks for 1000 wide. The height is cut to 1000, so the width halves to 500
    // with it.
    EXPECT_EQ(crop_rect_from_fields(tall, ratio(1, 2), 1000, 1000), (CropRect{0.0f, 0.0f, 500.0f, 1000.0f}));
    // Free: each side clamps alone; X past the edge puts the box at the edge.
    CropFields x{1000, 0, 100, 50};
    x.x_changed = true;
    // The width of 100 is kept and the box slides back from x 1000 to 900, so its right edge meets
    // the canvas edge.
    EXPECT_EQ(crop_rect_from_fields(x, Crop{}, 1000, 1000), (CropRect{900.0f, 0.0f, 1000.0f, 50.0f}));
    CropFields wide{0, 0, 3000, 50};
    wide.w_changed = true;
    EXPECT_EQ(crop_rect_from_fields(wide, Crop{}, 1000, 1000), (CropRect{0.0f, 0.0f, 1000.0f, 50.0f}));
}

// The fields read the pixels Apply keeps: 16:9 fitted on 1000 × 1000 spans
// 218.75 to 781.25, whose edges round to 219 and 781, so H reads 562, not
// the 563 its unrounded height would give.
TEST_F(ToolOptionsTest, CropFieldsShowWhatApplyKeeps) {
    canvas(1000, 1000);
    set_tool(app, Tool::Crop);
    set_crop_ratio(app, ratio(16, 9));
    ASSERT_TRUE(app.tools.crop.has_value());
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{0.0f, 218.75f, 1000.0f, 781.25f}));
    const CropFields f = crop_fields(app.tools.crop->rect());
    EXPECT_EQ(std::vector<std::int32_t>({f.x, f.y, f.w, f.h}), std::vector<std::int32_t>({0, 219, 1000, 562}));
    ASSERT_TRUE(apply_crop(app));
    EXPECT_EQ(app.session.document.width, 1000u);
    EXPECT_EQ(app.session.document.height, 562u);
    // A rectangle thinner than a pixel still keeps one.
    const CropFields thin = crop_fields(CropRect{10.2f, 5.0f, 10.4f, 5.3f});
    // 10.2 and 10.4 both round to 10, which would give a width of 0, so the width is raised to 1.
    // The height is treated the same way.
    EXPECT_EQ(std::vector<std::int32_t>({thin.x, thin.y, thin.w, thin.h}), std::vector<std::int32_t>({10, 5, 1, 1}));
}

TEST_F(ToolOptionsTest, RatioLockAndSwap) {
    canvas(1000, 1000);
    app.tools.crop = CropState{};
    // The box is 300 by 200, so locking reduces it to 3:2. Toggling again while a ratio is set
    // returns to the free crop.
    app.tools.crop->set_rect({450.0f, 10.0f, 750.0f, 210.0f});
    app.tools.crop->target = toggled_ratio_lock(*app.tools.crop);
    EXPECT_EQ(app.tools.crop->target, ratio(3, 2));
    EXPECT_EQ(toggled_ratio_lock(*app.tools.crop), Crop{});

    app.tools.crop->target = Crop{};
    app.tools.crop->set_rect({350.0f, 10.0f, 650.0f, 110.0f});
    swap_crop(app);
    // The 300 by 100 box turns around its centre (500, 60) into 100 by 300. That would span -90 to
    // 210 vertically, so it moves down to 0 to 300 instead of being cut.
    EXPECT_EQ(app.tools.crop->rect(), (CropRect{450.0f, 0.0f, 550.0f, 300.0f}));

    app.tools.crop->target = ratio(16, 9);
    swap_crop(app);
    // With a locked ratio the swap fits a new box to the canvas instead of turning the old one:
    // 9:16 at the full height of 1000 is 562.5 wide.
    EXPECT_EQ(app.tools.crop->target, ratio(9, 16));
    EXPECT_NEAR(app.tools.crop->x1 - app.tools.crop->x0, 562.5f, 0.01f);
    EXPECT_NEAR(app.tools.crop->y1 - app.tools.crop->y0, 1000.0f, 0.01f);
}

// A fixed size that matches a preset shows the preset's name, another size shows the custom text,
// and both put the pixels in the unit. Ratios and the free crop leave the unit empty.
TEST_F(ToolOptionsTest, CropSizeRowTexts) {
    struct Case {
        Crop target;
        const char* main;
        const char* unit;
    };
    for (const Case& c : {Case{size(1920, 1080), "Screenshot", "1920×1080"},
                          Case{size(1280, 720), "YouTube thumbnail", "1280×720"},
                          Case{size(1000, 1000), "Custom size", "1000×1000"}, Case{ratio(16, 9), "16:9", ""},
                          Case{Crop{}, "Free", ""}}) {
        const CropSizeTexts t = crop_size_texts(c.target);
        EXPECT_EQ(t.main, c.main);
        EXPECT_EQ(t.unit, c.unit);
    }
}

TEST_F(ToolOptionsTest, OutlineAndBoxToggles) {
    core::TextProps s;
    toggle_outline(s);
    EXPECT_EQ(s.outline, 2.0f);
    toggle_outline(s);
    EXPECT_EQ(s.outline, 0.0f);
    s.background = core::Rgba8{10, 200, 10, 255};
    toggle_box(s);
    EXPECT_FALSE(s.background.has_value());
    toggle_box(s);
    // Switching the box off forgets its colour, so switching it on again gives translucent black
    // and not the earlier green.
    EXPECT_EQ(s.background, (core::Rgba8{0, 0, 0, 170}));
}

TEST_F(ToolOptionsTest, ChosenFontsLeadTheRecentList) {
    // Five entries fill the list. Choosing C, which is already in it, moves it to the front
    // without a duplicate; choosing the new F pushes the last entry, E, out.
    app.settings.recent_fonts = {"A", "B", "C", "D", "E"};
    choose_font(app, FontChoice{"C"});
    EXPECT_EQ(app.settings.recent_fonts, (std::vector<std::string>{"C", "A", "B", "D", "E"}));
    choose_font(app, FontChoice{"F"});
    EXPECT_EQ(app.settings.recent_fonts, (std::vector<std::string>{"F", "C", "A", "B", "D"}));
    EXPECT_EQ(app.tools.styles.text.font_family, "F");
    // An empty choice clears the family from the text style but is not itself recorded, so F stays
    // at the front.
    choose_font(app, FontChoice{});
    EXPECT_FALSE(app.tools.styles.text.font_family.has_value());
    EXPECT_EQ(app.settings.recent_fonts.front(), "F");
    // Reading the settings back shows that choosing a font also saved the list, here into the
    // temporary directory.
    EXPECT_EQ(load_settings().settings.recent_fonts, app.settings.recent_fonts);
}

TEST_F(ToolOptionsTest, FontSearchFoldsCase) {
    const std::vector<std::string> names = {"DejaVu Sans", "Inter", "Noto Sans CJK KR"};
    std::vector<std::string> folded;
    // The folded names run parallel to the originals, and the results are indexes valid for both.
    // The query is folded by the caller too, and an empty one matches all names.
    for (const auto& n : names) folded.push_back(fold_case(n));
    EXPECT_EQ(matching_families(names, folded, fold_case("SANS")), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(matching_families(names, folded, ""), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(matching_families(names, folded, "zzz").empty());
}

TEST_F(ToolOptionsTest, MosaicSectionClampsTheBlockWhenShown) {
    canvas(100, 100);
    start_ui();
    app.tools.tool = Tool::Mosaic;
    app.tools.styles.effect.block = 2;
    app.tools.styles.effect.radius = 500;
    // Drawing the section is what clamps the value: the block goes from 2 to its minimum of 4 as
    // soon as Mosaic shows, with no input at all. The radius waits for Blur, whose frame brings
    // 500 down to 100.
    frame();
    EXPECT_EQ(app.tools.styles.effect.block, 4u);
    EXPECT_EQ(app.tools.styles.effect.radius, 500u);  // only while Blur shows
    app.tools.styles.effect.mode = EffectMode::Blur;
    frame();
    EXPECT_EQ(app.tools.styles.effect.radius, 100u);
}

TEST_F(ToolOptionsTest, EscapeCancelsTheRotatePanelOnlyWithDocument) {
    start_ui();
    app.tools.rotate_panel = RotatePanel{5.0f, true};
    const KeyEvent escape{Key::Escape, true, false, {}};
    frame({escape});
    EXPECT_TRUE(app.tools.rotate_panel.has_value());  // hidden without layers, kept open
    canvas(100, 100);
    app.tools.selection = Selection{0, 0, 5, 5};
    frame({escape});
    EXPECT_FALSE(app.tools.rotate_panel.has_value());
    // One Escape does one thing: the panel takes it, so the selection survives, and cancelling
    // applies no rotation.
    EXPECT_TRUE(app.tools.selection.has_value());
    EXPECT_FALSE(app.session.history.can_undo());
}

// Closing the document hides the panel and another document shows it again,
// with its angle and mode.
TEST_F(ToolOptionsTest, RotatePanelOutlivesClosedAndNewDocuments) {
    start_ui();
    canvas(100, 100);
    app.tools.rotate_panel = RotatePanel{7.5f, false};
    frame();
    replace_document(app, core::Document{});
    // A frame without layers has to run in between, since that is when a hidden panel could
    // wrongly drop its state.
    frame();
    core::Document next;
    next.width = 40;
    next.height = 30;
    core::insert_layer(next, core::RgbaImage::filled(40, 30, {1, 2, 3, 255}), "L", 0, 0, core::LayerKind::raster());
    replace_document(app, std::move(next));
    frame();
    ASSERT_TRUE(app.tools.rotate_panel.has_value());
    EXPECT_FLOAT_EQ(app.tools.rotate_panel->angle, 7.5f);
    EXPECT_FALSE(app.tools.rotate_panel->crop_to_fit);
}

// Letters typed into the size search are its text, never tool shortcuts
// ("u" is the Rectangle tool, "e" the Ellipse tool).
TEST_F(ToolOptionsTest, TypingIntoTheSizeSearchRunsNoShortcut) {
    canvas(400, 300);
    start_ui();
    set_tool(app, Tool::Crop);
    app.dialogs.size_picker_open = true;
    // Asks the popup to put the keyboard focus in its search field, so the typed letters have
    // somewhere to go from the start.
    app.dialogs.picker_search_focus = true;
    const std::string typed = "youtube";
    for (char c : typed) {
        // Counts on the letter keys following Key::A in alphabetical order.
        const Key key = static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
        // Key press, text and release arrive in one frame, as with quick typing. The keyboard step
        // sees the press before the field is drawn, so it must already know that the field owns
        // the keyboard.
        frame({KeyEvent{key, true, false, {}}, TextEvent{std::string(1, c)}, KeyEvent{key, false, false, {}}});
    }
    EXPECT_EQ(app.tools.tool, Tool::Crop);
    EXPECT_TRUE(app.dialogs.size_picker_open);
    EXPECT_EQ(app.dialogs.picker_search, typed);
}

// The options bar's two popups: the tool that shows each, its open flag
// and its window name.
struct OptionsPopup {
    Tool tool;
    // A pointer to member lets the loops below open and close either popup with the same code.
    bool DialogState::*open;
    const char* popup;
};
constexpr OptionsPopup kOptionsPopups[] = {
    {Tool::Crop, &DialogState::size_picker_open, "##crop_size_popup"},
    {Tool::Text, &DialogState::font_picker_open, "##font_popup"},
};

// Every options popup gets one shadow window, just behind it.
TEST_F(ToolOptionsTest, OptionsPopupsHaveTheirShadowJustBehind) {
    canvas(400, 300);
    start_ui();
    for (const auto& c : kOptionsPopups) {
        set_tool(app, c.tool);
        app.dialogs.*c.open = true;
        frame();
        // WasActive describes the frame before the latest NewFrame, so the popup must be drawn
        // once and then a second frame started before the flag can be true.
        frame();
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGuiWindow* popup = ImGui::FindWindowByName(c.popup);
        ImGuiWindow* shadow = ImGui::FindWindowByName((std::string(c.popup) + "_shadow").c_str());
        ASSERT_NE(popup, nullptr) << c.popup;
        ASSERT_NE(shadow, nullptr) << c.popup;
        EXPECT_TRUE(popup->WasActive && shadow->WasActive) << c.popup;
        // ImGui keeps g.Windows in display order from back to front, so the shadow must sit at the
        // index directly before its popup.
        const auto order = [&](const ImGuiWindow* w) { return std::find(g.Windows.begin(), g.Windows.end(), w); };
        EXPECT_EQ(order(shadow) + 1, order(popup)) << c.popup;
        ImVec2 lo(FLT_MAX, FLT_MAX);
        // Finds the top left corner of what the shadow paints. It must lie left of the popup, or
        // the popup would cover the shadow on that side.
        for (const ImDrawVert& v : shadow->DrawList->VtxBuffer) lo = ImMin(lo, v.pos);
        EXPECT_LT(lo.x, popup->Pos.x) << c.popup;
        app.dialogs.*c.open = false;
    }
}

// A search that matches nothing leaves a short popup with its footer, not
// a list that fills the window down to its bottom edge.
TEST_F(ToolOptionsTest, PopupsWithNoMatchStayShort) {
    canvas(400, 300);
    start_ui();
    for (const auto& c : kOptionsPopups) {
        set_tool(app, c.tool);
        app.dialogs.*c.open = true;
        app.dialogs.picker_search = "zzzq";
        // Several frames let the popup reach its final height, because ImGui sizes a window from
        // the content measured in the frame before.
        for (int i = 0; i < 8; ++i) frame();
        const ImGuiWindow* popup = ImGui::FindWindowByName(c.popup);
        ASSERT_NE(popup, nullptr) << c.popup;
        EXPECT_GT(popup->Size.y, 30.0f) << c.popup;
        EXPECT_LT(popup->Size.y, 120.0f) << c.popup;
        app.dialogs.*c.open = false;
        // One frame with the flag off lets this popup disappear before the next tool's popup is
        // opened.
        frame();
    }
}

// In the smallest window the options popups end inside it, the font
// popup's footer on screen: their lists give way.
TEST_F(ToolOptionsTest, OptionsPopupsEndInsideTheSmallestWindow) {
    canvas(400, 300);
    start_ui();
    // Overrides the larger size from start_ui. The bar is then 668 wide, so that it ends at the
    // right edge of the 720 window.
    ImGui::GetIO().DisplaySize = ImVec2(720.0f, 480.0f);
    for (const auto& c : kOptionsPopups) {
        set_tool(app, c.tool);
        app.dialogs.*c.open = true;
        for (int i = 0; i < 4; ++i) frame({}, 720.0f - 52.0f);
        const ImGuiWindow* popup = ImGui::FindWindowByName(c.popup);
        ASSERT_NE(popup, nullptr) << c.popup;
        ASSERT_TRUE(popup->WasActive) << c.popup;
        const ImGuiWindow* list = nullptr;
        // Keeps the last child window, which serves as the list in the checks that follow.
        for (const ImGuiWindow* child : popup->DC.ChildWindows) list = child;
        ASSERT_NE(list, nullptr) << c.popup;
        // Long enough to pass the window's bottom without giving way.
        ASSERT_GT(list->ContentSize.y, 480.0f - list->Pos.y) << c.popup << ": too few rows to fill the list";
        EXPECT_LE(popup->Pos.y + popup->Size.y, 480.0f) << c.popup;
        app.dialogs.*c.open = false;
        frame({}, 720.0f - 52.0f);
    }
}

// The crop bar never runs into the controls before it, and the size row
// keeps its text whole wherever the bar can make the room: the labels go
// first, then the row narrows to its text and the fields a little, then the
// bar turns compact, and last the row drops its icon (and wraps its text).
TEST_F(ToolOptionsTest, CropBarLayoutFitsItsBar) {
    // Adds up all that stands beside the size row: the fields, the two apply buttons at their
    // label's width or 30 as icons, one more button of 30, and the spacing. A trim counts four
    // times. For the first case this is 442 + 80 + 124 + 30 + 16 = 692, which with a row of 236
    // fits 944.
    const auto rest = [](const CropBarLayout& l, float apply, float copy) {
        const float fields = (l.compact ? 394.0f : 442.0f) - 4.0f * l.field_trim;  // size row to crop bar
        return fields + (l.apply_label ? apply : 30.0f) + (l.apply_copy_label ? copy : 30.0f) + 30.0f +
               (l.compact ? 8.0f : 16.0f);
    };
    const SizeRowNeeds free{80.0f, 80.0f};
    const SizeRowNeeds custom{119.0f, 119.0f};
    // The first number is the width with the unit, the second the text alone. They differ here
    // because the unit may be left out, which lets the row shrink to 114.
    const SizeRowNeeds screenshot{171.0f, 114.0f};
    const SizeRowNeeds longest{206.0f, 206.0f};
    const struct {
        float room, apply, copy;
        SizeRowNeeds need;
        bool apply_label, copy_label, compact, icon;
        float size_row;
    } cases[] = {
        {944.0f, 80.0f, 124.0f, free, true, true, false, true, 236.0f},     // 1280 wide, English
        {944.0f, 102.0f, 169.0f, free, true, false, false, true, 236.0f},   // 1280 wide, German
        {944.0f, 80.0f, 124.0f, {300.0f, 250.0f}, true, false, false, true, 300.0f},  // a long name
        {644.0f, 80.0f, 124.0f, free, false, false, false, true, 96.0f},    // 720 wide
        {644.0f, 80.0f, 124.0f, screenshot, false, false, false, true, 114.0f},  // without its unit
        {564.0f, 80.0f, 124.0f, free, false, false, true, true, 80.0f},     // 900 wide, beside the inspector
        {564.0f, 80.0f, 124.0f, custom, false, false, true, true, 119.0f},
        {564.0f, 80.0f, 124.0f, longest, false, false, true, false, 128.0f},
    };
    for (const auto& c : cases) {
        const CropBarLayout l = crop_bar_layout(c.room, c.apply, c.copy, c.need);
        const std::string at = std::to_string(c.room) + " " + std::to_string(c.need.with_unit);
        EXPECT_EQ(l.apply_label, c.apply_label) << at;
        EXPECT_EQ(l.apply_copy_label, c.copy_label) << at;
        EXPECT_EQ(l.compact, c.compact) << at;
        EXPECT_EQ(l.size_icon, c.icon) << at;
        EXPECT_FLOAT_EQ(l.size_row, c.size_row) << at;
        EXPECT_LE(l.size_row + rest(l, c.apply, c.copy), c.room + 0.01f) << at;
        // While the icon shows, the row has to hold its text on one line. Once the icon is dropped
        // the text may wrap, which is why 128 is accepted for a text of 206.
        if (l.size_icon) EXPECT_GE(l.size_row, c.need.text_only) << at;
    }
}

// The size row's text goes on two lines, broken at a blank or after a
// hyphen, or between characters of scripts written without blanks, never
// inside a Latin word; one line when it fits.
TEST_F(ToolOptionsTest, SizeRowWrapsBetweenWords) {
    start_ui();
    install_fonts(Lang::Ja, false);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Installing fonts changes the atlas, so it has to be built again before text widths can be
    // measured.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    using Lines = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(value_row_lines("Free", 93.0f), Lines());
    // A blank at the break belongs to neither line, whereas the hyphen in the next case stays at
    // the end of the first.
    EXPECT_EQ(value_row_lines("Dimensione personalizzata", 93.0f), Lines({"Dimensione", "personalizzata"}));
    EXPECT_EQ(value_row_lines("YouTube-Thumbnail", 93.0f), Lines({"YouTube-", "Thumbnail"}));
    // This word is too wide but has no place to break, and the result is then empty just as for a
    // text that fits. An empty result therefore does not mean that the text fits.
    EXPECT_EQ(value_row_lines("Bibliothekskapselbild", 60.0f), Lines());
    const Lines ja = value_row_lines("YouTube \xE3\x82\xB5\xE3\x83\xA0\xE3\x83\x8D\xE3\x82\xA4\xE3\x83\xAB", 70.0f);
    ASSERT_TRUE(ja.has_value());
    EXPECT_EQ(ja->first, "YouTube");
}

// The font popup's footer says all of its hint and legend in every
// language: on one line when both fit its 284 points, else the hint wraps
// between words and the legend takes a line of its own.
TEST_F(ToolOptionsTest, FontFooterKeepsItsWholeText) {
    start_ui();
    for (std::size_t i = 0; i < kLangCount; ++i) {
        const Lang lang = static_cast<Lang>(i);
        set_current_lang(lang);
        install_fonts(lang, false);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        const KitFont small = kit_font(FontFamily::Proportional, 11.0f);
        const std::vector<FooterLine> lines = font_footer_lines(284.0f);
        std::string said;
        for (const FooterLine& l : lines) {
            // When a line carries both parts, at least 12 points must remain between the hint on
            // the left and the legend on the right.
            EXPECT_LE(text_width(small, l.left) + (l.right.empty() ? 0.0f : 12.0f + text_width(small, l.right)), 284.0f)
                << lang_code(lang);
            said += l.left + " " + l.right + " ";
        }
        std::string whole = tr_fmt("\xE2\x86\x91\xE2\x86\x93 to move \xC2\xB7 {} to pick", "Enter") + " " +
                            std::string(tr("\xEA\xB0\x80 \xE3\x81\x82 = has the glyphs"));
        // Splits at blanks and skips empty pieces, so the comparison ignores where lines were
        // broken and any doubled blanks, but notices a lost, repeated or reordered word.
        const auto words = [](std::string_view text) {
            std::vector<std::string> out;
            std::size_t at = 0;
            while (at < text.size()) {
                const std::size_t end = std::min(text.find(' ', at), text.size());
                if (end > at) out.emplace_back(text.substr(at, end - at));
                at = end + 1;
            }
            return out;
        };
        EXPECT_EQ(words(said), words(whole)) << lang_code(lang);
    }
    // The language is not part of the fixture's App, so it is put back for tests that run later in
    // the same process.
    set_current_lang(Lang::En);
}

// The crop bar as drawn fits its room in every arrangement the layout
// picks: at 720 and beside the inspector at 900 and 860 (compact), in
// English, German and Japanese, Tab walks its buttons, each inside the bar
// and clear of every other.
TEST_F(ToolOptionsTest, CropBarAsDrawnKeepsItsButtonsApart) {
    canvas(1000, 1000);
    start_ui();
    set_tool(app, Tool::Crop);
    for (const Lang lang : {Lang::En, Lang::De, Lang::Ja}) {
        set_current_lang(lang);
        install_fonts(lang, false);
        unsigned char* pixels = nullptr;
        int tw = 0, th = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
        for (const float window : {720.0f, 900.0f - 260.0f, 860.0f - 260.0f}) {
            std::vector<ImRect> buttons;
            // The limit of 40 ends the walk even if the focus never comes round. The first two
            // frames send no Tab, so the bar can settle at its new width.
            for (int i = 0; i < 40; ++i) {
                ctx.frame.events.clear();
                if (i >= 2) ctx.frame.events.push_back(KeyEvent{Key::Tab, true, false, {}});
                // Has to see the events before the bar is drawn, and end_focus_frame is asked
                // afterwards, since the ring's place is known once the focused button has been
                // drawn.
                kit::focus_keys(ctx.frame, true);
                frame(ctx.frame.events, window - 52.0f);
                const std::optional<kit::FocusRing> ring = kit::end_focus_frame();
                if (!ring) continue;
                const ImRect r(ring->min, ring->max);
                // The horizontal edges are enough to tell buttons apart because they stand side by
                // side in one row.
                const auto same = [&](const ImRect& o) { return o.Min.x == r.Min.x && o.Max.x == r.Max.x; };
                // An unmoved ring is the same button again and is not counted twice. Returning to
                // the first button ends the walk, as all stops have then been seen.
                if (!buttons.empty() && same(buttons.back())) continue;
                if (buttons.size() > 1 && same(buttons.front())) break;
                buttons.push_back(r);
            }
            const std::string at = std::string(lang_code(lang)) + " " + std::to_string(window);
            // Guards the loops below, which would pass without checking anything if the walk had
            // found no buttons.
            ASSERT_GE(buttons.size(), 5u) << at;
            const ImGuiWindow* bar = ImGui::FindWindowByName("##options_bar");
            ASSERT_NE(bar, nullptr);
            for (std::size_t a = 0; a < buttons.size(); ++a) {
                EXPECT_LE(buttons[a].Max.x, bar->Pos.x + bar->Size.x - 12.0f + 0.01f) << at;
                for (std::size_t b = a + 1; b < buttons.size(); ++b) {
                    EXPECT_FALSE(buttons[a].Overlaps(buttons[b]))
                        << at << ": " << buttons[a].Min.x << "-" << buttons[a].Max.x << " and " << buttons[b].Min.x
                        << "-" << buttons[b].Max.x;
                }
            }
        }
    }
    set_current_lang(Lang::En);
}

// Nothing of the text options runs past the bar's right end, box colour
// included: in the narrowest window (720, no inspector), and beside the
// inspector at 900 and at 860, where the bar turns compact.
TEST_F(ToolOptionsTest, TextOptionsFitTheNarrowestBar) {
    canvas(400, 300);
    start_ui();
    set_tool(app, Tool::Text);
    // A box colour brings its own control into the bar, so this makes the row as long as the
    // comment above demands.
    app.tools.styles.text.background = core::Rgba8{0, 0, 0, 170};
    for (const float window : {720.0f, 900.0f - 260.0f, 860.0f - 260.0f}) {
        for (int i = 0; i < 2; ++i) frame({}, window - 52.0f);
        const ImGuiWindow* bar = ImGui::FindWindowByName("##options_bar");
        ASSERT_NE(bar, nullptr);
        float right = -FLT_MAX;
        // The controls end at the bar's inner margin; the window's own edge
        // is left out.
        const float edge = bar->Pos.x + bar->Size.x;
        for (const ImDrawVert& v : bar->DrawList->VtxBuffer) {
            // Vertices within 2.5 points of the edge are taken for the window's own background and
            // border. Counting them would put the right end at the edge in all cases.
            if (std::fabs(v.pos.x - edge) > 2.5f) right = std::max(right, v.pos.x);
        }
        EXPECT_LE(right, edge - 11.0f) << window;
    }
}

}  // namespace
}  // namespace kestro
