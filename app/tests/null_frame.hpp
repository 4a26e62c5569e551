#pragma once
// A frame context for tests that run commands without a window.

#include "app/platform/window.hpp"

namespace kestro::testing_support {

class NullFrame final : public FrameContext {
public:
    FrameInput& input() override { return frame; }
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    void request_screenshot(std::any) override {}
    void set_title(const std::string&) override {}
    void close() override { closed = true; }
    void cancel_close() override {}
    std::optional<bool> os_dark() const override { return false; }
    void begin_ui() override {}
    std::uint64_t create_texture(const core::RgbaImage&, bool) override { return ++textures; }
    void free_texture(std::uint64_t) override {}

    FrameInput frame;
    bool closed = false;
    std::uint64_t textures = 0;
};

}  // namespace kestro::testing_support
