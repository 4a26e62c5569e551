#pragma once
// The crop tool's options: the size row with its popup of ratios and
// platform sizes, the rectangle's fields with the ratio lock, the thirds
// toggle, the swap, and the crop bar.

#include <cstdint>
#include <optional>
#include <string>

#include "app/canvas/canvas.hpp"
#include "core/batch.hpp"

namespace kestro {

struct App;
struct Palette;
struct OptionsRow;
class FrameContext;

// The rectangle the fields give, inside the canvas. With a ratio or size
// target the edited side drives the other, and clamping shrinks both so the
// ratio holds.
struct CropFields {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool x_changed = false, y_changed = false, w_changed = false, h_changed = false;
};
// What the fields show: the pixels the crop keeps (crop_pixels).
CropFields crop_fields(const CropRect& rect);
CropRect crop_rect_from_fields(const CropFields& fields, const core::BatchCrop& target, std::uint32_t canvas_w,
                               std::uint32_t canvas_h);
// The lock button: unlocks a target, or locks the rectangle's proportions.
core::BatchCrop toggled_ratio_lock(const CropState& crop);
// Swaps the target's numbers and fits it, or turns the free rectangle about
// its centre, kept inside the canvas.
void swap_crop(App& app);
// The size row's main text and unit text.
struct CropSizeTexts {
    std::string main;
    std::string unit;
};
CropSizeTexts crop_size_texts(const core::BatchCrop& target);

// The popup body: the search, the ratio grid and the preset list; the
// chosen target, if any.
std::optional<core::BatchCrop> crop_size_picker(float width, const CropState& crop, std::string& query,
                                                bool& focus_pending, FrameContext& ctx, const Palette& p);
// How the section fits a bar `room` points wide from its start, given the
// widths of the labelled Apply and Apply & Copy buttons and the widths the
// size row needs for its main text whole, with and without its unit text.
// The size row is 236 wide, or wider when its text needs it; to make room
// the crop bar drops its labels (Apply & Copy's, then Apply's), then the
// four fields narrow a little, then the size row narrows to its text, then
// the row turns compact (no separators, 4 points between controls), and
// last the size row drops its icon. Only a bar too short for all of that
// cuts the size row's text.
struct CropBarLayout {
    float size_row = 0.0f;
    float field_trim = 0.0f;  // taken off each of the four fields
    bool apply_label = true;
    bool apply_copy_label = true;
    bool compact = false;
    bool size_icon = true;
};
struct SizeRowNeeds {
    float with_unit = 0.0f;
    float text_only = 0.0f;
};
CropBarLayout crop_bar_layout(float room, float apply_width, float apply_copy_width, SizeRowNeeds size_row);
// The widths the size row needs for these texts, with its icon.
SizeRowNeeds size_row_needs(const CropSizeTexts& texts);
void crop_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p);

}  // namespace kestro
