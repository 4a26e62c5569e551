#include "core/formats/export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <span>

#include "core/formats/atomic_write.hpp"
#include "core/formats/jpeg.hpp"
#include "core/formats/png.hpp"
#include "core/formats/png_write.hpp"
#include "core/formats/webp.hpp"
#include "core/ops/composite.hpp"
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
    if (a == 0.0f || (a >= 1e-4f && a < 1e16f)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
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

std::string debug_export_format(const ExportFormat& format) {
    if (const auto* j = format.as_jpeg()) return "Jpeg { quality: " + std::to_string(j->quality) + " }";
    if (const auto* w = format.as_webp())
        return "Webp { quality: " + float_text(w->quality) + ", lossless: " + (w->lossless ? "true" : "false") + " }";
    return "Png";
}

std::optional<ExportFormat> export_format_from_extension(std::string_view extension) {
    const std::string lower = ascii_lower(extension);
    if (lower == "png") return ExportFormat::png();
    if (lower == "jpg" || lower == "jpeg") return ExportFormat::jpeg(90);
    if (lower == "webp") return ExportFormat::webp(85.0f, false);
    return std::nullopt;
}

Status check_export_size(const ExportFormat& format, std::uint32_t width, std::uint32_t height) {
    if (const auto limit = export_side_limit(format); limit && (width > *limit || height > *limit)) {
        const std::string l = std::to_string(*limit);
        return ChainedError(std::string(format.as_jpeg() != nullptr ? "jpg" : "webp") + " files are limited to " + l +
                            "×" + l + " px (image is " + std::to_string(width) + "×" + std::to_string(height) + ")");
    }
    return {};
}

namespace {

int jpeg_quality(const ExportFormat::Jpeg& j) { return j.quality == 0 ? 1 : (j.quality > 100 ? 100 : j.quality); }

Result<std::vector<std::uint8_t>> copied(std::span<const std::uint8_t> bytes, const char* format) {
    try {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return ChainedError(std::string(format) + ": out of memory");
    }
}

// The document's canvas composited a band of rows at a time, top to bottom,
// into write(band): each band a multiple of `multiple` rows but for the
// last, and about `band_bytes` at most (one multiple at least).
template <class Write>
Status composite_in_bands(const Document& doc, std::uint64_t band_bytes, std::uint32_t multiple, Write&& write) {
    const std::uint64_t row_bytes = std::uint64_t{doc.width} * 4;
    const std::uint64_t fit = std::max<std::uint64_t>(band_bytes / row_bytes / multiple, 1) * multiple;
    const auto rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(fit, doc.height));
    auto band = RgbaImage::try_create_uninit(doc.width, rows);
    if (!band) return band.take_error();
    for (std::uint32_t y = 0; y < doc.height; y += rows) {
        // The last band is shorter; its buffer keeps its room.
        const std::uint32_t n = std::min(rows, doc.height - y);
        band->height = n;
        band->data.resize(std::size_t{n} * band->stride());
        composite_document_into(doc, PixelRect{0, static_cast<std::int32_t>(y), doc.width, n}, *band);
        if (Status st = write(*band); !st) return st;
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const ExportFormat& format) {
    if (Status st = check_export_size(format, image.width, image.height); !st) return st.take_error();
    if (const auto* j = format.as_jpeg()) {
        auto writer = JpegWriter::start(image.width, image.height, jpeg_quality(*j));
        if (!writer) return writer.take_error();
        if (Status st = writer->write_rows(image); !st) return st.take_error();
        auto bytes = writer->finish();
        if (!bytes) return bytes.take_error();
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

Status save_document_encoded(const std::filesystem::path& path, const Document& doc, const ExportFormat& format,
                             std::uint64_t band_bytes) {
    // libwebp encodes only a whole picture.
    if (format.as_webp() != nullptr || doc.width == 0 || doc.height == 0) {
        auto image = try_composite_document(doc, PixelRect{0, 0, doc.width, doc.height});
        if (!image) return image.take_error();
        return save_encoded(path, *image, format);
    }
    if (Status st = check_export_size(format, doc.width, doc.height); !st) return st;
    if (const auto* j = format.as_jpeg()) {
        auto writer = JpegWriter::start(doc.width, doc.height, jpeg_quality(*j));
        if (!writer) return writer.take_error();
        auto write = [&](const RgbaImage& band) { return writer->write_rows(band); };
        if (Status st = composite_in_bands(doc, band_bytes, 1, write); !st) return st;
        auto bytes = writer->finish();
        if (!bytes) return bytes.take_error();
        return write_file_atomic(path, *bytes, "write");
    }
    auto writer = PngWriter::start(doc.width, doc.height);
    if (!writer) return writer.take_error();
    auto write = [&](const RgbaImage& band) { return writer->write_rows(band); };
    if (Status st = composite_in_bands(doc, band_bytes, writer->band_rows(), write); !st) return st;
    auto png = writer->finish();
    if (!png) return png.take_error();
    return write_file_atomic(path, png->pieces, "write");
}

}  // namespace kestro::core
