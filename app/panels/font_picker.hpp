#pragma once
// The text tool's font popup: a search over the system's font families,
// the recent fonts, and a rendered sample of each visible family.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/widgets.hpp"

namespace kestro {

struct App;
struct Palette;
class FrameContext;

// A row chosen in the popup: a family, or none for the default font.
struct FontChoice {
    std::optional<std::string> family;
};

// The system's families, sorted, once per process.
const std::vector<std::string>& font_families();
// The indexes of the families whose case-folded name holds the folded
// query (all of them for an empty query).
std::vector<std::size_t> matching_families(std::span<const std::string> families,
                                           std::span<const std::string> folded_names, std::string_view folded_query);
// Sets the text style's font; a family also goes to the front of the
// recent fonts (at most 5, no repeats), which are saved.
void choose_font(App& app, const FontChoice& choice);
// New samples rendered per frame at most: each costs a face parse and a
// render on the window thread.
inline constexpr int kSamplesPerFrame = 3;

// The popup body (between the popup's begin and end).
std::optional<FontChoice> font_picker(float width, App& app, std::string& query, bool& focus_pending,
                                      FrameContext& ctx, const Palette& p);
// The footer's lines at `width` points: the keys hint at the left and the
// glyph legend at the right on one line when both fit, else the hint
// wrapped between words and the legend on a line of its own.
struct FooterLine {
    std::string left, right;
};
std::vector<FooterLine> font_footer_lines(float width);
// One row; true when clicked. No family: the default font's row.
bool font_row(App& app, FrameContext& ctx, const std::optional<std::string>& family, bool selected, int& sample_budget,
              const Palette& p);

}  // namespace kestro
