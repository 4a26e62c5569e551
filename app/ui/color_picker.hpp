#pragma once
// The colour swatch button and its picker popup: a saturation/value square,
// a hue bar, an optional opacity bar, hex and opacity fields, an eyedropper
// button, preset colours and recently used colours.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/image.hpp"

namespace kestro {

struct Palette;
class FrameContext;

inline constexpr std::array<core::Rgba8, 10> kColorPresets = {{
    {255, 255, 255, 255}, {29, 29, 31, 255}, {242, 69, 61, 255}, {255, 149, 0, 255}, {255, 204, 0, 255},
    {52, 199, 89, 255}, {48, 176, 199, 255}, {0, 122, 255, 255}, {175, 82, 222, 255}, {142, 142, 147, 255},
}};
inline constexpr std::size_t kRecentColorCount = 8;

// Shared by every colour button. A press outside an open popup closes it,
// so at most one popup is open; its editing state is kept here.
struct ColorPickerState {
    std::uint32_t open_id = 0;  // toolkit id of the button whose popup is open; 0 for none
    std::array<char, 9> hex{};  // the hex field: at most 8 characters
    // Kept rather than derived every frame so the hue survives greys.
    float hue = 0.0f;
    float saturation = 0.0f;
    float value = 0.0f;
    core::Rgba8 last{};  // the colour the HSV fields were last derived from
    bool hex_focused = false;  // in the last frame
    bool dirty = false;  // changed since the popup opened
    std::vector<core::Rgba8> recent_colors;  // newest first, at most kRecentColorCount
    int open_frame = -1;  // toolkit frame number of the last frame a popup was shown
    bool open_requested = false;
    bool eyedropper_requested = false;

    // The next colour button drawn opens its popup.
    void request_open() { open_requested = true; }
    // Whether the popup's Eyedropper button was pressed since the last call.
    bool take_eyedropper_request() { return std::exchange(eyedropper_requested, false); }
    // Whether a popup was shown in frame `frame` or the one before.
    bool popup_recently_open(int frame) const { return open_frame >= 0 && open_frame + 1 >= frame; }
};

// Moves `color` to the front, dropping equal entries and keeping the newest
// kRecentColorCount.
void push_recent_color(std::vector<core::Rgba8>& recent, core::Rgba8 color);

// A swatch of `color` (straight alpha) with side `side` points that opens
// the picker below itself. With `show_alpha` the popup edits opacity too;
// without it the colour's alpha is left as it is. True when `color`
// changed in this frame.
bool color_button(const char* id, core::Rgba8& color, bool show_alpha, float side, const Palette& palette,
                  FrameContext& ctx, ColorPickerState& state);

}  // namespace kestro
