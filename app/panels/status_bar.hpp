#pragma once
// The status bar's texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/canvas/canvas.hpp"

namespace kestro {

// "x {}  y {}" with each coordinate rounded down; empty without a position.
std::string pointer_readout(std::optional<PointF> image_pos);
// "W × H px · N layers" (singular for one); empty without layers.
std::string canvas_size_text(std::uint32_t width, std::uint32_t height, std::size_t layers);

}  // namespace kestro
