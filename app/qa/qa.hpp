#pragma once
// The scripted QA runner: script splitting, the per-frame driver, input
// injection, screenshots, commands and assertions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/input.hpp"
#include "core/image.hpp"

namespace kestro {

struct App;
class FrameContext;

struct QaRunner {
    std::vector<std::string> commands;
    std::vector<std::string> failures;
    std::vector<InputEvent> events;  // handed to the toolkit at the start of the next frame
    std::uint64_t next = 0;
    std::uint64_t frames = 0;
    std::uint32_t wait = 0;
    std::uint32_t idle_frames = 0;
    std::uint32_t passed = 0;
    bool shot_pending = false;
    // The running wait holds the window for a program outside (see
    // run_qa_frame): it ends only when that program releases it.
    bool outside_hold = false;
    std::uint32_t since_command = 0;  // frames drawn since the last command ran
    std::uint32_t idle_streak = 0;    // idle frames in a row among those
    std::uint32_t tile_frames = 0;    // frames a screenshot waited for the canvas's tiles
};

// The user data a QA screenshot request carries.
struct QaShotPath {
    std::string path;
};

struct QaScreenshot {
    const core::RgbaImage* image;
    std::optional<std::string> path;
};

std::vector<std::string> split_qa_script(std::string_view script);
void raw_input_hook(App& app, FrameInput& input);
// The runner's holds (the warm-up, "wait", the pause after a dialog, tool
// or zoom command, the wait for a window to close) end early once the
// window has settled. When KESTRO_QA_RELEASE names a file, a program
// outside drives the window: a "wait" then ends only when that file
// appears (the runner removes it), and the wait for the window to close
// runs its full count.
void run_qa_frame(App& app, FrameContext& ctx);
// The file whose appearance ends a hold for a program outside; empty
// without one.
std::string qa_release_file();
std::vector<QaScreenshot> find_qa_screenshot(const std::vector<InputEvent>& events);

void qa_exec(App& app, FrameContext& ctx, const std::string& command);
std::vector<float> qa_numbers(std::string_view text);
// The text editor's cursor range "moving,anchor" in characters, or "none".
std::string qa_caret(const App& app);

std::optional<std::string> qa_assert(const App& app, std::string_view expression);
bool pixel_mismatch(core::Rgba8 actual, const float expected[4], std::int32_t tolerance);

// A QA report line on the standard error stream (a line feed is added).
void qa_line(std::string_view text);
// The closing count of assertions, when the script checked anything.
void qa_summary_line(const QaRunner& runner);

}  // namespace kestro
