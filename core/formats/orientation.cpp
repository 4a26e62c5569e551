#include "core/formats/orientation.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>

#include "core/formats/decode_limits.hpp"
#include "core/parallel.hpp"

namespace kestro::core {
namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// Orientation sits in the first IFD; a block beyond this is not worth parsing.
constexpr std::size_t kMaxExifBytes = std::size_t{16} << 20;

void silent_exif_log(ExifLog*, ExifLogCode, const char*, const char*, va_list, void*) {}

}  // namespace

std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> exif) {
    if (exif.size() < 8 || exif.size() > kMaxExifBytes) return std::nullopt;
    // libexif only takes a block that starts with the "Exif" header.
    std::vector<std::uint8_t> owned;
    const std::uint8_t* data = exif.data();
    std::size_t size = exif.size();
    if (std::memcmp(data, kExifHeader, 6) != 0) {
        owned.resize(6 + size);
        std::memcpy(owned.data(), kExifHeader, 6);
        std::memcpy(owned.data() + 6, data, size);
        data = owned.data();
        size = owned.size();
    }

    ExifData* ed = exif_data_new();
    if (ed == nullptr) return std::nullopt;
    ExifLog* log = exif_log_new();
    if (log != nullptr) {
        exif_log_set_func(log, silent_exif_log, nullptr);
        exif_data_log(ed, log);
    }
    // Reading must not "repair" the block by adding default tags.
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed, data, static_cast<unsigned int>(size));

    std::optional<std::uint16_t> out;
    ExifEntry* entry = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        const std::uint16_t v = exif_get_short(entry->data, exif_data_get_byte_order(ed));
        if (v >= 1 && v <= 8) out = v;
    }
    exif_data_unref(ed);
    if (log != nullptr) exif_log_unref(log);
    return out;
}

namespace {

void reverse_pixels(std::uint8_t* row, std::size_t n) {
    for (std::size_t a = 0, b = n - 1; a < b; ++a, --b) {
        std::uint8_t t[4];
        std::memcpy(t, row + a * 4, 4);
        std::memcpy(row + a * 4, row + b * 4, 4);
        std::memcpy(row + b * 4, t, 4);
    }
}

// Flips and the half turn, in place: row y trades with row h - 1 - y.
void flip_in_place(RgbaImage& image, bool mirror, bool upside_down) {
    const std::size_t w = image.width, h = image.height;
    if (w == 0 || h == 0) return;
    const std::size_t stride = image.stride();
    std::uint8_t* base = image.data.data();
    if (!upside_down) {
        parallel_rows(0, h, [&](std::size_t y) { reverse_pixels(base + y * stride, w); });
        return;
    }
    parallel_rows(0, (h + 1) / 2, [&](std::size_t y) {
        std::uint8_t* top = base + y * stride;
        std::uint8_t* bottom = base + (h - 1 - y) * stride;
        if (top != bottom) std::swap_ranges(top, top + stride, bottom);
        if (mirror) {
            reverse_pixels(top, w);
            if (top != bottom) reverse_pixels(bottom, w);
        }
    });
}

}  // namespace

Result<RgbaImage> apply_orientation(RgbaImage image, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return image;
    if (!orientation_needs_copy(orientation)) {
        flip_in_place(image, orientation != 4, orientation != 2);
        return image;
    }
    // The header's check may not have seen the orientation (an eXIf chunk
    // after a PNG's image data).
    if (auto s = check_decode_limit(ImageHeader{image.width, image.height, orientation}); !s) return s.take_error();
    const std::int64_t sw = image.width;
    const std::int64_t sh = image.height;
    const std::int64_t ow = sh;
    const std::int64_t oh = sw;
    auto made = RgbaImage::try_create_uninit(static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(oh));
    if (!made) return made.take_error();
    RgbaImage out = std::move(made).value();
    if (ow == 0 || oh == 0) return out;

    // Source of output pixel (x, y): sx = x0 + x·xx + y·xy, sy = y0 + x·yx + y·yy.
    std::int64_t x0 = 0, xx = 1, xy = 0, y0 = 0, yx = 0, yy = 1;
    switch (orientation) {
        case 5: xx = 0, xy = 1, yx = 1, yy = 0; break;
        case 6: xx = 0, xy = 1, y0 = sh - 1, yx = -1, yy = 0; break;
        case 7: x0 = sw - 1, xx = 0, xy = -1, y0 = sh - 1, yx = -1, yy = 0; break;
        case 8: x0 = sw - 1, xx = 0, xy = -1, yx = 1, yy = 0; break;
    }
    const std::uint8_t* src = image.data.data();
    std::uint8_t* dst = out.data.data();
    const std::int64_t step = xx + yx * sw;  // source step per output x
    // Bands of rows in blocks of columns keep a transposing walk in cache.
    constexpr std::int64_t kBlock = 64;
    const std::size_t bands = static_cast<std::size_t>((oh + kBlock - 1) / kBlock);
    parallel_rows(0, bands, [&](std::size_t band) {
        const std::int64_t yb = static_cast<std::int64_t>(band) * kBlock;
        const std::int64_t ye = yb + kBlock < oh ? yb + kBlock : oh;
        for (std::int64_t xb = 0; xb < ow; xb += kBlock) {
            const std::int64_t xe = xb + kBlock < ow ? xb + kBlock : ow;
            for (std::int64_t y = yb; y < ye; ++y) {
                const std::int64_t sx = x0 + xb * xx + y * xy;
                const std::int64_t sy = y0 + xb * yx + y * yy;
                std::int64_t si = sy * sw + sx;
                std::uint8_t* d = dst + (y * ow + xb) * 4;
                for (std::int64_t x = xb; x < xe; ++x, si += step, d += 4) std::memcpy(d, src + si * 4, 4);
            }
        }
    });
    return out;
}

}  // namespace kestro::core
