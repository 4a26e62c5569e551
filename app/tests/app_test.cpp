/*
 * Exercises the app's text helpers, the desktop opener, the export size estimate and the opening
 * of image files, all without a real window. Expected sizes come from running the same composite,
 * resize and encode steps by hand, so the estimate is held to real output. The opener tests start
 * a script found through PATH and poll with a NullFrame until app.workers.openings is empty. Some
 * tests change environment variables and write under the temporary directory, in folders whose
 * names carry the process id so that parallel runs stay apart.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/commands/file.hpp"
#include "app/platform/system.hpp"
#include "app/tests/null_frame.hpp"
#include "app/workers.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"

namespace kestro {
namespace {

TEST(WindowTitle, Forms) {
    App app;
    EXPECT_EQ(window_title_for(app), "Kestro");
    core::insert_layer(app.session.document, core::RgbaImage::create(4, 4), "shot", 0, 0, core::LayerKind::raster());
    app.session.document_name = "shot";
    EXPECT_EQ(window_title_for(app), "shot — Kestro");
    app.session.history.set_modified(true);
    EXPECT_EQ(window_title_for(app), "shot • — Kestro");
    // The history is still marked modified here, yet with neither a name nor a project path the
    // title falls back to the bare app name, without the dot.
    app.session.document_name.clear();
    EXPECT_EQ(window_title_for(app), "Kestro");
    // With the document name empty, the title takes the stem of the project path: work.kzp gives
    // "work".
    app.session.project_path = "/tmp/work.kzp";
    app.session.history.set_modified(false);
    EXPECT_EQ(window_title_for(app), "work — Kestro");
}

TEST(WindowTitle, FileStems) {
    EXPECT_EQ(file_stem_name("/a/shot.PNG"), "shot");
    // A leading dot belongs to the name, and just the last extension is cut, so b.tar.gz keeps
    // "b.tar".
    EXPECT_EQ(file_stem_name("/a/.hidden"), ".hidden");
    EXPECT_EQ(file_stem_name("/a/b.tar.gz"), "b.tar");
    EXPECT_EQ(file_stem_name(".."), "..");
    // The root has no file name, and the bytes ff fe are not valid UTF-8; both fall back to
    // "image".
    EXPECT_EQ(file_stem_name("/"), "image");
    EXPECT_EQ(file_stem_name("/a/\xff\xfe.png"), "image");
}

TEST(StatusLine, Expiry) {
    const auto t0 = Clock::now();
    StatusMessage error{"bad", StatusKind::Error, t0};
    StatusMessage plain{"ok", StatusKind::Plain, t0};
    using std::chrono::milliseconds;
    EXPECT_FALSE(status_expired(error, t0 + milliseconds(12900)));
    // The limit itself counts as expired: this error is gone at exactly 13000 ms, the plain
    // message at 9000 ms.
    EXPECT_TRUE(status_expired(error, t0 + milliseconds(13000)));
    EXPECT_FALSE(status_expired(plain, t0 + milliseconds(8999)));
    EXPECT_TRUE(status_expired(plain, t0 + milliseconds(9000)));
    StatusMessage empty{"", StatusKind::Plain, t0};
    // An empty message has nothing to take away, so it does not count as expired even after an
    // hour.
    EXPECT_FALSE(status_expired(empty, t0 + std::chrono::hours(1)));
}

// A report added to the line keeps the one there, and the line shows the
// more serious of the two kinds.
TEST(StatusLine, AppendKeepsBothAndTheMoreSeriousKind) {
    const struct {
        StatusMessage on_line;
        StatusKind kind;
        std::string expected;
        StatusKind shown;
    } cases[] = {
        {{"", StatusKind::Plain, {}}, StatusKind::Error, "b", StatusKind::Error},
        {{"a", StatusKind::Error, {}}, StatusKind::Success, "a · b", StatusKind::Error},
        {{"a", StatusKind::Notice, {}}, StatusKind::Success, "a · b", StatusKind::Notice},
        {{"a", StatusKind::Success, {}}, StatusKind::Notice, "a · b", StatusKind::Notice},
        {{"a", StatusKind::Notice, {}}, StatusKind::Error, "a · b", StatusKind::Error},
    };
    for (const auto& c : cases) {
        // append_status changes its argument, so each case works on a copy. An empty line takes
        // the new text without the separator, which is why the first case expects "b" and not " ·
        // b".
        StatusMessage status = c.on_line;
        append_status(status, c.kind, "b");
        EXPECT_EQ(status.text, c.expected) << c.on_line.text;
        EXPECT_EQ(status.kind, c.shown) << c.expected;
    }
}

TEST(Opener, OnlyHttpsAndFolders) {
    EXPECT_EQ(opener_argument("https://example.org/a?b=c").value(), "https://example.org/a?b=c");
    EXPECT_FALSE(opener_argument("http://example.org").ok());
    EXPECT_FALSE(opener_argument("https://a b").ok());
    // An absolute path is accepted when it names a folder, as "/" below does; this one names a
    // file.
    EXPECT_FALSE(opener_argument("/etc/passwd").ok());
    // An argument with a leading dash could be read by the opener as an option.
    EXPECT_FALSE(opener_argument("--help").ok());
    EXPECT_EQ(opener_argument("/").value(), "file:///");
    // Bytes are escaped one by one: the space becomes %20, ü is two UTF-8 bytes and becomes
    // %C3%BC, and # becomes %23 as it would otherwise start a fragment. Slashes stay.
    EXPECT_EQ(file_uri("/tmp/a b/ü#"), "file:///tmp/a%20b/%C3%BC%23");
}

// A stand-in for the desktop's opener, first on PATH: it ends with the
// given status once the file "go" exists beside it.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kestro_opener_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const char* path = std::getenv("PATH");
        // Copied into a string because the pointer from getenv may not outlive the setenv call
        // that follows.
        old_path = path != nullptr ? path : "";
        ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    // Writes a script that waits for "go", stores its first argument in "asked" and then exits
    // with the status. Storing comes before exiting, so once the opener is known to have ended,
    // asked() can read the argument. Leftover files of the previous case go first: an old "go"
    // would end the script at once.
    void opener_ends_with(int status) {
        std::filesystem::remove(dir / "go");
        std::filesystem::remove(dir / "asked");
        const auto script = dir / "xdg-open";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable.
        std::ofstream(script) << "#!/bin/sh\nwhile [ ! -e '" << (dir / "go").string()
                              << "' ]; do sleep 0.02; done\necho \"$1\" > '" << (dir / "asked").string()
                              << "'\nexit " << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // Frames until every opener has ended and been told.
    void settle(App& app, testing_support::NullFrame& frame) {
        // Gives up after 2000 rounds of 5 ms, about ten seconds, so an opener that hangs fails the
        // test instead of blocking it.
        for (int i = 0; i < 2000 && !app.workers.openings.empty(); ++i) {
            poll_openings(app, frame);
            if (!app.workers.openings.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A fatal assertion needs a function returning void, and it leaves this helper, not the
        // calling test.
        ASSERT_TRUE(app.workers.openings.empty());
    }
    std::string asked() {
        std::ifstream in(dir / "asked");
        std::string line;
        std::getline(in, line);
        return line;
    }

    std::filesystem::path dir;
    std::string old_path;
};

// The opener's exit status decides what is posted, once it has ended; the
// window goes on meanwhile, asking for a timed look.
TEST_F(FakeOpener, ItsExitStatusIsReported) {
    const std::string page = "https://example.org/feedback";
    const struct {
        int status;
        std::string page_text, folder_text;
        StatusKind kind;
    } cases[] = {
        {0, "Opened " + page, "", StatusKind::Plain},
        {3, "Couldn't open the browser. Visit " + page, "xdg-open ended with exit status 3", StatusKind::Error},
    };
    for (const auto& c : cases) {
        opener_ends_with(c.status);
        App app;
        testing_support::NullFrame frame;
        open_url(app, page);
        // "go" does not exist yet, so the script is still waiting: this poll must post nothing and
        // ask for another frame.
        poll_openings(app, frame);
        EXPECT_EQ(app.status.text, "") << "told before the opener ended";
        EXPECT_TRUE(frame.wake.has_value());
        // Opening the stream creates the file, which is all the script looks for.
        std::ofstream(dir / "go") << "";
        settle(app, frame);
        EXPECT_EQ(app.status.text, c.page_text);
        EXPECT_EQ(app.status.kind, c.kind);
        EXPECT_EQ(asked(), page);

        // Cleared so that an empty text after the folder case shows that success posts nothing.
        // "go" is still there, so this second opener ends without waiting.
        app.status = StatusMessage{};
        open_folder(app, dir);
        settle(app, frame);
        EXPECT_EQ(app.status.text, c.folder_text);
        EXPECT_EQ(asked(), file_uri(dir));
    }
}

core::RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    // The pixels start uninitialised, so the loops must write all four bytes of each. Colour
    // values wrap at 256: at (100, 0) the red value 300 is stored as 44.
    core::RgbaImage img = core::RgbaImage::create_uninit(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 3 + y);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 7);
            p[3] = alpha;
        }
    }
    return img;
}

// The estimate is the size of the file the export writes, whatever the
// format and the scale; a superseded job or an impossible size gives 0.
TEST(Workers, ExportEstimateIsTheSizeOfTheExportedFile) {
    core::Document doc;
    doc.width = 301;
    doc.height = 203;
    // The layers overhang the canvas and leave parts of it bare: this one covers columns 7 to 286
    // and rows -3 to 186, the next starts at column -5 and runs to row 223 of a canvas 203 rows
    // high. Clipping and transparency therefore both affect the encoded size.
    core::insert_layer(doc, gradient(280, 190, 255), "below", 7, -3, core::LayerKind::raster());
    core::insert_layer(doc, gradient(150, 220, 150), "above", -5, 4, core::LayerKind::raster());
    doc.layers[1].blend = core::BlendMode::Screen;
    const core::RgbaImage whole = core::composite_document(doc, core::PixelRect{0, 0, doc.width, doc.height});
    EstimateJob job;
    job.document = doc;
    for (const core::ExportFormat& format : {core::ExportFormat::png(), core::ExportFormat::jpeg(70),
                                             core::ExportFormat::webp(80.0f, false), core::ExportFormat::webp(0, true)}) {
        for (const auto& [w, h] : {std::pair{301u, 203u}, std::pair{151u, 102u}, std::pair{602u, 406u}}) {
            SCOPED_TRACE(core::debug_export_format(format) + " " + std::to_string(w));
            // Scaling works on the finished composite, not layer by layer, and the full size is
            // encoded without a resize.
            const core::RgbaImage scaled = w == doc.width ? whole : core::resize_rgba(whole, w, h);
            job.format = format;
            job.width = w;
            job.height = h;
            EXPECT_EQ(estimate_export_bytes(job), core::encode_image(scaled, format).value().size());
        }
    }
    job.format = core::ExportFormat::png();
    job.width = job.height = 0;
    EXPECT_EQ(estimate_export_bytes(job), 0u);

    // A job whose number is no longer the newest ends into nothing.
    auto latest = std::make_shared<std::atomic<std::uint64_t>>(2);
    // A possible size is set again, since otherwise the 0 expected below could come from the size
    // and not from the outdated number.
    job.width = 64;
    job.height = 32;
    job.latest = latest;
    job.generation = 1;
    EXPECT_EQ(estimate_export_bytes(job), 0u);
    job.generation = 2;
    EXPECT_GT(estimate_export_bytes(job), 0u);
}

TEST(OpenPath, ImagesBecomeDocumentThenLayers) {
    const auto dir = std::filesystem::temp_directory_path() / ("kestro_open_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Must be set before anything is opened, so that the settings are written into the test's
    // folder and not the user's own.
    setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ASSERT_TRUE(core::save_encoded(dir / "a.png", core::RgbaImage::filled(8, 6, {1, 2, 3, 255}), core::ExportFormat::png()).ok());
    ASSERT_TRUE(core::save_encoded(dir / "b.png", core::RgbaImage::filled(2, 2, {4, 5, 6, 255}), core::ExportFormat::png()).ok());
    App app;
    open_path(app, dir / "a.png");
    EXPECT_EQ(app.status.text, "Opened " + (dir / "a.png").string() + " (8×6)");
    EXPECT_EQ(app.session.document_name, "a");
    EXPECT_FALSE(app.session.history.modified());
    open_path(app, dir / "b.png");
    ASSERT_EQ(app.session.document.layers.size(), 2u);
    // The new layer is centred on the 8×6 canvas: (8 - 2) / 2 = 3 and (6 - 2) / 2 = 2.
    EXPECT_EQ(app.session.document.layers[1].x, 3);
    EXPECT_EQ(app.session.document.layers[1].y, 2);
    // One undo step after two openings: the first image became the document without a step, the
    // second was an edit to it.
    EXPECT_EQ(app.session.history.undo_count(), 1u);
    EXPECT_EQ(app.status.text, "Added layer \"b\"");
    open_path(app, dir / "a.png");
    // Opening a.png again moves it to the front of the recent list instead of listing it twice.
    ASSERT_EQ(app.settings.recent.size(), 2u);
    EXPECT_EQ(app.settings.recent[0], dir / "a.png");
    open_path(app, dir / "missing.png");
    EXPECT_EQ(app.status.kind, StatusKind::Error);
    // A file that fails to open is not added to the recent list.
    EXPECT_EQ(app.settings.recent.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "cfg" / "Kestro" / "settings.json"));
    // Reading the settings back shows that the list on disk matches the one in memory.
    EXPECT_EQ(load_settings().settings.recent, app.settings.recent);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestro
