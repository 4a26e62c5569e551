/*
 * Decodes BMP files and the headerless bitmaps stored in icons into RGBA, and can report their
 * size without decoding. Both kinds go through parse_header, which checks the header and
 * normalises its variants into one Header; decode_pixels then relies on those checks. The probes
 * stop after the header and the size limit, while the decoders go on to palette, pixels and, for
 * icons, the transparency mask. Offsets and lengths taken from the data are compared with the
 * bytes available before they are used.
 */
#include "core/formats/bmp.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "core/formats/decode_limits.hpp"
#include "core/formats/little_endian.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    // The field's largest value once shifted down; 0 marks a channel without a mask.
    std::uint64_t max = 0;
    std::uint8_t get(std::uint32_t px) const {
        if (max == 0) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        // Scales with rounding to nearest. For mask 0x7E0, shift is 5 and max 63, so a field value
        // of 32 gives (32 * 255 + 31) / 63 = 130, and 63 gives 255. The 64-bit type matters
        // because a mask may span all 32 bits.
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};
Field make_field(std::uint32_t mask) {
    Field f;
    f.mask = mask;
    // countr_zero of 0 would be 32, and shifting a 32-bit value by that much is undefined, so an
    // empty mask keeps the defaults.
    if (mask != 0) {
        f.shift = std::countr_zero(mask);
        f.max = mask >> f.shift;
    }
    return f;
}

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colors_used = 0;
    Field r, g, b, a;
    bool bitfields = false;
    std::size_t palette_offset = 0;  // from the start of the header
    std::size_t palette_entry = 4;
};

ChainedError bmp_error(const std::string& what) { return ChainedError("bmp: " + what); }

// `at` is where the header starts: 14 in a file, 0 in an icon. On success the width and height are
// positive, the bit count is one of the six handled, and RLE or bit fields come only with bit
// counts that suit them.
Result<Header> parse_header(std::span<const std::uint8_t> d, std::size_t at) {
    if (d.size() < at + 4) return bmp_error("truncated header");
    const std::uint32_t size = le32(d.data() + at);
    // The lower bound of 16 covers the fields read unconditionally below, which end at byte 16.
    // Later fields are read only if the declared size reaches them.
    if (size != 12 && (size < 16 || size > 4096)) return bmp_error("unknown header size " + std::to_string(size));
    if (d.size() - at < size) return bmp_error("truncated header");
    const std::uint8_t* p = d.data() + at;
    Header h;
    // The 12-byte header has unsigned 16-bit dimensions, no compression field and palette entries
    // of three bytes instead of four.
    if (size == 12) {
        h.width = le16(p + 4);
        h.height = le16(p + 6);
        h.bits = le16(p + 10);
        h.palette_entry = 3;
    } else {
        h.width = static_cast<std::int32_t>(le32(p + 4));
        const std::int32_t hh = static_cast<std::int32_t>(le32(p + 8));
        h.top_down = hh < 0;
        // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
        // bits.
        h.height = h.top_down ? -std::int64_t{hh} : hh;
        h.bits = le16(p + 14);
        if (size >= 20) h.compression = le32(p + 16);
        if (size >= 36) h.colors_used = le32(p + 32);
    }
    h.palette_offset = size;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        if (h.bits != 16 && h.bits != 32) return bmp_error("bit fields need 16 or 32 bits a pixel");
        std::uint32_t masks[4] = {};
        // Headers of 52 bytes or more contain the colour masks themselves, and from 56 bytes the
        // alpha mask too; the palette offset then stays at the header's end.
        if (size >= 52) {
            for (std::size_t i = 0; i < 3; ++i) masks[i] = le32(p + 40 + i * 4);
            if (size >= 56) masks[3] = le32(p + 52);
        } else {
            // Masks right after a 40-byte header.
            const std::size_t n = h.compression == kAlphaBitfields ? 4 : 3;
            if (d.size() - at < size + n * 4) return bmp_error("truncated bit fields");
            for (std::size_t i = 0; i < n; ++i) masks[i] = le32(p + size + i * 4);
            // The masks lie between header and palette, so the palette moves back by 12 or 16
            // bytes.
            h.palette_offset = size + n * 4;
        }
        h.r = make_field(masks[0]);
        h.g = make_field(masks[1]);
        h.b = make_field(masks[2]);
        h.a = make_field(masks[3]);
        h.bitfields = true;
    } else if (h.compression == kRle8) {
        if (h.bits != 8) return bmp_error("RLE8 needs 8 bits a pixel");
    } else if (h.compression == kRle4) {
        if (h.bits != 4) return bmp_error("RLE4 needs 4 bits a pixel");
    } else if (h.compression != kRgb) {
        return bmp_error("unsupported compression " + std::to_string(h.compression));
    }
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return bmp_error("unsupported bit count " + std::to_string(h.bits));
    if (h.width <= 0 || h.height <= 0) return bmp_error("the image has no pixels");
    return h;
}

// Shared by the probes and the decoder, so an image the probe refuses for its size is refused by
// decoding as well.
Result<ImageHeader> limits_of(const Header& h) {
    const ImageHeader out{static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height)};
    if (auto s = check_decode_limit(out); !s) return s.take_error();
    return out;
}

// The header of an icon's bitmap, whose height counts the AND mask too.
Result<Header> icon_header(std::span<const std::uint8_t> data) {
    auto h = parse_header(data, 0);
    if (!h) return h.take_error();
    if (h->top_down) return bmp_error("icon bitmap stored top-down");
    // A stored height of 64 means 32 rows of colour followed by 32 rows of mask. A height of 1
    // halves to 0 and is rejected below.
    h->height /= 2;
    if (h->height <= 0) return bmp_error("the image has no pixels");
    return h;
}

// Decodes the pixels of a parsed header. `pixels` starts the pixel array;
// `icon` reads the 4th byte of 32-bit pixels as alpha and applies the AND
// mask that follows the colour rows.
Result<RgbaImage> decode_pixels(std::span<const std::uint8_t> d, std::size_t header_at, const Header& h,
                                std::optional<std::size_t> pixels_at, bool icon) {
    const std::uint64_t w = static_cast<std::uint64_t>(h.width);
    const std::uint64_t ht = static_cast<std::uint64_t>(h.height);
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    // Checked before anything is allocated for the claimed dimensions.
    if (auto s = limits_of(h); !s) return s.take_error();

    // Palette as RGBA; entries the file does not give are opaque black.
    std::uint8_t palette[256][4];
    for (auto& e : palette) e[0] = e[1] = e[2] = 0, e[3] = 255;
    std::size_t palette_end = header_at + h.palette_offset;
    if (h.bits <= 8) {
        const std::uint64_t max_entries = std::uint64_t{1} << h.bits;
        // A count of 0 or one beyond the bit depth means the full table: 4-bit pixels with
        // colors_used 0 or 20 read 16 entries, with 10 they read 10. n therefore never exceeds the
        // 256 slots.
        std::uint64_t n = h.colors_used != 0 && h.colors_used < max_entries ? h.colors_used : max_entries;
        const std::uint64_t avail = d.size() > palette_end ? (d.size() - palette_end) / h.palette_entry : 0;
        if (n > avail) return bmp_error("truncated palette");
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* e = d.data() + palette_end + i * h.palette_entry;
            // The file stores blue, green, red; a fourth byte, if there is one, is ignored and
            // alpha stays 255.
            palette[i][0] = e[2];
            palette[i][1] = e[1];
            palette[i][2] = e[0];
        }
        palette_end += static_cast<std::size_t>(n * h.palette_entry);
        // A larger declared table still pushes the pixels further in an icon.
        if (icon && h.colors_used > n) palette_end += (h.colors_used - n) * h.palette_entry;
    }
    // A file states where its pixels begin; an icon bitmap does not, so they follow the palette
    // directly.
    const std::uint64_t start = pixels_at ? *pixels_at : palette_end;
    if (start > d.size()) return bmp_error("pixel data out of bounds");
    const std::uint8_t* px = d.data() + start;
    const std::uint64_t avail = d.size() - start;

    // RLE data can skip pixels through short lines, jumps and an early end, so it needs a buffer
    // with defined contents. The uncompressed path writes every pixel and can do without.
    auto made = rle ? RgbaImage::try_create(w, ht) : RgbaImage::try_create_uninit(w, ht);
    if (!made) return made.take_error();
    RgbaImage img = std::move(made).value();
    // Maps a row in file order to its place in the image. Rows are normally stored bottom-up, so
    // with ht = 10 file row 0 lands in image row 9.
    auto out_row = [&](std::uint64_t file_row) {
        return img.row(static_cast<std::uint32_t>(h.top_down ? file_row : ht - 1 - file_row));
    };

    if (rle) {
        const bool four = h.compression == kRle4;
        std::uint64_t x = 0, y = 0, i = 0;
        bool ended = false;
        auto put = [&](std::uint8_t index) {
            // Runs may go past the right edge. Such pixels are dropped, but x still advances, and
            // it stays there until a line end resets it.
            if (x < w && y < ht) std::memcpy(out_row(y) + x * 4, palette[index], 4);
            ++x;
        };
        while (y < ht) {
            // Each command takes two bytes. Running out ends the loop, and the check after it
            // decides whether that is an error.
            if (i + 2 > avail) break;
            const std::uint8_t n = px[i], c = px[i + 1];
            i += 2;
            if (n > 0) {
                // An RLE4 run alternates the two halves of its byte, high half first: n = 3 with c
                // = 0x5A gives 5, 10, 5.
                for (unsigned k = 0; k < n; ++k) put(four ? ((k & 1) ? (c & 15) : (c >> 4)) : c);
            } else if (c == 0) {
                x = 0;
                ++y;
            } else if (c == 1) {
                ended = true;
                break;
            } else if (c == 2) {
                // A jump moves right and up in file order by the next two bytes; the pixels passed
                // over are left as they were.
                if (i + 2 > avail) break;
                x += px[i];
                y += px[i + 1];
                i += 2;
            } else {
                // Literal pixels, three or more, since counts 0 to 2 are the commands above. The
                // data is padded to an even length: five RLE4 pixels occupy 3 bytes and i moves by
                // 4.
                const std::uint64_t bytes = four ? (c + 1u) / 2 : c;
                if (i + bytes > avail) break;
                for (unsigned k = 0; k < c; ++k) put(four ? ((k & 1) ? (px[i + k / 2] & 15) : (px[i + k / 2] >> 4)) : px[i + k]);
                i += (bytes + 1) & ~std::uint64_t{1};
            }
        }
        // An explicit end marker may come early and leaves the remaining rows untouched. Without
        // one, the data must have reached the last row's end.
        if (!ended && y < ht) return bmp_error("truncated RLE data");
        return img;
    }

    // Rows are padded to four bytes: five 24-bit pixels take 15 bytes, and (120 + 31) / 32 * 4
    // gives a stride of 16.
    const std::uint64_t stride = (w * h.bits + 31) / 32 * 4;
    // Dividing instead of multiplying stride by ht keeps the test free of overflow. It also
    // guarantees that every row read below lies inside the data.
    if (avail / stride < ht) return bmp_error("truncated pixel data");
    // Rows can be decoded in parallel because each file row writes a different image row and the
    // palette and header are only read.
    parallel_rows(0, ht, [&](std::size_t fy) {
        const std::uint8_t* s = px + fy * stride;
        std::uint8_t* o = out_row(fy);
        for (std::uint64_t x = 0; x < w; ++x, o += 4) {
            switch (h.bits) {
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                case 1: std::memcpy(o, palette[(s[x >> 3] >> (7 - (x & 7))) & 1], 4); break;
                case 4: std::memcpy(o, palette[(s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15], 4); break;
                case 8: std::memcpy(o, palette[s[x]], 4); break;
                case 24:
                    o[0] = s[x * 3 + 2], o[1] = s[x * 3 + 1], o[2] = s[x * 3], o[3] = 255;
                    break;
                case 16: {
                    const std::uint32_t v = le16(s + x * 2);
                    if (h.bitfields) {
                        o[0] = h.r.get(v), o[1] = h.g.get(v), o[2] = h.b.get(v);
                        // Without an alpha mask the pixel is opaque.
                        o[3] = h.a.mask != 0 ? h.a.get(v) : 255;
                    } else {
                        // Plain 16-bit pixels hold five bits per channel, red highest, with the
                        // top bit unused. The rounding matches Field::get with max 31, so 16
                        // becomes 132.
                        o[0] = static_cast<std::uint8_t>((((v >> 10) & 31) * 255 + 15) / 31);
                        o[1] = static_cast<std::uint8_t>((((v >> 5) & 31) * 255 + 15) / 31);
                        o[2] = static_cast<std::uint8_t>(((v & 31) * 255 + 15) / 31);
                        o[3] = 255;
                    }
                    break;
                }
                case 32: {
                    const std::uint8_t* q = s + x * 4;
                    if (h.bitfields) {
                        const std::uint32_t v = le32(q);
                        o[0] = h.r.get(v), o[1] = h.g.get(v), o[2] = h.b.get(v);
                        o[3] = h.a.mask != 0 ? h.a.get(v) : 255;
                    } else {
                        o[0] = q[2], o[1] = q[1], o[2] = q[0], o[3] = icon ? q[3] : 255;
                    }
                    break;
                }
            }
        }
    });

    if (icon) {
        // 32-bit icons carry their own alpha unless it is all zero (old
        // icons); the others take transparency from the AND mask.
        bool use_mask = h.bits != 32;
        if (!use_mask) {
            use_mask = true;
            for (std::size_t i = 3; i < img.data.size(); i += 4)
                if (img.data[i] != 0) {
                    use_mask = false;
                    break;
                }
            if (use_mask)
                for (std::size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 255;
        }
        // The mask has one bit per pixel, with rows padded to four bytes like the colour rows.
        const std::uint64_t mask_stride = (w + 31) / 32 * 4;
        const std::uint64_t mask_at = stride * ht;
        // The subtraction cannot wrap, because the colour rows were already shown to fit in avail.
        // A missing or short mask is no error; the image simply stays opaque.
        if (use_mask && (avail - mask_at) / mask_stride >= ht) {
            for (std::uint64_t fy = 0; fy < ht; ++fy) {
                const std::uint8_t* m = px + mask_at + fy * mask_stride;
                std::uint8_t* o = out_row(fy);
                // A set bit clears the whole pixel, colour included, to transparent black.
                for (std::uint64_t x = 0; x < w; ++x)
                    if ((m[x >> 3] >> (7 - (x & 7))) & 1) std::memset(o + x * 4, 0, 4);
            }
        }
    }
    return img;
}

}  // namespace

Result<ImageHeader> probe_bmp(std::span<const std::uint8_t> data) {
    // 14 bytes is the length of the file header, which ends with the pixel offset decode_bmp reads
    // at byte 10.
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') return bmp_error("not a BMP file");
    auto h = parse_header(data, 14);
    if (!h) return h.take_error();
    return limits_of(*h);
}

Result<DecodedImage> decode_bmp(std::span<const std::uint8_t> data) {
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') return bmp_error("not a BMP file");
    auto h = parse_header(data, 14);
    if (!h) return h.take_error();
    auto img = decode_pixels(data, 14, *h, le32(data.data() + 10), false);
    if (!img) return img.take_error();
    return DecodedImage{std::move(img).value(), 1};
}

// Reports the halved height, so the size agrees with what decode_icon_bitmap returns.
Result<ImageHeader> probe_icon_bitmap(std::span<const std::uint8_t> data) {
    auto h = icon_header(data);
    if (!h) return h.take_error();
    return limits_of(*h);
}

Result<RgbaImage> decode_icon_bitmap(std::span<const std::uint8_t> data) {
    auto h = icon_header(data);
    if (!h) return h.take_error();
    return decode_pixels(data, 0, *h, std::nullopt, true);
}

}  // namespace kestro::core
