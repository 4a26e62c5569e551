#include "app/ui/line_breaks.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace kestro {
namespace {

// Kana, ideographs, their punctuation and full-width forms: scripts set
// without spaces. Hangul is left out, since Korean puts spaces between words.
bool set_without_spaces(unsigned c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool in(std::u32string_view set, unsigned c) { return set.find(static_cast<char32_t>(c)) != std::u32string_view::npos; }

// Closing punctuation, small kana and the prolonged sound mark never begin a line.
bool never_starts_line(unsigned c) {
    return in(U"、。，．・：；？！）」』】〕〉》｝］〙〗ー～ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ.,!?:;)]}%", c);
}

bool never_ends_line(unsigned c) { return in(U"（「『【〔〈《｛［〘〖([{", c); }

// The characters on both sides of `at` are of a spaceless script or one of
// them is, so the toolkit's cut there is not at a space.
bool within_spaceless_run(const char* s, const char* at, const char* end) {
    if (at <= s || at >= end) return false;
    const char* before = at - 1;
    while (before > s && (static_cast<unsigned char>(*before) & 0xC0) == 0x80) --before;
    unsigned a = 0, b = 0;
    ImTextCharFromUtf8(&a, before, end);
    ImTextCharFromUtf8(&b, at, end);
    return a != ' ' && b != ' ' && (set_without_spaces(a) || set_without_spaces(b));
}

}  // namespace

const char* wrap_position(const ImFont* font, float scale, const char* s, const char* end, float width) {
    const char* cut = font->CalcWordWrapPositionA(scale, s, end, width);
    if (cut >= end) return end;
    // The furthest break between two characters of a spaceless script that
    // still fits, when it lies beyond the toolkit's own.
    const char* best = nullptr;
    float x = 0.0f;
    unsigned prev = 0;
    for (const char* p = s; p < end;) {
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0 || c == '\n') break;
        if (p > s && prev != ' ' && c != ' ' && (set_without_spaces(prev) || set_without_spaces(c)) &&
            !never_starts_line(c) && !never_ends_line(prev)) {
            best = p;
        }
        x += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        if (x > width) break;
        prev = c;
        p += n;
    }
    if (cut <= s) cut = s + std::max(1, ImTextCountUtf8BytesFromChar(s, end));
    if (best == nullptr) return cut;
    // The toolkit cuts a spaceless run where it overflows, which may put
    // closing punctuation first on the next line: the run's own last
    // opportunity is taken there instead.
    return best > cut || within_spaceless_run(s, cut, end) ? best : cut;
}

std::string wrapped_lines(const ImFont* font, float scale, std::string_view text, float width) {
    std::string out;
    out.reserve(text.size() + 8);
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        const char* cut = wrap_position(font, scale, s, end, width);
        std::string_view line(s, static_cast<std::size_t>(cut - s));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        out.append(line);
        s = cut;
        if (s < end && s[-1] == '\n') continue;
        while (s < end && *s == ' ') ++s;
        if (s < end) out.push_back('\n');
    }
    return out;
}

}  // namespace kestro
