// Needs an X display (run under Xvfb by CTest) and xclip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/desktop.hpp"
#include "app/workers.hpp"
#include "core/formats/export.hpp"

namespace kestro {
namespace {

std::shared_ptr<ClipboardProbe> probe_now() {
    auto slot = std::make_shared<ClipboardProbe>();
    EXPECT_TRUE(start_worker([slot] { clipboard_probe_worker(slot); }));
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->state != ClipboardProbe::kPending) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return slot;
}

// xclip hands the selection to a background child of its own; wait until
// that child owns it, so the probe does not race with it.
void wait_for_clipboard(const std::string& check) {
    for (int i = 0; i < 100; ++i) {
        if (std::system(check.c_str()) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the clipboard never matched: " << check;
}

TEST(DesktopClipboard, ProbeSeesImagePlacedByXclip) {
    const auto path = std::filesystem::temp_directory_path() / ("kestro_clip_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(core::save_encoded(path, core::RgbaImage::filled(37, 21, {9, 8, 7, 255}), core::ExportFormat::png()).ok());
    const std::string cmd = "xclip -selection clipboard -t image/png -i '" + path.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    wait_for_clipboard("xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qx image/png");
    auto slot = probe_now();
    EXPECT_EQ(slot->state, 1);
    EXPECT_EQ(slot->width, 37u);
    EXPECT_EQ(slot->height, 21u);
    std::filesystem::remove(path);

    // Text on the clipboard is no image.
    ASSERT_EQ(std::system("printf 'hello' | xclip -selection clipboard -i"), 0);
    wait_for_clipboard("xclip -selection clipboard -t TARGETS -o 2>/dev/null | grep -qvx image/png && "
                       "test \"$(xclip -selection clipboard -o 2>/dev/null)\" = hello");
    EXPECT_EQ(probe_now()->state, 0);
}

TEST(DesktopClipboard, OurImageIsServedToOtherPrograms) {
    ASSERT_TRUE(clipboard_set_image(core::RgbaImage::filled(5, 3, {1, 2, 3, 255})).ok());
    const auto out = std::filesystem::temp_directory_path() / ("kestro_clip_out_" + std::to_string(::getpid()) + ".png");
    const std::string cmd = "xclip -selection clipboard -t image/png -o > '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string id = "identify -format '%wx%h' '" + out.string() + "' > '" + out.string() + ".txt'";
    ASSERT_EQ(std::system(id.c_str()), 0);
    std::ifstream in(out.string() + ".txt");
    std::string size;
    in >> size;
    EXPECT_EQ(size, "5x3");
    ASSERT_TRUE(clipboard_set_text("kestro text").ok());
    auto text = clipboard_read_text();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "kestro text");
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".txt");
}

}  // namespace
}  // namespace kestro
