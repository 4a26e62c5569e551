#pragma once
// The hover tooltip with an optional key chip, and the inline notice box.
// The toolkit shows tooltips at once; ours wait for the pointer to rest on
// a widget, with a timed wake so an idle window still shows them.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/widgets.hpp"

namespace kestro {

struct Palette;
class FrameContext;

inline constexpr std::chrono::milliseconds kTooltipDelay{500};

// When a hovered widget's tooltip is due. A widget is one hover from the
// first frame it is reported hovered until a frame goes by without it.
class HoverDelay {
public:
    using Clock = std::chrono::steady_clock;
    struct State {
        bool show = false;
        std::chrono::milliseconds wake_in{0};  // while waiting: time left
        bool dismissed = false;                 // never shown in this hover
    };
    explicit HoverDelay(std::chrono::milliseconds delay = kTooltipDelay) : delay_(delay) {}
    // Called for the hovered widget of frame `frame` (a counter that goes up
    // by one each frame).
    State hovered(std::uint32_t id, long long frame, Clock::time_point now);
    // The hover going on shows no tooltip again: a press on the widget, or a
    // dialog opening over it, ends what the tooltip was for.
    void dismiss() { dismissed_ = true; }

private:
    std::chrono::milliseconds delay_;
    std::uint32_t id_ = 0;
    long long last_frame_ = -2;
    Clock::time_point since_{};
    bool dismissed_ = false;
};

// Hides the tooltip shown now until its widget is hovered anew.
void dismiss_tooltip();

// The chip's text: the command modifier reads "Ctrl" here, and a
// combination that names Ctrl twice (command and Ctrl both set) shows it
// once.
std::string shortcut_chip_text(std::string_view formatted);

// Attaches the tooltip (label, and the shortcut in a key chip when given)
// to the widget once the pointer has rested on it. Nothing with an empty
// label.
// Called inside a foreground popup drawn as a plain window (the options
// bar's popups, the colour picker): while one is open, tooltips of widgets
// outside it stay hidden rather than cover it.
void mark_foreground_popup();
// Whether such a popup is open and the current window is not in it.
bool covered_by_foreground_popup();

const Response& shortcut_tooltip(const Response& response, std::string_view label, std::string_view shortcut,
                                 const Palette& palette, FrameContext& ctx);

// A tinted notice with the warning icon and a message wrapped at the
// available width.
Response warning_box(IconCache& icons, FrameContext& ctx, std::string_view message, const Palette& palette);

}  // namespace kestro
