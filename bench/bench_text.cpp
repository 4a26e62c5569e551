// Rendering a text layer of 500 characters at size 48 with the default
// font, against a plain memcpy of the resulting image's bytes (the floor of
// producing that many bytes at all).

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

    const double ours = median_ms([&] {
        auto img = render_text_layer(props);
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
    return 0;
}
