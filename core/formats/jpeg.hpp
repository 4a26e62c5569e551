#pragma once
// JPEG through libjpeg-turbo's libjpeg interface.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// Grey, YCbCr, RGB, CMYK and YCCK JPEGs (baseline or progressive) as RGBA;
// the orientation comes from the EXIF block of an APP1 marker.
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> data);

// The header alone (with the coefficient memory a progressive or multi-scan
// file needs), checked against the decoding limit as decode_jpeg does.
Result<ImageHeader> probe_jpeg(std::span<const std::uint8_t> data);

// A baseline JFIF JPEG of RGBA rows flattened onto white: no chroma
// subsampling, standard tables, `quality` 1..100. The rows come a band at
// a time, top to bottom, so that a large image never has to exist whole;
// the bytes do not depend on the bands.
class JpegWriter {
public:
    static Result<JpegWriter> start(std::uint32_t width, std::uint32_t height, int quality);
    JpegWriter(JpegWriter&&) noexcept;
    JpegWriter& operator=(JpegWriter&&) = delete;
    ~JpegWriter();
    Status write_rows(const RgbaImage& rows);
    // Once every row is written: the file.
    Result<PixelBuffer> finish();

    struct State;

private:
    JpegWriter();
    std::unique_ptr<State> s_;
    std::uint32_t chunk_rows_ = 16;
};

}  // namespace kestro::core
