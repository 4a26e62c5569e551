#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/actions/dispatcher.hpp"
#include "app/actions/keyboard.hpp"
#include "app/dialogs/host.hpp"
#include "app/commands/effects.hpp"
#include "app/tests/dialog_frames.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/ui/interface_fonts.hpp"
#include "app/ui/keyboard_focus.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/widgets.hpp"
#include "core/formats/project.hpp"

namespace kestro {
namespace {

constexpr core::Rgba8 kPixel{200, 100, 50, 255};

class DialogHostFrames : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        set_native_dialogs_enabled(false);
        core::Document& doc = app.session.document;
        doc.width = 200;
        doc.height = 100;
        core::insert_layer(doc, core::RgbaImage::filled(200, 100, kPixel), "Background", 0, 0,
                           core::LayerKind::raster());
        doc.active = 0;
    }
    void TearDown() override {
        // A run left unfinished would hold the App's end for a minute.
        if (batch_progress) batch_progress->finished.store(true);
        DialogFrames::TearDown();
    }

    // One frame with the keyboard step before the dialogs, as the shell runs it.
    void frame_with_keys(std::vector<InputEvent> events) {
        ctx.frame.events = std::move(events);
        ImGui::NewFrame();
        keyboard_step(app, ctx, keyboard_owners(app));
        show_dialogs(app, ctx);
        ImGui::EndFrame();
    }
    // The interface in `lang`, its fonts installed and their atlas built.
    static void use_language(Lang lang) {
        set_current_lang(lang);
        install_fonts(lang, lang == Lang::Ja);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    static ImGuiWindow* drawn(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active ? w : nullptr;
    }
    // Both drawn, Image size and its backdrop above Export.
    static void expect_image_size_over_export() {
        ImGuiWindow* exporting = drawn("##dialog_export");
        ImGuiWindow* resizing = drawn("##dialog_image_size");
        ASSERT_NE(exporting, nullptr);
        ASSERT_NE(resizing, nullptr);
        EXPECT_TRUE(ImGui::IsWindowAbove(resizing, exporting));
        EXPECT_TRUE(ImGui::IsWindowAbove(ImGui::FindWindowByName("##scrim_image_size"), exporting));
        EXPECT_TRUE(ImGui::IsWindowAbove(exporting, ImGui::FindWindowByName("##scrim_export")));
    }
    // A blend mode makes the colour preview live in the layer itself, where
    // a dialog opened above could leave it behind.
    void blend_in_layer_preview() { app.session.document.layers[0].blend = core::BlendMode::Multiply; }
    core::Rgba8 pixel() const {
        const std::uint8_t* px = app.session.document.layers[0].image->pixel(5, 5);
        return {px[0], px[1], px[2], px[3]};
    }

    std::shared_ptr<core::BatchProgress> batch_progress;
};

// Image size opened over an open Export dialog: both are drawn,
// Image size on top; Escape closes it alone and Export keeps its values.
TEST_F(DialogHostFrames, ImageSizeOpensOverExportAndEscapeClosesOnlyIt) {
    open_export_dialog(app);
    ExportDialog& chosen = *app.dialogs.export_state;
    chosen.format = ExportChoice::Jpeg;
    chosen.jpeg_quality = 50;
    chosen.scale = 25.0f;
    frame();
    run_action(app, ctx, Action{Tag::Resize, 0});
    frame();
    ASSERT_TRUE(app.dialogs.resize_state);
    ASSERT_TRUE(app.dialogs.export_state);
    ASSERT_NO_FATAL_FAILURE(expect_image_size_over_export());

    // Escape reaches the dialogs past the keymap's crop_cancel binding.
    frame_with_keys({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.resize_state);
    ASSERT_TRUE(app.dialogs.export_state);
    EXPECT_EQ(app.dialogs.export_state->format, ExportChoice::Jpeg);
    EXPECT_EQ(app.dialogs.export_state->jpeg_quality, 50);
    EXPECT_FLOAT_EQ(app.dialogs.export_state->scale, 25.0f);
    frame_with_keys({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.export_state);
}

// Opened the other way round, the stack still follows the host's order,
// and the keys still go to the one on top.
TEST_F(DialogHostFrames, TheStackFollowsTheOrderNotTheOpening) {
    open_resize_dialog(app);
    frame();
    open_export_dialog(app);
    frame();
    frame();
    ASSERT_NO_FATAL_FAILURE(expect_image_size_over_export());

    // Enter belongs to the top dialog, which ignores it: Export saves nothing.
    frame({press(Key::Enter)});
    frame();
    EXPECT_FALSE(app.dialogs.export_state->save_dialog);
    EXPECT_TRUE(app.dialogs.resize_state);
    frame({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.resize_state);
    EXPECT_TRUE(app.dialogs.export_state);
}

// Export opens beside a running batch, which goes on undisturbed; reopening
// Image size gives fresh values while Export keeps its own.
TEST_F(DialogHostFrames, ExportOpensWhileABatchRuns) {
    batch_progress = std::make_shared<core::BatchProgress>();
    open_batch_dialog(app, core::default_batch_job());
    app.dialogs.batch_state->run = BatchRun(batch_progress);
    app.dialogs.batch_state->total = 4;
    frame();
    run_action(app, ctx, Action{Tag::Export, 0});
    frame();
    ASSERT_TRUE(app.dialogs.export_state);
    ASSERT_TRUE(app.dialogs.batch_state);
    EXPECT_TRUE(app.dialogs.batch_state->run.running());
    EXPECT_FALSE(batch_progress->cancel.load());
    EXPECT_NE(drawn("##dialog_export"), nullptr);
    EXPECT_NE(drawn("##dialog_batch"), nullptr);

    open_resize_dialog(app);
    app.dialogs.resize_state->width = 50;
    app.dialogs.export_state->scale = 30.0f;
    open_resize_dialog(app);
    open_export_dialog(app);
    EXPECT_EQ(app.dialogs.resize_state->width, 200u);
    EXPECT_FLOAT_EQ(app.dialogs.export_state->scale, 30.0f);
    EXPECT_TRUE(app.dialogs.batch_state->run.running());
}

// Another dialog opened and closed over Adjust colors leaves its preview;
// Cancel then restores the layer exactly, with nothing in the history.
TEST_F(DialogHostFrames, AdjustPreviewOutlivesADialogAbove) {
    blend_in_layer_preview();
    const core::SharedImage original = app.session.document.layers[0].image;
    run_action(app, ctx, Action{Tag::Adjust, 0});
    ASSERT_TRUE(app.dialogs.adjust_state);
    app.dialogs.adjust_state->values.brightness = 40.0f;
    frame();
    const core::Rgba8 previewed = pixel();
    ASSERT_NE(previewed, kPixel);

    for (auto open : {+[](App& a) { open_about_dialog(a); }, +[](App& a) { show_unsaved_prompt(a, true); },
                      +[](App& a) { open_shortcuts_dialog(a); }}) {
        open(app);
        frame();
        ASSERT_TRUE(app.dialogs.adjust_state);
        EXPECT_EQ(pixel(), previewed);
        frame({press(Key::Escape)});  // closes the one above
        ASSERT_FALSE(app.dialogs.about_open || app.dialogs.unsaved_prompt || app.dialogs.shortcuts_state);
        ASSERT_TRUE(app.dialogs.adjust_state);
        EXPECT_EQ(pixel(), previewed);
    }
    frame({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.adjust_state);
    EXPECT_EQ(app.session.document.layers[0].image, original);
    EXPECT_FALSE(app.session.history.can_undo());
}

// The prompt's Save over a colour preview writes the document's own
// pixels, never the preview.
TEST_F(DialogHostFrames, PromptSaveOverAPreviewWritesTheRealPixels) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestro_dialog_host_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    app.session.project_path = dir / "work.kzp";
    app.session.history.set_modified(true);
    blend_in_layer_preview();
    run_action(app, ctx, Action{Tag::Adjust, 0});
    app.dialogs.adjust_state->values.brightness = 40.0f;
    frame();
    ASSERT_NE(pixel(), kPixel);
    show_unsaved_prompt(app, true);
    frame({press(Key::Enter)});
    EXPECT_FALSE(app.dialogs.unsaved_prompt);
    EXPECT_FALSE(app.dialogs.adjust_state);
    auto saved = core::load_project(dir / "work.kzp");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(saved->layers.size(), 1u);
    const std::uint8_t* px = saved->layers[0].image->pixel(5, 5);
    EXPECT_EQ((core::Rgba8{px[0], px[1], px[2], px[3]}), kPixel);
}

// Every glyph of the Canvas size, Image size and Export dialogs lies inside
// the dialog's content, in each language, and each keeps its own width: a
// label longer than the label cell wraps in it instead of running out of
// the dialog's left edge or widening the dialog.
TEST_F(DialogHostFrames, RowLabelsStayInsideTheDialog) {
    const struct {
        void (*open)(App&);
        const char* window;
        float width;
    } dialogs[] = {
        {open_canvas_size_dialog, "##dialog_canvas_size", 400.0f},
        {open_resize_dialog, "##dialog_image_size", 400.0f},
        {open_export_dialog, "##dialog_export", 440.0f},
    };
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const Lang lang = static_cast<Lang>(l);
        use_language(lang);
        for (const auto& d : dialogs) {
            d.open(app);
            frame();
            frame();
            const ImGuiWindow* window = drawn(d.window);
            ASSERT_NE(window, nullptr) << d.window;
            EXPECT_EQ(window->Size.x, d.width) << d.window << " " << lang_code(lang);
            const float left = window->Pos.x + 20.0f, right = window->Pos.x + window->Size.x - 20.0f;
            const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
            float lo = FLT_MAX, hi = -FLT_MAX;
            const float edge_l = window->Pos.x, edge_r = window->Pos.x + window->Size.x;
            // The window's own drawing and its body's.
            std::vector<const ImDrawList*> lists = {window->DrawList};
            for (const ImGuiWindow* child : window->DC.ChildWindows) lists.push_back(child->DrawList);
            int glyphs = 0;
            for (const ImDrawList* list : lists) {
                for (const ImDrawVert& v : list->VtxBuffer) {
                    if (v.uv.x == white.x && v.uv.y == white.y) continue;  // fills, not glyphs
                    // The window's outline: its sides and rounded corners.
                    if (std::fabs(v.pos.x - edge_l) <= 1.5f || std::fabs(v.pos.x - edge_r) <= 1.5f) continue;
                    if (v.pos.y < window->Pos.y + 13.0f || v.pos.y > window->Pos.y + window->Size.y - 13.0f) continue;
                    lo = std::min(lo, v.pos.x);
                    hi = std::max(hi, v.pos.x);
                    ++glyphs;
                }
            }
            ASSERT_GT(glyphs, 100) << d.window;
            EXPECT_GE(lo, left - 1.0f) << d.window << " " << lang_code(lang);
            EXPECT_LE(hi, right + 1.0f) << d.window << " " << lang_code(lang);
            frame({press(Key::Escape)});
            frame();
        }
    }
    set_current_lang(Lang::En);
}

// Each dialog with its tallest content: a smaller canvas (its note), a
// shadowed frame, a finished batch with many long errors, and so on.
struct TallDialog {
    const char* id;
    void (*open)(App&);
};

void open_tall_canvas_size(App& app) {
    open_canvas_size_dialog(app);
    app.dialogs.canvas_size_state->width = 50;
    app.dialogs.canvas_size_state->fill_with_color = true;
}

void open_tall_frame(App& app) {
    core::FrameOpts opts;
    opts.shadow = 24.0f;
    open_frame_dialog(app, opts);
}

// A finished run of 60 whose failures carry long paths; the progress is
// the test's to let go.
std::shared_ptr<core::BatchProgress> g_failed_run;
void open_tall_batch(App& app) {
    open_batch_dialog(app, core::default_batch_job());
    BatchDialog& d = *app.dialogs.batch_state;
    for (int i = 0; i < 60; ++i) d.files.push_back("/tmp/photos/holiday/" + std::to_string(100 + i) + ".png");
    g_failed_run = std::make_shared<core::BatchProgress>();
    for (int i = 0; i < 5; ++i) {
        g_failed_run->errors.push_back("/tmp/photos/holiday/a_long_folder_name/another_one/" + std::to_string(i) +
                                       ".png: the image format could not be determined");
    }
    g_failed_run->done.store(55);
    g_failed_run->failed.store(5);
    g_failed_run->finished.store(true);
    d.run = BatchRun(g_failed_run);
    d.total = 60;
}

const TallDialog kTallDialogs[] = {
    {"export", open_export_dialog},
    {"image_size", open_resize_dialog},
    {"canvas_size", open_tall_canvas_size},
    {"frame", open_tall_frame},
    {"adjust", open_adjust_dialog},
    {"batch", open_tall_batch},
    {"shortcuts", open_shortcuts_dialog},
    {"about", open_about_dialog},
    {"unsaved", [](App& a) { show_unsaved_prompt(a, true); }},
};

void close_every_dialog(App& app) { app.dialogs = DialogState{}; }

// The Screenshot frame's sliders, the border's among them, start at one x
// and end at one x in every language: a label longer than the column
// ("Innenabstand") pushed its own slider out of line.
TEST_F(DialogHostFrames, FrameSlidersLineUpInEveryLanguage) {
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const Lang lang = static_cast<Lang>(l);
        use_language(lang);
        core::FrameOpts opts;
        opts.shadow = 24.0f;
        open_frame_dialog(app, opts);
        frame();
        frame();
        const ImGuiWindow* window = drawn("##dialog_frame");
        ASSERT_NE(window, nullptr);
        const ImU32 track = to_imgui(current_palette(app).slider_track);
        std::vector<const ImDrawList*> lists = {window->DrawList};
        for (const ImGuiWindow* child : window->DC.ChildWindows) lists.push_back(child->DrawList);
        // Each track's left and right ends, by the row it lies in.
        std::map<int, std::pair<float, float>> rows;
        for (const ImDrawList* list : lists) {
            for (const ImDrawVert& v : list->VtxBuffer) {
                if (v.col != track) continue;
                auto [it, fresh] = rows.try_emplace(static_cast<int>(std::floor(v.pos.y / 10.0f)), v.pos.x, v.pos.x);
                it->second.first = std::min(it->second.first, v.pos.x);
                it->second.second = std::max(it->second.second, v.pos.x);
            }
        }
        ASSERT_EQ(rows.size(), 5u) << lang_code(lang);
        for (const auto& [row, ends] : rows) {
            EXPECT_NEAR(ends.first, rows.begin()->second.first, 0.5f) << lang_code(lang) << " row " << row;
            EXPECT_NEAR(ends.second, rows.begin()->second.second, 0.5f) << lang_code(lang) << " row " << row;
        }
        close_every_dialog(app);
        frame();
    }
    set_current_lang(Lang::En);
}

// At the smallest window every dialog, in every language, lies inside the
// window below the top bar with its button row whole beneath its body (a
// body too tall for the window scrolls, as the next test shows).
TEST_F(DialogHostFrames, EveryDialogKeepsItsButtonsInTheSmallestWindow) {
    ctx.frame.width = 720.0f;
    ctx.frame.height = 480.0f;
    ImGui::GetIO().DisplaySize = ImVec2(720.0f, 480.0f);
    for (std::size_t l = 0; l < kLangCount; ++l) {
        const Lang lang = static_cast<Lang>(l);
        use_language(lang);
        for (const TallDialog& d : kTallDialogs) {
            d.open(app);
            frame();
            frame();
            frame();
            const std::string where = std::string(d.id) + " " + std::string(lang_code(lang));
            const std::optional<DialogLayout> layout = dialog_layout(d.id);
            ASSERT_TRUE(layout) << where;
            EXPECT_GE(layout->window.Min.y, 52.0f) << where;
            EXPECT_LE(layout->window.Max.y, 480.0f) << where;
            EXPECT_GE(layout->window.Min.x, 0.0f) << where;
            EXPECT_LE(layout->window.Max.x, 720.0f) << where;
            // Under the body lies at least a button's height of row, and the
            // row ends inside the window's bottom margin.
            EXPECT_GE(layout->body.Min.y, layout->window.Min.y) << where;
            EXPECT_GE(layout->buttons.Max.y - layout->buttons.Min.y, 28.0f) << where;
            EXPECT_LE(layout->buttons.Max.y, layout->window.Max.y - 17.5f) << where;
            close_every_dialog(app);
            frame();
        }
    }
    g_failed_run.reset();
    set_current_lang(Lang::En);
}

// In a window too short for it, the wheel over the body scrolls it, and
// Tab onto a field scrolled out of sight brings it back into view; the
// buttons stay where they are all along.
TEST_F(DialogHostFrames, ATallBodyScrollsByWheelAndByFocus) {
    ctx.frame.width = 720.0f;
    ctx.frame.height = 480.0f;
    ImGui::GetIO().DisplaySize = ImVec2(720.0f, 480.0f);
    open_tall_batch(app);
    frame();
    frame();
    const std::optional<DialogLayout> before = dialog_layout("batch");
    ASSERT_TRUE(before);
    ASSERT_GT(before->body_scroll_max, 0.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = before->body.GetCenter();
    frame();
    io.MouseWheel = -3.0f;
    frame();
    io.MouseWheel = 0.0f;
    frame();
    const std::optional<DialogLayout> wheeled = dialog_layout("batch");
    ASSERT_TRUE(wheeled);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("##dialog_batch");
    ASSERT_NE(dialog, nullptr);
    ASSERT_FALSE(dialog->DC.ChildWindows.empty());
    EXPECT_GT(dialog->DC.ChildWindows.back()->Scroll.y, 0.0f);
    EXPECT_EQ(wheeled->buttons.Min.y, before->buttons.Min.y);
    g_failed_run.reset();
    close_every_dialog(app);
    frame();

    // Canvas size in a window shorter still, scrolled to its end: Tab onto
    // its first field, the width, scrolls back up to it.
    ctx.frame.height = 330.0f;
    io.DisplaySize = ImVec2(720.0f, 330.0f);
    open_canvas_size_dialog(app);
    auto focus_frame = [&](std::vector<InputEvent> events) {
        ctx.frame.events = std::move(events);
        ImGui::NewFrame();
        kit::focus_keys(ctx.frame, true);
        show_dialogs(app, ctx);
        kit::end_focus_frame();
        ImGui::EndFrame();
    };
    focus_frame({});
    focus_frame({});
    const std::optional<DialogLayout> canvas = dialog_layout("canvas_size");
    ASSERT_TRUE(canvas);
    ASSERT_GT(canvas->body_scroll_max, 0.0f);
    io.MousePos = canvas->body.GetCenter();
    focus_frame({});
    io.MouseWheel = -20.0f;
    focus_frame({});
    io.MouseWheel = 0.0f;
    const ImGuiWindow* canvas_body = ImGui::FindWindowByName("##dialog_canvas_size")->DC.ChildWindows.back();
    ASSERT_FLOAT_EQ(canvas_body->Scroll.y, canvas->body_scroll_max);
    focus_frame({press(Key::Tab)});
    focus_frame({});
    focus_frame({});
    EXPECT_EQ(canvas_body->Scroll.y, 0.0f);
}

// The dialog's shadow is painted from the dialog's place in the same frame:
// after the window narrows it is centred on the moved dialog at once.
TEST_F(DialogHostFrames, TheShadowFollowsTheDialogInTheSameFrame) {
    open_canvas_size_dialog(app);
    frame();
    frame();
    ctx.frame.width = 900.0f;
    ImGui::GetIO().DisplaySize = ImVec2(900.0f, 820.0f);
    frame();
    const ImGuiWindow* dialog = drawn("##dialog_canvas_size");
    const ImGuiWindow* scrim = drawn("##scrim_canvas_size");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(scrim, nullptr);
    // The scrim's own fill spans the window; the shadow is what lies
    // around the dialog, below the top bar's strip of backdrop.
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (const ImDrawVert& v : scrim->DrawList->VtxBuffer) {
        if (v.pos.x <= 0.5f || v.pos.x >= 899.5f) continue;
        lo = std::min(lo, v.pos.x);
        hi = std::max(hi, v.pos.x);
    }
    ASSERT_LT(lo, hi);
    const float centre = dialog->Pos.x + dialog->Size.x * 0.5f;
    EXPECT_NEAR((lo + hi) * 0.5f, centre, 2.0f);
    EXPECT_LT(lo, dialog->Pos.x);
    EXPECT_GT(hi, dialog->Pos.x + dialog->Size.x);
}

// A prompt whose Save waits for its save dialog keeps that answer when
// something asks for the prompt again.
TEST_F(DialogHostFrames, APromptWaitingForItsSaveIsKept) {
    app.dialogs.unsaved_prompt = UnsavedPrompt{true, true};
    show_unsaved_prompt(app, false);
    ASSERT_TRUE(app.dialogs.unsaved_prompt);
    EXPECT_TRUE(app.dialogs.unsaved_prompt->close_after);
    EXPECT_TRUE(app.dialogs.unsaved_prompt->awaiting_save);
    app.dialogs.unsaved_prompt->awaiting_save = false;
    show_unsaved_prompt(app, false);
    EXPECT_FALSE(app.dialogs.unsaved_prompt->close_after);
}

}  // namespace
}  // namespace kestro
