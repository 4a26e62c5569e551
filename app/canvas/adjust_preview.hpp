#pragma once
// The Adjust colors dialog's live preview on the canvas. The layer keeps
// its pixels while the dialog is open; the canvas draws in its place the
// part of it on screen, adjusted, at about screen resolution when zoomed
// out, so a change of the values costs the screen's pixels, not the
// layer's. Apply then adjusts the layer itself in full.

#include <cstdint>
#include <optional>

#include "app/canvas/view.hpp"
#include "core/adjust.hpp"
#include "core/image.hpp"

namespace kestro {

// What the dialog asks the next frame to show.
struct AdjustPreviewRequest {
    std::uint64_t layer_id = 0;
    core::SharedImage source;               // the layer's kept pixels
    std::optional<core::PixelRect> region;  // in layer pixels; none = all of it
    core::Adjustments values;
};

// The id the preview's texture is kept under; never a layer id.
inline constexpr std::uint64_t kAdjustPreviewTextureId = ~std::uint64_t{0} - 2;

struct AdjustPreviewCache {
    // Set by the dialog in every frame it is open with values to show; the
    // canvas takes it as `current` at the start of its next frame.
    std::optional<AdjustPreviewRequest> request;
    std::optional<AdjustPreviewRequest> current;
    // The source reduced to the view (made again when the view or the
    // source changes) and the adjusted image made from it.
    std::uint64_t reduced_from = 0;
    CanvasRect reduced_rect;
    std::uint32_t scale = 0;
    core::SharedImage reduced;
    core::SharedImage shown;
    core::Adjustments shown_values;
};

// Where the preview goes: its image covers `rect` of the canvas, each
// pixel `scale` × `scale` canvas pixels (the last row and column cut off
// at the rectangle's edge).
struct AdjustPreviewImage {
    const core::RgbaImage* image = nullptr;
    CanvasRect rect;
    std::uint32_t scale = 1;
};

// Makes the request of the last frame this frame's; without one the
// preview's pixels are let go.
void take_adjust_preview(AdjustPreviewCache& cache);

// The reduction for a zoom: 1 from zoom 1/1.5 on, else the whole number
// nearest to 1 / zoom.
std::uint32_t preview_scale(float zoom);

// The preview of the layer at (layer_x, layer_y) for the canvas pixels
// that can show; none when the request is not for this layer, nothing of
// it shows or memory runs out (the layer is then drawn as it is).
std::optional<AdjustPreviewImage> adjust_preview_image(AdjustPreviewCache& cache, const AdjustPreviewRequest& request,
                                                       std::int64_t layer_x, std::int64_t layer_y,
                                                       const CanvasRect& visible, float zoom);

}  // namespace kestro
