#pragma once
// Blur and the screenshot frame.

#include <cstdint>
#include <optional>

#include "core/document.hpp"
#include "core/image.hpp"

namespace kestro::core {

// The screenshot frame's parameters; the defaults are the program's.
struct FrameOpts {
    std::uint32_t padding = 48;
    float radius = 12.0f;       // 0 or less: square corners
    float border = 0.0f;        // 0 or less: no border
    Rgba8 border_color{255, 255, 255, 60};
    float shadow = 24.0f;       // 0 or less: no shadow
    float shadow_opacity = 0.45f;  // above 1 acts as 1
    std::optional<Rgba8> background = Rgba8{236, 239, 244, 255};
    bool operator==(const FrameOpts&) const = default;
};

// The pieces of one framed image, each a new image.
struct FrameParts {
    RgbaImage image;                   // the source with rounded corners and border
    std::optional<RgbaImage> background;  // width × height of the background colour
    std::optional<RgbaImage> shadow;      // (W + 4s) × (H + 4s), s the rounded shadow size
    std::int32_t shadow_x = 0;
    std::int32_t shadow_y = 0;
    std::int32_t image_x = 0;
    std::int32_t image_y = 0;
    std::uint32_t width = 0;   // W + 2 × padding
    std::uint32_t height = 0;  // H + 2 × padding
};

// Three box passes along the rows, then three along the columns, on
// premultiplied pixels; the cost does not depend on the radius. Leaves the
// image unchanged (with a warning) when its working buffers cannot be had.
void blur_image(RgbaImage& image, std::uint32_t radius);

// Throws ImageAllocError when a piece is too large to exist.
FrameParts apply_frame(const RgbaImage& source, const FrameOpts& opts);

// Replaces the layers by the framed composite's pieces ("Background",
// "Shadow", "Image", bottom to top) and sets the canvas to the framed size.
// A document without layers is left alone. Throws ImageAllocError as
// apply_frame does, before anything is changed.
void frame_as_layers(Document& doc, const FrameOpts& opts);

}  // namespace kestro::core
