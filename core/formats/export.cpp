/*
 * Turns a document or a finished image into PNG, JPEG or WebP bytes and writes them to disk. Each
 * encoding starts with the format's side limit. A document bound for PNG or JPEG then goes through
 * a loop that composites a band of rows, resizes it if the output size differs, and hands it to
 * the format's writer, which is finished after the last band. WebP and empty sizes take the route
 * that builds the whole image first. Failures, including allocations caught here, come back as
 * errors, and saving touches the target path only after the encoding has succeeded.
 */
#include "core/formats/export.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <span>

#include "core/formats/atomic_write.hpp"
#include "core/formats/jpeg.hpp"
#include "core/formats/png.hpp"
#include "core/formats/png_write.hpp"
#include "core/formats/webp.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/resample.hpp"
#include "core/unicode.hpp"

namespace kestro::core {
namespace {

// Shortest exact decimal with at least one digit after the point; very
// large and very small magnitudes in exponent form ("1e20", "1.5e-7").
std::string float_text(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    const float a = std::fabs(v);
    // Zero is named apart because it lies below the lower bound; 85 comes out of to_chars as "85"
    // and gains ".0" below.
    if (a == 0.0f || (a >= 1e-4f && a < 1e16f)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // to_chars writes a sign and at least two exponent digits, so 1e20 arrives as "1e+20" and
    // 1.5e-7 as "1.5e-07". The rest drops the plus sign and the leading zeros but keeps a minus.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        neg = exp[0] == '-';
        exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
}

}  // namespace

std::optional<std::uint32_t> export_side_limit(const ExportFormat& format) {
    if (format.as_jpeg() != nullptr) return kJpegMaxSide;
    if (format.as_webp() != nullptr) return kWebpMaxSide;
    return std::nullopt;
}

// Shows the quality as stored, not as clamped for encoding: a JPEG quality of 0 prints as 0 though
// it encodes as 1.
std::string debug_export_format(const ExportFormat& format) {
    if (const auto* j = format.as_jpeg()) return "Jpeg { quality: " + std::to_string(j->quality) + " }";
    if (const auto* w = format.as_webp())
        return "Webp { quality: " + float_text(w->quality) + ", lossless: " + (w->lossless ? "true" : "false") + " }";
    return "Png";
}

// The extension comes without its dot; ".png" matches nothing.
std::optional<ExportFormat> export_format_from_extension(std::string_view extension) {
    const std::string lower = ascii_lower(extension);
    if (lower == "png") return ExportFormat::png();
    if (lower == "jpg" || lower == "jpeg") return ExportFormat::jpeg(90);
    if (lower == "webp") return ExportFormat::webp(85.0f, false);
    return std::nullopt;
}

Status check_export_size(const ExportFormat& format, std::uint32_t width, std::uint32_t height) {
    // The limit itself is allowed: a JPEG side of 65500 passes and 65501 fails. PNG has no limit
    // and skips the block, which is why the message needs to tell only jpg from webp.
    if (const auto limit = export_side_limit(format); limit && (width > *limit || height > *limit)) {
        const std::string l = std::to_string(*limit);
        return ChainedError(std::string(format.as_jpeg() != nullptr ? "jpg" : "webp") + " files are limited to " + l +
                            "×" + l + " px (image is " + std::to_string(width) + "×" + std::to_string(height) + ")");
    }
    return {};
}

namespace {

// Brings the stored byte into 1..100: 0 becomes 1 and 255 becomes 100.
int jpeg_quality(const ExportFormat::Jpeg& j) { return j.quality == 0 ? 1 : (j.quality > 100 ? 100 : j.quality); }

Result<std::vector<std::uint8_t>> copied(std::span<const std::uint8_t> bytes, const char* format) {
    try {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return ChainedError(std::string(format) + ": out of memory");
    }
}

// Rows of the output a band at a time, top to bottom: `multiple` rows (a
// writer's own bands) or a multiple of them, as many as keep the band and
// the source rows it reads within about `band_bytes`.
std::uint32_t output_band_rows(PixelRect area, std::uint32_t width, std::uint32_t height, std::uint64_t band_bytes,
                               std::uint32_t multiple) {
    // Source rows read for one output row, counted as at least one when enlarging. The height
    // divides here, so it must not be zero; encode_document sends empty sizes elsewhere.
    const double source_rows_each = std::max(1.0, static_cast<double>(area.height) / height);
    // One output row plus its source rows, at 4 bytes a pixel. Unscaled and 4000 px wide that is
    // 16000 + 16000 = 32000 bytes, so 64 MiB fits 2097 rows.
    const double row_bytes = std::uint64_t{width} * 4 + source_rows_each * area.width * 4;
    const auto fit = static_cast<std::uint64_t>(static_cast<double>(band_bytes) / row_bytes);
    // Rounds down to whole multiples: 2097 rows with a multiple of 16 give 131 × 16 = 2096. At
    // least one multiple is taken even if it exceeds `band_bytes`. The cut to the height can break
    // the multiple, but then the single band is the whole image.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(fit / multiple, 1) * multiple, height));
}

// Source rows [first, last) of `area`, as a canvas rectangle.
PixelRect area_rows(PixelRect area, std::uint32_t first, std::uint32_t last) {
    // Added in 64 bits and capped, since the area's top plus a row offset can pass what a 32-bit
    // signed coordinate holds.
    const std::int64_t top = std::min<std::int64_t>(std::int64_t{area.y} + first, INT32_MAX);
    return PixelRect{area.x, static_cast<std::int32_t>(top), area.width, last - first};
}

// The document's composite over `area` (scaled to width × height, as
// resize_rgba scales it) a band of rows at a time into write(band).
template <class Write>
Status composite_in_bands(const Document& doc, PixelRect area, std::uint32_t width, std::uint32_t height,
                          std::uint64_t band_bytes, std::uint32_t multiple, const EncodeStop& stop, Write&& write) {
    // One output buffer, and one source buffer when scaling, serve all the bands, so memory stays
    // near `band_bytes` whatever the height.
    const std::uint32_t rows = output_band_rows(area, width, height, band_bytes, multiple);
    auto band = RgbaImage::try_create_uninit(width, rows);
    if (!band) return band.take_error();
    std::optional<BandedResize> resize;
    RgbaImage source;
    if (width != area.width || height != area.height) {
        try {
            resize.emplace(area.width, area.height, width, height);
        } catch (const std::bad_alloc&) {
            return ChainedError("out of memory");
        }
        // Finds the tallest run of source rows that a band reads, stepping through the same bands
        // as the loop below, so the source buffer is allocated once at a size that suffices for
        // each of them.
        std::uint32_t most = 0;
        for (std::uint32_t y = 0; y < height; y += rows) {
            const auto [lo, hi] = resize->source_rows(y, std::min(height, y + rows));
            most = std::max(most, hi - lo);
        }
        auto made = RgbaImage::try_create_uninit(area.width, most);
        if (!made) return made.take_error();
        source = std::move(made).value();
    }
    for (std::uint32_t y = 0; y < height; y += rows) {
        // An empty `stop` is skipped, as calling an empty std::function throws. It is asked before
        // each band, the first included.
        if (stop && stop()) return ChainedError("stopped");
        // The last band is shorter; its buffer keeps its room.
        const std::uint32_t n = std::min(rows, height - y);
        band->height = n;
        band->data.resize(std::size_t{n} * band->stride());
        if (resize) {
            // The rows are counted from the top of `area`, not of the canvas; area_rows adds the
            // offset. Neighbouring bands may read some of the same source rows, which are then
            // composited again.
            const auto [lo, hi] = resize->source_rows(y, y + n);
            source.height = hi - lo;
            source.data.resize(std::size_t{hi - lo} * source.stride());
            composite_document_into(doc, area_rows(area, lo, hi), source);
            // `lo` tells the resizer which source row the buffer starts at, since it holds only
            // this band's share.
            resize->rows(source, lo, y, y + n, *band);
        } else {
            composite_document_into(doc, area_rows(area, y, y + n), *band);
        }
        // The first failed write ends the loop, and its error is passed on unchanged.
        if (Status st = write(*band); !st) return st;
    }
    return {};
}

Result<PixelBuffer> buffer_of(std::span<const std::uint8_t> bytes, const char* format) {
    try {
        return PixelBuffer(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return ChainedError(std::string(format) + ": out of memory");
    }
}

EncodedFile one_piece(PixelBuffer bytes) {
    EncodedFile file;
    file.size = bytes.size();
    file.pieces.push_back(std::move(bytes));
    return file;
}

// The whole composite, made at once: libwebp encodes only a whole picture.
Result<EncodedFile> encode_whole(const Document& doc, PixelRect area, const ExportFormat& format, std::uint32_t width,
                                 std::uint32_t height) {
    // Takes no stop callback, so this route cannot be interrupted once begun.
    auto image = try_composite_document(doc, area);
    if (!image) return image.take_error();
    // Skipping the resize at equal sizes avoids a second full image.
    if (image->width != width || image->height != height) {
        try {
            *image = resize_rgba(*image, width, height);
        } catch (const ImageAllocError& e) {
            return ChainedError(e.what());
        } catch (const std::bad_alloc&) {
            return ChainedError("out of memory");
        }
    }
    auto bytes = encode_image(*image, format);
    if (!bytes) return bytes.take_error();
    // The encoder's vector is copied into the buffer type that EncodedFile holds, so both copies
    // of the file exist until this function returns.
    auto buffer = buffer_of(*bytes, "export");
    if (!buffer) return buffer.take_error();
    return one_piece(std::move(buffer).value());
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const ExportFormat& format) {
    if (Status st = check_export_size(format, image.width, image.height); !st) return st.take_error();
    if (const auto* j = format.as_jpeg()) {
        auto writer = JpegWriter::start(image.width, image.height, jpeg_quality(*j));
        if (!writer) return writer.take_error();
        // The whole image goes in as a single band, through the same writer that encode_document
        // feeds piecemeal.
        if (Status st = writer->write_rows(image); !st) return st.take_error();
        auto bytes = writer->finish();
        if (!bytes) return bytes.take_error();
        // The writer finishes with a PixelBuffer, while this function returns a plain vector,
        // hence the copy.
        return copied(*bytes, "jpeg");
    }
    if (const auto* w = format.as_webp()) return encode_webp(image, w->quality, w->lossless);
    return encode_png(image);
}

Status save_encoded(const std::filesystem::path& path, const RgbaImage& image, const ExportFormat& format) {
    auto bytes = encode_image(image, format);
    if (!bytes) return bytes.take_error();
    return write_file_atomic(path, *bytes, "write");
}

Result<EncodedFile> encode_document(const Document& doc, PixelRect area, const ExportFormat& format,
                                    std::uint32_t width, std::uint32_t height, std::uint64_t band_bytes,
                                    const EncodeStop& stop) {
    // Checked before any compositing, so an oversized request fails without the work.
    if (Status st = check_export_size(format, width, height); !st) return st.take_error();
    // Zero sides must not reach the banded route, which divides by the output height.
    if (format.as_webp() != nullptr || area.width == 0 || area.height == 0 || width == 0 || height == 0) {
        return encode_whole(doc, area, format, width, height);
    }
    if (const auto* j = format.as_jpeg()) {
        auto writer = JpegWriter::start(width, height, jpeg_quality(*j));
        if (!writer) return writer.take_error();
        auto write = [&](const RgbaImage& band) { return writer->write_rows(band); };
        // A multiple of 1 lets JPEG bands be of any height.
        if (Status st = composite_in_bands(doc, area, width, height, band_bytes, 1, stop, write); !st)
            return st.take_error();
        auto bytes = writer->finish();
        if (!bytes) return bytes.take_error();
        return one_piece(std::move(bytes).value());
    }
    auto writer = PngWriter::start(width, height);
    if (!writer) return writer.take_error();
    auto write = [&](const RgbaImage& band) { return writer->write_rows(band); };
    // The PNG writer names its own band height, and every band but the last is a multiple of it.
    if (Status st = composite_in_bands(doc, area, width, height, band_bytes, writer->band_rows(), stop, write); !st)
        return st.take_error();
    auto png = writer->finish();
    if (!png) return png.take_error();
    // The pieces are moved out as they are, never joined, which spares a second copy of the file.
    return EncodedFile{std::move(png->pieces), png->size};
}

Status save_document_encoded(const std::filesystem::path& path, const Document& doc, const ExportFormat& format,
                             std::uint64_t band_bytes) {
    return save_document_encoded(path, doc, format, doc.width, doc.height, band_bytes);
}

Status save_document_encoded(const std::filesystem::path& path, const Document& doc, const ExportFormat& format,
                             std::uint32_t width, std::uint32_t height, std::uint64_t band_bytes) {
    // No stop is passed, so a save runs to its end or to an error. The area is the full canvas
    // from its origin, and sizes other than the document's make it scale.
    auto file = encode_document(doc, PixelRect{0, 0, doc.width, doc.height}, format, width, height, band_bytes);
    if (!file) return file.take_error();
    return write_file_atomic(path, file->pieces, "write");
}

}  // namespace kestro::core
