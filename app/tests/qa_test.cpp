#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/tests/null_frame.hpp"
#include "app/workers.hpp"

namespace kestro {
namespace {

TEST(QaScript, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_qa_script(""), V{});
    EXPECT_EQ(split_qa_script("# only\n\n   # comment\n;;"), V{});
    EXPECT_EQ(split_qa_script("  a ; b;\n#c;d\n e:1;x ;"), (V{"a", "b", "e:1", "x"}));
    EXPECT_EQ(split_qa_script("a\r\nb"), (V{"a", "b"}));
    EXPECT_EQ(split_qa_script("open:C:\\pics\\a.png"), V{"open:C:\\pics\\a.png"});
    // A "#" that is not at the start of a line is part of a command.
    EXPECT_EQ(split_qa_script("shot:a#b.png;quit"), (V{"shot:a#b.png", "quit"}));
    EXPECT_EQ(split_qa_script("\u3000wait:5\u00A0"), V{"wait:5"});
}

TEST(QaScript, Numbers) {
    using V = std::vector<float>;
    EXPECT_EQ(qa_numbers("10,abc,20"), (V{10.0f, 20.0f}));
    EXPECT_EQ(qa_numbers("800x600"), (V{800.0f, 600.0f}));
    EXPECT_EQ(qa_numbers(" -1.5e1 : +.5 ,3."), (V{-15.0f, 0.5f, 3.0f}));
    EXPECT_EQ(qa_numbers("inf,nan,1e,,"), V{});
    // Past the range of a float is no number (an infinity would turn into
    // NaN angles and sizes); below it is zero.
    EXPECT_EQ(qa_numbers("1e39,-1e39,5,1e-50"), (V{5.0f, 0.0f}));
}

// "tab" is a whole key press, as "key:Tab" is: a press never released
// would leave the key held down for the toolkit.
TEST(QaWords, TabPressesAndReleasesTheKey) {
    App app;
    testing_support::NullFrame frame;
    app.qa_runner.emplace();
    qa_exec(app, frame, "tab");
    const std::vector<InputEvent>& events = app.qa_runner->events;
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto* k = std::get_if<KeyEvent>(&events[i]);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->key, Key::Tab);
        EXPECT_EQ(k->pressed, i == 0);
        EXPECT_EQ(k->modifiers, Modifiers{});
    }
}

class QaAssertTest : public ::testing::Test {
protected:
    App app;
    void SetUp() override {
        app.session.document.width = 800;
        app.session.document.height = 600;
        core::insert_layer(app.session.document, core::RgbaImage::filled(200, 100, {255, 0, 0, 255}), "Red", 10, -5,
                           core::LayerKind::raster());
    }
    std::string check(std::string_view expr) { return qa_assert(app, expr).value_or("PASS"); }
};

TEST_F(QaAssertTest, Keys) {
    const std::pair<const char*, const char*> cases[] = {
        {"size=800x600", "PASS"},
        {"size=800×600", "size=800×600: expected 800×600, got 800x600"},
        {"kind=image", "PASS"},
        {"text=Hello", "text=Hello: expected Hello, got (not a text layer)"},
        {"layer=10,-5,200,100", "PASS"},
        {"frame=200,100,0", "PASS"},
        {"layers=1", "PASS"},
        {"active=Red", "PASS"},
        {"selection=none", "PASS"},
        {"group=none", "PASS"},
        {"undo=0", "PASS"},
        {"tool=move", "PASS"},
        {"foo=1", "foo=1: unknown assertion foo"},
        {"layers", "layers: unknown assertion"},
        {"active=Red=x", "active=Red=x: expected Red=x, got Red"},
    };
    for (const auto& [expr, want] : cases) EXPECT_EQ(check(expr), want) << expr;
}

TEST_F(QaAssertTest, Pixels) {
    const std::pair<const char*, const char*> cases[] = {
        {"pixel:10,10=255,0,0,255", "PASS"},
        {"pixel:10,10=254,1,0,255~1", "PASS"},
        {"pixel:10,10=254,1,0,255", "pixel:10,10=254,1,0,255: expected 254,1,0,255, got [255, 0, 0, 255]"},
        {"pixel:10,10=255,0,0,255~-1", "pixel:10,10=255,0,0,255~-1: expected 255,0,0,255, got [255, 0, 0, 255]"},
        {"pixel:10,10=255,0,0", "pixel:10,10=255,0,0: use pixel:x,y=r,g,b,a[~tol]"},
        {"pixel:10,10", "pixel:10,10: use pixel:x,y=r,g,b,a[~tol]"},
        {"pixel:-1,0=0,0,0,0", "pixel:-1,0=0,0,0,0: point outside the canvas"},
        {"pixel:500,500=0,0,0,0", "PASS"},
        {"pixel:800,0=0,0,0,0", "pixel:800,0=0,0,0,0: point outside the canvas"},
    };
    for (const auto& [expr, want] : cases) EXPECT_EQ(check(expr), want) << expr;
}

TEST_F(QaAssertTest, Status) {
    set_status_success(app.status, "Cropped to 10×10");
    EXPECT_EQ(check("status~Cropped"), "PASS");
    EXPECT_EQ(check("status~"), "PASS");
    EXPECT_EQ(check("status~cropped"), "status~cropped: expected status containing cropped, got Cropped to 10×10");
}

TEST_F(QaAssertTest, TransformFrameRounds) {
    app.session.transform_sources.push_back(
        TransformSource{app.session.document.layers[0].image, app.session.document.layers[0].image, 120.5f, 99.4f, -0.4f});
    EXPECT_EQ(check("frame=121,99,-0"), "PASS");
}

// The runner's holds against a window that is idle (or not) in every frame.
class QaHoldTest : public ::testing::Test {
protected:
    App app;
    testing_support::NullFrame frame;
    void start(std::string_view script) {
        app.qa_runner.emplace();
        app.qa_runner->commands = split_qa_script(script);
    }
    // Frames until the runner has taken `count` commands (at most `limit`).
    int frames_until(std::uint64_t count, int limit = 400) {
        int n = 0;
        while (app.qa_runner->next < count && n < limit) {
            run_qa_frame(app, frame);
            ++n;
        }
        return n;
    }
};

TEST_F(QaHoldTest, HoldsRunTheirCountWhileTheWindowIsBusy) {
    frame.idle = false;
    start("wait:30;dlg:none;assert:layers=0;assert:layers=0");
    EXPECT_EQ(frames_until(1), 20);  // the warm-up
    EXPECT_EQ(frames_until(2), 31);
    EXPECT_EQ(frames_until(3), 21);  // the pause after a dialog
    EXPECT_EQ(frames_until(4), 1);
}

TEST_F(QaHoldTest, HoldsEndOnceTheWindowSettled) {
    frame.idle = true;
    start("wait:30;dlg:none;wait:2;assert:layers=0;wait:1000;assert:layers=0");
    // Two idle frames after the first one past a command.
    EXPECT_EQ(frames_until(1), 3);
    EXPECT_EQ(frames_until(2), 3);
    EXPECT_EQ(frames_until(3), 3);
    // A short wait keeps its count.
    EXPECT_EQ(frames_until(4), 3);
    EXPECT_EQ(frames_until(5), 1);
    EXPECT_EQ(frames_until(6), 3);
    EXPECT_EQ(app.qa_runner->passed, 2u);
}

TEST_F(QaHoldTest, QueuedInputAndBusyWorkersKeepTheHold) {
    frame.idle = true;
    start("click:10,10;wait:30;wait:30;assert:layers=0");
    EXPECT_EQ(frames_until(2), 4);
    // The click's events wait for the next frame's input hand-over.
    EXPECT_EQ(frames_until(3, 10), 10);
    raw_input_hook(app, frame.frame);
    EXPECT_EQ(frames_until(3), 1);
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    ASSERT_TRUE(start_worker([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return go; });
    }));
    EXPECT_EQ(frames_until(4, 10), 10);
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    cv.notify_all();
    while (busy_workers() != 0) std::this_thread::yield();
    EXPECT_EQ(frames_until(4), 1);
}

TEST_F(QaHoldTest, AHoldForAProgramOutsideEndsWhenReleased) {
    const auto release = std::filesystem::temp_directory_path() / ("kestro-release-" + std::to_string(getpid()));
    std::filesystem::remove(release);
    setenv("KESTRO_QA_RELEASE", release.c_str(), 1);
    frame.idle = true;
    start("wait:1000;dlg:none;assert:layers=0");
    EXPECT_EQ(frames_until(1), 3);
    // An idle window does not end it.
    EXPECT_EQ(frames_until(2, 50), 50);
    std::ofstream(release).put('\n');
    EXPECT_EQ(frames_until(2), 1);
    EXPECT_FALSE(std::filesystem::exists(release));
    // The pause after a dialog still ends once the window settled.
    EXPECT_EQ(frames_until(3), 3);
    unsetenv("KESTRO_QA_RELEASE");
}

}  // namespace
}  // namespace kestro
