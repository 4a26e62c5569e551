// The window closed while the save dialog of Ctrl+S is open: the prompt
// waits for that dialog, and a save that completes lets the close go on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/actions/dispatcher.hpp"
#include "app/commands/file.hpp"
#include "app/platform/file_dialogs.hpp"
#include "app/tests/dialog_frames.hpp"

namespace kestro {
namespace {

namespace fs = std::filesystem;

class CloseWhileSaving : public testing_support::DialogFrames {
protected:
    void SetUp() override {
        DialogFrames::SetUp();
        dir_ = fs::temp_directory_path() / ("kestro_close_saving_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        new_document_from_image(app, core::RgbaImage::filled(8, 6, {1, 2, 3, 255}));
        add_image_layer(app, core::RgbaImage::filled(2, 2, {9, 9, 9, 255}), "Edit");
        ASSERT_TRUE(app.session.history.modified());
        // Ctrl+S on a document without a project: its save dialog is open.
        dialog_ = std::make_shared<FileDialog>();
        app.dialogs.file_dialog = PendingFileDialog{PendingFileDialog::Purpose::SaveProject, dialog_};
        // The window asks to close, as the frame update answers it.
        show_unsaved_prompt(app, false);
        frame({press(Key::Enter)});
        ASSERT_TRUE(app.dialogs.unsaved_prompt);
        EXPECT_TRUE(app.dialogs.unsaved_prompt->awaiting_save);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        DialogFrames::TearDown();
    }
    // The save dialog answers, and the frames after it.
    void answer(std::vector<fs::path> paths) {
        FileDialogHost::answer(*dialog_, std::move(paths));
        poll_file_dialog(app, ctx);
        frame();
    }

    fs::path dir_;
    std::shared_ptr<FileDialog> dialog_;
};

TEST_F(CloseWhileSaving, ASaveThatCompletesClosesTheWindow) {
    answer({dir_ / "work.kzp"});
    EXPECT_TRUE(fs::exists(dir_ / "work.kzp"));
    EXPECT_FALSE(app.session.history.modified());
    EXPECT_FALSE(app.dialogs.unsaved_prompt);
    EXPECT_TRUE(app.window.quit_confirmed);
    EXPECT_TRUE(ctx.closed);
}

TEST_F(CloseWhileSaving, ACancelledSaveLeavesThePromptToAnswer) {
    answer({});
    ASSERT_TRUE(app.dialogs.unsaved_prompt);
    EXPECT_FALSE(app.dialogs.unsaved_prompt->awaiting_save);
    EXPECT_FALSE(ctx.closed);
    // Now the prompt answers: Escape keeps the window and the work.
    frame({press(Key::Escape)});
    EXPECT_FALSE(app.dialogs.unsaved_prompt);
    EXPECT_FALSE(ctx.closed);
}

}  // namespace
}  // namespace kestro
