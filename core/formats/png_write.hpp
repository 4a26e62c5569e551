#pragma once
// Our PNG writer: 8-bit RGBA (colour type 6), not interlaced, no ancillary
// chunks; zlib level 1 with a per-row choice of the None, Sub and Up
// filters. The rows are cut into bands that are filtered and deflated in
// parallel, each band one IDAT chunk; the band size depends on the image
// alone, so the same pixels always give the same bytes.

#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "core/image.hpp"

namespace kestro::core {

// A PNG file as the pieces it was made in (their concatenation is the file)
// and the CRC-32 of the whole file, which an archive entry needs.
struct PngPieces {
    std::vector<PixelBuffer> pieces;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// The writer fed a band of rows at a time, top to bottom, so that a large
// image never has to exist whole. Each band given holds a multiple of
// band_rows() rows (the last one the rest), so its bytes are those of the
// whole image written at once.
class PngWriter {
public:
    static Result<PngWriter> start(std::uint32_t width, std::uint32_t height);
    std::uint32_t band_rows() const { return band_rows_; }
    Status write_rows(const RgbaImage& rows);
    // Once every row is written.
    Result<PngPieces> finish();

private:
    PngWriter() = default;
    std::uint32_t width_ = 0, height_ = 0, band_rows_ = 1, done_ = 0;
    std::uint32_t adler_ = 1;  // of the filtered rows so far
    PixelBuffer last_row_;
    PngPieces png_;
};

Result<PngPieces> encode_png_pieces(const RgbaImage& image);

// The pieces of a file, `size` bytes in all, as one buffer; each piece is
// freed once copied.
Result<std::vector<std::uint8_t>> join_pieces(std::vector<PixelBuffer> pieces, std::uint64_t size);

// Rows per band of an image `width` pixels wide; every band but the last
// has this many. The decoder uses it to recognise our files.
std::uint32_t png_band_rows(std::uint32_t width);

}  // namespace kestro::core
