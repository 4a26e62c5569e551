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
// widths of the labelled Apply and Apply & Copy buttons: the crop bar drops
// its labels first (Apply & Copy's, then Apply's), then the four fields
// narrow a little, and only then the size row, so the chosen size stays
// readable wherever the labels can make room for it.
struct CropBarLayout {
    float size_row = 0.0f;
    float field_trim = 0.0f;  // taken off each of the four fields
    bool apply_label = true;
    bool apply_copy_label = true;
};
CropBarLayout crop_bar_layout(float room, float apply_width, float apply_copy_width);
void crop_section(OptionsRow& row, App& app, FrameContext& ctx, const Palette& p);

}  // namespace kestro
