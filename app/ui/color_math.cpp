/*
 * Converts colours between bytes, HSV and hexadecimal text, with channels worked out as fractions
 * of 1. The functions hold no state. HSV carries no alpha, so the conversion back takes it from
 * the caller, as does parsing when the text has none.
 */
#include "app/ui/color_math.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "core/unicode.hpp"

namespace kestro {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // float epsilon: below it a channel spread is no hue

// The code points Unicode counts as white space, so a pasted no-break space is trimmed as well.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

void append_byte(std::string& out, std::uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
}

}  // namespace

Hsv rgb_to_hsv(core::Rgba8 color) {
    const float r = static_cast<float>(color[0]) / 255.0f;
    const float g = static_cast<float>(color[1]) / 255.0f;
    const float b = static_cast<float>(color[2]) / 255.0f;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float d = max - min;
    Hsv out;
    if (d > kEpsilon) {
        // The largest channel picks a third of the colour circle and the other two give the place
        // within it. Pure green gives (0 + 2) / 6, a third of the way round.
        if (r == max) {
            float h = std::fmod((g - b) / d, 6.0f);
            // Reds leaning to blue come out negative and move to the end of the circle: -0.5
            // becomes 5.5, a hue of about 0.92.
            if (h < 0.0f) h += 6.0f;
            out.hue = h / 6.0f;
        } else if (g == max) {
            out.hue = ((b - r) / d + 2.0f) / 6.0f;
        } else {
            out.hue = ((r - g) / d + 4.0f) / 6.0f;
        }
    }
    out.saturation = max > kEpsilon ? d / max : 0.0f;
    out.value = max;
    return out;
}

core::Rgba8 hsv_to_rgba(float hue, float saturation, float value, std::uint8_t alpha) {
    float h = std::fmod(hue, 1.0f);
    if (h < 0.0f) h += 1.0f;  // may round up to 1: sector 6 below, still red
    h *= 6.0f;
    const float s = std::clamp(saturation, 0.0f, 1.0f);
    const float v = std::clamp(value, 0.0f, 1.0f);
    const float c = v * s;
    // The middle channel rises and falls across each pair of sectors. Hue 0.5 gives h = 3 and x =
    // c, so green and blue are equal: cyan.
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    const float m = v - c;
    float r = c, g = 0.0f, b = x;  // sector 5 and above
    switch (core::saturate_cast<int>(h)) {
        case 0: r = c, g = x, b = 0.0f; break;
        case 1: r = x, g = c, b = 0.0f; break;
        case 2: r = 0.0f, g = c, b = x; break;
        case 3: r = 0.0f, g = x, b = c; break;
        case 4: r = x, g = 0.0f, b = c; break;
        default: break;
    }
    // m lifts all three channels alike, which brings the largest up to the value.
    return {core::to_u8((r + m) * 255.0f), core::to_u8((g + m) * 255.0f), core::to_u8((b + m) * 255.0f), alpha};
}

std::string hex_digits(core::Rgba8 color) {
    std::string out;
    out.reserve(6);
    for (int i = 0; i < 3; ++i) append_byte(out, color[i]);
    return out;
}

std::string hex_label(core::Rgba8 color) {
    std::string out = "#" + hex_digits(color);
    if (color[3] != 255) append_byte(out, color[3]);
    return out;
}

std::optional<core::Rgba8> parse_hex_color(std::string_view text, std::uint8_t alpha) {
    // Decoded to code points first, so that trimming can recognise white space outside ASCII.
    const std::u32string chars = core::decode_utf8_lossy(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == U'#') ++begin;
    int digits[8];
    const std::size_t n = end - begin;
    // This check also keeps the loop within the eight entries of digits.
    if (n != 3 && n != 6 && n != 8) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        digits[i] = hex_value(chars[begin + i]);
        if (digits[i] < 0) return std::nullopt;
    }
    auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]); };
    if (n == 3) {
        // Times 17 repeats the digit: A is 10, and 170 is AA.
        auto doubled = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] * 17); };
        return core::Rgba8{doubled(0), doubled(1), doubled(2), alpha};
    }
    return core::Rgba8{pair(0), pair(2), pair(4), n == 8 ? pair(6) : alpha};
}

}  // namespace kestro
