#include "core/formats/tiff.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "core/formats/decode_limits.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

static_assert(std::endian::native == std::endian::little, "TIFFRGBAImage's packed pixels are read as R, G, B, A bytes");

// libtiff's own allocations (strip buffers and the like) stay within this.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t{1} << 30;
// Contiguous strips are read this many bytes of rows at a time.
constexpr std::uint64_t kStripBatchBytes = std::uint64_t{8} << 20;
// A tile of the generic reader is decoded whole: beyond this it may be no
// larger than the image it belongs to.
constexpr std::uint64_t kLargeTileBytes = std::uint64_t{16} << 20;

struct Source {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t pos;
    char error[512];
};

tmsize_t src_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t src_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t src_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    const std::uint64_t to = base + off;  // offsets are unsigned; wrap-around lands far past the end
    s->pos = to;
    return to;
}
int src_close(thandle_t) { return 0; }
toff_t src_size(thandle_t h) { return static_cast<Source*>(h)->size; }
int src_map(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Source*>(h);
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->size;
    return 1;
}
void src_unmap(thandle_t, void*, toff_t) {}

// Per-handle handlers keep the first error for our message and drop
// warnings; returning 1 keeps libtiff from calling the global handlers.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<Source*>(user);
    if (s->error[0] == '\0') {
        char text[400];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(s->error, sizeof s->error, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages raised before a handle exists go to the global handlers: those
// are switched off once, for the whole process.
void silence_global_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

ChainedError tiff_error(const Source& s, const char* fallback) {
    return ChainedError(std::string("tiff: ") + (s.error[0] != '\0' ? s.error : fallback));
}

// An offset past the end would reach libtiff's reads as a negative size
// ("got 18446744069414584558 bytes, expected 100"): named here instead.
Status check_block_offsets(TIFF* tif, std::uint64_t file_size) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        if (TIFFGetStrileByteCount(tif, i) == 0) continue;
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < file_size) continue;
        return ChainedError(std::string("tiff: the offset of ") + (tiled ? "tile " : "strip ") + std::to_string(i) +
                            " (" + std::to_string(offset) + ") lies outside the file of " +
                            std::to_string(file_size) + " bytes");
    }
    return {};
}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Straight alpha from premultiplied samples.
void unpremultiply(RgbaImage& img) {
    parallel_rows(0, img.height, [&](std::size_t y) {
        std::uint8_t* p = img.row(static_cast<std::uint32_t>(y));
        for (std::uint32_t x = 0; x < img.width; ++x, p += 4) {
            const std::uint8_t a = p[3];
            if (a == 0 || a == 255) continue;
            const float k = 255.0f / static_cast<float>(a);
            for (int c = 0; c < 3; ++c) p[c] = to_u8(static_cast<float>(p[c]) * k);
        }
    });
}

// Grey, RGB, CIELab and CMYK are converted here from the samples themselves,
// at full precision and with their extra samples; the other colour models go
// through libtiff's RGBA reader, which has no alpha for CMYK.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t colour = 0;  // colour samples per pixel: 1 grey, 3 RGB or Lab, 4 CMYK; 0 for libtiff's reader
    int alpha = -1;            // sample index of the alpha, or -1
    bool associated = false;   // premultiplied alpha
};

// Colour samples per pixel of the models converted here, else 0. Separated
// files are read as CMYK when their inks are (the default).
std::uint16_t direct_colour_samples(std::uint16_t photometric, std::uint16_t ink_set) {
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: return 1;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_CIELAB: return 3;
        case PHOTOMETRIC_SEPARATED: return ink_set == INKSET_CMYK ? 4 : 0;
        default: return 0;
    }
}

// Which extra sample is the alpha: the first one declared associated or
// unassociated; failing that, an undeclared or unspecified first extra
// sample, taken as straight alpha as most writers mean it.
void find_alpha(Layout& l, std::uint16_t extras, std::uint16_t declared, const std::uint16_t* types) {
    for (std::uint16_t i = 0; i < declared; ++i) {
        if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
            l.alpha = l.colour + i;
            l.associated = types[i] == EXTRASAMPLE_ASSOCALPHA;
            return;
        }
    }
    if (extras > 0 && (declared == 0 || types[0] == EXTRASAMPLE_UNSPECIFIED)) l.alpha = l.colour;
}

Status check_samples(const Layout& l) {
    const char* kind = l.format == SAMPLEFORMAT_INT      ? "signed integer"
                       : l.format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                       : l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_VOID ? "unsigned integer"
                                                         : "complex";
    bool ok = false;
    if (l.photometric == PHOTOMETRIC_CIELAB) {
        ok = l.format != SAMPLEFORMAT_IEEEFP && (l.bps == 8 || l.bps == 16);
    } else if (l.format == SAMPLEFORMAT_INT) {
        ok = l.bps == 8 || l.bps == 16 || l.bps == 32;
    } else if (l.format == SAMPLEFORMAT_IEEEFP) {
        ok = l.bps == 16 || l.bps == 32 || l.bps == 64;
    } else if (l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_VOID) {
        ok = (l.bps >= 1 && l.bps <= 16) || l.bps == 32;
    }
    if (ok) return {};
    return ChainedError("tiff: " + std::to_string(l.bps) + "-bit " + kind + " samples are not supported" +
                        (l.photometric == PHOTOMETRIC_CIELAB ? " for cielab" : ""));
}

// Raw sample `index` of a row: byte-sized samples are in native order after
// libtiff's reading, smaller ones are packed from the most significant bit.
std::uint64_t raw_sample(const std::uint8_t* row, std::uint64_t index, unsigned bps) {
    switch (bps) {
        case 8: return row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + index * 2, 2);
            return v;
        }
        case 32: {
            std::uint32_t v;
            std::memcpy(&v, row + index * 4, 4);
            return v;
        }
        case 64: {
            std::uint64_t v;
            std::memcpy(&v, row + index * 8, 8);
            return v;
        }
        default: break;
    }
    const std::uint64_t bit = index * bps;
    const std::uint8_t* p = row + bit / 8;
    const unsigned lead = static_cast<unsigned>(bit % 8);
    const unsigned bytes = (lead + bps + 7) / 8;  // only the bytes that hold the sample
    std::uint32_t word = 0;
    for (unsigned k = 0; k < bytes; ++k) word = word << 8 | p[k];
    return (word >> (bytes * 8 - lead - bps)) & ((std::uint32_t{1} << bps) - 1);
}

double half_to_double(std::uint16_t h) {
    const int exp = (h >> 10) & 31;
    const double mant = h & 1023;
    const double mag = exp == 0 ? std::ldexp(mant, -24) : exp == 31 ? (mant != 0 ? NAN : INFINITY)
                                                                    : std::ldexp(mant + 1024, exp - 25);
    return (h & 0x8000) ? -mag : mag;
}

// A sample as a level in 0..1 (floats as stored); signed integers are
// offset so the most negative value is 0.
double level(std::uint64_t raw, const Layout& l) {
    if (l.format == SAMPLEFORMAT_IEEEFP) {
        if (l.bps == 16) return half_to_double(static_cast<std::uint16_t>(raw));
        if (l.bps == 32) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
        return std::bit_cast<double>(raw);
    }
    const double max = std::ldexp(1.0, l.bps) - 1.0;
    if (l.format == SAMPLEFORMAT_INT) return static_cast<double>(raw ^ (std::uint64_t{1} << (l.bps - 1))) / max;
    return static_cast<double>(raw) / max;
}

std::uint8_t to_byte(double v) { return to_u8(static_cast<float>(v * 255.0)); }

double srgb_encode(double linear) {
    if (!(linear > 0.0)) return 0.0;
    if (linear >= 1.0) return 1.0;
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// CIE L*a*b* against the D65 white, as ImageMagick reads these files, to
// sRGB levels.
void lab_to_srgb(double L, double a, double b, double out[3]) {
    constexpr double kWhiteX = 0.950456, kWhiteZ = 1.088754;
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    auto inverse = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116.0 * f - 16.0) / kKappa; };
    const double X = kWhiteX * inverse(fx);
    const double Y = L > kKappa * kEpsilon ? fy * fy * fy : L / kKappa;
    const double Z = kWhiteZ * inverse(fz);
    out[0] = srgb_encode(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z);
    out[1] = srgb_encode(-0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z);
    out[2] = srgb_encode(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z);
}

// Where sample s of pixel x of a block row lies: one plane of interleaved
// samples, or one plane per sample.
struct RowSamples {
    const std::uint8_t* base;
    std::uint64_t plane_stride;  // bytes from one plane to the next
    const Layout* l;
    std::uint64_t get(std::uint64_t x, unsigned s) const {
        if (l->planar == PLANARCONFIG_CONTIG) return raw_sample(base, x * l->spp + s, l->bps);
        return raw_sample(base + s * plane_stride, x, l->bps);
    }
};

// Integer samples of up to 16 bits whose colour needs no division go
// through tables of every value (colour with MinIsWhite inverted, alpha).
// CMYK inks combine before rounding: 8-bit ones through a table of every
// ink over every black, deeper or premultiplied ones through their levels.
struct Tables {
    std::vector<std::uint8_t> colour, alpha;
    std::vector<std::uint8_t> ink_over_black;  // [ink << 8 | black]
    std::vector<double> levels;
    bool usable() const { return !colour.empty() || !ink_over_black.empty(); }
};

// The sRGB level of an ink over a black, both as levels in 0..1.
double ink_to_colour(double ink, double black) { return (1.0 - ink) * (1.0 - black); }

Tables make_tables(const Layout& l) {
    Tables t;
    if (l.format == SAMPLEFORMAT_IEEEFP || l.bps > 16 || l.photometric == PHOTOMETRIC_CIELAB) return t;
    const std::size_t n = std::size_t{1} << l.bps;
    const bool premultiplied = l.associated && l.alpha >= 0;
    if (l.colour == 4 && (premultiplied || l.bps != 8)) {
        t.levels.resize(n);
        for (std::size_t v = 0; v < n; ++v) t.levels[v] = level(v, l);
        return t;
    }
    if (premultiplied) return t;
    t.alpha.resize(n);
    for (std::size_t v = 0; v < n; ++v) t.alpha[v] = round_to<std::uint8_t>(level(v, l) * 255.0);
    if (l.colour == 4) {
        t.ink_over_black.resize(n * n);
        for (std::size_t ink = 0; ink < n; ++ink)
            for (std::size_t black = 0; black < n; ++black)
                t.ink_over_black[ink << 8 | black] = to_byte(ink_to_colour(level(ink, l), level(black, l)));
        return t;
    }
    t.colour.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        const double a = level(v, l);
        // Rounded in double: exact for every 16-bit value.
        t.colour[v] = round_to<std::uint8_t>((l.photometric == PHOTOMETRIC_MINISWHITE ? 1.0 - a : a) * 255.0);
    }
    return t;
}

void convert_pixel(const RowSamples& row, std::uint64_t x, const Layout& l, const Tables& t, std::uint8_t* d) {
    if (t.usable()) {
        if (l.colour == 1) {
            d[0] = d[1] = d[2] = t.colour[row.get(x, 0)];
        } else if (l.colour == 4) {
            const std::uint64_t black = row.get(x, 3);
            for (unsigned k = 0; k < 3; ++k) d[k] = t.ink_over_black[row.get(x, k) << 8 | black];
        } else {
            for (unsigned k = 0; k < 3; ++k) d[k] = t.colour[row.get(x, k)];
        }
        d[3] = l.alpha >= 0 ? t.alpha[row.get(x, static_cast<unsigned>(l.alpha))] : 255;
        return;
    }
    const bool lab = l.photometric == PHOTOMETRIC_CIELAB;
    const auto sample_level = [&](unsigned s) {
        const std::uint64_t raw = row.get(x, s);
        return t.levels.empty() ? level(raw, l) : t.levels[raw];
    };
    const double a = l.alpha >= 0 ? sample_level(static_cast<unsigned>(l.alpha)) : 1.0;
    // Divided out before rounding, so faint pixels keep their colour.
    const bool unmultiply = l.associated && l.alpha >= 0 && a > 0.0 && !lab;
    double c[3];
    if (lab) {
        // L* is unsigned over 0..100; a* and b* are signed, 1/256 units at 16 bits.
        const double L = static_cast<double>(row.get(x, 0)) * 100.0 / (std::ldexp(1.0, l.bps) - 1.0);
        const auto ab = [&](unsigned s) {
            const std::uint64_t v = row.get(x, s);
            return l.bps == 8 ? static_cast<double>(static_cast<std::int8_t>(v))
                              : static_cast<double>(static_cast<std::int16_t>(v)) / 256.0;
        };
        lab_to_srgb(L, ab(1), ab(2), c);
    } else if (l.colour == 1) {
        c[0] = c[1] = c[2] = level(row.get(x, 0), l);
    } else if (l.colour == 4) {
        // Premultiplied inks are divided out before they combine, as
        // ImageMagick reads them.
        double ink[4];
        for (unsigned k = 0; k < 4; ++k) {
            ink[k] = sample_level(k);
            if (unmultiply) ink[k] = std::min(ink[k] / a, 1.0);
        }
        for (unsigned k = 0; k < 3; ++k) c[k] = ink_to_colour(ink[k], ink[3]);
    } else {
        for (unsigned k = 0; k < 3; ++k) c[k] = level(row.get(x, k), l);
    }
    if (l.photometric == PHOTOMETRIC_MINISWHITE)
        for (double& v : c) v = 1.0 - v;
    if (unmultiply && l.colour != 4)
        for (double& v : c) v = std::min(v / a, 1.0);
    for (int k = 0; k < 3; ++k) d[k] = to_byte(c[k]);
    d[3] = to_byte(a);
}

struct FreeBuffer {
    void operator()(std::uint8_t* p) const { delete[] p; }
};

// How the image is read: in blocks (tiles, or bands of scanlines or of
// strips) into one buffer sized from the rows the image needs. Partial reads
// make libtiff decode only the rows inside the image.
struct Blocks {
    bool tiled = false;
    std::uint64_t planes = 1;
    std::uint32_t width = 0, height = 0;  // a block's, clipped to the image's height
    std::uint64_t row_bytes = 0;          // one row of one plane
    std::uint64_t plane_bytes = 0;        // saturated, as buffer_bytes
    std::uint64_t buffer_bytes() const { return plane_bytes > UINT64_MAX / planes ? UINT64_MAX : plane_bytes * planes; }
};

Result<Blocks> plan_blocks(TIFF* tif, const Source& src, const Layout& l) {
    Blocks b;
    b.tiled = TIFFIsTiled(tif) != 0;
    const bool contig = l.planar == PLANARCONFIG_CONTIG;
    b.planes = contig ? 1 : l.spp;
    const std::uint64_t samples_across = contig ? l.spp : 1;
    std::uint32_t bh = 0;
    b.width = l.width;
    if (b.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &b.width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
        if (b.width == 0 || bh == 0) return ChainedError("tiff: invalid tile size");
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    }
    // libtiff must agree on the row size, or the conversion would read past
    // what it decodes.
    b.row_bytes = (std::uint64_t{b.width} * samples_across * l.bps + 7) / 8;
    const std::uint64_t libtiff_row = b.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    if (b.row_bytes == 0 || libtiff_row != b.row_bytes) return tiff_error(src, "invalid row size");
    if (b.tiled || !contig) {
        b.height = std::min(bh, l.height);
    } else {
        // Scanlines come in order from contiguous strips; a batch of them at
        // a time keeps the buffer small whatever the strip size.
        b.height = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripBatchBytes / b.row_bytes, 1, l.height));
    }
    // Counted against the working bound by the caller, which a need beyond
    // 64 bits exceeds too.
    b.plane_bytes = b.row_bytes > UINT64_MAX / b.height ? UINT64_MAX : b.row_bytes * b.height;
    return b;
}

Status read_direct(TIFF* tif, const Source& src, const Layout& l, const Blocks& b, RgbaImage& img) {
    const bool contig = l.planar == PLANARCONFIG_CONTIG;
    // Sides within the limit: the samples inside the image are counted
    // without overflow.
    const std::uint64_t image_bytes =
        (std::uint64_t{l.width} * (contig ? l.spp : 1) * l.bps + 7) / 8 * b.planes * l.height;
    if (l.compression == COMPRESSION_NONE && image_bytes > src.size)
        return ChainedError("tiff: the image data is larger than the file");
    // Uninitialised: every byte the conversion reads is decoded first.
    std::unique_ptr<std::uint8_t[], FreeBuffer> buf(new (std::nothrow)
                                                         std::uint8_t[static_cast<std::size_t>(b.buffer_bytes())]);
    if (!buf) return ChainedError("tiff: out of memory");
    const Tables tables = make_tables(l);
    for (std::uint32_t y0 = 0; y0 < l.height; y0 += b.height) {
        const std::uint32_t rows = std::min(b.height, l.height - y0);
        const tmsize_t want = static_cast<tmsize_t>(b.row_bytes * rows);
        for (std::uint32_t x0 = 0; x0 < l.width; x0 += b.width) {
            if (b.tiled) {
                for (std::uint64_t p = 0; p < b.planes; ++p) {
                    const std::uint32_t tile = TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(p));
                    if (TIFFReadEncodedTile(tif, tile, buf.get() + p * b.plane_bytes, want) != want)
                        return tiff_error(src, "cannot read tile");
                }
            } else if (!contig) {
                for (std::uint64_t p = 0; p < b.planes; ++p) {
                    const std::uint32_t strip = TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p));
                    if (TIFFReadEncodedStrip(tif, strip, buf.get() + p * b.plane_bytes, want) != want)
                        return tiff_error(src, "cannot read strip");
                }
            } else {
                for (std::uint32_t r = 0; r < rows; ++r)
                    if (TIFFReadScanline(tif, buf.get() + r * b.row_bytes, y0 + r, 0) < 0)
                        return tiff_error(src, "cannot read scanline");
            }
            const std::uint32_t cols = std::min(b.width, l.width - x0);
            parallel_rows(0, rows, [&](std::size_t r) {
                const RowSamples row{buf.get() + r * b.row_bytes, b.plane_bytes, &l};
                std::uint8_t* d = img.row(static_cast<std::uint32_t>(y0 + r)) + std::size_t{x0} * 4;
                for (std::uint32_t x = 0; x < cols; ++x, d += 4) convert_pixel(row, x, l, tables, d);
            });
        }
    }
    return {};
}

Status read_generic(TIFF* tif, const Source& src, const Layout& l, RgbaImage& img) {
    // libtiff's reader takes every sample as unsigned.
    const bool log_luv = l.photometric == PHOTOMETRIC_LOGL || l.photometric == PHOTOMETRIC_LOGLUV;
    if (!log_luv && l.format != SAMPLEFORMAT_UINT && l.format != SAMPLEFORMAT_VOID)
        return ChainedError(std::string("tiff: ") +
                            (l.format == SAMPLEFORMAT_INT ? "signed integer" : "floating-point") +
                            " samples are not supported for this colour model");
    if (TIFFIsTiled(tif)) {
        // It decodes whole tiles, whatever part of them lies in the image.
        const std::uint64_t image = (std::uint64_t{l.width} * l.spp * l.bps + 7) / 8 * l.height;
        if (TIFFTileSize64(tif) > kLargeTileBytes && TIFFTileSize64(tif) > image)
            return ChainedError("tiff: the tile size does not fit the image");
    }
    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif, emsg)) return ChainedError(std::string("tiff: ") + emsg);
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return ChainedError(std::string("tiff: ") + emsg);
    // Rows as stored: the orientation is applied afterwards with the others.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    rgba.orientation = ORIENTATION_TOPLEFT;
    const bool has_alpha = rgba.alpha != 0;
    const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(img.data.data()), l.width, l.height);
    TIFFRGBAImageEnd(&rgba);
    if (!ok) return tiff_error(src, "cannot read the image data");
    // The generic reader hands back premultiplied colour whenever there is alpha.
    if (has_alpha) unpremultiply(img);
    return {};
}

// The first directory read and planned, its pixels not yet decoded. The
// handle reads from `src`, so the record stays where it was made.
struct FirstImage {
    Source src{};
    std::unique_ptr<TIFF, TiffClose> tif;
    Layout l;
    Blocks blocks;
    ImageHeader header;
};

Status open_first_image(std::span<const std::uint8_t> data, FirstImage& first) {
    silence_global_handlers();
    Source& src = first.src;
    src = Source{data.data(), data.size(), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return ChainedError("tiff: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &src);
    first.tif.reset(TIFFClientOpenExt("memory", "r", &src, src_read, src_write, src_seek, src_close, src_size, src_map,
                                      src_unmap, opts));
    TIFFOpenOptionsFree(opts);
    std::unique_ptr<TIFF, TiffClose>& tif = first.tif;
    if (!tif) return tiff_error(src, "cannot read the file header");

    Layout& l = first.l;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height))
        return tiff_error(src, "missing image size");
    if (l.width == 0 || l.height == 0) return ChainedError("tiff: the image has no pixels");
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &l.compression);
    std::uint16_t declared = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &declared, &types);
    if (types == nullptr) declared = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) {
        // libtiff's own guess for files without the tag.
        const int colour = l.spp - declared;
        l.photometric = colour == 1 ? PHOTOMETRIC_MINISBLACK : colour == 3 ? PHOTOMETRIC_RGB : 0xffff;
    }
    std::uint16_t orientation = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    if (orientation < 1 || orientation > 8) orientation = 1;

    std::uint16_t ink_set = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &ink_set);
    l.colour = direct_colour_samples(l.photometric, ink_set);
    if (l.colour != 0) {
        if (l.spp < l.colour || declared > l.spp - l.colour)
            return ChainedError("tiff: the extra samples do not fit the samples per pixel");
        find_alpha(l, static_cast<std::uint16_t>(l.spp - l.colour), declared, types);
        if (auto s = check_samples(l); !s) return s.take_error();
    }

    // libtiff's generic reader holds one whole strip or tile at a time.
    std::uint64_t working = 0;
    if (l.colour != 0) {
        auto planned = plan_blocks(tif.get(), src, l);
        if (!planned) return planned.take_error();
        first.blocks = *planned;
        working = first.blocks.buffer_bytes();
    } else {
        working = TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
    }
    first.header = ImageHeader{l.width, l.height, orientation, working};
    if (auto s = check_decode_limit(first.header); !s) return s.take_error();
    return check_block_offsets(tif.get(), src.size);
}

}  // namespace

Result<ImageHeader> probe_tiff(std::span<const std::uint8_t> data) {
    FirstImage first;
    if (Status st = open_first_image(data, first); !st) return st.take_error();
    return first.header;
}

Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data) {
    FirstImage first;
    if (Status st = open_first_image(data, first); !st) return st.take_error();
    const Layout& l = first.l;
    auto made = RgbaImage::try_create_uninit(l.width, l.height);
    if (!made) return made.take_error();
    DecodedImage out{std::move(made).value(), first.header.orientation};
    Status read = l.colour != 0 ? read_direct(first.tif.get(), first.src, l, first.blocks, out.image)
                                : read_generic(first.tif.get(), first.src, l, out.image);
    if (!read) return read.take_error();
    return out;
}

}  // namespace kestro::core
