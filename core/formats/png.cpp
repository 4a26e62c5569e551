#include "core/formats/png.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <spng.h>

#include "core/formats/decode_limits.hpp"

namespace kestro::core {
namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Text and other ancillary chunks are not ours to keep: cap what the
// decoder buffers for them.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

ChainedError spng_error(int code) { return ChainedError(std::string("png: ") + spng_strerror(code)); }

std::optional<std::uint16_t> exif_of(spng_ctx* ctx) {
    spng_exif exif{};
    if (spng_get_exif(ctx, &exif) != 0 || exif.data == nullptr) return std::nullopt;
    return exif_orientation({reinterpret_cast<const std::uint8_t*>(exif.data), exif.length});
}

// The filtered image data a header calls for: each row of each interlace
// pass holds its filter byte and its pixels at the stored depth. Sides are
// 31-bit, so nothing here overflows 64 bits.
std::uint64_t filtered_bytes(const spng_ihdr& ihdr) {
    const std::uint64_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                   : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                   : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                        : 1;
    const std::uint64_t bits = channels * ihdr.bit_depth;
    auto pass = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t dx, std::uint64_t dy) -> std::uint64_t {
        const std::uint64_t w = ihdr.width > x0 ? (ihdr.width - x0 + dx - 1) / dx : 0;
        const std::uint64_t h = ihdr.height > y0 ? (ihdr.height - y0 + dy - 1) / dy : 0;
        return w == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) return pass(0, 0, 1, 1);
    return pass(0, 0, 8, 8) + pass(4, 0, 8, 8) + pass(0, 4, 4, 8) + pass(2, 0, 4, 4) + pass(0, 2, 2, 4) +
           pass(1, 0, 2, 2) + pass(0, 1, 1, 2);
}

// The header and any eXIf chunk before the image data, checked against the
// limit. An eXIf chunk after the data is found once decoding has passed it.
Result<ImageHeader> read_header(spng_ctx* ctx, std::span<const std::uint8_t> data, std::uint64_t limit) {
    spng_set_chunk_limits(ctx, kChunkLimit, kChunkLimit);
    if (int r = spng_set_png_buffer(ctx, data.data(), data.size())) return spng_error(r);
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx, &ihdr)) return spng_error(r);
    ImageHeader h{ihdr.width, ihdr.height};
    if (auto o = exif_of(ctx)) h.orientation = *o;
    if (auto s = check_decode_limit(h, limit); !s) return s.take_error();
    return h;
}

}  // namespace

Result<ImageHeader> probe_png(std::span<const std::uint8_t> data) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return ChainedError("png: out of memory");
    return read_header(ctx.get(), data, kDecodeLimitBytes);
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> data, std::uint64_t limit) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return ChainedError("png: out of memory");
    auto header = read_header(ctx.get(), data, limit);
    if (!header) return header.take_error();
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx.get(), &ihdr)) return spng_error(r);
    // The whole file bounds the compressed data: an image its bytes cannot
    // hold is refused before its pixels are allocated.
    if (beyond_inflate(filtered_bytes(ihdr), data.size())) {
        return ChainedError("png: image data too short for a " + std::to_string(ihdr.width) + "×" +
                            std::to_string(ihdr.height) + " image");
    }

    auto made = RgbaImage::try_create_uninit(ihdr.width, ihdr.height);
    if (!made) return made.take_error();
    DecodedImage out{std::move(made).value(), header->orientation};
    RgbaImage& img = out.image;

    if (ihdr.bit_depth == 16) {
        // Row by row through a 16-bit row, so deep samples are rounded
        // rather than truncated, without a whole-image 16-bit buffer. An
        // interlaced pass's row holds only that pass's pixels, at their
        // places in the full row.
        const int flags = SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
        if (int r = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA16, flags)) return spng_error(r);
        std::vector<std::uint16_t> row;
        try {
            row.resize(std::size_t{ihdr.width} * 4);
        } catch (const std::bad_alloc&) {
            return ChainedError("png: out of memory");
        }
        static constexpr std::uint32_t kPassStart[7] = {0, 4, 0, 2, 0, 1, 0};
        static constexpr std::uint32_t kPassStep[7] = {8, 8, 4, 4, 2, 2, 1};
        for (;;) {
            spng_row_info info{};
            if (int r = spng_get_row_info(ctx.get(), &info)) return spng_error(r);
            const int r = spng_decode_row(ctx.get(), row.data(), row.size() * 2);
            if (r != 0 && r != SPNG_EOI) return spng_error(r);
            const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE && info.pass < 7;
            const std::uint32_t start = interlaced ? kPassStart[info.pass] : 0;
            const std::uint32_t step = interlaced ? kPassStep[info.pass] : 1;
            std::uint8_t* d = img.row(info.row_num);
            for (std::size_t x = start; x < ihdr.width; x += step)
                for (std::size_t c = 0; c < 4; ++c) d[x * 4 + c] = u16_to_u8(row[x * 4 + c]);
            if (r == SPNG_EOI) break;
        }
    } else {
        if (int r = spng_decode_image(ctx.get(), img.data.data(), img.data.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
            return spng_error(r);
    }
    if (out.orientation == 1) {
        if (auto o = exif_of(ctx.get())) out.orientation = *o;
    }
    return out;
}

}  // namespace kestro::core
