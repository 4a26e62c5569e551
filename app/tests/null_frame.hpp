/*
 * Answers a frame's queries from public fields and records its requests in others, so a test sets
 * `frame` and `idle` beforehand and reads the rest afterwards. Nothing here resets a record
 * between frames, so counts and lists keep growing.
 */
#pragma once
// A frame context for tests that run without a window: events in;
// repaint requests, wakes and texture uploads recorded.

#include <vector>

#include "app/platform/window.hpp"

namespace kestro::testing_support {

class NullFrame final : public FrameContext {
public:
    FrameInput& input() override { return frame; }
    void request_repaint() override { ++repaints; }
    // Keeps the latest delay, even when an earlier request was shorter.
    void request_repaint_after(std::chrono::milliseconds delay) override { wake = delay; }
    bool last_frame_idle() const override { return idle; }
    void request_screenshot(std::any) override {}
    void set_title(const std::string&) override {}
    void close() override { closed = true; }
    void cancel_close() override {}
    std::optional<bool> os_dark() const override { return false; }
    void begin_ui() override {}
    // The push comes first, so ids start at 101, and id 102 belongs to uploads[1] and
    // nearest_flags[1].
    std::uint64_t create_texture(const core::RgbaImage& image, bool nearest) override {
        uploads.push_back(image);
        nearest_flags.push_back(nearest);
        return 100 + uploads.size();
    }
    // Counts calls whatever the id; uploads stay, so ids aren't reused.
    void free_texture(std::uint64_t) override { ++freed; }

    FrameInput frame;
    bool closed = false;
    bool idle = false;  // what last_frame_idle answers
    int repaints = 0;
    std::optional<std::chrono::milliseconds> wake;
    std::vector<core::RgbaImage> uploads;
    std::vector<bool> nearest_flags;
    int freed = 0;
};

}  // namespace kestro::testing_support
