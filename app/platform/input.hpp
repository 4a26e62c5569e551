#pragma once
// The app's own input events. Each frame the window loop gathers the SDL
// events into one list; the app (shortcuts, QA injection) works on that list
// before the toolkit sees what is left of it through the ImGui feeder.

#include <any>
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/platform/keys.hpp"
#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro {

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool command = false;  // the primary command modifier (Ctrl on Linux)
    bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2 };

struct KeyEvent {
    Key key;
    bool pressed = true;
    bool repeat = false;
    Modifiers modifiers;
    // The punctuation key whose character the keyboard layout types for
    // this press at its Shift and AltGr level, where the window layer
    // knows it: on many layouts "=" or "[" sit on other keys or levels.
    std::optional<Key> typed;
    bool typed_with_altgr = false;  // AltGr typed it; not the Alt of a shortcut
};
struct TextEvent {
    std::string text;
};
// The input method's composition in progress (empty when it ends); the
// text is not typed until a TextEvent commits it.
struct TextEditingEvent {
    std::string text;
    int cursor = 0;  // code points into `text`
};
struct PointerMovedEvent {
    float x = 0.0f;
    float y = 0.0f;
};
struct PointerButtonEvent {
    float x = 0.0f;
    float y = 0.0f;
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    Modifiers modifiers;
};
struct PointerGoneEvent {};
struct WheelEvent {
    float dx = 0.0f;
    float dy = 0.0f;
    Modifiers modifiers;
};
struct FocusEvent {
    bool gained = true;
};
// A read-back of the rendered window, with whatever the requester attached.
struct ScreenshotEvent {
    std::shared_ptr<const core::RgbaImage> image;
    std::any user_data;
};

using InputEvent = std::variant<KeyEvent, TextEvent, PointerMovedEvent, PointerButtonEvent, PointerGoneEvent,
                                WheelEvent, FocusEvent, ScreenshotEvent, TextEditingEvent>;

// One item dropped on the window: its path text and a way to get its bytes.
struct DroppedItem {
    std::string path;
    core::Result<std::vector<std::uint8_t>> read_bytes() const;
};

// One item dragged over the window; some carry no path.
struct DraggedFile {
    std::optional<std::string> path;
    bool operator==(const DraggedFile&) const = default;
};

// Files being dragged over the window, before any drop.
struct DragHover {
    std::vector<DraggedFile> files;
    bool alt = false;  // held during the drag, which the window's own key events cannot see
    bool operator==(const DragHover&) const = default;
};

// A pointer position in points, unrounded.
struct PointerPoint {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const PointerPoint&) const = default;
};

// The pointer as the events handed to the toolkit left it. The toolkit
// keeps only whole points, which at a scale of 2 leaves every other device
// pixel out of the canvas's reach; this keeps what the window reported.
struct PointerTrack {
    std::optional<PointerPoint> at;            // none while off the window
    PointerPoint moved;                        // over the last frame's events; zero when off the window at either end
    std::array<PointerPoint, 3> pressed_at{};  // where each button last went down, by PointerButton

    // Follows one frame's events.
    void apply(const std::vector<InputEvent>& events);
};

// Everything the window layer hands the app for one frame.
struct FrameInput {
    std::vector<InputEvent> events;
    std::vector<DroppedItem> dropped;
    std::optional<DragHover> drag_hover;
    bool focused = false;
    bool close_requested = false;
    Modifiers modifiers;  // held at the end of the frame's events
    float width = 0.0f;   // content area in points
    float height = 0.0f;
    float pixels_per_point = 1.0f;
    PointerTrack pointer;  // once the toolkit has the frame's events (begin_ui)
};

// Takes every key press matching `key` and `mods` out of the events and
// tells whether there was one. Shift and Alt must be held when `mods` holds
// them and are ignored otherwise; the command modifier must match exactly.
bool consume_key(FrameInput& input, Modifiers mods, Key key);
// Whether `key` was pressed in this frame, whatever the modifiers.
bool key_pressed(const FrameInput& input, Key key);

// Splits the input into frames that keep its order. The app's keyboard
// steps and the toolkit's widgets each read a whole frame's events at set
// points of the frame, so within one frame the toolkit applies the key
// states before the typed text, Tab moves the focus before a field takes
// its characters, a key is read with the modifiers held at the frame's end,
// and a key that goes down and up is not seen at all. A frame therefore
// ends before a second change of one key or button of the toolkit's, before
// a change of the modifiers after such a change, and where typed text and
// such changes (keys, modifiers, buttons) would meet; the rest waits for
// the next frame.
class InputOrder {
public:
    // Keeps in `events` the start of them that one frame applies in order
    // and returns the rest.
    std::vector<InputEvent> take_frame(std::vector<InputEvent>& events);

private:
    std::bitset<kKeyCount> keys_down_;
    std::bitset<3> buttons_down_;
    Modifiers modifiers_;
};

// Feeds one frame's events into ImGuiIO.
class ImGuiFeeder {
public:
    void apply(const std::vector<InputEvent>& events);
    void reset_io();
    // The pointer as fed, before the toolkit rounds it.
    const PointerTrack& pointer() const { return pointer_; }

private:
    PointerTrack pointer_;
};

// The ImGui key map for our Key indices; call once after creating the context.
void install_imgui_key_map();
// Whether the toolkit reads the key (those of its key map).
bool toolkit_key(Key key);

}  // namespace kestro
