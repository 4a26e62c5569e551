// Opening a layered file over unsaved work: the Open dialog's files and the
// recent list ask with the unsaved-changes prompt first; every other way in
// (a drop, a paste) keeps the notice and the work.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/actions/dispatcher.hpp"
#include "app/commands/file.hpp"
#include "app/tests/dialog_frames.hpp"
#include "core/formats/export.hpp"
#include "core/formats/project.hpp"

namespace kestro {
namespace {

namespace fs = std::filesystem;

class OpenOverUnsaved : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        set_native_dialogs_enabled(false);
        dir_ = fs::temp_directory_path() / ("kestro_open_unsaved_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
        // The file to open: a project of two layers.
        core::Document other;
        other.width = 30;
        other.height = 20;
        core::insert_layer(other, core::RgbaImage::filled(30, 20, {9, 9, 9, 255}), "One", 0, 0,
                           core::LayerKind::raster());
        core::insert_layer(other, core::RgbaImage::filled(4, 4, {1, 1, 1, 255}), "Two", 0, 0,
                           core::LayerKind::raster());
        ASSERT_TRUE(core::save_project(other, project()).ok());
        ASSERT_TRUE(core::save_encoded(dir_ / "dot.png", core::RgbaImage::filled(2, 2, {4, 5, 6, 255}),
                                       core::ExportFormat::png())
                        .ok());
        // The work: one layer, edited, saved to its own project before.
        open_path(app, dir_ / "dot.png");
        app.session.project_path = dir_ / "work.kzp";
        add_image_layer(app, core::RgbaImage::filled(1, 1, {7, 7, 7, 255}), "Edit");
        ASSERT_TRUE(app.session.history.modified());
    }
    void TearDown() override {
        fs::remove_all(dir_);
        DialogFrames::TearDown();
    }
    fs::path project() const { return dir_ / "other.kzp"; }
    // The work is as it was: its two layers, still unsaved, no prompt.
    void expect_work_kept() const {
        EXPECT_FALSE(app.dialogs.unsaved_prompt);
        ASSERT_EQ(app.session.document.layers.size(), 2u);
        EXPECT_EQ(app.session.document.layers[1].name, "Edit");
        EXPECT_TRUE(app.session.history.modified());
        EXPECT_EQ(app.session.document_name, "dot");
    }
    void expect_project_open() const {
        EXPECT_FALSE(app.dialogs.unsaved_prompt);
        ASSERT_EQ(app.session.document.width, 30u);
        EXPECT_EQ(app.session.document_name, "other");
        EXPECT_EQ(app.session.project_path, project());
    }

    fs::path dir_;
};

// The recent list asks; Cancel (Escape) keeps the work and opens nothing,
// Save writes the work to its project and then opens the chosen file.
TEST_F(OpenOverUnsaved, TheRecentListAsksFirst) {
    app.settings.recent = {project()};
    open_recent(app, 0);
    ASSERT_TRUE(app.dialogs.unsaved_prompt);
    EXPECT_TRUE(app.dialogs.unsaved_prompt->open_after);
    ASSERT_EQ(app.session.document.layers.size(), 2u);
    frame();
    EXPECT_TRUE(app.dialogs.unsaved_prompt);
    frame({press(Key::Escape)});
    expect_work_kept();

    open_recent(app, 0);
    frame({press(Key::Enter)});
    expect_project_open();
    EXPECT_FALSE(app.session.history.modified());
    EXPECT_EQ(app.status.text, "Opened " + project().string());
    EXPECT_EQ(app.settings.recent.front(), project());
    auto saved = core::load_project(dir_ / "work.kzp");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->layers.size(), 2u);
}

// Save over the very file being opened: what opens is what was saved.
TEST_F(OpenOverUnsaved, SavingOverTheChosenFileOpensWhatWasSaved) {
    app.session.project_path = project();
    open_paths_asking(app, {project()});
    frame({press(Key::Enter)});
    EXPECT_FALSE(app.dialogs.unsaved_prompt);
    ASSERT_EQ(app.session.document.layers.size(), 2u);
    EXPECT_EQ(app.session.document.layers[1].name, "Edit");
    EXPECT_FALSE(app.session.history.modified());
    EXPECT_EQ(app.session.project_path, project());
}

// Chosen files open in order: an image before the layered file joins the
// work (and is saved with it), the files after it wait for the answer and
// then join the opened project.
TEST_F(OpenOverUnsaved, FilesAfterTheLayeredOneWaitForTheAnswer) {
    open_paths_asking(app, {dir_ / "dot.png", project(), dir_ / "dot.png"});
    ASSERT_TRUE(app.dialogs.unsaved_prompt);
    EXPECT_EQ(app.session.document.layers.size(), 3u);
    frame({press(Key::Enter)});
    expect_project_open();
    ASSERT_EQ(app.session.document.layers.size(), 3u);
    EXPECT_EQ(app.status.text, "Added layer \"dot\"");
    auto saved = core::load_project(dir_ / "work.kzp");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->layers.size(), 3u);
}

// A Save that does not save (no project path, the save dialog cancelled)
// keeps the prompt and the file waiting; Cancel then keeps the work.
TEST_F(OpenOverUnsaved, ASaveThatDidNotHappenKeepsWaiting) {
    app.session.project_path.reset();
    open_paths_asking(app, {project()});
    frame({press(Key::Enter)});
    for (int i = 0; i < 200 && app.dialogs.unsaved_prompt && app.dialogs.unsaved_prompt->awaiting_save; ++i) {
        poll_file_dialog(app, ctx);
        frame();
    }
    ASSERT_TRUE(app.dialogs.unsaved_prompt);
    EXPECT_TRUE(app.dialogs.unsaved_prompt->open_after);
    frame({press(Key::Escape)});
    expect_work_kept();
}

// Whoever was not asked is refused with the notice (a drop, a paste); an
// unedited document is replaced without a question.
TEST_F(OpenOverUnsaved, OnlyTheAskingWaysAsk) {
    open_path(app, project());
    EXPECT_FALSE(app.dialogs.unsaved_prompt);
    EXPECT_EQ(app.status.text, "Save or close the current document first to open a new one");
    EXPECT_EQ(app.status.kind, StatusKind::Notice);
    app.session.history.set_modified(false);
    open_paths_asking(app, {project()});
    expect_project_open();
}

}  // namespace
}  // namespace kestro
