#include "core/formats/png.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "core/formats/decode_limits.hpp"
#include "core/formats/png_write.hpp"
#include "core/parallel.hpp"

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

// The orientation of an eXIf chunk read so far, if any. Looking for it
// reads every chunk before the image data: a fault there (a wrong CRC) is
// the file's and is returned, as libspng answers every later call with
// "non-recoverable state".
Result<std::optional<std::uint16_t>> exif_of(spng_ctx* ctx) {
    spng_exif exif{};
    const int r = spng_get_exif(ctx, &exif);
    if (r == SPNG_ECHUNKAVAIL || (r == 0 && exif.data == nullptr)) return std::optional<std::uint16_t>{};
    if (r != 0) return spng_error(r);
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
    auto exif = exif_of(ctx);
    if (!exif) return exif.take_error();
    if (*exif) h.orientation = **exif;
    if (auto s = check_decode_limit(h, limit); !s) return s.take_error();
    return h;
}


std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One IDAT chunk of a banded file: its data, and the CRC stored after it.
struct BandChunk {
    const std::uint8_t* type;  // the chunk type, followed by the data
    std::size_t length;
};

// The IDAT chunks of a file laid out exactly as our writer lays it out
// (signature, IHDR of 8-bit RGBA without interlace, `bands` IDAT chunks,
// IEND, nothing after); empty for any other file.
std::vector<BandChunk> band_chunks(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                   std::size_t bands) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t kIhdrTail[5] = {8, 6, 0, 0, 0};
    std::vector<BandChunk> chunks;
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return {};
    std::size_t at = 8;
    bool ended = false;
    for (std::size_t index = 0; at < data.size() && !ended; ++index) {
        if (data.size() - at < 12) return {};
        const std::uint8_t* c = data.data() + at;
        const std::uint64_t length = get32(c);
        if (length > 0x7fffffffu || length > data.size() - at - 12) return {};
        const bool idat = std::memcmp(c + 4, "IDAT", 4) == 0;
        if (index == 0) {
            if (std::memcmp(c + 4, "IHDR", 4) != 0 || length != 13 || get32(c + 8) != width ||
                get32(c + 12) != height || std::memcmp(c + 16, kIhdrTail, 5) != 0)
                return {};
        } else if (idat && chunks.size() < bands) {
            chunks.push_back({c + 4, static_cast<std::size_t>(length)});
        } else if (std::memcmp(c + 4, "IEND", 4) == 0 && length == 0 && chunks.size() == bands) {
            ended = true;
        } else {
            return {};
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    if (!ended || at != data.size()) return {};
    return chunks;
}

// A band's filtered rows, decoded in one task.
struct DecodedBand {
    std::uint32_t adler = 0;
    // The leading Up rows that need the last row of the band before, which
    // another task decodes: kept filtered, unfiltered once that row is known.
    std::vector<std::uint8_t> pending;
    bool ok = false;
};

void unfilter_row(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                  std::size_t n) {
    if (filter == 0) {
        std::memcpy(out, in, n);
    } else if (filter == 1) {
        for (std::size_t i = 0; i < n && i < 4; ++i) out[i] = in[i];
        for (std::size_t i = 4; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + out[i - 4]);
    } else if (above == nullptr) {
        std::memcpy(out, in, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + above[i]);
    }
}

// Inflates band `b` (its own deflate stream, ending on a byte boundary, as
// our writer makes it) and unfilters it into the image, but for the rows
// that wait on the band above. Our writer uses None, Sub and Up only.
void decode_band(const BandChunk& chunk, std::size_t b, std::size_t bands, std::uint32_t band_rows, RgbaImage& img,
                 DecodedBand& out) {
    const std::uint8_t* in = chunk.type + 4;
    std::size_t in_len = chunk.length;
    if (static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), chunk.type, static_cast<uInt>(chunk.length + 4))) !=
        get32(chunk.type + 4 + chunk.length))
        return;
    const bool first = b == 0, last = b + 1 == bands;
    if (first) {
        // CMF/FLG: deflate, a window of at most 32 KiB, no preset dictionary.
        if (in_len < 2 || (in[0] & 0x0f) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) != 0 ||
            (unsigned{in[0]} * 256 + in[1]) % 31 != 0)
            return;
        in += 2;
        in_len -= 2;
    }
    if (last) {
        if (in_len < 4) return;
        in_len -= 4;
    }
    const std::uint32_t y0 = static_cast<std::uint32_t>(b) * band_rows;
    const std::uint32_t rows = std::min(band_rows, img.height - y0);
    const std::size_t n = img.stride();
    const std::size_t bytes = std::size_t{rows} * (n + 1);
    thread_local PixelBuffer filtered;
    filtered.resize(bytes);
    struct Trim {
        // A very wide image's rows are not kept by every thread.
        ~Trim() {
            if (filtered.capacity() > (std::size_t{8} << 20)) filtered = PixelBuffer();
        }
    } trim;

    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return;
    zs.next_in = const_cast<std::uint8_t*>(in);
    zs.avail_in = static_cast<uInt>(in_len);
    zs.next_out = filtered.data();
    zs.avail_out = static_cast<uInt>(bytes);
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    // Every byte of the band and no more; a band but the last stops at a
    // block boundary on a whole byte, with the stream still open.
    const bool whole = zs.avail_in == 0 && zs.avail_out == 0 &&
                       (last ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR) && zs.data_type == 128);
    inflateEnd(&zs);
    if (!whole) return;
    out.adler = static_cast<std::uint32_t>(adler32(adler32(0L, Z_NULL, 0), filtered.data(), static_cast<uInt>(bytes)));

    std::uint32_t waiting = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = filtered.data() + std::size_t{r} * (n + 1);
        if (row[0] > 2) return;
        if (row[0] == 2 && r == waiting && !first) {
            ++waiting;
            continue;
        }
        unfilter_row(row[0], row + 1, y0 + r > 0 ? img.row(y0 + r - 1) : nullptr, img.row(y0 + r), n);
    }
    out.pending.assign(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(std::size_t{waiting} * (n + 1)));
    out.ok = true;
}

// Our own banded files, inflated band by band in parallel. False when the
// file is not laid out as ours are or anything in it does not check out;
// libspng then decodes it from the start.
bool decode_own_bands(std::span<const std::uint8_t> data, RgbaImage& img) {
    if (img.width == 0 || img.height == 0 || img.stride() + 1 > std::numeric_limits<uInt>::max()) return false;
    const std::uint32_t band_rows = png_band_rows(img.width);
    if (std::uint64_t{band_rows} * (img.stride() + 1) > std::numeric_limits<uInt>::max()) return false;
    const std::size_t bands = (std::size_t{img.height} + band_rows - 1) / band_rows;
    if (bands < 2) return false;
    const std::vector<BandChunk> chunks = band_chunks(data, img.width, img.height, bands);
    if (chunks.size() != bands) return false;
    std::vector<DecodedBand> decoded(bands);
    parallel_rows(0, bands, [&](std::size_t b) { decode_band(chunks[b], b, bands, band_rows, img, decoded[b]); });
    std::uint32_t adler = static_cast<std::uint32_t>(adler32(0L, Z_NULL, 0));
    for (std::size_t b = 0; b < bands; ++b) {
        if (!decoded[b].ok) return false;
        const std::uint32_t y0 = static_cast<std::uint32_t>(b) * band_rows;
        const std::uint64_t rows = std::min(band_rows, img.height - y0);
        adler = static_cast<std::uint32_t>(
            adler32_combine(adler, decoded[b].adler, static_cast<z_off_t>(rows * (img.stride() + 1))));
    }
    const BandChunk& tail = chunks.back();
    if (adler != get32(tail.type + 4 + tail.length - 4)) return false;
    // The waiting rows, band after band, each below a row now final.
    const std::size_t n = img.stride();
    for (std::size_t b = 1; b < bands; ++b) {
        const std::uint32_t y0 = static_cast<std::uint32_t>(b) * band_rows;
        const std::vector<std::uint8_t>& rows = decoded[b].pending;
        for (std::size_t r = 0; r * (n + 1) < rows.size(); ++r) {
            const auto y = static_cast<std::uint32_t>(y0 + r);
            unfilter_row(2, rows.data() + r * (n + 1) + 1, img.row(y - 1), img.row(y), n);
        }
    }
    return true;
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
    } else if (!decode_own_bands(data, img)) {
        if (int r = spng_decode_image(ctx.get(), img.data.data(), img.data.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
            return spng_error(r);
    }
    if (out.orientation == 1) {
        if (auto exif = exif_of(ctx.get()); exif && *exif) out.orientation = **exif;
    }
    return out;
}

}  // namespace kestro::core
