#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/actions/dispatcher.hpp"
#include "app/app.hpp"
#include "app/dialogs/dialogs.hpp"
#include "app/dialogs/host.hpp"
#include "app/dialogs/presets.hpp"
#include "app/tests/dialog_frames.hpp"
#include "app/tests/drawn_text.hpp"
#include "app/ui/theme.hpp"
#include "app/workers.hpp"
#include "core/formats/export.hpp"
#include "core/formats/open.hpp"

namespace kestro {
namespace {

namespace fs = std::filesystem;

BatchDialog opened_with(const core::BatchJob& job) {
    App app;
    open_batch_dialog(app, job);
    return std::move(*app.dialogs.batch_state);
}

TEST(BatchSuffix, PathPartsAndNulAreRefused) {
    for (const std::string& ok : {std::string("_edit"), std::string(""), std::string("."), std::string("-v2.final")}) {
        EXPECT_FALSE(batch_suffix_problem(ok)) << ok;
    }
    for (const std::string& bad : {std::string("/x"), std::string("_a/b"), std::string(".."), std::string("_..x"),
                                   std::string("a\0b", 3)}) {
        EXPECT_TRUE(batch_suffix_problem(bad)) << bad;
    }
}

TEST(BatchSuffix, RunWithASavedUnsafeSuffixIsRefused) {
    core::BatchJob job = core::default_batch_job();
    job.suffix = "/../../escaped";
    App app;
    open_batch_dialog(app, job);
    BatchDialog& d = *app.dialogs.batch_state;
    d.files = {"/nonexistent/a.png"};
    start_batch_run(app, d);
    EXPECT_FALSE(d.run);
    EXPECT_EQ(app.status.kind, StatusKind::Error);
    EXPECT_NE(app.status.text.find("suffix"), std::string::npos);
    EXPECT_EQ(app.settings.batch, core::default_batch_job());
}

TEST(BatchOpening, SavedJobSelectsItsChoicesAndComesBackUnchanged) {
    core::BatchJob job = core::default_batch_job();
    job.crop = core::BatchCrop{core::BatchCrop::Size{1080, 1080}};
    job.resize = core::BatchResize{core::BatchResize::Fit{800, 600}};
    job.format = core::ExportFormat::webp(70.0f, true);
    job.suffix = "_web";
    job.out_dir = fs::path("/tmp/out");
    BatchDialog d = opened_with(job);
    EXPECT_EQ(d.crop_choice, crop_preset_index(job.crop));
    EXPECT_NE(d.crop_choice, 0u);
    // Lossless stays until the Save as editor rebuilds the format.
    EXPECT_EQ(batch_job_of(d), job);

    // A size no preset has opens as the custom size, and runs as saved.
    job.crop = core::BatchCrop{core::BatchCrop::Size{1000, 700}};
    d = opened_with(job);
    EXPECT_EQ(d.crop_choice, crop_presets().size());
    EXPECT_EQ(d.custom_width, 1000u);
    EXPECT_EQ(d.custom_height, 700u);
    EXPECT_EQ(batch_job_of(d).crop, job.crop);

    job.crop = core::BatchCrop{core::BatchCrop::Ratio{32, 18}};
    EXPECT_EQ(opened_with(job).crop_choice, 0u);
}

TEST(BatchOpening, OtherKindsKeepTheirValuesWhenSwitching) {
    core::BatchJob job = core::default_batch_job();
    job.resize = core::BatchResize{core::BatchResize::Width{640}};
    BatchDialog d = opened_with(job);
    d.resize_mode = 1;
    EXPECT_EQ(batch_job_of(d).resize, (core::BatchResize{core::BatchResize::Fit{1920, 1920}}));
    d.resize_mode = 3;
    EXPECT_EQ(batch_job_of(d).resize, (core::BatchResize{core::BatchResize::Width{640}}));
    d.resize_mode = 2;
    EXPECT_EQ(batch_job_of(d).resize, (core::BatchResize{core::BatchResize::Percent{50.0f}}));
}

TEST(BatchFiles, ListIsTidyAndEarlierOutputsAreSkipped) {
    std::vector<fs::path> files = {"/p/b.png", "/p/a.png", "/p/b.png", "/p/a_edit.png", "/p/a_edit-2.png"};
    tidy_batch_files(files);
    EXPECT_EQ(files, (std::vector<fs::path>{"/p/a.png", "/p/a_edit-2.png", "/p/a_edit.png", "/p/b.png"}));
    drop_earlier_outputs(files, "_edit");
    // "a_edit-2" does not end with the suffix.
    EXPECT_EQ(files, (std::vector<fs::path>{"/p/a.png", "/p/a_edit-2.png", "/p/b.png"}));
    drop_earlier_outputs(files, "");
    EXPECT_EQ(files.size(), 3u);
}

TEST(BatchProgressLine, AtATimeIsBoundedByFilesAndProcessors) {
    EXPECT_EQ(batch_parallelism(3, 16), 3u);
    EXPECT_EQ(batch_parallelism(40, 8), 8u);
    EXPECT_EQ(batch_parallelism(0, 0), 1u);
}

// Letting go of a run (the dialog replaced, the App ending at quit) stops
// it, and what is on disk afterwards is only whole files.
TEST(BatchRunEnd, DroppingTheDialogCancelsAndLeavesOnlyWholeOutputs) {
    const fs::path dir = fs::temp_directory_path() / ("kestro_batch_run_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // Eight files for each thread the run may use, so that it cannot be done
    // by the time the dialog goes, however many cores the machine has.
    std::vector<fs::path> files;
    const unsigned count = std::max(16u, 8u * std::thread::hardware_concurrency());
    core::RgbaImage img = core::RgbaImage::filled(400, 300, {10, 200, 30, 255});
    for (unsigned i = 0; i < count; ++i) {
        files.push_back(dir / ("f" + std::to_string(i) + ".png"));
        ASSERT_TRUE(core::save_encoded(files.back(), img, core::ExportFormat::png()).ok());
    }
    core::BatchJob job = core::default_batch_job();
    job.out_dir = dir / "out";
    job.resize = core::BatchResize{core::BatchResize::Percent{150.0f}};
    auto progress = std::make_shared<core::BatchProgress>();
    {
        App app;
        open_batch_dialog(app, job);
        BatchDialog* d = &*app.dialogs.batch_state;
        ASSERT_TRUE(start_worker([files, job, progress] { core::batch_worker(files, job, progress); }));
        d->run = BatchRun(progress);
        // Dropped once it has made a file: what was under way is then cut.
        for (int i = 0; i < 10000 && progress->done.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(progress->cancel.load());
    EXPECT_TRUE(progress->finished.load());
    std::size_t outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        ++outputs;
        auto back = core::open_raster_image(entry.path());
        ASSERT_TRUE(back.ok()) << entry.path();
        EXPECT_EQ(back->width, 600u);
    }
    EXPECT_GT(outputs, 0u);
    EXPECT_EQ(outputs, progress->done.load());
    EXPECT_LT(outputs, files.size());
    fs::remove_all(dir);
}

using BatchEditorFrames = testing_support::DialogFrames;

TEST_F(BatchEditorFrames, EditorPopupHasItsShadowJustBehind) {
    open_batch_dialog(app, core::default_batch_job());
    app.dialogs.batch_state->editor_open = true;
    frame();
    frame();
    ImGuiWindow* popup = ImGui::FindWindowByName("##batch_editor");
    ImGuiWindow* shadow = ImGui::FindWindowByName("##batch_editor_shadow");
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(popup->Active && shadow->Active);
    const auto& order = ImGui::GetCurrentContext()->Windows;
    EXPECT_EQ(std::find(order.begin(), order.end(), shadow) + 1, std::find(order.begin(), order.end(), popup));
}

TEST(BatchProgressLine, AStoppedRunSaysSo) {
    const struct {
        bool finished, cancel;
        std::uint64_t done, failed;
        std::string_view heading;
    } cases[] = {
        {false, false, 3, 0, "Processing"},
        {false, true, 3, 0, "Processing"},  // stopping: files in flight
        {true, false, 57, 3, "Finished"},
        {true, true, 12, 3, "Stopped"},
        {true, true, 58, 2, "Finished"},  // stopped after the last file began
    };
    for (const auto& c : cases) {
        core::BatchProgress progress;
        progress.finished.store(c.finished);
        progress.cancel.store(c.cancel);
        progress.done.store(c.done);
        progress.failed.store(c.failed);
        EXPECT_EQ(batch_run_heading(progress, 60), c.heading) << c.done << "+" << c.failed;
    }
}

// The dialog heads a run stopped before its last file with "Stopped", and
// one that ran to its end with "Finished".
TEST_F(BatchEditorFrames, AStoppedRunIsHeadedSoInTheDialog) {
    for (const bool stopped : {true, false}) {
        open_batch_dialog(app, core::default_batch_job());
        BatchDialog& d = *app.dialogs.batch_state;
        for (int i = 0; i < 60; ++i) d.files.push_back("/tmp/photos/" + std::to_string(100 + i) + ".png");
        auto progress = std::make_shared<core::BatchProgress>();
        progress->done.store(stopped ? 12 : 60);
        progress->cancel.store(stopped);
        progress->finished.store(true);
        d.run = BatchRun(progress);
        d.total = 60;
        frame();
        frame();
        const ImGuiWindow* dialog = ImGui::FindWindowByName("##dialog_batch");
        ASSERT_NE(dialog, nullptr);
        const KitFont heading = kit_font(FontFamily::SansSemibold, 13.0f);
        EXPECT_EQ(testing_support::window_draws_text(dialog, heading, "Stopped"), stopped);
        EXPECT_EQ(testing_support::window_draws_text(dialog, heading, "Finished"), !stopped);
        app.dialogs = DialogState{};
        frame();
    }
}

// A running or finished batch shows its cards at 60 % opacity, titles and
// lines with them, so they do not look editable while they ignore clicks.
TEST_F(BatchEditorFrames, CardsRestAtSixtyPercentDuringAndAfterARun) {
    const Palette& p = current_palette(app);
    const KitFont title = kit_font(FontFamily::SansSemibold, 13.0f);
    const KitFont line = kit_font(FontFamily::Proportional, 12.0f);
    enum class State { Idle, Running, Finished };
    for (const State state : {State::Idle, State::Running, State::Finished}) {
        open_batch_dialog(app, core::default_batch_job());
        BatchDialog& d = *app.dialogs.batch_state;
        d.files = {"/tmp/photos/a.png", "/tmp/photos/b.png"};
        auto progress = std::make_shared<core::BatchProgress>();
        if (state != State::Idle) {
            progress->finished.store(state == State::Finished);
            d.run = BatchRun(progress);
            d.total = 2;
        }
        frame();
        frame();
        const ImGuiWindow* dialog = ImGui::FindWindowByName("##dialog_batch");
        ASSERT_NE(dialog, nullptr);
        const ImDrawList* body = dialog->DC.ChildWindows.back()->DrawList;
        const float alpha = state == State::Idle ? 1.0f : 0.6f;
        const auto name = static_cast<int>(state);
        EXPECT_EQ(testing_support::drawn_text_colour(body, title, "Crop"), to_imgui(scale_colour(p.text, alpha)))
            << name;
        EXPECT_EQ(testing_support::drawn_text_colour(body, line, "next to each file"),
                  to_imgui(scale_colour(p.text_muted, alpha)))
            << name;
        progress->finished.store(true);
        app.dialogs = DialogState{};
        frame();
    }
}

class BatchDropFrames : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        dir = fs::temp_directory_path() / ("kestro_batch_drops_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (const char* name : {"a.png", "b.png"}) {
            ASSERT_TRUE(core::save_encoded(dir / name, core::RgbaImage::filled(4, 4, {1, 2, 3, 255}),
                                           core::ExportFormat::png()));
        }
        open_batch_dialog(app, core::default_batch_job());
        frame();
        frame();
    }
    void TearDown() override {
        if (progress) progress->finished.store(true);
        fs::remove_all(dir);
        DialogFrames::TearDown();
    }
    void drop(const char* name) {
        ctx.frame.dropped = {DroppedItem{(dir / name).string()}};
        frame();
        ctx.frame.dropped.clear();
    }
    // The frames an idle window draws: those asked for, no more.
    void settle() {
        for (int i = 0; i < 5 && ctx.repaints != seen; ++i) {
            seen = ctx.repaints;
            frame();
        }
    }

    fs::path dir;
    std::shared_ptr<core::BatchProgress> progress;
    int seen = 0;
};

// A drop on the empty list swaps the 116-point drop zone for a row of
// buttons: the dialog shrinks with it in the frames the window asks for,
// leaving no blank band under its buttons until the pointer moves.
TEST_F(BatchDropFrames, TheDialogShrinksAtOnceAfterADrop) {
    const std::optional<DialogLayout> empty = dialog_layout("batch");
    ASSERT_TRUE(empty);
    seen = ctx.repaints;
    drop("a.png");
    ASSERT_EQ(app.dialogs.batch_state->files.size(), 1u);
    settle();
    const std::optional<DialogLayout> listed = dialog_layout("batch");
    ASSERT_TRUE(listed);
    EXPECT_LE(listed->window.GetHeight(), empty->window.GetHeight() - 80.0f);
    EXPECT_NEAR(listed->window.Max.y - listed->buttons.Max.y, 18.0f, 0.5f);
}

// Images dropped on a finished run start a new list that Run can take;
// during a run the list is the run's, and a drop changes nothing.
TEST_F(BatchDropFrames, ADropOnAFinishedRunStartsANewList) {
    BatchDialog& d = *app.dialogs.batch_state;
    d.files = {dir / "a.png"};
    progress = std::make_shared<core::BatchProgress>();
    d.run = BatchRun(progress);
    d.total = 1;
    drop("b.png");
    ASSERT_TRUE(app.dialogs.batch_state);
    EXPECT_EQ(app.dialogs.batch_state->files, std::vector<fs::path>{dir / "a.png"});
    EXPECT_TRUE(app.dialogs.batch_state->run.running());

    progress->done.store(1);
    progress->finished.store(true);
    drop("b.png");
    ASSERT_TRUE(app.dialogs.batch_state);
    EXPECT_FALSE(app.dialogs.batch_state->run);
    EXPECT_EQ(app.dialogs.batch_state->files, std::vector<fs::path>{dir / "b.png"});
    EXPECT_EQ(app.dialogs.batch_state->total, 0u);
}

// A run that ends while the pointer rests: in the frames the window asks
// for, the dialog reaches the layout any later frame keeps (no scroll bar
// left from the running state's size, rows at the full width).
TEST_F(BatchDropFrames, AFinishedRunSettlesWithoutInput) {
    BatchDialog& d = *app.dialogs.batch_state;
    for (int i = 0; i < 12; ++i) d.files.push_back(dir / ("p" + std::to_string(10 + i) + ".png"));
    progress = std::make_shared<core::BatchProgress>();
    d.run = BatchRun(progress);
    d.total = d.files.size();
    for (int i = 0; i < 4; ++i) frame();
    progress->done.store(9);
    progress->failed.store(3);
    {
        std::lock_guard lock(progress->errors_mutex);
        for (int i = 0; i < 3; ++i) {
            progress->errors.push_back("p" + std::to_string(10 + i) + ".png: could not decode the image data of "
                                       "this file, which is not a PNG at all");
        }
    }
    progress->finished.store(true);
    // The running dialog's last timed wake.
    seen = ctx.repaints;
    frame();
    settle();
    const std::optional<DialogLayout> settled = dialog_layout("batch");
    const ImGuiWindow* body = ImGui::FindWindowByName("##dialog_batch")->DC.ChildWindows.back();
    const bool scroll_bar = body->ScrollbarY;
    ASSERT_TRUE(settled);
    for (int i = 0; i < 3; ++i) frame();
    const std::optional<DialogLayout> later = dialog_layout("batch");
    ASSERT_TRUE(later);
    EXPECT_EQ(scroll_bar, body->ScrollbarY);
    EXPECT_EQ(settled->window.GetHeight(), later->window.GetHeight());
    EXPECT_EQ(settled->body.GetHeight(), later->body.GetHeight());
    EXPECT_EQ(settled->body_scroll_max, later->body_scroll_max);
}

}  // namespace
}  // namespace kestro
