#pragma once
// Flattening visible layers with the thirteen blend modes (W3C separable
// blend modes, source-over), on straight-alpha pixels in 32-bit floats.

#include "core/document.hpp"

namespace kestro::core {

// Effective opacity of a layer as drawn (0 when it is not drawn at all).
float effective_opacity(const Document& doc, const Layer& layer);
// The same for a walk over many layers, their groups looked up in `groups`.
float effective_opacity(const GroupIndex& groups, const Layer& layer);

// New image of rect's size: the visible layers composited bottom to top.
// Throws ImageAllocError when the result cannot be allocated.
RgbaImage composite_document(const Document& doc, const PixelRect& rect);
// As composite_document, but allocation failure is an error.
Result<RgbaImage> try_composite_document(const Document& doc, const PixelRect& rect);
// The same pixels into `out`, which must be of rect's size: a caller
// working through a large canvas a band at a time reuses one buffer.
void composite_document_into(const Document& doc, const PixelRect& rect, RgbaImage& out);

// Draws `layer` onto `target`, which covers `rect` of the canvas, with the
// layer's blend mode at `opacity` (clamped to 0..1).
void composite_layer(RgbaImage& target, const PixelRect& rect, const Layer& layer, float opacity);

bool has_blended_layer(const Document& doc);

}  // namespace kestro::core
