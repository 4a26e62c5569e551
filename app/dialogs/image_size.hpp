#pragma once
// The Image size dialog's maths: the sides, the percentages and the
// presets, apart from drawing.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/dialogs/dialogs.hpp"

namespace kestro {

// max(1, round(value)), at most the field limit.
std::uint32_t dialog_side(double value);
// round(side / reference × 100) in single precision; the reference counts
// as at least 1.
std::uint32_t percent_of(std::uint32_t side, std::uint32_t reference);
// The side `percent` of `reference` gives.
std::uint32_t side_at_percent(std::uint32_t reference, float percent);
// After the width (or height) was edited in pixels: the other side follows
// when the aspect is kept.
void width_edited(ResizeDialog& d);
void height_edited(ResizeDialog& d);
// A percentage typed into the W (or H) field against the canvas W × H.
void width_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width);
void height_percent_edited(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_height);
inline constexpr std::uint32_t kResizePresets[] = {25, 50, 75, 200};
// The first preset matching the size, if any.
std::optional<std::size_t> resize_preset_index(const ResizeDialog& d, std::uint32_t canvas_width,
                                               std::uint32_t canvas_height);
void apply_resize_preset(ResizeDialog& d, std::uint32_t percent, std::uint32_t canvas_width,
                         std::uint32_t canvas_height);
// round(100 × w × h / max(W × H, 1)).
std::uint64_t pixel_share_percent(const ResizeDialog& d, std::uint32_t canvas_width, std::uint32_t canvas_height);

}  // namespace kestro
