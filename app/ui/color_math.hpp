#pragma once
// Colour conversions of the colour controls: HSV and RGB, and the
// hexadecimal text forms. Colours are straight-alpha RGBA bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.hpp"

namespace kestro {

struct Hsv {
    float hue = 0.0f;  // 0..1
    float saturation = 0.0f;
    float value = 0.0f;
};

// Greys and black have hue 0, black saturation 0.
Hsv rgb_to_hsv(core::Rgba8 color);
// Hue wraps into 0..1; saturation and value are clamped to 0..1.
core::Rgba8 hsv_to_rgba(float hue, float saturation, float value, std::uint8_t alpha);

// "RRGGBB" in upper case.
std::string hex_digits(core::Rgba8 color);
// "#RRGGBB", or "#RRGGBBAA" when the colour is not opaque.
std::string hex_label(core::Rgba8 color);

// Reads typed hex text: white space around it and leading "#" are dropped,
// then 6 digits (RGB), 8 (RGBA) or 3 (RGB, each digit doubled) are taken;
// `alpha` is used where the text gives none. Anything else is none.
std::optional<core::Rgba8> parse_hex_color(std::string_view text, std::uint8_t alpha);

}  // namespace kestro
