#pragma once
// Where wrapped interface text may break. The toolkit breaks only at spaces
// and Latin punctuation, so a Japanese or Chinese sentence, which has no
// spaces, was cut at its only space ("1 " alone on a line); here a line may
// also end between two characters of those scripts, as their typesetting
// allows, but never before closing punctuation or after an opening one.

#include <imgui.h>

#include <string>
#include <string_view>

namespace kestro {

// The start of the next line when text from `s` is wrapped at `width`
// pixels in `font` drawn at `scale` times its size: `end` when the rest
// fits; at least one character further than `s`.
const char* wrap_position(const ImFont* font, float scale, const char* s, const char* end, float width);

// `text` with a line break wherever it wraps at `width`, the spaces at each
// break dropped.
std::string wrapped_lines(const ImFont* font, float scale, std::string_view text, float width);

}  // namespace kestro
