#include "core/formats/export.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <new>

#include "core/formats/atomic_write.hpp"
#include "core/formats/jpeg.hpp"
#include "core/formats/png.hpp"
#include "core/formats/webp.hpp"
#include "core/ops/composite.hpp"
#include "core/ops/pixel_ops.hpp"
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

Result<std::vector<std::uint8_t>> encode_image(const RgbaImage& image, const ExportFormat& format) {
    if (Status st = check_export_size(format, image.width, image.height); !st) return st.take_error();
    if (const auto* j = format.as_jpeg()) {
        PixelBuffer rgb;
        try {
            rgb = flatten_to_rgb(image, {255, 255, 255});
        } catch (const std::bad_alloc&) {
            return ChainedError("jpeg: out of memory");
        }
        const int quality = j->quality == 0 ? 1 : (j->quality > 100 ? 100 : j->quality);
        return encode_jpeg_rgb(rgb.data(), image.width, image.height, quality);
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
    const PixelRect canvas{0, 0, doc.width, doc.height};
    if (!format.is_png() || doc.width == 0 || doc.height == 0) {
        auto image = try_composite_document(doc, canvas);
        if (!image) return image.take_error();
        return save_encoded(path, *image, format);
    }
    const std::uint64_t row_bytes = std::uint64_t{doc.width} * 4;
    const auto rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(band_bytes / row_bytes, 1, doc.height));
    auto band = RgbaImage::try_create_uninit(doc.width, rows);
    if (!band) return band.take_error();
    auto encoder = PngBandEncoder::start(doc.width, doc.height);
    if (!encoder) return encoder.take_error();
    for (std::uint32_t y = 0; y < doc.height; y += band->height) {
        // The last band is shorter; its buffer keeps its room.
        const std::uint32_t n = std::min(rows, doc.height - y);
        band->height = n;
        band->data.resize(std::size_t{n} * band->stride());
        composite_document_into(doc, PixelRect{0, static_cast<std::int32_t>(y), doc.width, n}, *band);
        if (Status st = encoder->write_rows(*band); !st) return st;
    }
    auto bytes = encoder->finish();
    if (!bytes) return bytes.take_error();
    return write_file_atomic(path, *bytes, "write");
}

}  // namespace kestro::core
