#pragma once
// Text layers: TextProps to the layer image, and the caret layout that the
// canvas's text editing uses. Rendering and caret layout share one set of
// metrics, one line split and one line measure, so the caret always sits on
// the rendered glyphs. Character indices count Unicode scalar values over the
// whole text, line feeds included.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document.hpp"
#include "core/error.hpp"
#include "core/font_face.hpp"
#include "core/fonts.hpp"
#include "core/image.hpp"
#include "core/vector.hpp"

namespace kestro::core {

// Derived per render; all in pixels except where noted.
struct TextMetrics {
    float font_size = 1.0f;    // the size used everywhere, at least 1
    float scale = 0.0f;        // pixels per font unit: ascender to descender spans font_size
    float line_height = 0.0f;  // font_size + line gap
    float baseline = 0.0f;     // from a line's top
    float bold_extra = 0.0f;
    float outline_width = 0.0f;
    float pad = 0.0f;  // on every side of the text box
};

struct LineCaret {
    float top = 0.0f;
    std::vector<float> xs;  // one more than the line has characters
};

struct TextLayout {
    std::vector<LineCaret> lines;
    float rotated_width = 0.0f;
    float rotated_height = 0.0f;
    float box_width = 0.0f;
    float box_height = 0.0f;
    float line_height = 0.0f;
    float angle = 0.0f;  // the rotation normalised into 0..360, or 0 when none applies
};

// A rotation in degrees reduced into [0, 360); NaN stays NaN and so never
// rotates.
float normalised_rotation(float degrees);

// Whether some image could hold the text: whatever the font, its box is at
// least its padding on both sides and 0.3 × size wide, and rasterize_text
// draws no box of 2^29 pixels or more.
bool text_fits_an_image(const TextProps& props);

// A text layer's properties for its text drawn s times as large: the size
// (kept within 1..4000) and the outline width grow with it.
TextProps scaled_text_props(TextProps props, float s);

TextMetrics text_metrics(const TextProps& props, const ParsedFace& face);

// The pieces between line feeds; the empty text is one empty line, and a
// trailing line feed gives a last, empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Advance width of one line in pixels, pair kerning included.
float measure_line(const ParsedFace& face, float size, std::string_view line);

// Appends the line's glyph outlines with the pen starting at x on baseline y.
void line_glyph_path(PathBuilder& builder, const ParsedFace& face, float size_x, float size_y, std::string_view line,
                     float x, float y);

// The layer image of `props` drawn with `face` (whose bytes, like every
// FaceData's, must stay valid for good): "InvalidFont" when the face
// does not parse, "text too large" when the image cannot be made. The
// pieces of the last large image drawn are kept (up to 64 MiB), so that the
// next render in the same paint redraws only the pieces whose glyphs moved.
Result<RgbaImage> rasterize_text(const TextProps& props, const FaceData& face);

// The family (or the fallback chain), else the default font, then
// rasterize_text; "no system font available" when no font is found.
Result<RgbaImage> render_text_layer(const TextProps& props);

// Same font lookup and failures as render_text_layer.
Result<TextLayout> layout_text_caret(const TextProps& props);

// The character index nearest to a point in box pixels.
std::size_t caret_index_at(std::span<const LineCaret> lines, float x, float y);

// The line number and caret x of a character index; an index past the end
// gives the end of the last line.
std::pair<std::size_t, float> caret_position(std::span<const LineCaret> lines, std::size_t index);

}  // namespace kestro::core
