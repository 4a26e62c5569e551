#pragma once
// Device-pixel snapping of the toolkit's draw data at fractional scales.

struct ImDrawData;

namespace kestro {

// The toolkit puts text and rectangles on whole points, which at a
// fractional scale lie between device pixels: glyphs (baked at device size)
// would be resampled and one-point lines smeared over two pixels. Glyph
// quads move to the nearest device pixel; the edges of plain filled
// rectangles and of the clip rectangles snap to device pixels, keeping at
// least one.
void snap_to_device_pixels(const ImDrawData& data, float pixels_per_point);

}  // namespace kestro
