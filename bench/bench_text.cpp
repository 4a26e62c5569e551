// Rendering a text layer of 500 characters at size 48 with the default
// font, against a plain memcpy of the resulting image's bytes (the floor of
// producing that many bytes at all); then one line of 2,000 characters with
// outline and bold: the whole layout, and a keystroke at its end (the edit,
// the new layer image and the caret layout) against its 16 ms goal.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "core/fonts.hpp"
#include "core/image.hpp"
#include "core/text.hpp"

using namespace kestro::core;
using kestro::bench::median_ms;

namespace {

// `count` characters of running text on one line.
std::string long_line(std::size_t count) {
    const std::string words = "The quick brown fox jumps over the lazy dog. ";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += words[i % words.size()];
    return text;
}

// Ten lines of 49 characters and their line feeds: 500 characters.
std::string sample_text() {
    const std::string words = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen jugs. ";
    std::string text;
    std::size_t at = 0;
    for (int line = 0; line < 10; ++line) {
        for (int i = 0; i < 49; ++i) text += words[at++ % words.size()];
        if (line < 9) text += '\n';
    }
    text += '.';
    return text;
}

}  // namespace

int main() {
    TextProps props;
    props.text = sample_text();
    props.size = 48.0f;
    props.color = {20, 20, 20, 255};

    auto first = render_text_layer(props);  // also builds the font database
    if (!first) {
        std::fprintf(stderr, "bench_text: %s\n", first.error().display().c_str());
        return 1;
    }
    const RgbaImage& image = *first;
    const auto face = resolve_font(props.font_family);

    // A new colour each time: the renderer keeps the pieces of its last
    // image for the next render of the same paint, and this is a render
    // from scratch.
    TextProps fresh = props;
    const double ours = median_ms([&] {
        fresh.color[0] ^= 1;
        auto img = render_text_layer(fresh);
        if (!img) std::abort();
    });
    std::vector<std::uint8_t> copy(image.data.size());
    const double floor = median_ms([&] {
        std::memcpy(copy.data(), image.data.data(), image.data.size());
        asm volatile("" : : "r"(copy.data()) : "memory");
    });

    std::printf("text: %zu chars, %u×%u image, font %s\n", props.text.size(), image.width, image.height,
                face ? face->family.c_str() : "(default)");
    kestro::bench::report("text 500 chars size 48", ours, "memcpy", floor);

    TextProps line = props;
    line.text = long_line(2000);
    line.bold = true;
    line.outline = 3.0f;
    line.outline_color = {255, 255, 255, 255};
    const double layout = median_ms([&] {
        line.color[0] ^= 1;
        if (!render_text_layer(line)) std::abort();
    });
    kestro::bench::report("one line of 2,000 chars, outline and bold, whole layout", layout, "memcpy", floor);
    // Each sample types one more character after the last render of the
    // line, as the canvas editor does.
    const std::string typed = "typing";
    std::size_t key = 0;
    const double keystroke = median_ms([&] {
        line.text += typed[key++ % typed.size()];
        if (!render_text_layer(line) || !layout_text_caret(line)) std::abort();
    });
    kestro::bench::report("keystroke at the end of that line (edit, layout, caret)", keystroke, "goal", 16.0);
    return 0;
}
