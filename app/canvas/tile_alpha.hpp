#pragma once
// Reading a tile's alpha once, so the canvas knows which tiles hide what
// lies under them and which have nothing to show; and whether a tile is of
// one colour, which the canvas draws from a single texel.

#include "app/canvas/canvas.hpp"
#include "app/canvas/tiles.hpp"
#include "core/image.hpp"

namespace kestro {

// Clear when every pixel of the rectangle has alpha 0, Opaque when every
// one has 255, Mixed otherwise (it stops reading as soon as it knows).
TileAlpha scan_tile_alpha(const core::RgbaImage& image, const TileRect& tile);
// True when every pixel of the rectangle equals its first, bytes and all
// (it stops reading at the first that does not).
bool tile_of_one_colour(const core::RgbaImage& image, const TileRect& tile);

}  // namespace kestro
