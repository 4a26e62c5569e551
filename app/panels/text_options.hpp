#pragma once
// The text tool's options: font, size, colour, bold, alignment, outline
// and the box behind the text, applied at once to an active text layer.

#include "core/document.hpp"

namespace kestro {

struct App;
struct Palette;
struct OptionsRow;
class FrameContext;

// The outline button: off sets the width to 0, on to 2.
void toggle_outline(core::TextProps& style);
// The box button: on gives black at alpha 170 whatever was set before.
void toggle_box(core::TextProps& style);

void text_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p);

}  // namespace kestro
