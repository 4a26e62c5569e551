#pragma once
// The window loop: one SDL window with an OpenGL 3.3 core context, Dear
// ImGui on top, and an event-driven frame loop that sleeps until input
// arrives or the earliest requested repaint is due.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/input.hpp"
#include "core/image.hpp"

struct ImFontAtlas;

namespace kestro {

struct WindowOptions {
    std::string title;
    std::string app_id;  // the X11 window class
    std::string app_name;
    core::RgbaImage icon;
    int width = 0;  // inner size in points
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    // Called with the interface scale (points to window units) once SDL is
    // up, just before the window and its GL context are made, which takes
    // about 100 ms: work that can run alongside starts here.
    std::function<void(float scale)> before_window;
    // Asked just before the toolkit context is made: an atlas for it to
    // share (built while the window was made), or null for its own.
    std::function<ImFontAtlas*()> font_atlas;
    // Called once the window has closed and the app is gone, before the
    // toolkit, the GL context and the window are torn down: a program that
    // ends there spares that work (destroying an llvmpipe context takes
    // 15-35 ms).
    std::function<void()> on_closed;
    // Off for a scripted run, which may draw into SDL's offscreen driver
    // when no window system is there.
    bool needs_display = true;
};

// GPU back ends the program may allow; only OpenGL exists on this stack.
enum class Backend : std::uint8_t { Vulkan, Dx12, Metal, OpenGl, Gles, WebGpu, Noop };
using BackendSet = std::uint8_t;  // bit per Backend
constexpr BackendSet backend_bit(Backend b) { return static_cast<BackendSet>(1u << static_cast<unsigned>(b)); }

struct GpuSetup {
    // The GPU layer's own back-end variable was set: its choice stands and
    // `allowed` is not consulted.
    bool backend_variable_set = false;
    BackendSet allowed = backend_bit(Backend::OpenGl);
};

// What one frame may ask of the window. Handed to the app once per frame.
class FrameContext {
public:
    virtual ~FrameContext() = default;
    virtual FrameInput& input() = 0;
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // A wake that only moves an endless animation (a caret's blink, marching
    // ants): it wakes the window like request_repaint_after, yet leaves the
    // frame idle (below).
    virtual void request_animation_after(std::chrono::milliseconds delay) { request_repaint_after(delay); }
    // Frames follow one another without input, and these requests alone do
    // not make a frame busy (the QA runner).
    virtual void keep_frames_coming() { request_repaint(); }
    // The previous frame was idle: it asked for no frame of its own (an
    // animation's wake aside), left no input to settle and no screenshot to
    // deliver, no worker was busy, and it drew exactly what the frame
    // before it drew. Known only while frames keep coming; false otherwise.
    virtual bool last_frame_idle() const { return false; }
    // The rendered window comes back as a ScreenshotEvent in a later frame,
    // carrying `user_data`.
    virtual void request_screenshot(std::any user_data) = 0;
    virtual void set_title(const std::string& title) = 0;
    // Close the window at the end of this frame.
    virtual void close() = 0;
    // Keep the window open although it was asked to close in this frame.
    virtual void cancel_close() = 0;
    // The operating system's dark-mode setting; none when unknown.
    virtual std::optional<bool> os_dark() const = 0;
    // Hands the events left in input() to the toolkit and starts its frame.
    // The app calls it once it has taken what it consumes; the loop calls
    // it itself if the app did not.
    virtual void begin_ui() = 0;
    // Textures for ImGui::Image; freed textures are deleted only after the
    // frame that may still draw them has been rendered.
    virtual std::uint64_t create_texture(const core::RgbaImage& image, bool nearest) = 0;
    virtual void free_texture(std::uint64_t texture) = 0;
};

class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void raw_input_hook(FrameInput& input) = 0;
    virtual void update(FrameContext& ctx) = 0;
};

using AppCreator = std::function<std::unique_ptr<WindowApp>(FrameContext& ctx)>;

struct LoopError {
    enum class Kind : std::uint8_t { Window, Renderer };
    Kind kind;
    std::string message;
};

// Why SDL found no window system: the display variables named with what
// they hold ("DISPLAY is not set", "cannot open DISPLAY \":9\"").
std::string missing_display_message(const char* x11_display, const char* wayland_display);

// Runs until the window closes; an error when the window or the renderer
// could not be brought up.
// A window's place in the screen's work area (window-system units): the
// size asked for, cut to the area, centred in it.
struct WindowPlace {
    int x = 0, y = 0, width = 0, height = 0;
};
WindowPlace place_in_work_area(int width, int height, const WindowPlace& area);

std::optional<LoopError> run_window_loop(const WindowOptions& options, const GpuSetup& gpu, AppCreator creator);

// Wakes a sleeping window loop from any thread (a frame follows).
void wake_window_loop();

}  // namespace kestro
