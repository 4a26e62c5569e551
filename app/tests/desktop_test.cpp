// Needs an X display (run under Xvfb by CTest) and xclip.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/commands/clipboard.hpp"
#include "app/platform/desktop.hpp"
#include "app/workers.hpp"
#include "core/formats/export.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"
#include "core/tests/formats_test_util.hpp"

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
    const std::string id = "identify -ping -format '%wx%h' '" + out.string() + "' > '" + out.string() + ".txt'";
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

// What Copy offers, as another program reads it: the composite of the
// copied area, part of it off the canvas, whole or scaled, pixel for pixel
// as ImageMagick decodes the PNG.
TEST(DesktopClipboard, ACopiedCompositeReachesOtherProgramsPixelForPixel) {
    core::Document doc;
    doc.width = 90;
    doc.height = 70;
    core::RgbaImage below = core::RgbaImage::create_uninit(80, 60);
    for (std::uint32_t y = 0; y < below.height; ++y)
        for (std::uint32_t x = 0; x < below.width; ++x) {
            std::uint8_t* p = below.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 3);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = static_cast<std::uint8_t>(100 + x + y);
        }
    core::insert_layer(doc, std::move(below), "below", 4, 6, core::LayerKind::raster());
    core::insert_layer(doc, core::RgbaImage::filled(30, 20, {250, 200, 10, 160}), "above", 50, 40,
                       core::LayerKind::raster());
    doc.layers[1].blend = core::BlendMode::Multiply;
    const auto out = std::filesystem::temp_directory_path() / ("kestro_copy_" + std::to_string(::getpid()));
    struct Case {
        core::PixelRect area;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{{0, 0, 90, 70}, 90, 70}, Case{{-10, 30, 60, 55}, 60, 55}, Case{{0, 0, 90, 70}, 45, 35}}) {
        SCOPED_TRACE(std::to_string(c.area.x) + "," + std::to_string(c.area.y) + " " + std::to_string(c.width));
        core::RgbaImage want = core::composite_document(doc, c.area);
        if (want.width != c.width) want = core::resize_rgba(want, c.width, c.height);
        ASSERT_TRUE(clipboard_set_composite(doc, c.area, c.width, c.height).ok());
        const std::string cmd = "xclip -selection clipboard -t image/png -o > '" + out.string() + ".png' && convert '" +
                                out.string() + ".png' -depth 8 RGBA:'" + out.string() + ".rgba'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(out.string() + ".rgba", std::ios::binary);
        const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == std::vector<std::uint8_t>(want.data.begin(), want.data.end()));
    }
    std::filesystem::remove(out.string() + ".png");
    std::filesystem::remove(out.string() + ".rgba");
}

// Copy of a canvas far larger than its layers, whole and scaled, in a
// fresh process whose address space has 400 MiB to spare, where its 484 MB
// composite could not be made whole; another program reads its size.
TEST(DesktopClipboard, AHugeCanvasIsCopiedWithoutItsWholeComposite) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const core::Document doc = core::testing::huge_sparse_canvas();
    for (const std::uint32_t side : {11000u, 5000u}) {
        SCOPED_TRACE(side);
        auto limited = [&] {
            // The clipboard's thread and toolkit are set up before the limit.
            if (!clipboard_set_text("start").ok()) std::_Exit(2);
            core::testing::limit_address_space(std::uint64_t{400} << 20);
            if (!clipboard_set_composite(doc, core::PixelRect{0, 0, doc.width, doc.height}, side, side).ok())
                std::_Exit(1);
            const std::string cmd = "test \"$(xclip -selection clipboard -t image/png -o | identify -ping -format '%wx%h' -)\" = " +
                                    std::to_string(side) + "x" + std::to_string(side);
            std::_Exit(std::system(cmd.c_str()) == 0 ? 0 : 4);
        };
        EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
    }
}

// Between the window's hold and its first frame, another thread's request
// waits for the frame, and the window thread's own goes through rather
// than wait on itself. Each in a fresh process, where GTK is not yet up.
TEST(DesktopClipboard, GtkWaitsForTheFirstFrameUnlessTheWindowThreadAsks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto another_thread_waits = [] {
        alarm(20);
        hold_gtk_until_first_frame();
        std::atomic<bool> done{false};
        std::thread worker([&] {
            (void)clipboard_set_text("from a worker");
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (done) std::_Exit(1);
        first_frame_shown();
        worker.join();
        auto text = clipboard_read_text();
        std::_Exit(text && *text == "from a worker" ? 0 : 2);
    };
    EXPECT_EXIT(another_thread_waits(), ::testing::ExitedWithCode(0), "");
    auto window_thread_goes_through = [] {
        alarm(20);
        hold_gtk_until_first_frame();
        std::_Exit(clipboard_set_text("from the window").ok() ? 0 : 1);
    };
    EXPECT_EXIT(window_thread_goes_through(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestro
