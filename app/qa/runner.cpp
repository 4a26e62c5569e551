// The QA runner's script splitting, input hand-over and per-frame driver.

#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/workers.hpp"
#include "core/formats/export.hpp"

namespace kestro {
namespace {

// Bounds two separate waits: for a requested screenshot to arrive, and before that for the canvas
// tiles to be built.
constexpr std::uint32_t kShotTimeoutFrames = 240;
// Counted from the end of the script, when the window is expected to close.
constexpr std::uint32_t kCloseTimeoutFrames = 600;
// The first command runs on frame 20 at the latest, or sooner if the window settles.
constexpr std::uint64_t kWarmupFrames = 20;
// A hold ends early once this many frames in a row were idle, not counting
// the first frames after a command.
constexpr std::uint32_t kSettleFrames = 1;
// With one settling frame skipped, the earliest a hold can end after a command is the third frame:
// the first is not counted, the second and third must be idle.
constexpr std::uint32_t kIdleFrames = 2;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims ASCII white space and the Unicode spaces a script may plausibly
// hold (no-break space, ideographic space, ...), encoded in UTF-8.
std::string_view trim(std::string_view s) {
    // Returns the byte length of a space found at the chosen end, or 0. Whole sequences are
    // compared because a single byte is ambiguous: 0xA0 ends both the no-break space (C2 A0) and
    // "à" (C3 A0).
    auto unicode_space_len = [](std::string_view t, bool at_end) -> std::size_t {
        static constexpr std::string_view spaces[] = {
            "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
        for (std::string_view sp : spaces) {
            if (at_end ? t.ends_with(sp) : t.starts_with(sp)) return sp.size();
        }
        return 0;
    };
    while (!s.empty()) {
        if (is_space(static_cast<unsigned char>(s.front()))) {
            s.remove_prefix(1);
        } else if (std::size_t n = unicode_space_len(s, false)) {
            s.remove_prefix(n);
        } else {
            break;
        }
    }
    while (!s.empty()) {
        if (is_space(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        } else if (std::size_t n = unicode_space_len(s, true)) {
            s.remove_suffix(n);
        } else {
            break;
        }
    }
    return s;
}

// Writes PNG whatever extension the path has. A failed write is added to the failures, so it
// affects the exit code.
void write_screenshot(QaRunner& runner, const core::RgbaImage& image, const std::string& path) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);  // a failure shows in the write
    }
    auto st = core::save_encoded(p, image, core::ExportFormat::png());
    if (st) {
        qa_line("qa: shot " + path);
    } else {
        qa_line("qa: screenshot failed: " + st.error().display());
        runner.failures.push_back("shot " + path);
    }
}

// The program outside released its hold: it created the release file.
bool released() {
    std::error_code ec;
    // Removing doubles as the test: it returns true only when the file existed and was deleted, so
    // one release cannot end two holds. The error_code form yields false on an error and does not
    // throw.
    return std::filesystem::remove(qa_release_file(), ec);
}

// Needs at least one character after the prefix, so a bare "tool:" does not match.
bool starts_long(std::string_view cmd, std::string_view prefix) {
    return cmd.size() > prefix.size() && cmd.starts_with(prefix);
}

}  // namespace

// Text and line feed go out in one write and are flushed, so the line is out before a following
// exit_process.
void qa_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void qa_summary_line(const QaRunner& runner) {
    if (runner.passed == 0 && runner.failures.empty()) return;
    qa_line("qa: " + std::to_string(runner.passed) + " assertion(s) passed, " +
            std::to_string(runner.failures.size()) + " failed");
}

// The comment test comes before the split at ';', so "# click:1,2; wait" is dropped whole, while
// in "wait; #x" the second part is kept as a command. Empty parts vanish, and trimming removes the
// '\r' of CRLF lines.
std::vector<std::string> split_qa_script(std::string_view script) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t nl = script.find('\n');
        const std::string_view line = trim(script.substr(0, nl));
        if (!line.starts_with("#")) {
            std::string_view rest = line;
            while (true) {
                const std::size_t semi = rest.find(';');
                const std::string_view part = trim(rest.substr(0, semi));
                if (!part.empty()) out.emplace_back(part);
                if (semi == std::string_view::npos) break;
                rest = rest.substr(semi + 1);
            }
        }
        if (nl == std::string_view::npos) break;
        script = script.substr(nl + 1);
    }
    return out;
}

// Scripted events are appended after the real ones of the frame, then cleared so that each is
// delivered once. Focus is forced so the script works while another window is in front.
void raw_input_hook(App& app, FrameInput& input) {
    if (!app.qa_runner) return;
    input.focused = true;
    for (auto& ev : app.qa_runner->events) input.events.push_back(std::move(ev));
    app.qa_runner->events.clear();
}

// The results point into the events' images and are valid only while those events live.
std::vector<QaScreenshot> find_qa_screenshot(const std::vector<InputEvent>& events) {
    std::vector<QaScreenshot> out;
    for (const auto& ev : events) {
        const auto* shot = std::get_if<ScreenshotEvent>(&ev);
        if (shot == nullptr || !shot->image) continue;
        // any_cast gives null when the request carried another type; the screenshot is then
        // returned without a path.
        const auto* path = std::any_cast<QaShotPath>(&shot->user_data);
        out.push_back(QaScreenshot{shot->image.get(), path ? std::optional<std::string>(path->path) : std::nullopt});
    }
    return out;
}

std::string qa_release_file() {
    const char* path = std::getenv("KESTRO_QA_RELEASE");
    return path != nullptr ? path : "";
}

// Runs at most one command per frame. Arrived screenshots are stored first, then a pending
// screenshot, the closing wait, the warm-up and a running "wait" may each end the frame early;
// what remains is the next command.
void run_qa_frame(App& app, FrameContext& ctx) {
    QaRunner& runner = *app.qa_runner;
    runner.frames += 1;
    // Waits and timeouts are counted in frames, so they would stall if the window stopped drawing
    // when idle.
    ctx.keep_frames_coming();
    // The frames right after a command settle its effect, as the frames
    // after input do; only idle frames after those count.
    runner.since_command += 1;
    if (runner.since_command > kSettleFrames) {
        runner.idle_streak = ctx.last_frame_idle() ? runner.idle_streak + 1 : 0;
    }

    // Done before the pending check, so a screenshot that arrives now lets the script go on in
    // this same frame.
    for (const QaScreenshot& shot : find_qa_screenshot(ctx.input().events)) {
        if (!shot.path) {
            qa_line("qa: screenshot event without a path payload (" + std::to_string(shot.image->width) + "×" +
                    std::to_string(shot.image->height) + ")");
            continue;
        }
        write_screenshot(runner, *shot.image, *shot.path);
        runner.shot_pending = false;
    }

    // Nothing is left for the window to do: a hold may end.
    const bool settled = runner.idle_streak >= kIdleFrames && runner.events.empty() && busy_workers() == 0;
    const bool driven = !qa_release_file().empty();
    const bool all_run = runner.next >= runner.commands.size();
    if (runner.shot_pending) {
        runner.idle_frames += 1;
        // Gives up on the 241st frame of waiting.
        if (runner.idle_frames <= kShotTimeoutFrames) return;
        qa_line("qa: screenshot timed out; continuing");
        // A screenshot that never came is a failed check.
        runner.failures.push_back("screenshot timed out");
        runner.shot_pending = false;
        runner.idle_frames = 0;
    } else if (!all_run) {
        runner.idle_frames = 0;
    } else {
        runner.idle_frames += 1;
        // A settled window ends the run at once, but not while an outside program drives it; then
        // the full 600 frames are allowed.
        if (runner.idle_frames > kCloseTimeoutFrames || (settled && !driven)) {
            qa_line("qa: window did not close; exiting");
            const bool failed = !runner.failures.empty();
            qa_summary_line(runner);
            stop_batch_run(app);
            exit_process(failed ? 1 : 0);
        }
    }
    // The warm-up before the first command.
    if (runner.next == 0 && runner.frames < kWarmupFrames && !settled) return;
    if (runner.next >= runner.commands.size()) return;
    if (runner.wait > 0) {
        if (runner.outside_hold ? released() : settled) {
            runner.wait = 0;
        } else {
            // With "wait:3" and a window that stays busy, three frames end here and the fourth
            // runs the next command.
            runner.wait -= 1;
            return;
        }
    }
    // A copy, because running the command may destroy the runner that owns the list.
    const std::string command = runner.commands[runner.next];
    // A screenshot waits until every tile the canvas draws holds the
    // levels its view needs (they are made a few a frame).
    if ((command == "shot" || command.starts_with("shot:")) && app.caches.textures.building &&
        runner.tile_frames < kShotTimeoutFrames) {
        // next has not moved, so the same command is tried again on the following frame.
        runner.tile_frames += 1;
        return;
    }
    runner.tile_frames = 0;
    // The bookkeeping is finished before qa_exec, since the runner may be gone when it returns.
    runner.next += 1;
    runner.since_command = 0;
    runner.idle_streak = 0;
    qa_line("qa: " + command);
    qa_exec(app, ctx, command);
    // From here on the code reads app.qa_runner again, as the earlier reference may no longer
    // refer to the current runner.
    if (!app.qa_runner) return;
    app.qa_runner->outside_hold = driven && (command == "wait" || command.starts_with("wait:"));
    if (starts_long(command, "dlg:") || starts_long(command, "tool:") || starts_long(command, "zoom:")) {
        // The larger value wins, so a longer wait already set is kept; a settled window still ends
        // it early.
        app.qa_runner->wait = std::max<std::uint32_t>(app.qa_runner->wait, 20);
    }
}

}  // namespace kestro
