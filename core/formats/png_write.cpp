#include "core/formats/png_write.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/formats/png.hpp"
#include "core/parallel.hpp"

namespace kestro::core {

namespace {

// About half a megabyte of filtered rows per band: enough that a band's
// deflate loses little to the history it cannot see, small enough that a
// 12 MP image has a hundred bands to spread.
constexpr std::size_t kBandBytes = std::size_t{512} << 10;
constexpr std::uint64_t kMaxChunk = 0x7fffffffu;
// zlib counts in 32-bit lengths.
constexpr std::size_t kFeed = std::size_t{1} << 30;
constexpr int kLevel = 1;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
// CMF/FLG of a zlib stream with a 32 KiB window at the fastest level.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t crc_more(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    uLong c = crc;
    for (std::size_t done = 0; done < n; done += kFeed) c = crc32(c, p + done, static_cast<uInt>(std::min(kFeed, n - done)));
    return static_cast<std::uint32_t>(c);
}

std::uint32_t empty_crc() { return static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0)); }

std::uint32_t adler_of(const std::uint8_t* p, std::size_t n) {
    uLong a = adler32(0L, Z_NULL, 0);
    for (std::size_t done = 0; done < n; done += kFeed) a = adler32(a, p + done, static_cast<uInt>(std::min(kFeed, n - done)));
    return static_cast<std::uint32_t>(a);
}

// Sums of |v| over the bytes read as signed, for the three candidate rows.
struct FilterSums {
    std::uint64_t none = 0, sub = 0, up = 0;
};

std::uint64_t magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Writes the Sub row to `sub` and the Up row to `up` (cur - prev; the row
// above the first is zeros, so Up there is None) and sums all three.
FilterSums filter_candidates(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* sub,
                             std::uint8_t* up) {
    FilterSums s;
    auto one = [&](std::size_t i) {
        sub[i] = static_cast<std::uint8_t>(cur[i] - (i >= 4 ? cur[i - 4] : 0));
        up[i] = static_cast<std::uint8_t>(cur[i] - (prev ? prev[i] : 0));
        s.none += magnitude(cur[i]);
        s.sub += magnitude(sub[i]);
        s.up += magnitude(up[i]);
    };
    std::size_t i = 0;
    for (; i < 4 && i < n; ++i) one(i);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // |v| of a signed byte is the smaller of v and -v read unsigned.
    auto abs_sum = [&](__m128i v) { return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero); };
    __m128i acc_none = zero, acc_sub = zero, acc_up = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - 4));
        const __m128i above = prev ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)) : zero;
        const __m128i vs = _mm_sub_epi8(c, left);
        const __m128i vu = _mm_sub_epi8(c, above);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), vs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), vu);
        acc_none = _mm_add_epi64(acc_none, abs_sum(c));
        acc_sub = _mm_add_epi64(acc_sub, abs_sum(vs));
        acc_up = _mm_add_epi64(acc_up, abs_sum(vu));
    }
    auto total = [](__m128i v) {
        std::uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
        return lanes[0] + lanes[1];
    };
    s.none += total(acc_none);
    s.sub += total(acc_sub);
    s.up += total(acc_up);
#endif
    for (; i < n; ++i) one(i);
    return s;
}

// One band of rows, filtered and deflated, as a complete IDAT chunk but for
// the last band, whose chunk still lacks the stream's Adler-32.
struct Band {
    PixelBuffer chunk;            // length, "IDAT", data, CRC
    std::uint32_t data_crc = 0;  // over "IDAT" and the data so far
    std::uint32_t adler = 0;     // of this band's filtered bytes
    std::uint64_t raw = 0;
};

// Per-thread filter buffers and compressor, kept between bands.
struct BandScratch {
    PixelBuffer filtered;
    PixelBuffer up;
    z_stream zs{};
    bool ready = false;
    ~BandScratch() {
        if (ready) deflateEnd(&zs);
    }
};

BandScratch& band_scratch() {
    thread_local BandScratch s;
    return s;
}

enum class BandError { None, Memory, Deflate };

// Rows [first, last) of `img`; `above` is the row before `first`, none at
// the top of the file.
BandError encode_band(const RgbaImage& img, std::uint32_t first, std::uint32_t last, const std::uint8_t* above,
                      bool opens, bool closes, Band& band) {
    BandScratch& sc = band_scratch();
    const std::size_t n = img.stride();
    const std::size_t row_out = n + 1;
    band.raw = std::uint64_t{last - first} * row_out;
    sc.filtered.resize(static_cast<std::size_t>(band.raw));
    sc.up.resize(n);
    for (std::uint32_t y = first; y < last; ++y) {
        std::uint8_t* out = sc.filtered.data() + std::size_t{y - first} * row_out;
        const std::uint8_t* cur = img.row(y);
        const FilterSums s = filter_candidates(cur, y > first ? img.row(y - 1) : above, n, out + 1, sc.up.data());
        // None on a tie with Sub, and either on a tie with Up.
        if (s.none <= s.sub && s.none <= s.up) {
            out[0] = 0;
            std::memcpy(out + 1, cur, n);
        } else if (s.sub <= s.up) {
            out[0] = 1;
        } else {
            out[0] = 2;
            std::memcpy(out + 1, sc.up.data(), n);
        }
    }
    band.adler = adler_of(sc.filtered.data(), sc.filtered.size());

    if (!sc.ready) {
        if (deflateInit2(&sc.zs, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return BandError::Memory;
        sc.ready = true;
    } else if (deflateReset(&sc.zs) != Z_OK) {
        return BandError::Deflate;
    }
    z_stream& zs = sc.zs;
    const std::size_t head = 8 + (opens ? 2 : 0);
    // Room for the data, the flush marker and, on the last band, the
    // Adler-32 and the CRC; grown should the bound ever fall short.
    band.chunk.resize(head + deflateBound(&zs, static_cast<uLong>(band.raw)) + 16);
    if (opens) std::memcpy(band.chunk.data() + 8, kZlibHeader, 2);
    std::size_t in_done = 0, out_done = head;
    const int final_flush = closes ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const std::size_t in_now = std::min(kFeed, sc.filtered.size() - in_done);
        if (band.chunk.size() - out_done < 64) band.chunk.resize(band.chunk.size() + band.chunk.size() / 2 + 64);
        const std::size_t out_now = std::min(kFeed, band.chunk.size() - 8 - out_done);
        zs.next_in = sc.filtered.data() + in_done;
        zs.avail_in = static_cast<uInt>(in_now);
        zs.next_out = band.chunk.data() + out_done;
        zs.avail_out = static_cast<uInt>(out_now);
        const bool last_feed = in_done + in_now == sc.filtered.size();
        const int rc = deflate(&zs, last_feed ? final_flush : Z_NO_FLUSH);
        in_done += in_now - zs.avail_in;
        out_done += out_now - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return BandError::Deflate;
        // A flush is complete once it left output room unused.
        if (last_feed && !closes && zs.avail_in == 0 && zs.avail_out != 0) break;
    }
    band.chunk.resize(out_done + (closes ? 4 : 0) + 4);
    // The room was for incompressible rows; the file keeps every chunk
    // until it is written, so what compressed well gives the rest back.
    if (band.chunk.capacity() > band.chunk.size() * 2) band.chunk.shrink_to_fit();
    std::memcpy(band.chunk.data() + 4, "IDAT", 4);
    band.data_crc = crc_more(empty_crc(), band.chunk.data() + 4, out_done - 4);
    if (sc.filtered.capacity() > (std::size_t{8} << 20)) sc.filtered = PixelBuffer();
    return BandError::None;
}

ChainedError band_error(BandError e) {
    return ChainedError(e == BandError::Memory ? "png: out of memory" : "png: compression failed");
}

}  // namespace

std::uint32_t png_band_rows(std::uint32_t width) {
    const std::uint64_t row_out = std::uint64_t{width} * 4 + 1;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandBytes / row_out));
}

Result<PngWriter> PngWriter::start(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || width > kMaxChunk) return ChainedError("png: invalid image width");
    if (height == 0 || height > kMaxChunk) return ChainedError("png: invalid image height");
    PngWriter w;
    w.width_ = width;
    w.height_ = height;
    w.band_rows_ = std::min(png_band_rows(width), height);
    try {
        PixelBuffer head(sizeof kSignature + 25);
        std::memcpy(head.data(), kSignature, sizeof kSignature);
        std::uint8_t* ihdr = head.data() + sizeof kSignature;
        put32(ihdr, 13);
        std::memcpy(ihdr + 4, "IHDR", 4);
        put32(ihdr + 8, width);
        put32(ihdr + 12, height);
        const std::uint8_t rest[5] = {8, 6, 0, 0, 0};  // depth, RGBA, deflate, adaptive filters, no interlace
        std::memcpy(ihdr + 16, rest, 5);
        put32(ihdr + 21, crc_more(empty_crc(), ihdr + 4, 17));
        w.png_.crc = crc_more(empty_crc(), head.data(), head.size());
        w.png_.size = head.size();
        w.png_.pieces.push_back(std::move(head));
    } catch (const std::bad_alloc&) {
        return ChainedError("png: out of memory");
    }
    w.adler_ = static_cast<std::uint32_t>(adler32(0L, Z_NULL, 0));
    return w;
}

Status PngWriter::write_rows(const RgbaImage& rows) {
    const std::uint32_t n = rows.height;
    if (rows.width != width_ || n > height_ - done_ || (done_ + n < height_ && n % band_rows_ != 0))
        return ChainedError("png: rows do not fit the image");
    const std::uint32_t band_count = (n + band_rows_ - 1) / band_rows_;
    try {
        std::vector<Band> bands(band_count);
        std::vector<BandError> errors(band_count, BandError::None);
        parallel_rows(0, band_count, [&](std::size_t b) {
            const auto first = static_cast<std::uint32_t>(b * band_rows_);
            const std::uint32_t last = std::min(n, first + band_rows_);
            const std::uint8_t* above = first > 0 ? rows.row(first - 1) : done_ > 0 ? last_row_.data() : nullptr;
            try {
                errors[b] = encode_band(rows, first, last, above, done_ + first == 0, done_ + last == height_, bands[b]);
            } catch (const std::bad_alloc&) {
                errors[b] = BandError::Memory;
            }
        });
        for (BandError e : errors)
            if (e != BandError::None) return band_error(e);
        for (Band& band : bands) {
            adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.raw)));
        }
        for (std::size_t b = 0; b < band_count; ++b) {
            Band& band = bands[b];
            std::uint8_t* c = band.chunk.data();
            const std::size_t data_end = band.chunk.size() - 4;
            if (done_ + n == height_ && b + 1 == band_count) {
                put32(c + data_end - 4, adler_);
                band.data_crc = crc_more(band.data_crc, c + data_end - 4, 4);
            }
            const std::uint64_t data_len = data_end - 8;
            if (data_len > kMaxChunk) return ChainedError("png: image too wide to encode");
            put32(c, static_cast<std::uint32_t>(data_len));
            put32(c + data_end, band.data_crc);
            // The chunk's own CRC covers all of it but the length and the
            // CRC itself, so the whole chunk's CRC follows from it.
            std::uint32_t piece_crc = crc_more(empty_crc(), c, 4);
            piece_crc = static_cast<std::uint32_t>(crc32_combine(piece_crc, band.data_crc, static_cast<z_off_t>(data_len + 4)));
            piece_crc = crc_more(piece_crc, c + data_end, 4);
            png_.crc = static_cast<std::uint32_t>(crc32_combine(png_.crc, piece_crc, static_cast<z_off_t>(band.chunk.size())));
            png_.size += band.chunk.size();
            png_.pieces.push_back(std::move(band.chunk));
        }
        // The next rows filter against the last of these.
        if (n > 0) last_row_.assign(rows.row(n - 1), rows.row(n - 1) + rows.stride());
    } catch (const std::bad_alloc&) {
        return ChainedError("png: out of memory");
    }
    done_ += n;
    return {};
}

Result<PngPieces> PngWriter::finish() {
    if (done_ != height_) return ChainedError("png: rows missing");
    try {
        PixelBuffer tail(kIend, kIend + sizeof kIend);
        png_.crc = crc_more(png_.crc, tail.data(), tail.size());
        png_.size += tail.size();
        png_.pieces.push_back(std::move(tail));
    } catch (const std::bad_alloc&) {
        return ChainedError("png: out of memory");
    }
    return std::move(png_);
}

Result<PngPieces> encode_png_pieces(const RgbaImage& image) {
    auto writer = PngWriter::start(image.width, image.height);
    if (!writer) return writer.take_error();
    if (Status st = writer->write_rows(image); !st) return st.take_error();
    return writer->finish();
}

Result<std::vector<std::uint8_t>> join_pieces(std::vector<PixelBuffer> pieces, std::uint64_t size) {
    Result<std::vector<std::uint8_t>> out = ChainedError("png: out of memory");
    try {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(size));
        for (PixelBuffer& piece : pieces) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            piece = PixelBuffer();
        }
        out = std::move(bytes);
    } catch (const std::bad_alloc&) {
    }
    return out;
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
    auto png = encode_png_pieces(image);
    if (!png) return png.take_error();
    return join_pieces(std::move(png->pieces), png->size);
}

}  // namespace kestro::core
