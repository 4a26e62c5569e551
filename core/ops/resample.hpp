#pragma once
// Separable-convolution resampling: Lanczos3 when shrinking, Mitchell-
// Netravali (B = C = 1/3) otherwise, box for thumbnails; colour filtered
// premultiplied by alpha.

#include <cstdint>
#include <memory>
#include <utility>

#include "core/image.hpp"

namespace kestro::core {

enum class ResampleFilter : std::uint8_t { Box, Mitchell, Lanczos3 };

// Scales to exactly width × height.
RgbaImage resize_rgba(const RgbaImage& src, std::uint32_t width, std::uint32_t height);
// Two sides of one axis that a resize keeps apart: output pixels
// [dst_lo, dst_hi) are made only of source pixels [src_lo, src_hi), the
// others only of source pixels outside it (an output pixel keeps all of
// its taps when its own side holds too little of its kernel to stand alone).
struct ResizeSplit {
    std::uint32_t src_lo, src_hi, dst_lo, dst_hi;
};
// resize_rgba with the sides of `xs` (columns) and `ys` (rows) kept apart.
RgbaImage resize_rgba_split(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResizeSplit xs,
                            ResizeSplit ys);
// Longer side at most max_side; never enlarges.
RgbaImage make_thumbnail(const RgbaImage& src, std::uint32_t max_side);
// The resampler itself, for callers that choose the filter and whether colour
// is premultiplied while filtering.
RgbaImage resample(const RgbaImage& src, std::uint32_t width, std::uint32_t height, ResampleFilter filter,
                   bool premultiplied);

// resize_rgba of a source too large to exist whole, a band of output rows
// at a time, to the same pixels.
class BandedResize {
public:
    BandedResize(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height);
    ~BandedResize();
    // The source rows [first, last) that output rows [y0, y1) read.
    std::pair<std::uint32_t, std::uint32_t> source_rows(std::uint32_t y0, std::uint32_t y1) const;
    // Output rows [y0, y1) into `out` (as wide as the output, y1 - y0 rows)
    // from `src`, the source rows from `src_first` on, all of source_rows.
    void rows(const RgbaImage& src, std::uint32_t src_first, std::uint32_t y0, std::uint32_t y1, RgbaImage& out) const;

private:
    struct Axes;
    std::unique_ptr<Axes> axes_;
};

}  // namespace kestro::core
