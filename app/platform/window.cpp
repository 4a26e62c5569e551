/*
 * Runs the program's window: SDL delivers the events, ImGui builds the interface and OpenGL draws
 * it. run_window_loop sets these up, then sleeps until input, a timer or a request wants a frame.
 * Loop::translate turns SDL events into frame input, the app's update reads it and begin_ui feeds
 * it to ImGui; the draw data is then rendered and swapped. Requests the app makes through Loop are
 * flags and queues that the loop acts on at fixed points. Sizes and positions are kept in points,
 * and Loop::scale converts them to window units.
 */
#include "app/platform/window.hpp"
#include "app/platform/xdnd.hpp"

#include "app/platform/file_dialogs.hpp"
#include "app/platform/x11_keyboard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "app/platform/desktop.hpp"
#include "app/platform/display_scale.hpp"
#include "app/platform/pixel_snap.hpp"
#include "app/platform/frame_stats.hpp"
#include "app/platform/x11_title.hpp"

namespace kestro {
namespace {

using Clock = std::chrono::steady_clock;

// The static registers the type once, on the first call. Set-up makes that call early, so the
// number is fixed before the loop compares events with it.
Uint32 wake_event_type() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

std::string backend_names(BackendSet set) {
    static const char* const names[] = {"vulkan", "dx12", "metal", "opengl", "gles", "webgpu", "noop"};
    std::string out;
    // Bit i of the set stands for names[i], so the table's order is part of the format: a set of
    // value 9 gives "vulkan, opengl".
    for (unsigned i = 0; i < 7; ++i) {
        if (set & (1u << i)) {
            if (!out.empty()) out += ", ";
            out += names[i];
        }
    }
    return out.empty() ? "none" : out;
}

// What a frame drew: its vertices, indices and commands, folded a word at
// a time. Two frames with the same value showed the same picture.
std::uint64_t draw_data_hash(const ImDrawData* data) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](const void* bytes, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        std::uint64_t word = 0;
        for (; size >= 8; size -= 8, p += 8) {
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0x100000001B3ull;
        }
        // One more round takes the 0 to 7 bytes left over: 20 bytes make two full words and one of
        // 4 bytes. The assignment replaces the previous word, so bytes the copy does not reach do
        // not carry over from it.
        word = size;
        std::memcpy(&word, p, size);
        h = (h ^ word) * 0x100000001B3ull;
    };
    // Without valid draw data the hash is its start value, so two empty frames compare as equal.
    if (data == nullptr || !data->Valid) return h;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            // The callback's data is left out: it may point at memory of the frame.
            const float clip[] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            const std::uint64_t fields[] = {reinterpret_cast<std::uintptr_t>(cmd.TextureId), cmd.VtxOffset,
                                            cmd.IdxOffset, cmd.ElemCount,
                                            reinterpret_cast<std::uintptr_t>(cmd.UserCallback)};
            mix(clip, sizeof clip);
            mix(fields, sizeof fields);
        }
    }
    return h;
}

Modifiers modifiers_of(Uint16 mod) {
    Modifiers m;
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    // Ctrl also serves as the command modifier, so the two are set and cleared together.
    m.command = m.ctrl;
    return m;
}

// SDL falls back to these when no window system answers; a window opened
// there is never seen.
bool displayless_driver(const char* name) {
    const std::string_view n = name != nullptr ? name : "";
    return n == "offscreen" || n == "dummy";
}

// Rounds to the nearest unit, halves away from zero: 333 points at scale 1.5 are 499.5 and give
// 500.
int window_units(float points, float scale) { return static_cast<int>(std::lround(points * scale)); }

// The work area of the window's display (the window system's work area
// where it names one, else the whole display); none when SDL knows neither,
// or when no window system shows the window (SDL's stand-in display there
// is 1024 × 768, and a script's points must mean the same as on a screen).
std::optional<WindowPlace> work_area(int display) {
    if (displayless_driver(SDL_GetCurrentVideoDriver())) return std::nullopt;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0) return std::nullopt;
    // An empty rectangle counts as unknown; place_in_work_area would otherwise shrink the window
    // to a single unit.
    if (r.w <= 0 || r.h <= 0) return std::nullopt;
    return WindowPlace{r.x, r.y, r.w, r.h};
}

// The state of the running window and, as FrameContext, what the app sees of it. Some fields last
// one frame and are reset before the app runs (repaint_now, continuous, repaint_at), others follow
// the window across frames (held, focused, scale, pressed_as). Nothing here is locked: another
// thread gets the loop's attention through wake_window_loop.
class Loop final : public FrameContext {
public:
    SDL_Window* window = nullptr;
    FrameInput frame;
    ImGuiFeeder feeder;
    InputOrder input_order;
    std::vector<InputEvent> held_input;  // gathered, for a later frame (InputOrder)
    bool ui_begun = false;
    bool close_now = false;
    bool close_cancelled = false;
    bool repaint_now = true;
    bool continuous = false;  // frames keep coming (keep_frames_coming)
    bool timed_work = false;  // a timed wake other than an animation's was asked
    bool idle = false;        // last_frame_idle
    std::uint64_t drawn = 0;  // draw_data_hash of the last frame
    bool input_applied = false;  // the toolkit got input in this frame
    // The earliest wake asked for, or none when the loop may sleep until an event comes.
    std::optional<Clock::time_point> repaint_at;
    std::vector<std::any> screenshot_requests;
    std::vector<InputEvent> carried;  // produced after a frame, for the next one
    // Textures the app gave up, deleted once the current frame is drawn.
    std::vector<GLuint> doomed_textures;
    Modifiers held;
    bool focused = false;
    // Points to the window system's units; SDL's own high-DPI ratio (where
    // the window system has one) comes on top of it.
    float scale = 1.0f;
    int min_width = 0;  // points
    int min_height = 0;
    std::unique_ptr<ResourceWatcher> resources;
    bool resources_changed = false;
    std::unique_ptr<XdndWatcher> xdnd;
    std::unique_ptr<X11Keyboard> keyboard;
    // What the X key press just read types, for SDL's key event right after it.
    std::optional<TypedKey> press_typed;
    // The key each held key went down as, so that its release matches.
    std::array<std::optional<Key>, SDL_NUM_SCANCODES> pressed_as{};

    void read_keyboard_layout() {
        // Without an attached X11 keyboard this does nothing, and the layout set before stays.
        if (keyboard != nullptr) set_keyboard_layout(keyboard->read_layout());
    }

    FrameInput& input() override { return frame; }
    void request_repaint() override { repaint_now = true; }
    // Shares its timer with request_animation_after, but also marks timed work, which keeps
    // last_frame_idle false. A wake that may change more than an animation's picture belongs here.
    void request_repaint_after(std::chrono::milliseconds delay) override {
        request_animation_after(delay);
        timed_work = true;
    }
    void request_animation_after(std::chrono::milliseconds delay) override {
        const auto at = Clock::now() + delay;
        // The earliest request wins: after asking for 500 ms and then 100 ms the loop wakes at 100
        // ms, and a later, longer request cannot postpone it.
        if (!repaint_at || at < *repaint_at) repaint_at = at;
    }
    void keep_frames_coming() override { continuous = true; }
    bool last_frame_idle() const override { return idle; }
    void request_screenshot(std::any user_data) override { screenshot_requests.push_back(std::move(user_data)); }
    void set_title(const std::string& title) override {
        SDL_SetWindowTitle(window, title.c_str());
        set_x11_title(window, title);
    }
    void close() override { close_now = true; }
    void cancel_close() override { close_cancelled = true; }
    std::optional<bool> os_dark() const override { return system_prefers_dark(); }

    void begin_ui() override {
        // The app may call this during update, at the point where it needs the interface; the loop
        // calls it again afterwards for an app that did not. The guard makes the second call
        // harmless, as NewFrame must run once per frame.
        if (ui_begun) return;
        ui_begun = true;
        // The events stay readable for the rest of the frame.
        input_applied = !frame.events.empty();
        // The events and the display size go in before NewFrame, which works out hover, clicks and
        // layout from them. Set afterwards, they would count one frame late.
        feeder.apply(frame.events);
        frame.pointer = feeder.pointer();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(frame.width, frame.height);
        io.DisplayFramebufferScale = ImVec2(frame.pixels_per_point, frame.pixels_per_point);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
    }

    // Returns the GL texture name as the app's handle, to be given back through free_texture. The
    // window's GL context has to be current, as it is while the app is created and updated.
    std::uint64_t create_texture(const core::RgbaImage& image, bool nearest) override {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // RGBA rows are a multiple of four bytes long at any width, so an alignment of 4 adds no
        // padding between them.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.width),
                     static_cast<GLsizei>(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data.data());
        count_texture_upload(std::uint64_t{image.width} * image.height * 4);
        return tex;
    }
    // Deleting is put off until after the swap: draw commands already recorded in this frame may
    // still name the texture.
    void free_texture(std::uint64_t texture) override { doomed_textures.push_back(static_cast<GLuint>(texture)); }

    // Turns one SDL event into frame input; true when it asks for a frame.
    bool translate(const SDL_Event& e) {
        // What the last X key press types is good for the very next event. Taking it out here,
        // whatever the event, keeps it from sticking to an unrelated key later.
        const std::optional<TypedKey> typed = std::exchange(press_typed, std::nullopt);
        switch (e.type) {
            case SDL_QUIT:
                frame.close_requested = true;
                return true;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                held = modifiers_of(e.key.keysym.mod);
                const bool down = e.type == SDL_KEYDOWN;
                const auto code = static_cast<std::size_t>(e.key.keysym.scancode);
                std::optional<Key> key = key_from_sdl(e.key.keysym.sym);
                // A key SDL cannot name (")" on French keyboards) still
                // counts by the punctuation it types.
                if (down && !key && typed) key = typed->key;
                // A letter of a layout without Latin letters (Russian,
                // Greek) counts as the letter its key has on a US keyboard.
                if (down && !key) key = letter_at_scancode(e.key.keysym.scancode);
                if (code < pressed_as.size()) {
                    // A release carries no typed character, so a key that went down by what it
                    // types would not be recognised on its way up. The slot kept under its
                    // scancode supplies the same key again and is then emptied. A release without
                    // a slot, such as one whose press went to another window, keeps the key SDL
                    // names.
                    if (!down && pressed_as[code]) key = pressed_as[code];
                    pressed_as[code] = down ? key : std::nullopt;
                }
                if (key) {
                    KeyEvent k{*key, down, e.key.repeat != 0, held};
                    if (down && typed) {
                        k.typed = typed->key;
                        k.typed_with_altgr = typed->altgr;
                    }
                    frame.events.push_back(k);
                }
                return true;
            }
            case SDL_KEYMAPCHANGED:
                read_keyboard_layout();
                return true;
            case SDL_TEXTINPUT:
                // What a key types with Ctrl held (Ctrl+- types "-") goes
                // with its shortcut, not into the field being typed in.
                if (held.ctrl) return false;
                frame.events.push_back(TextEvent{e.text.text});
                return true;
            case SDL_TEXTEDITING:
                frame.events.push_back(TextEditingEvent{e.edit.text, e.edit.start});
                return true;
            case SDL_TEXTEDITING_EXT:
                // Compositions longer than the event's fixed buffer.
                if (e.editExt.text != nullptr) {
                    frame.events.push_back(TextEditingEvent{e.editExt.text, e.editExt.start});
                    SDL_free(e.editExt.text);
                }
                return true;
            case SDL_MOUSEMOTION:
                // SDL reports window units and the interface works in points: x 300 at scale 1.5
                // is 200 points.
                frame.events.push_back(PointerMovedEvent{static_cast<float>(e.motion.x) / scale,
                                                          static_cast<float>(e.motion.y) / scale});
                return true;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                PointerButton button;
                if (e.button.button == SDL_BUTTON_LEFT) {
                    button = PointerButton::Primary;
                } else if (e.button.button == SDL_BUTTON_RIGHT) {
                    button = PointerButton::Secondary;
                } else if (e.button.button == SDL_BUTTON_MIDDLE) {
                    button = PointerButton::Middle;
                } else {
                    return false;
                }
                frame.events.push_back(PointerButtonEvent{static_cast<float>(e.button.x) / scale,
                                                          static_cast<float>(e.button.y) / scale, button,
                                                          e.type == SDL_MOUSEBUTTONDOWN, held});
                return true;
            }
            case SDL_MOUSEWHEEL:
                frame.events.push_back(WheelEvent{e.wheel.preciseX, e.wheel.preciseY, held});
                return true;
            case SDL_SYSWMEVENT:
                if (keyboard != nullptr) {
                    // The watchers are asked in turn and the first to claim the message ends the
                    // search. A key press asks for no frame here, because SDL's own key event
                    // follows and does. The layout is read again when the keyboard reports it as
                    // stale.
                    if (auto t = keyboard->key_press(e)) {
                        press_typed = t;
                        if (keyboard->layout_stale()) read_keyboard_layout();
                        return false;
                    }
                }
                if (resources != nullptr && resources->feed(e)) {
                    resources_changed = true;
                    return true;
                }
                return xdnd != nullptr && xdnd->feed(e);
            case SDL_DROPFILE:
            case SDL_DROPTEXT:
                if (e.drop.file != nullptr) {
                    frame.dropped.push_back(DroppedItem{e.drop.file});
                    // SDL leaves the string to the receiver of the event, so it is freed here; the
                    // same holds for the extended editing text above.
                    SDL_free(e.drop.file);
                }
                return true;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        frame.close_requested = true;
                        return true;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        // The layout may have changed while another window had the keyboard.
                        read_keyboard_layout();
                        focused = true;
                        frame.events.push_back(FocusEvent{true});
                        return true;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        focused = false;
                        // Releases that happen while another window has the keyboard do not arrive
                        // here. Without this reset a modifier held during the switch, such as Alt
                        // in Alt+Tab, would still count as held on return.
                        held = {};
                        pressed_as.fill(std::nullopt);
                        frame.events.push_back(FocusEvent{false});
                        return true;
                    case SDL_WINDOWEVENT_LEAVE:
                        frame.events.push_back(PointerGoneEvent{});
                        return true;
                    // Nothing is recorded for these: the loop measures the window before each
                    // frame, so asking for a frame is enough.
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_SHOWN:
                        return true;
                    default:
                        return false;
                }
            default:
                // A wake event has no content; its arrival is the request for a frame. Other
                // unknown events are dropped.
                return e.type == wake_event_type();
        }
    }

    // A new scale keeps the window's size in points, as far as the work
    // area holds it.
    void rescale(float to) {
        if (to == scale) return;
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // The minimum changes before the size, since SDL holds a new size to the minimum in force:
        // going from scale 2 to 1, the old minimum could keep the window too large.
        set_minimum(to);
        // The current size is turned back into points with the old scale, which is why scale is
        // updated last. A width of 1500 units at 1.5 is 1000 points and becomes 2000 units at 2.
        w = window_units(static_cast<float>(w) / scale, to);
        h = window_units(static_cast<float>(h) / scale, to);
        if (const auto area = work_area(SDL_GetWindowDisplayIndex(window))) {
            const WindowPlace place = place_in_work_area(w, h, *area);
            SDL_SetWindowSize(window, place.width, place.height);
            // The window is moved just when the work area cut its size; otherwise it stays where
            // the user put it.
            if (place.width != w || place.height != h) SDL_SetWindowPosition(window, place.x, place.y);
        } else {
            SDL_SetWindowSize(window, w, h);
        }
        scale = to;
    }

    // The minimum size at a scale, never more than the work area.
    void set_minimum(float at) {
        int w = window_units(static_cast<float>(min_width), at);
        int h = window_units(static_cast<float>(min_height), at);
        // SDL gives a negative index when it cannot tell the display; the first display is used
        // then.
        if (const auto area = work_area(std::max(SDL_GetWindowDisplayIndex(window), 0))) {
            w = std::min(w, area->width);
            h = std::min(h, area->height);
        }
        SDL_SetWindowMinimumSize(window, w, h);
    }

    // Has to run between drawing and the swap, as the back buffer's content is undefined after it.
    // The pictures reach the app as events of the next frame, which is asked for here. With an
    // empty framebuffer the requests stay queued for a later frame; when no image can be allocated
    // they are dropped without an event.
    void read_screenshots(int fb_w, int fb_h) {
        if (screenshot_requests.empty() || fb_w <= 0 || fb_h <= 0) return;
        auto shot = core::RgbaImage::try_create_uninit(static_cast<std::uint64_t>(fb_w), static_cast<std::uint64_t>(fb_h));
        if (!shot) {
            screenshot_requests.clear();
            return;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, shot->data.data());
        // GL rows run bottom-up.
        const std::size_t stride = shot->stride();
        std::vector<std::uint8_t> tmp(stride);
        // Swaps rows from both ends towards the middle: with 5 rows, 0 trades with 4 and 1 with 3,
        // while row 2 stays.
        for (int y = 0; y < fb_h / 2; ++y) {
            std::uint8_t* a = shot->row(static_cast<std::uint32_t>(y));
            std::uint8_t* b = shot->row(static_cast<std::uint32_t>(fb_h - 1 - y));
            std::memcpy(tmp.data(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, tmp.data(), stride);
        }
        // All requests share one image, so several in a frame cost a single read.
        auto image = std::make_shared<const core::RgbaImage>(std::move(shot.value()));
        for (auto& data : screenshot_requests) carried.push_back(ScreenshotEvent{image, std::move(data)});
        screenshot_requests.clear();
        repaint_now = true;
    }
};

}  // namespace

// Cuts the size to the area and centres it there. A window of 2400 × 800 in an area of 1920 × 1050
// at (0, 30) becomes 1920 × 800 at (0, 155). Raising the area to at least 1 keeps the upper bound
// from falling below the lower, which std::clamp does not allow.
WindowPlace place_in_work_area(int width, int height, const WindowPlace& area) {
    const int w = std::clamp(width, 1, std::max(area.width, 1));
    const int h = std::clamp(height, 1, std::max(area.height, 1));
    return WindowPlace{area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

std::string missing_display_message(const char* x11_display, const char* wayland_display) {
    const auto part = [](const char* name, const char* value) {
        // An empty variable is reported like a missing one.
        if (value == nullptr || *value == '\0') return std::string(name) + " is not set";
        return "cannot open " + std::string(name) + " \"" + value + "\"";
    };
    return "no display to open the window on: " + part("DISPLAY", x11_display) + ", " +
           part("WAYLAND_DISPLAY", wayland_display);
}

// May be called from any thread, since SDL_PushEvent locks the queue. A wake sent while a frame is
// being built waits in the queue and ends the next sleep at once. Several wakes in a row lead to
// one frame, as the loop empties the queue before it draws.
void wake_window_loop() {
    SDL_Event e{};
    e.type = wake_event_type();
    SDL_PushEvent(&e);
}

// Sets up SDL, the window, the GL context, ImGui and the app in that order, since each needs the
// ones before it, and takes them down after the loop in roughly the reverse order. A failed step
// returns an error naming the window or the renderer; a normal close returns nothing.
std::optional<LoopError> run_window_loop(const WindowOptions& options, const GpuSetup& gpu, AppCreator creator) {
    use_utf8_character_locale();
    // SDL reads the window class from these variables when it creates the window.
    setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 1);
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return LoopError{LoopError::Kind::Window, std::string("window: ") + SDL_GetError()};
    }
    // Without a window system SDL settles on a driver that shows nothing:
    // an interactive run would wait for input that never comes. One asked
    // for by name in SDL_VIDEODRIVER stands.
    const char* asked_driver = std::getenv("SDL_VIDEODRIVER");
    if (options.needs_display && displayless_driver(SDL_GetCurrentVideoDriver()) &&
        !(asked_driver != nullptr && displayless_driver(asked_driver))) {
        SDL_Quit();
        return LoopError{LoopError::Kind::Window,
                         missing_display_message(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))};
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_ENABLE);
    (void)wake_event_type();

    // Drawing goes through OpenGL, so a set of allowed back ends with neither OpenGL nor GLES
    // cannot be served. The check does not apply when the back end variable is set.
    if (!gpu.backend_variable_set && (gpu.allowed & (backend_bit(Backend::OpenGl) | backend_bit(Backend::Gles))) == 0) {
        return LoopError{LoopError::Kind::Renderer,
                         "no GPU adapter found for the allowed back ends (" + backend_names(gpu.allowed) + ")"};
    }

    // SDL picks the window's framebuffer format from these attributes, so they have to be set
    // before SDL_CreateWindow. No depth or stencil buffer is asked for, as ImGui draws its
    // commands in order without either.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    Loop loop;
    // The scale has to be known before the window exists, because the sizes in the options are
    // points and SDL wants units.
    loop.scale = choose_display_scale(read_scale_sources());
    if (options.before_window) options.before_window(loop.scale);
    loop.min_width = options.min_width;
    loop.min_height = options.min_height;
    const auto scaled = [&](int points) { return window_units(static_cast<float>(points), loop.scale); };
    // Whatever size was asked for (saved, default, at any scale), the window
    // starts inside the work area of the first display.
    WindowPlace place{static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED),
                      scaled(options.width), scaled(options.height)};
    // Without a known work area the requested size stands and SDL centres the window itself.
    if (const auto area = work_area(0)) place = place_in_work_area(place.width, place.height, *area);
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.width, place.height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        return LoopError{LoopError::Kind::Window, std::string("window: ") + SDL_GetError()};
    }
    loop.window = window;
    loop.set_minimum(loop.scale);
    set_dialog_parent(window);
    if (!options.icon.empty()) {
        // The surface borrows the icon's pixels without copying them, and freeing it leaves them
        // to the options.
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(options.icon.data.data()), static_cast<int>(options.icon.width),
            static_cast<int>(options.icon.height), 32, static_cast<int>(options.icon.stride()), SDL_PIXELFORMAT_RGBA32);
        if (icon != nullptr) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
    }

    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (gl == nullptr) {
        std::string message = std::string("OpenGL 3.3 core context: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        return LoopError{LoopError::Kind::Renderer, message};
    }
    SDL_GL_MakeCurrent(window, gl);
    // The swap waits for the display's refresh, which also paces the loop while frames keep
    // coming.
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext(options.font_atlas ? options.font_atlas() : nullptr);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "kestro_sdl";
    install_imgui_key_map();
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui::DestroyContext();
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        return LoopError{LoopError::Kind::Renderer, "OpenGL renderer could not be initialised"};
    }

    loop.xdnd = XdndWatcher::attach(window);
    loop.keyboard = X11Keyboard::attach(window);
    loop.read_keyboard_layout();
    loop.resources = ResourceWatcher::attach(window);
    auto measure = [&] {
        int w = 0, h = 0, fw = 0, fh = 0;
        SDL_GetWindowSize(window, &w, &h);
        SDL_GL_GetDrawableSize(window, &fw, &fh);
        loop.frame.width = static_cast<float>(w) / loop.scale;
        loop.frame.height = static_cast<float>(h) / loop.scale;
        // Combines the chosen scale with SDL's own ratio: 1500 units wide at scale 1.5 with a
        // drawable of 3000 pixels gives 1000 points at 3 pixels each. A window of no width counts
        // as ratio 1 to avoid dividing by zero.
        loop.frame.pixels_per_point = loop.scale * (w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f);
    };
    measure();
    loop.focused = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;

    hold_gtk_until_first_frame();
    // The window is measured and its focus read before this, so the app finds usable frame values
    // while it is being created.
    std::unique_ptr<WindowApp> app = creator(loop);
    auto last = Clock::now();
    int settle_frames = 0;  // the toolkit needs a frame or two after input to settle hover state

    while (true) {
        // Sleep until something asks for a frame.
        bool want = loop.repaint_now || loop.continuous || settle_frames > 0 || !loop.carried.empty() ||
                    !loop.held_input.empty();
        SDL_Event e;
        // While files hover, Alt is polled: the drag source holds the keyboard.
        const bool drag_hovers = loop.xdnd != nullptr && loop.xdnd->hover().has_value();
        if (!want) {
            std::optional<Clock::time_point> deadline = loop.repaint_at;
            if (drag_hovers) {
                const auto poll = Clock::now() + std::chrono::milliseconds(100);
                if (!deadline || poll < *deadline) deadline = poll;
            }
            int got;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                // With less than a millisecond left the difference truncates to 0 and the loop
                // polls instead of waiting, until the deadline has passed. The upper limit keeps
                // the count within an int; waking early from it does no harm, as the loop then
                // goes back to sleep.
                got = left.count() > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(left.count(), 1 << 30)))
                                       : SDL_PollEvent(&e);
            } else {
                got = SDL_WaitEvent(&e);
            }
            if (got != 0 && loop.translate(e)) want = true;
        }
        if (drag_hovers && loop.xdnd->poll_modifiers()) want = true;
        bool had_input = false;
        // Empties the queue, so that a burst of events, such as many pointer moves, is answered
        // with one frame.
        while (SDL_PollEvent(&e) != 0) {
            if (loop.translate(e)) had_input = true;
        }
        if (had_input) want = true;
        if (loop.repaint_at && Clock::now() >= *loop.repaint_at) want = true;
        if (!want) continue;
        // The event that ended the sleep does not set had_input, so the gathered events are
        // checked too. With 2 here, the count drops to 1 in this frame and to 0 in the next: input
        // gets one further frame before the loop sleeps again.
        if (had_input || !loop.frame.events.empty()) settle_frames = 2;

        // The requests are cleared before the app runs, so that whatever it asks for during this
        // frame counts for the next one.
        loop.repaint_now = false;
        loop.continuous = false;
        loop.timed_work = false;
        loop.repaint_at.reset();
        loop.ui_begun = false;
        loop.close_now = false;
        loop.close_cancelled = false;
        // Input held back by the last frame happened before what came since.
        loop.frame.events.insert(loop.frame.events.begin(), std::make_move_iterator(loop.held_input.begin()),
                                 std::make_move_iterator(loop.held_input.end()));
        loop.held_input.clear();
        // The app sees held input first, then what has just arrived, then events produced after
        // the last frame, such as screenshots.
        for (auto& ev : loop.carried) loop.frame.events.push_back(std::move(ev));
        loop.carried.clear();
        if (loop.resources_changed) {
            loop.resources_changed = false;
            // Runs before measure, so the frame is already laid out with the new size and scale.
            loop.rescale(choose_display_scale(read_scale_sources()));
        }
        measure();
        loop.frame.focused = loop.focused;
        loop.frame.modifiers = loop.held;
        loop.frame.drag_hover = loop.xdnd != nullptr ? loop.xdnd->hover() : std::nullopt;

        const auto now = Clock::now();
        // ImGui needs a frame time above zero; the floor covers two frames within the clock's
        // resolution.
        io.DeltaTime = std::max(1e-4f, std::chrono::duration<float>(now - last).count());
        last = now;

        frame_stats_begin();
        // The hook sees all gathered input before take_frame decides which events this frame gets.
        // The rest goes to held_input, which keeps the loop from sleeping until it is delivered.
        app->raw_input_hook(loop.frame);
        loop.held_input = loop.input_order.take_frame(loop.frame.events);
        app->update(loop);
        loop.begin_ui();
        if (settle_frames > 0) --settle_frames;
        // Input held back for this frame (a release after its press) needs
        // its own frame to settle, as input that has just arrived does.
        if (loop.input_applied) settle_frames = std::max(settle_frames, 1);
        // Redraws twice a second while a text field is active, for the blinking caret. Being an
        // animation request, it does not stop a frame from counting as idle.
        if (io.WantTextInput) loop.request_animation_after(std::chrono::milliseconds(500));
        // A window that closes now is never seen again: its frame is not drawn.
        if (loop.close_now || (loop.frame.close_requested && !loop.close_cancelled)) {
            // NewFrame has run, so the frame is ended before the context goes; Render is skipped.
            // cancel_close holds back a close the user asked for, but not one the app made with
            // close.
            ImGui::EndFrame();
            break;
        }

        ImGui::Render();
        // At one pixel per point, whole points already lie on device pixels.
        if (loop.frame.pixels_per_point != 1.0f) {
            snap_to_device_pixels(*ImGui::GetDrawData(), loop.frame.pixels_per_point);
        }
        frame_stats_ui_built();
        if (loop.continuous) {
            const std::uint64_t drawn = draw_data_hash(ImGui::GetDrawData());
            // A frame is idle when the app's wish for continuous frames is the sole reason for the
            // next one and the picture is unchanged. Any queued input, screenshot, repaint or
            // timed work rules it out, even if the picture is the same. The hash is computed just
            // while frames are continuous.
            loop.idle = !loop.repaint_now && !loop.timed_work && settle_frames == 0 && loop.carried.empty() &&
                        loop.held_input.empty() && loop.screenshot_requests.empty() && drawn == loop.drawn;
            loop.drawn = drawn;
        } else {
            loop.idle = false;
        }
        int fw = 0, fh = 0;
        // The size is read again for the viewport, as update may have run for a while since
        // measure.
        SDL_GL_GetDrawableSize(window, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(0.94f, 0.94f, 0.95f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        loop.read_screenshots(fw, fh);
        SDL_GL_SwapWindow(window);
        first_frame_shown();
        frame_stats_end();
        if (!loop.doomed_textures.empty()) {
            glDeleteTextures(static_cast<GLsizei>(loop.doomed_textures.size()), loop.doomed_textures.data());
            loop.doomed_textures.clear();
        }

        // This frame's input is used up; left in place, it would be delivered again with the next
        // frame.
        loop.frame.events.clear();
        loop.frame.dropped.clear();
        loop.frame.close_requested = false;
    }

    // The app goes first, while the loop it was created with, ImGui and the GL context still exist
    // for its destructor. The ImGui renderer then releases its GL objects before the context is
    // deleted, and the window goes last.
    app.reset();
    if (options.on_closed) options.on_closed();
    loop.xdnd.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    return std::nullopt;
}

}  // namespace kestro
