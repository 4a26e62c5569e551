#pragma once
// PNG through libspng.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

struct spng_ctx;

#include "core/error.hpp"
#include "core/formats/decode_limits.hpp"
#include "core/formats/orientation.hpp"
#include "core/image.hpp"

namespace kestro::core {

// Any PNG (every colour type and depth, interlaced or not) as 8-bit RGBA;
// the orientation comes from an eXIf chunk when there is one. `limit` is
// the decoding limit, larger only for the layers of our own projects.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, std::uint64_t limit = kDecodeLimitBytes);

// The header alone, checked against the decoding limit as decode_png does.
Result<ImageHeader> probe_png(std::span<const std::uint8_t> data);

// 8-bit RGBA (colour type 6), not interlaced, no ancillary chunks.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// The same file written a band of rows at a time, so that a large image
// never has to exist whole; the file's bytes grow in one buffer, never
// copied.
class PngBandEncoder {
public:
    static Result<PngBandEncoder> start(std::uint32_t width, std::uint32_t height);
    PngBandEncoder(PngBandEncoder&& o) noexcept
        : ctx_(std::exchange(o.ctx_, nullptr)), bytes_(std::exchange(o.bytes_, nullptr)), size_(o.size_) {}
    PngBandEncoder& operator=(PngBandEncoder&&) = delete;
    ~PngBandEncoder();

    // The next rows, top to bottom, as wide as the image.
    Status write_rows(const RgbaImage& band);
    // After the last row: the file's bytes, valid while the encoder lives.
    Result<std::span<const std::uint8_t>> finish();

private:
    PngBandEncoder() = default;
    spng_ctx* ctx_ = nullptr;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kestro::core
