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

struct Layout {
    std::uint16_t spp, bps, format, photometric, planar;
    bool alpha, associated;
};

// Contiguous grey or RGB samples of 8, 16 or 32-bit float, with or without
// one alpha sample, in strips or tiles: read without the generic converter,
// which would premultiply unassociated alpha and lose precision.
bool plain_layout(const Layout& l) {
    if (l.planar != PLANARCONFIG_CONTIG) return false;
    const bool uint_ok = l.format == SAMPLEFORMAT_UINT && (l.bps == 8 || l.bps == 16);
    const bool float_ok = l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32;
    if (!uint_ok && !float_ok) return false;
    const std::uint16_t base = l.photometric == PHOTOMETRIC_MINISBLACK ? 1 : l.photometric == PHOTOMETRIC_RGB ? 3 : 0;
    return base != 0 && (l.spp == base || (l.spp == base + 1 && l.alpha));
}

float sample_value(const std::uint8_t* row, std::size_t i, const Layout& l) {
    if (l.bps == 8) return static_cast<float>(row[i]);
    if (l.bps == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + i * 2, 2);
        return static_cast<float>(u16_to_u8(v));
    }
    float v;
    std::memcpy(&v, row + i * 4, 4);
    return std::isnan(v) ? 0.0f : v * 255.0f;
}

// Associated alpha is divided out before rounding, so faint pixels keep
// their colour.
void convert_row(const std::uint8_t* s, const Layout& l, std::uint32_t width, std::uint8_t* d) {
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK;
    for (std::uint32_t x = 0; x < width; ++x, d += 4) {
        const std::size_t i = std::size_t{x} * l.spp;
        float c[3];
        if (grey) {
            c[0] = c[1] = c[2] = sample_value(s, i, l);
        } else {
            for (int k = 0; k < 3; ++k) c[k] = sample_value(s, i + k, l);
        }
        const float a = l.alpha ? sample_value(s, i + (grey ? 1 : 3), l) : 255.0f;
        if (l.associated && a > 0.0f && a < 255.0f)
            for (float& v : c) v = v * 255.0f / a;
        for (int k = 0; k < 3; ++k) d[k] = to_u8(c[k]);
        d[3] = to_u8(a);
    }
}

Status read_plain(TIFF* tif, const Source& src, const Layout& l, RgbaImage& img) {
    const std::size_t pixel_bytes = std::size_t{l.spp} * (l.bps / 8);
    const std::size_t row_bytes = std::size_t{img.width} * pixel_bytes;
    std::vector<std::uint8_t> buf, band;
    if (!TIFFIsTiled(tif)) {
        const tmsize_t line = TIFFScanlineSize(tif);
        if (line <= 0 || static_cast<std::size_t>(line) < row_bytes) return tiff_error(src, "invalid scanline size");
        try {
            buf.resize(static_cast<std::size_t>(line));
        } catch (const std::bad_alloc&) {
            return ChainedError("tiff: out of memory");
        }
        for (std::uint32_t y = 0; y < img.height; ++y) {
            if (TIFFReadScanline(tif, buf.data(), y, 0) < 0) return tiff_error(src, "cannot read scanline");
            convert_row(buf.data(), l, img.width, img.row(y));
        }
    } else {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tile = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tile <= 0 ||
            static_cast<std::uint64_t>(tile) < std::uint64_t{tw} * th * pixel_bytes)
            return tiff_error(src, "invalid tile size");
        // One band of tiles across the image, converted row by row.
        const std::uint64_t band_w = (std::uint64_t{img.width} + tw - 1) / tw * tw;
        if (auto s = check_decode_limit(band_w, th, pixel_bytes); !s) return s.take_error();
        try {
            buf.resize(static_cast<std::size_t>(tile));
            band.resize(static_cast<std::size_t>(band_w * th * pixel_bytes));
        } catch (const std::bad_alloc&) {
            return ChainedError("tiff: out of memory");
        }
        const std::size_t band_stride = static_cast<std::size_t>(band_w) * pixel_bytes;
        const std::size_t tile_stride = std::size_t{tw} * pixel_bytes;
        for (std::uint32_t y0 = 0; y0 < img.height; y0 += th) {
            for (std::uint32_t x0 = 0; x0 < img.width; x0 += tw) {
                if (TIFFReadTile(tif, buf.data(), x0, y0, 0, 0) < 0) return tiff_error(src, "cannot read tile");
                for (std::uint32_t r = 0; r < th; ++r)
                    std::memcpy(band.data() + r * band_stride + std::size_t{x0} * pixel_bytes,
                                buf.data() + r * tile_stride, tile_stride);
            }
            for (std::uint32_t r = 0; r < th && y0 + r < img.height; ++r)
                convert_row(band.data() + r * band_stride, l, img.width, img.row(y0 + r));
        }
    }
    return {};
}

}  // namespace

Result<DecodedImage> decode_tiff(std::span<const std::uint8_t> data) {
    silence_global_handlers();
    Source src{data.data(), data.size(), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return ChainedError("tiff: out of memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &src);
    std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("memory", "r", &src, src_read, src_write, src_seek,
                                                           src_close, src_size, src_map, src_unmap, opts));
    TIFFOpenOptionsFree(opts);
    if (!tif) return tiff_error(src, "cannot read the file header");

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return tiff_error(src, "missing image size");
    if (width == 0 || height == 0) return ChainedError("tiff: the image has no pixels");
    Layout l{};
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xffff;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (extra_count > 0 && extra != nullptr) {
        l.alpha = true;  // an unspecified extra sample is taken as alpha, as most writers mean it
        l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    std::uint16_t orientation = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);

    const std::uint64_t sample_bytes = l.bps <= 8 ? 1 : (std::uint64_t{l.bps} + 7) / 8;
    if (auto s = check_decode_limit(width, height, std::uint64_t{l.spp} * sample_bytes); !s) return s.take_error();
    auto made = RgbaImage::try_create_uninit(width, height);
    if (!made) return made.take_error();
    DecodedImage out{std::move(made).value(), orientation >= 1 && orientation <= 8 ? orientation : std::uint16_t{1}};

    if (plain_layout(l)) {
        if (auto s = read_plain(tif.get(), src, l, out.image); !s) return s.take_error();
        return out;
    }

    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), emsg)) return ChainedError(std::string("tiff: ") + emsg);
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif.get(), 1, emsg)) return ChainedError(std::string("tiff: ") + emsg);
    // Rows as stored: the orientation is applied afterwards with the others.
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    rgba.orientation = ORIENTATION_TOPLEFT;
    const bool has_alpha = rgba.alpha != 0;
    const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(out.image.data.data()), width, height);
    TIFFRGBAImageEnd(&rgba);
    if (!ok) return tiff_error(src, "cannot read the image data");
    // The generic reader hands back premultiplied colour whenever there is alpha.
    if (has_alpha) unpremultiply(out.image);
    return out;
}

}  // namespace kestro::core
